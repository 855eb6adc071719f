/*
 * Parses the string patterns of two bitmap fonts into bit-row glyph tables, each built on first
 * use, and draws text from them as filled rectangles at any scale. findTextGlyph and findLogoGlyph
 * fold or fall back so that a glyph is always returned. pixelTextWidth and drawPixelText walk a
 * text through either lookup, leaving one blank column after each glyph. fitPixelText chooses a
 * scale and a one- or two-line layout for an area, and drawPixelTextFitted draws it through
 * drawPixelTextInRect. getDisplayFont and getSansFont supply the TrueType faces.
 */
#include "PixelFont.h"

#include "EmbeddedResources.h"

#include <cmath>
#include <string>
#include <iterator>
#include <map>

namespace
{
using GlyphTable = std::map<juce::juce_wchar, Glyph>;

struct GlyphPattern
{
    juce::juce_wchar code;
    const char* pattern;
};

// The text font: 7 rows for most characters, 9 for the descenders of g, j, p,
// q and y. It has no upper-case letters (findTextGlyph folds them).
constexpr GlyphPattern PixelFont[] = {
    { 'a', ".....|.....|.###.|....#|.####|#...#|.####" },
    { 'b', "#....|#....|####.|#...#|#...#|#...#|####." },
    { 'c', ".....|.....|.####|#....|#....|#....|.####" },
    { 'd', "....#|....#|.####|#...#|#...#|#...#|.####" },
    { 'e', ".....|.....|.###.|#...#|#####|#....|.####" },
    { 'f', "..##|.#..|####|.#..|.#..|.#..|.#.." },
    { 'g', ".....|.....|.####|#...#|#...#|#...#|.####|....#|.###." },
    { 'h', "#....|#....|####.|#...#|#...#|#...#|#...#" },
    { 'i', "#|.|#|#|#|#|#" },
    { 'j', "..#|...|..#|..#|..#|..#|..#|..#|##." },
    { 'k', "#...|#...|#..#|#.#.|##..|#.#.|#..#" },
    { 'l', "#.|#.|#.|#.|#.|#.|.#" },
    { 'm', ".....|.....|##.#.|#.#.#|#.#.#|#.#.#|#.#.#" },
    { 'n', ".....|.....|####.|#...#|#...#|#...#|#...#" },
    { 'o', ".....|.....|.###.|#...#|#...#|#...#|.###." },
    { 'p', ".....|.....|####.|#...#|#...#|#...#|####.|#....|#...." },
    { 'q', ".....|.....|.####|#...#|#...#|#...#|.####|....#|....#" },
    { 'r', "....|....|#.##|##..|#...|#...|#..." },
    { 's', ".....|.....|.####|#....|.###.|....#|####." },
    { 't', ".#..|.#..|####|.#..|.#..|.#..|..##" },
    { 'u', ".....|.....|#...#|#...#|#...#|#...#|.####" },
    { 'v', ".....|.....|#...#|#...#|#...#|.#.#.|..#.." },
    { 'w', ".....|.....|#...#|#...#|#.#.#|#.#.#|.#.#." },
    { 'x', ".....|.....|#...#|.#.#.|..#..|.#.#.|#...#" },
    { 'y', ".....|.....|#...#|#...#|#...#|#...#|.####|....#|.###." },
    { 'z', ".....|.....|#####|...#.|..#..|.#...|#####" },
    { '0', ".###.|#...#|#..##|#.#.#|##..#|#...#|.###." },
    { '1', ".#.|##.|.#.|.#.|.#.|.#.|###" },
    { '2', ".###.|#...#|....#|..##.|.#...|#....|#####" },
    { '3', "####.|....#|....#|.###.|....#|....#|####." },
    { '4', "...#.|..##.|.#.#.|#..#.|#####|...#.|...#." },
    { '5', "#####|#....|####.|....#|....#|#...#|.###." },
    { '6', "..##.|.#...|#....|####.|#...#|#...#|.###." },
    { '7', "#####|....#|...#.|..#..|.#...|.#...|.#..." },
    { '8', ".###.|#...#|#...#|.###.|#...#|#...#|.###." },
    { '9', ".###.|#...#|#...#|.####|....#|...#.|.##.." },
    { ' ', "..." },
    { '.', ".|.|.|.|.|.|#" },
    { ',', "..|..|..|..|..|..|.#|#." },
    { ':', ".|.|.|#|.|.|#" },
    { '\'', "#|#" },
    { '!', "#|#|#|#|#|.|#" },
    { '?', ".###.|#...#|....#|..##.|..#..|.....|..#.." },
    { '-', "....|....|....|....|####" },
    { '+', ".....|.....|..#..|..#..|#####|..#..|..#.." },
    { '=', "....|....|....|####|....|####" },
    { '/', "...|..#|..#|.#.|.#.|#..|#.." },
    { '%', "##..#|##.#.|...#.|..#..|.#...|.#.##|#..##" },
    { '(', ".#|#.|#.|#.|#.|#.|.#" },
    { ')', "#.|.#|.#|.#|.#|.#|#." },
    { '<', "...#|..#.|.#..|#...|.#..|..#.|...#" },
    { '>', "#...|.#..|..#.|...#|..#.|.#..|#..." },
    { '&', ".##..|#..#.|#.#..|.#...|#.#.#|#..#.|.##.#" },
    { '_', "....|....|....|....|....|....|....|####" },
    { 0x00A3, "..##.|.#..#|.#...|###..|.#...|.#...|#####" },
    { 0x2665, ".##.##.|#######|#######|#######|.#####.|..###..|...#..." },
};
// Adding or removing a glyph must change this count too, so an entry lost in editing fails the
// build.
static_assert(std::size(PixelFont) == 56);

// The logo glyphs: a bold face, 12 rows high (15 with the descender of p), for
// the title and the effect's badge.
constexpr GlyphPattern LogoFont[] = {
    { 'C', "..######.|.########|###....##|###......|###......|###......|"
           "###......|###......|###......|###....##|.########|..######." },
    { 'h', "###.....|###.....|###.....|###.....|###.###.|########|"
           "####.###|###..###|###..###|###..###|###..###|###..###" },
    { 'i', "###|###|...|...|###|###|###|###|###|###|###|###" },
    { 'r', ".......|.......|.......|.......|###.###|#######|"
           "####...|###....|###....|###....|###....|###...." },
    { 'p', "........|........|........|........|######..|#######.|"
           "###..###|###..###|###..###|###..###|#######.|######..|###.....|###.....|###....." },
    { 'w', "...........|...........|...........|...........|###.....###|###.....###|"
           "###..#..###|###.###.###|###.###.###|###########|.####.####.|..##...##.." },
    { 'e', "........|........|........|........|.######.|########|"
           "###..###|########|########|###.....|########|.#######" },
    { 'l', "###.|###.|###.|###.|###.|###.|###.|###.|###.|###.|####|.###" },
    { 'F', "########|########|###.....|###.....|###.....|#######.|"
           "#######.|###.....|###.....|###.....|###.....|###....." },
    { 'X', "###....###|###....###|.###..###.|.###..###.|..######..|...####...|"
           "...####...|..######..|.###..###.|.###..###.|###....###|###....###" },
    { ' ', "..." },
};

// Taking the array by reference keeps its length N, so one template builds both tables.
template <size_t N>
GlyphTable buildTable(const GlyphPattern (&patterns)[N])
{
    GlyphTable table;
    for (const auto& entry : patterns)
        table[entry.code] = parseGlyphPattern(entry.pattern); // a code listed twice keeps its last pattern
    return table;
}

// A function-local static is built once on the first call, even across threads, and lives to
// program exit. The references the find functions return therefore stay valid.
const GlyphTable& textGlyphs()
{
    static const GlyphTable table = buildTable(PixelFont);
    return table;
}

const GlyphTable& logoGlyphs()
{
    static const GlyphTable table = buildTable(LogoFont);
    return table;
}
} // namespace

// Walks the pattern once; '|' or the terminator ends a row. The width is known only when the first
// row ends, so that row is collected from bit 15 down and then shifted. Later rows go straight to
// bit (width - 1 - column), dropping any column at or past the width. E.g. "..##|..." has width 4:
// row 0 is collected as 0x3000 and shifted right by 12 to 0x0003.
Glyph parseGlyphPattern(const char* pattern)
{
    Glyph glyph;
    // A null pattern gives width 0 and nothing lit, which still advances one blank column when
    // drawn.
    if (pattern == nullptr)
        return glyph;

    int row = 0;
    int column = 0;
    bool firstRow = true;
    for (const char* p = pattern;; ++p)
    {
        if (*p == '|' || *p == '\0')
        {
            if (firstRow)
            {
                // A uint16_t row holds 16 columns, so a longer first row is cut to 16.
                glyph.width = juce::jmin(column, 16);
                firstRow = false;
                // The first row's pixels were stored left-aligned to 16 bits: move them into place.
                glyph.rows[0] = static_cast<uint16_t>(glyph.rows[0] >> (16 - glyph.width));
            }
            // Stops at the terminator or once 15 rows are filled, ignoring any later rows.
            if (*p == '\0' || ++row >= Glyph::maxRows)
                break;
            column = 0;
            continue;
        }

        if (row == 0)
        {
            if (*p == '#' && column < 16)
                glyph.rows[0] = static_cast<uint16_t>(glyph.rows[0] | (1u << (15 - column)));
        }
        else if (*p == '#' && column < glyph.width)
        {
            glyph.rows[(size_t) row] = static_cast<uint16_t>(glyph.rows[(size_t) row] | (1u << (glyph.width - 1 - column)));
        }
        ++column;
    }
    return glyph;
}

const Glyph& findTextGlyph(juce::juce_wchar c)
{
    if (c == 0x2013 || c == 0x2014)
        c = '-';
    // Only ASCII letters fold; any other character missing from the table falls back to '?'.
    if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';

    const auto& table = textGlyphs();
    const auto found = table.find(c);
    // '?' is in the table, so at() always finds the fallback.
    return found != table.end() ? found->second : table.at('?');
}

const Glyph& findLogoGlyph(juce::juce_wchar c)
{
    const auto& table = logoGlyphs();
    const auto found = table.find(c);
    // The logo space is blank and 3 columns wide, so an unknown character leaves a gap.
    return found != table.end() ? found->second : table.at(' ');
}

float pixelTextWidth(const juce::String& text, float scale, GlyphLookup lookup)
{
    // Each glyph adds its width plus one spacing column, and the last spacing is taken back. E.g.
    // "ab" in the text font at scale 2 is (6 + 6 - 1) x 2 = 22; an empty text is 0.
    int units = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        units += lookup(p.getAndAdvance()).width + 1;
    return static_cast<float>(juce::jmax(units - 1, 0)) * scale;
}

void drawPixelText(juce::Graphics& g, const juce::String& text, juce::Point<float> origin, float scale,
                   GlyphLookup lookup)
{
    // Only the origin is rounded; at scale 1.5 the pen and run edges can still land between
    // pixels.
    const float y = std::round(origin.y);
    float pen = std::round(origin.x);
    juce::RectangleList<float> runs;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto& glyph = lookup(p.getAndAdvance());
        // A scale of 0 or less adds no rectangles, yet the pen still moves by the glyph's advance
        // times that scale.
        if (scale > 0.0f)
        {
            for (int r = 0; r < Glyph::maxRows; ++r)
            {
                const auto bits = glyph.rows[(size_t) r];
                // Lit columns are merged into runs, so a row like "#####" becomes one rectangle 5
                // x scale wide, not five squares.
                int c = 0;
                while (c < glyph.width)
                {
                    if ((bits & (1u << (glyph.width - 1 - c))) == 0)
                    {
                        ++c;
                        continue;
                    }
                    const int c0 = c;
                    while (c < glyph.width && (bits & (1u << (glyph.width - 1 - c))) != 0)
                        ++c;
                    runs.addWithoutMerging({ pen + static_cast<float>(c0) * scale, y + static_cast<float>(r) * scale,
                                             static_cast<float>(c - c0) * scale, scale });
                }
            }
        }
        pen += static_cast<float>(glyph.width + 1) * scale;
    }

    // All glyphs are drawn in a single fillRectList call; a text with no lit pixels draws nothing.
    if (!runs.isEmpty())
        g.fillRectList(runs);
}

void drawPixelTextInRect(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification, float scale)
{
    // E.g. a text 22 wide, centred in an area from x 0 to 100, starts at x 39. Anything not
    // centred or right-aligned starts at the left edge.
    const float w = pixelTextWidth(text, scale, findTextGlyph);

    float x = area.getX();
    if (justification.testFlags(juce::Justification::horizontallyCentred))
        x = area.getCentreX() - w / 2.0f;
    else if (justification.testFlags(juce::Justification::right))
        x = area.getRight() - w;

    // Centring places the 7-row body 3.5 x scale above the centre, and bottom alignment puts the
    // body on the edge. In both cases the descender rows of g, j, p, q and y hang below it.
    float y = area.getCentreY() - 3.5f * scale;
    if (justification.testFlags(juce::Justification::top))
        y = area.getY();
    else if (justification.testFlags(juce::Justification::bottom))
        y = area.getBottom() - 7.0f * scale;

    drawPixelText(g, text, { x, y }, scale, findTextGlyph);
}

namespace
{
// Whether the code points [begin, end) are at most maxWidth wide at a scale.
// Widths only grow along a text, so the walk stops at the first glyph past
// the limit: what a fit looks at is bounded by the area, not by the text.
bool fitsWidth(const char32_t* begin, const char32_t* end, float scale, float maxWidth, GlyphLookup lookup)
{
    int units = 0;
    for (auto* p = begin; p != end; ++p)
    {
        units += lookup((juce::juce_wchar) *p).width + 1;
        if (static_cast<float>(juce::jmax(units - 1, 0)) * scale > maxWidth)
            return false;
    }
    return true;
}

// Reinterprets the char32_t range as juce's UTF-32 characters and copies that many code points
// into a String.
juce::String textOf(const char32_t* begin, const char32_t* end)
{
    return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType*>(begin)),
                        static_cast<size_t>(end - begin));
}
} // namespace

PixelTextFit fitPixelText(const juce::String& text, float width, float height, float maxScale, GlyphLookup lookup)
{
    // One pass turns the text into code points; everything after indexes them.
    std::u32string codes;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        codes.push_back(static_cast<char32_t>(p.getAndAdvance()));
    const auto* begin = codes.data();
    const auto* end = begin + codes.size();

    // The space nearest the middle breaks the text into two lines (the left one on a tie).
    const int length = static_cast<int>(codes.size());
    // Searches outward from the middle index, checking one step on each side per round. E.g. "cut
    // off freq" has length 12 and mid 6 ('f'); at k = 1, index 5 is 'f' and index 7 a space,
    // giving "cut off" and "freq". With no space, breakAt stays -1 and only one-line layouts are
    // tried.
    const int mid = length / 2;
    int breakAt = -1;
    for (int k = 0; k <= mid && breakAt < 0; ++k)
    {
        if (mid - k >= 0 && mid - k < length && codes[(size_t) (mid - k)] == U' ')
            breakAt = mid - k;
        else if (mid + k < length && codes[(size_t) (mid + k)] == U' ')
            breakAt = mid + k;
    }

    // Each line is trimmed of white space at both ends.
    const auto isBlank = [](char32_t c) { return juce::CharacterFunctions::isWhitespace((juce::juce_wchar) c); };
    // Without a break, line one is empty and line two starts at the end; neither range is used
    // then.
    const char32_t *oneBegin = begin, *oneEnd = begin, *twoBegin = end, *twoEnd = end;
    if (breakAt >= 0)
    {
        oneEnd = begin + breakAt;
        twoBegin = begin + breakAt + 1;
        while (oneBegin != oneEnd && isBlank(*oneBegin))
            ++oneBegin;
        while (oneEnd != oneBegin && isBlank(oneEnd[-1]))
            --oneEnd;
        while (twoBegin != twoEnd && isBlank(*twoBegin))
            ++twoBegin;
        while (twoEnd != twoBegin && isBlank(twoEnd[-1]))
            --twoEnd;
    }

    // Scales go from largest down, one line before two at each, so two lines at a larger scale
    // beat one line at a smaller scale. A maxScale below 1 leaves nothing to try.
    for (const float s : { 2.0f, 1.5f, 1.0f })
    {
        if (s > maxScale)
            continue;

        // One line needs 7 rows of height; the whole untrimmed text is measured and returned as
        // given.
        if (height >= 7.0f * s && fitsWidth(begin, end, s, width, lookup))
            return { s, 1, text, {} };

        // Two lines need 16 rows: 7 for each plus the 2-row gap drawPixelTextFitted leaves between
        // them.
        if (breakAt >= 0 && height >= 16.0f * s && fitsWidth(oneBegin, oneEnd, s, width, lookup)
            && fitsWidth(twoBegin, twoEnd, s, width, lookup))
            return { s, 2, textOf(oneBegin, oneEnd), textOf(twoBegin, twoEnd) };
    }
    return {};
}

bool drawPixelTextFitted(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification, float maxScale)
{
    const auto fit = fitPixelText(text, area.getWidth(), area.getHeight(), maxScale, findTextGlyph);
    const float s = fit.scale;
    if (fit.lines == 1)
    {
        drawPixelTextInRect(g, text, area, justification, s);
        return true;
    }
    if (fit.lines == 2)
    {
        // The 16 x scale block is centred on the area. Line one's 7-high box starts 8 x scale
        // above the centre, and line two's starts 9 x scale lower. Each line is aligned within its
        // box by the same justification.
        const float top = area.getCentreY() - 8.0f * s;
        drawPixelTextInRect(g, fit.lineOne, { area.getX(), top, area.getWidth(), 7.0f * s }, justification, s);
        drawPixelTextInRect(g, fit.lineTwo, { area.getX(), top + 9.0f * s, area.getWidth(), 7.0f * s },
                            justification, s);
        return true;
    }
    return false;
}

juce::Font getDisplayFont(float height)
{
    // The embedded resources are searched once. A miss is cached as null, so every later call
    // falls straight back to the sans font.
    static const juce::Typeface::Ptr typeface = []() -> juce::Typeface::Ptr {
        for (const auto& resource : moduleResources())
            if (resource.fileName == displayFontFileName)
                return juce::Typeface::createSystemTypefaceFor(resource.data, resource.size);
        return nullptr;
    }();

    // A build without the embedded font (none ships that way) draws in the sans font.
    if (typeface == nullptr)
        return getSansFont(height, juce::Font::plain);
    return juce::Font(typeface).withHeight(height);
}

juce::Font getSansFont(float height, int styleFlags)
{
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), height, styleFlags);
}

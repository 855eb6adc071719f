// Bitmap text and logo fonts: glyph masks, widths, placement and the fitted two-line form.
#include "EditorTestSupport.h"
#include "PixelFont.h"

#include <gtest/gtest.h>

#include <vector>

using editortest::backdrop;
using editortest::drawnBounds;
using editortest::render;
using editortest::sameImages;

namespace
{
// Opaque white, so every lit pixel must equal it exactly and can never match the backdrop that
// unlit pixels are compared against.
const juce::Colour ink { 0xFFFFFFFFu };

// Renders the text in a fresh w by h image with the ink colour; the default lookup is the text
// font, and the logo font is passed in where needed.
juce::Image drawText(int w, int h, const juce::String& text, juce::Point<float> origin, float scale,
                     GlyphLookup lookup = findTextGlyph)
{
    return render(w, h, [&](juce::Graphics& g) {
        g.setColour(ink);
        drawPixelText(g, text, origin, scale, lookup);
    });
}

// Splits a pattern at each '|' into its rows, top row first; no quote characters are given, so
// every character stays in its row.
std::vector<juce::String> rowsOf(const char* pattern)
{
    std::vector<juce::String> rows;
    for (const auto& r : juce::StringArray::fromTokens(pattern, "|", ""))
        rows.push_back(r);
    return rows;
}
} // namespace

// Each glyph is drawn at three whole scales, and every pixel of the image is checked against the
// cell of the pattern it falls in.
TEST(PixelFont, GlyphMasksMatchTheirPatterns)
{
    struct Case
    {
        juce::juce_wchar code;
        const char* pattern; // what the character must draw
    };
    const Case cases[] = {
        { 'a', ".....|.....|.###.|....#|.####|#...#|.####" },
        { 'g', ".....|.....|.####|#...#|#...#|#...#|.####|....#|.###." }, // descender below the line box
        { 'G', ".....|.....|.####|#...#|#...#|#...#|.####|....#|.###." }, // upper case draws lower case
        { 'j', "..#|...|..#|..#|..#|..#|..#|..#|##." },
        { ',', "..|..|..|..|..|..|.#|#." },
        { '#', ".###.|#...#|....#|..##.|..#..|.....|..#.." },              // unknown: "?"
        { 0x00E9, ".###.|#...#|....#|..##.|..#..|.....|..#.." },           // e acute is not folded: "?"
        { 0x2014, "....|....|....|....|####" },                            // em dash: "-"
        { 0x2013, "....|....|....|....|####" },                            // en dash: "-"
        { '%', "##..#|##.#.|...#.|..#..|.#...|.#.##|#..##" },
        { 0x2665, ".##.##.|#######|#######|#######|.#####.|..###..|...#..." },
        { 0x00A3, "..##.|.#..#|.#...|###..|.#...|.#...|#####" },
    };

    for (const auto& c : cases)
        for (const int scale : { 1, 2, 3 })
        {
            SCOPED_TRACE(juce::String::charToString(c.code) + " at scale " + juce::String(scale));
            const int ox = 2, oy = 3;
            const auto image = drawText(40, 50, juce::String::charToString(c.code),
                                        { static_cast<float>(ox), static_cast<float>(oy) }, static_cast<float>(scale));
            const auto rows = rowsOf(c.pattern);
            // The first row's length is taken as the pattern's width, so each pattern here writes
            // its rows at full width.
            const int width = rows.front().length();
            EXPECT_EQ(findTextGlyph(c.code).width, width);

            int wrong = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                {
                    // Integer division maps a device pixel to its cell: at scale 2 with ox 2, x 7
                    // gives column 5 / 2 = 2. It truncates toward zero, so x 1 also gives column
                    // 0; the x >= ox test below keeps such pixels out.
                    const int col = (x - ox) / scale, row = (y - oy) / scale;
                    // Pixels right of or below the pattern must stay backdrop, so a glyph may draw
                    // nothing beyond the rows and columns its pattern gives.
                    const bool inside = x >= ox && y >= oy && col < width && row < static_cast<int>(rows.size());
                    const bool lit = inside && rows[(size_t) row][col] == '#';
                    wrong += (image.getPixelAt(x, y) == (lit ? ink : backdrop)) ? 0 : 1;
                }
            EXPECT_EQ(wrong, 0);
        }
}

// Both offsets round to the exact origin (3, 4): 3.4 and 4.49 round down, while 3.5 and 2.5 round
// up.
TEST(PixelFont, OriginIsRoundedToWholePixels)
{
    const auto exact = drawText(60, 30, "Hi 42", { 3.0f, 4.0f }, 2.0f);
    EXPECT_TRUE(sameImages(exact, drawText(60, 30, "Hi 42", { 3.4f, 3.5f }, 2.0f)));
    EXPECT_TRUE(sameImages(exact, drawText(60, 30, "Hi 42", { 2.5f, 4.49f }, 2.0f)));
}

TEST(PixelFont, PatternParsing)
{
    // Column 0 is the highest of the width bits, so "#.#" gives 0b101 and "#" alone in a 3-wide
    // glyph gives 0b100.
    const auto g = parseGlyphPattern("#.#|#|.##");
    EXPECT_EQ(g.width, 3);
    EXPECT_EQ(g.rows[0], 0b101);
    EXPECT_EQ(g.rows[1], 0b100); // a short row leaves its missing columns unlit
    EXPECT_EQ(g.rows[2], 0b011);
    // Rows past the end of the pattern are zero.
    EXPECT_EQ(g.rows[3], 0);

    // At most 15 rows are used.
    const auto tall = parseGlyphPattern("#|#|#|#|#|#|#|#|#|#|#|#|#|#|#|#|#");
    // Seventeen rows are given; only the first Glyph::maxRows are checked, and each must still
    // hold its lit pixel.
    EXPECT_EQ(tall.width, 1);
    for (int r = 0; r < Glyph::maxRows; ++r)
        EXPECT_EQ(tall.rows[(size_t) r], 1);

    const auto blank = parseGlyphPattern("");
    EXPECT_EQ(blank.width, 0);
    EXPECT_EQ(parseGlyphPattern("x#x").rows[0], 0b010); // anything but '#' is unlit
}

// Each glyph adds its width, and every pair of neighbours adds a one-unit gap, all times the
// scale. For example, "a b" is 5 + 1 + 3 + 1 + 5 = 15 and " " at 1.5 is 3 * 1.5 = 4.5.
TEST(PixelFont, TextWidths)
{
    struct Case
    {
        const char* text;
        float scale;
        GlyphLookup lookup;
        float width;
    };
    const Case cases[] = {
        { "Hi", 2.0f, findTextGlyph, 14.0f },
        { "hi", 1.0f, findTextGlyph, 7.0f },
        { "", 2.0f, findTextGlyph, 0.0f },
        { " ", 1.5f, findTextGlyph, 4.5f },
        { "a b", 1.0f, findTextGlyph, 15.0f },
        { "#", 1.0f, findTextGlyph, 5.0f },     // drawn as "?"
        { "Z", 1.0f, findLogoGlyph, 3.0f },     // no logo glyph: the blank space
        { "C l", 1.0f, findLogoGlyph, 9.0f + 1 + 3 + 1 + 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The text goes in as a UTF-8 character pointer.
        EXPECT_FLOAT_EQ(pixelTextWidth(juce::CharPointer_UTF8(c.text), c.scale, c.lookup), c.width);
    }
}

TEST(LogoFont, BoldLettersTwelveRowsHigh)
{
    for (const auto c : juce::String("ChirpwelFX"))
    {
        SCOPED_TRACE(juce::String::charToString(c));
        const auto& glyph = findLogoGlyph(c);
        EXPECT_GE(glyph.width, 2);
        EXPECT_LE(glyph.width, 12);

        // Height is the last non-empty row plus one, so blank rows inside a glyph don't shorten
        // it.
        int height = 0;
        for (int r = 0; r < Glyph::maxRows; ++r)
            if (glyph.rows[(size_t) r] != 0)
                height = r + 1;
        // Only 'p' reaches below the baseline, down to row 15.
        EXPECT_EQ(height, c == 'p' ? 15 : 12);
        EXPECT_NE(glyph.rows[11], 0) << "every letter stands on the baseline";
    }

    // No folding: a lower-case "c" is not in the title and draws blank.
    for (const auto c : { juce::juce_wchar('c'), juce::juce_wchar(' '), juce::juce_wchar('#') })
    {
        // An unknown logo character gets the blank glyph, which has the space's width of 3 and no
        // lit rows.
        const auto& glyph = findLogoGlyph(c);
        EXPECT_EQ(glyph.width, 3);
        for (const auto row : glyph.rows)
            EXPECT_EQ(row, 0);
    }
}

// Each origin is the area's edge plus the free space the flags give: centred x is 10 + (100 - 14)
// / 2 = 53, and bottom y is 10 + 40 - 14 = 36.
TEST(PixelFont, PlacementInRect)
{
    // "hi" is 14 x 14 px at scale 2.
    const juce::Rectangle<float> area(10, 10, 100, 40);
    struct Case
    {
        juce::Justification flags;
        juce::Point<float> origin;
    };
    const Case cases[] = {
        { juce::Justification::centred, { 53, 23 } },
        { juce::Justification::topLeft, { 10, 10 } },
        { juce::Justification::bottomRight, { 96, 36 } },
        { juce::Justification::centredLeft, { 10, 23 } },
        { juce::Justification::centredTop, { 53, 10 } },
        { juce::Justification::centredRight, { 96, 23 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags.getFlags());
        const auto placed = render(120, 60, [&](juce::Graphics& g) {
            g.setColour(ink);
            drawPixelTextInRect(g, "hi", area, c.flags, 2.0f);
        });
        EXPECT_TRUE(sameImages(placed, drawText(120, 60, "hi", c.origin, 2.0f)));
    }
}

// The lines are 9 units apart (18 px here), so the block is 18 + 14 = 32 px. It starts at y (40 -
// 32) / 2 = 4, and each line is centred on its own: x (120 - 100) / 2 = 10 and (120 - 66) / 2 =
// 27.
TEST(PixelFont, FittedTextBreaksIntoTwoLinesAtTheLargestScale)
{
    // One line at scale 2 is 176 px: too wide. Two lines, "crush and" (100 px)
    // above "reverb" (66 px), in a 32-px block centred in the area.
    bool drawn = false;
    const auto fitted = render(120, 40, [&](juce::Graphics& g) {
        g.setColour(ink);
        drawn = drawPixelTextFitted(g, "crush and reverb", { 0, 0, 120, 40 }, juce::Justification::centred, 2.0f);
    });
    EXPECT_TRUE(drawn);
    const auto expected = render(120, 40, [&](juce::Graphics& g) {
        g.setColour(ink);
        drawPixelText(g, "crush and", { 10, 4 }, 2.0f, findTextGlyph);
        drawPixelText(g, "reverb", { 27, 22 }, 2.0f, findTextGlyph);
    });
    EXPECT_TRUE(sameImages(fitted, expected));

    // Wide enough: one line.
    const auto oneLine = render(200, 40, [&](juce::Graphics& g) {
        g.setColour(ink);
        drawPixelTextFitted(g, "crush and reverb", { 0, 0, 200, 40 }, juce::Justification::centred, 2.0f);
    });
    // A single line is centred in both ways: (200 - 176) / 2 = 12 and (40 - 14) / 2 = 13.
    EXPECT_EQ(drawnBounds(oneLine), juce::Rectangle<int>(12, 13, 176, 14));
}

TEST(PixelFont, FittedTextBreaksAtTheSpaceNearestTheMiddle)
{
    struct Case
    {
        const char* text;
        const char* lineOne;
        const char* lineTwo;
    };
    const Case cases[] = {
        { "ab c de", "ab", "c de" },       // a tie: the left space
        { "ab cd ef", "ab cd", "ef" },     // the nearer space lies right of the middle
        { "abcdefgh ij", "abcdefgh", "ij" },
        { "abcd  efgh", "abcd", "efgh" },  // lines are trimmed
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const float oneLine = pixelTextWidth(c.text, 1.0f, findTextGlyph);
        // Too narrow for one line at scale 1, wide enough for the lines.
        const float width = oneLine - 1.0f;
        bool drawn = false;
        const auto fitted = render(80, 40, [&](juce::Graphics& g) {
            g.setColour(ink);
            drawn = drawPixelTextFitted(g, c.text, { 0, 0, width, 40 }, juce::Justification::left, 1.0f);
        });
        ASSERT_TRUE(drawn);
        const auto expected = render(80, 40, [&](juce::Graphics& g) {
            g.setColour(ink);
            // At scale 1 the block is 9 + 7 = 16 px, which puts the first line at (40 - 16) / 2 =
            // 12 and the second 9 lower at 21.
            drawPixelText(g, c.lineOne, { 0, 12 }, 1.0f, findTextGlyph);
            drawPixelText(g, c.lineTwo, { 0, 21 }, 1.0f, findTextGlyph);
        });
        EXPECT_TRUE(sameImages(fitted, expected));
    }
}

TEST(PixelFont, FittedTextRefusals)
{
    struct Case
    {
        const char* name;
        const char* text;
        juce::Rectangle<float> area;
        float maxScale;
    };
    const Case cases[] = {
        { "no space, too wide", "abcdefghijklmnop", { 0, 0, 50, 40 }, 2.0f },
        { "no space, odd length", "abcdefghijklmno", { 0, 0, 50, 40 }, 2.0f },
        { "lines still too wide", "abcdefgh ijklmnop", { 0, 0, 30, 40 }, 2.0f },
        { "too low for a line", "hi", { 0, 0, 100, 6 }, 2.0f },
        { "too low for two lines", "crush and reverb", { 0, 0, 80, 15 }, 2.0f },
        { "no scale allowed", "hi", { 0, 0, 100, 40 }, 0.5f },
        { "trailing space", "abcdefghijklmnop ", { 0, 0, 50, 40 }, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starting from true means the check below fails if the render callback never assigns the
        // result.
        bool drawn = true;
        const auto image = render(120, 50, [&](juce::Graphics& g) {
            g.setColour(ink);
            drawn = drawPixelTextFitted(g, c.text, c.area, juce::Justification::centred, c.maxScale);
        });
        EXPECT_FALSE(drawn);
        // A refusal draws nothing at all; it does not draw a partly fitting form.
        EXPECT_TRUE(drawnBounds(image).isEmpty());
    }
}

TEST(PixelFont, FittedTextHonoursMaxScale)
{
    // A maxScale of 1.9 gives the same 11-pixel height as 1.5, since 7 rows at 1.5 cover 10.5
    // pixels. So a scale that is not a step is not used as it is, and the next lower step is used.
    for (const auto& [maxScale, height] : { std::pair { 2.0f, 14 }, { 1.9f, 11 }, { 1.5f, 11 }, { 1.0f, 7 } })
    {
        SCOPED_TRACE(maxScale);
        const auto image = render(100, 40, [&](juce::Graphics& g) {
            g.setColour(ink);
            EXPECT_TRUE(drawPixelTextFitted(g, "hi", { 0, 0, 100, 40 }, juce::Justification::centred, maxScale));
        });
        EXPECT_EQ(drawnBounds(image).getHeight(), height);
    }
}

namespace
{
// Counts every glyph lookup made through countedTextGlyph; each case resets it to zero before
// fitting.
int glyphLookups = 0;
const Glyph& countedTextGlyph(juce::juce_wchar c)
{
    ++glyphLookups;
    return findTextGlyph(c);
}
} // namespace

// A user preset's name can be as long as its file makes it. Fitting it looks
// at no more glyphs than the area can hold, however long the text, and still
// finds the two-line form of a long text whose halves are short.
TEST(PixelFont, FittingALongTextLooksUpABoundedNumberOfGlyphs)
{
    const auto xs = [](int n) { return juce::String::repeatedString("x", n); };
    struct Case
    {
        const char* what;
        juce::String text;
        int lines;
    };
    const Case cases[] = {
        { "64,000 letters", xs(64000), 0 },
        { "two long halves", xs(32000) + " " + xs(32000), 0 },
        { "short halves around 64,000 blanks", "crush" + juce::String::repeatedString(" ", 64000) + "reverb", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        glyphLookups = 0;
        // A lines value of 0 means no form fits; the cases expect 2 only where both trimmed halves
        // fit at some scale.
        const auto fit = fitPixelText(c.text, 200.0f, 40.0f, 2.0f, countedTextGlyph);
        EXPECT_EQ(fit.lines, c.lines);
        // Every glyph is at least 2 units wide with its gap: three scales, two
        // forms each, at most 200 / 2 + 2 glyphs a form.
        EXPECT_LE(glyphLookups, 3 * 2 * 102);
    }
    // The default lookup is used again here to check the result. The 64,000 blanks are trimmed
    // from both halves, and the largest scale is kept.
    const auto fit = fitPixelText("crush" + juce::String::repeatedString(" ", 64000) + "reverb", 200.0f, 40.0f, 2.0f);
    EXPECT_EQ(fit.lineOne, "crush");
    EXPECT_EQ(fit.lineTwo, "reverb");
    EXPECT_EQ(fit.scale, 2.0f);
}

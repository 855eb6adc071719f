#pragma once
// The editor's bitmap fonts (the 5x7 text font and the logo glyphs), drawn as
// filled rectangles at any pixel scale, and the two TrueType fonts (the
// embedded display font and the platform's sans-serif).

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

struct Glyph
{
    static constexpr int maxRows = 15;

    int32_t width = 0;                   // pixel columns, 0..16
    std::array<uint16_t, maxRows> rows {}; // top row first; bit (width - 1 - column) lights that column
};

// Builds a glyph from a pattern: rows separated by '|', '#' lit, anything
// else unlit. The width is the length of the first row; at most 15 rows are
// used; a short row leaves its missing columns unlit.
Glyph parseGlyphPattern(const char* pattern);

using GlyphLookup = const Glyph& (*)(juce::juce_wchar);

// Text font: en and em dashes draw "-", ASCII upper case draws lower case,
// and any character without a glyph draws "?".
const Glyph& findTextGlyph(juce::juce_wchar c);
// Logo glyphs: exactly that character; any other draws the (blank) space.
const Glyph& findLogoGlyph(juce::juce_wchar c);

// (sum of (glyph width + 1)) - 1, at least 0, times scale.
float pixelTextWidth(const juce::String& text, float scale, GlyphLookup lookup);

// Draws text with its top-left corner at the origin (rounded to whole pixels),
// in the current colour, with one fill of a rectangle list.
void drawPixelText(juce::Graphics& g, const juce::String& text, juce::Point<float> origin, float scale,
                   GlyphLookup lookup);

// Text font, placed in the area by the justification flags (a line is 7 x scale high).
void drawPixelTextInRect(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification, float scale);

// Text font at the largest of the scales 2, 1.5 and 1 (none above maxScale)
// at which the text fits the area on one line, or on two lines broken at the
// space nearest the middle. Returns false, drawing nothing, when nothing fits.
bool drawPixelTextFitted(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification, float maxScale);

// How drawPixelTextFitted places a text in an area of that size: at a scale
// on one line (the text itself) or two (the halves either side of the break),
// or nowhere (no lines). It turns the text into code points once and measures
// each candidate only as far as the area's width, so a very long text costs
// one pass over it and a bounded number of glyph look-ups.
struct PixelTextFit
{
    float scale = 0.0f;
    int lines = 0;
    juce::String lineOne, lineTwo;
};
PixelTextFit fitPixelText(const juce::String& text, float width, float height, float maxScale,
                          GlyphLookup lookup = findTextGlyph);

// The embedded display typeface at a height. Falls back to the sans font when
// the module carries no display font.
juce::Font getDisplayFont(float height);
// The platform's default sans-serif typeface; styleFlags as juce::Font::FontStyleFlags.
juce::Font getSansFont(float height, int styleFlags);

// The file name under which each module embeds the display font.
inline constexpr const char* displayFontFileName = "RubikMonoOne-Regular.ttf";

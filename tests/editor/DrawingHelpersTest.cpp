// Panel, section tab and screen box helpers (the chunky button is covered with the buttons).
#include "DrawingHelpers.h"
#include "EditorTestSupport.h"
#include "Palette.h"
#include "UiSettings.h"

#include <gtest/gtest.h>

using editortest::backdrop;
using editortest::drawnBounds;
using editortest::render;

TEST(DrawingHelpers, ShadowedPanelSitsOnAHardShadow)
{
    const auto& p = currentPalette();
    const auto image = render(110, 90, [&](juce::Graphics& g) { drawShadowedPanel(g, { 0, 0, 100, 80 }, 6.0f, p.raised); });
    EXPECT_EQ(drawnBounds(image), juce::Rectangle<int>(0, 0, 100, 80));
    EXPECT_EQ(image.getPixelAt(50, 40), p.raised);
    EXPECT_EQ(image.getPixelAt(50, 1), p.outline);  // 2-px outline
    EXPECT_EQ(image.getPixelAt(50, 78), p.outline); // shadow 4 px below the face
    EXPECT_EQ(image.getPixelAt(98, 40), p.outline); // and 3 px to its right
    EXPECT_EQ(image.getPixelAt(1, 78), backdrop);

    // Degenerate areas draw nothing wrong and never fail.
    const auto tiny = render(10, 10, [&](juce::Graphics& g) { drawShadowedPanel(g, { 0, 0, 2, 3 }, 6.0f, p.raised); });
    EXPECT_LE(drawnBounds(tiny).getRight(), 4);
}

TEST(DrawingHelpers, SectionTabKeepsItsTextColourInBothSchemes)
{
    const int saved = uiSettings().scheme;
    for (const int scheme : { 0, 1 })
    {
        SCOPED_TRACE(scheme);
        uiSettings().scheme = scheme;
        const auto& p = currentPalette();
        // "ab" is 22 px wide at scale 2: the tab is 40 wide, its tail reaches 9 px further.
        const auto image = render(80, 40, [&](juce::Graphics& g) { drawSectionTab(g, { 10, 10, 500, 500 }, "ab"); });
        const auto bounds = drawnBounds(image);
        EXPECT_EQ(bounds.getX(), 10);
        EXPECT_EQ(bounds.getY(), 10);
        EXPECT_NEAR(bounds.getRight(), 10 + 40 + 9, 2);
        EXPECT_NEAR(bounds.getBottom(), 10 + 23, 2);
        EXPECT_EQ(image.getPixelAt(13, 28), p.teal);
        // Text at (19, 14): row 2 of "a" is lit from column 1.
        EXPECT_EQ(image.getPixelAt(21, 18), juce::Colour(0xFFEEE0BFu));
    }
    uiSettings().scheme = saved;
}

TEST(DrawingHelpers, ScreenBoxHasScanlinesEveryThirdRow)
{
    const auto& p = currentPalette();
    const auto image = render(60, 30, [&](juce::Graphics& g) { drawScreenBox(g, { 0, 0, 60, 30 }); });
    const auto scanline = p.screen.overlaidWith(juce::Colour(0x1F000000u));
    for (int y = 2; y < 28; ++y)
    {
        SCOPED_TRACE(y);
        const auto px = image.getPixelAt(30, y);
        if ((y - 2) % 3 == 0)
            EXPECT_TRUE(std::abs(px.getRed() - scanline.getRed()) <= 1 && std::abs(px.getGreen() - scanline.getGreen()) <= 1);
        else
            EXPECT_EQ(px, p.screen);
    }
    EXPECT_EQ(image.getPixelAt(30, 0), p.outline);
}

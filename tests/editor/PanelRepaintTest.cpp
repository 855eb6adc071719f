// A panel repainted in small pieces (as the knobs' pulse repaints it) shows
// exactly what it shows when drawn whole.
#include "DrawingHelpers.h"
#include "EditorTestSupport.h"
#include "Palette.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(PanelRepaint, PiecesMatchTheWholePanel)
{
    const juce::Rectangle<float> card(20.0f, 16.0f, 326.0f, 240.0f);
    // Inside the flat body, across the outline, just inside it, in a corner,
    // inside the corner's curve, on the shadow, and outside the panel.
    const juce::Rectangle<int> pieces[] = { { 120, 80, 60, 50 }, { 18, 100, 20, 30 }, { 22, 60, 10, 20 },
                                            { 20, 16, 14, 14 },  { 22, 18, 12, 12 },  { 330, 240, 20, 20 },
                                            { 60, 200, 40, 60 }, { 380, 10, 10, 10 } };
    for (const float scale : { 0.75f, 1.0f, 1.5f })
    {
        SCOPED_TRACE(scale);
        const int w = (int) std::ceil(400 * scale), h = (int) std::ceil(280 * scale);
        const auto whole = editortest::render(w, h, [&](juce::Graphics& g) {
            g.addTransform(juce::AffineTransform::scale(scale));
            drawShadowedPanel(g, card, 10.0f, currentPalette().panel);
        });
        for (const auto& piece : pieces)
        {
            SCOPED_TRACE(piece.toString());
            const auto partial = editortest::render(w, h, [&](juce::Graphics& g) {
                g.addTransform(juce::AffineTransform::scale(scale));
                g.reduceClipRegion(piece);
                drawShadowedPanel(g, card, 10.0f, currentPalette().panel);
            });
            const auto device = piece.toFloat().transformedBy(juce::AffineTransform::scale(scale)).getSmallestIntegerContainer();
            // Pixels that the clip's edge covers only partly may differ by a level.
            int differing = 0;
            for (int y = juce::jmax(0, device.getY()); y < juce::jmin(h, device.getBottom()); ++y)
                for (int x = juce::jmax(0, device.getX()); x < juce::jmin(w, device.getRight()); ++x)
                {
                    const auto p = partial.getPixelAt(x, y), q = whole.getPixelAt(x, y);
                    if (p != editortest::backdrop
                        && juce::jmax(std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                      std::abs(p.getBlue() - q.getBlue())) > 2)
                        ++differing;
                }
            EXPECT_EQ(differing, 0);
        }
    }
}

// Strips of rows as the mascot's stage repaints them, some well inside the
// body and some reaching across its outline or into its corners, repainted
// together in one paint: every pixel is what the panel's shapes give there.
TEST(PanelRepaint, ManyPiecesAtOnceShowWhatTheShapesGive)
{
    const juce::Rectangle<float> card(20.0f, 16.0f, 326.0f, 240.0f);
    const auto& palette = currentPalette();
    // The shadow, the face and its outline, drawn in full.
    const auto shapes = [&](juce::Graphics& g) {
        const float w = card.getWidth() - 3.0f, h = card.getHeight() - 4.0f;
        g.setColour(palette.outline);
        g.fillRoundedRectangle(card.getX() + 3.0f, card.getY() + 4.0f, w, h, 10.0f);
        g.setColour(palette.panel);
        g.fillRoundedRectangle(card.getX(), card.getY(), w, h, 10.0f);
        g.setColour(palette.outline);
        g.drawRoundedRectangle(card.getX() + 1.0f, card.getY() + 1.0f, w - 2.0f, h - 2.0f, 10.0f, 2.0f);
    };
    juce::RectangleList<int> strips;
    for (int top = 16, k = 0; top < 280; top += 24, ++k)
        strips.addWithoutMerging({ 14 + (k % 3) * 30, top, 120 + (k % 4) * 40, 24 });
    strips.addWithoutMerging({ 300, 230, 60, 40 }); // the corner and the shadow
    for (const float scale : { 0.75f, 1.0f, 1.5f })
    {
        SCOPED_TRACE(scale);
        const int w = (int) std::ceil(400 * scale), h = (int) std::ceil(280 * scale);
        const auto expected = editortest::render(w, h, [&](juce::Graphics& g) {
            g.addTransform(juce::AffineTransform::scale(scale));
            shapes(g);
        });
        const auto painted = editortest::render(w, h, [&](juce::Graphics& g) {
            g.addTransform(juce::AffineTransform::scale(scale));
            g.reduceClipRegion(strips);
            drawShadowedPanel(g, card, 10.0f, palette.panel);
        });
        // Every device pixel wholly inside the strips (at scale 1, every one they touch).
        int differing = 0, compared = 0, outline = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const juce::Rectangle<float> pixel((float) x / scale, (float) y / scale, 1.0f / scale, 1.0f / scale);
                bool inside = false;
                for (const auto& r : strips)
                    inside = inside || r.toFloat().contains(pixel);
                if (!inside)
                    continue;
                ++compared;
                outline += expected.getPixelAt(x, y) == palette.outline;
                differing += painted.getPixelAt(x, y) != expected.getPixelAt(x, y);
            }
        EXPECT_GT(compared, 10000);
        EXPECT_GT(outline, 100);
        EXPECT_EQ(differing, 0);
    }
}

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

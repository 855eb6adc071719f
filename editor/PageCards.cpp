/*
 * Gives the pages their card geometry and card painting, and hands meter activity to knobs.
 * cardBody has to agree with drawCard's insets so that widgets sit inside the panel face below the
 * tab. setKnobActivity stores the level and phase as slider properties, which the knob drawing
 * reads.
 */
#include "PageCards.h"

#include "DrawingHelpers.h"
#include "ParameterWidgets.h"
#include "NuboLookAndFeel.h"
#include "Palette.h"

juce::Rectangle<int> cardBody(juce::Rectangle<int> card)
{
    // Takes 3 off the width and 4 off the height, then the margins, each clamped at 0. For
    // example, a 200x100 card at 0,0 gives 14,10,169,76, and removing the 32-pixel tab row leaves
    // 14,42,169,44.
    juce::Rectangle<int> body(card.getX() + 14, card.getY() + 10,
                              juce::jmax(juce::jmax(card.getWidth() - 3, 0) - 28, 0),
                              juce::jmax(juce::jmax(card.getHeight() - 4, 0) - 20, 0));
    body.removeFromTop(32);
    return body;
}

void drawCard(juce::Graphics& g, juce::Rectangle<int> card, const juce::String& title)
{
    drawShadowedPanel(g, card.toFloat(), 10.0f, currentPalette().panel);
    drawSectionTab(g,
                   { card.getX() + 12, card.getY() + 10, juce::jmax(card.getWidth() - 24, 0),
                     juce::jmax(card.getHeight() - 20, 0) },
                   title);
}

void setKnobActivity(NuboKnob& knob, float level, float phase)
{
    auto& slider = knob.slider;
    auto& properties = slider.getProperties();
    static const juce::Identifier levelId("level"), phaseId("phase");
    const double stored = (double) properties.getWithDefault(levelId, 0.0);
    // A knob whose level drops to 0 still gets past this check once, which stores 0 and repaints
    // it; after that it returns here.
    if (level <= 0.0f && stored <= 0.0)
        return;
    properties.set(levelId, (double) level);
    properties.set(phaseId, (double) phase);
    // Only the lit ticks change with the level and phase.
    const auto area = knobPulseArea(slider);
    if (!area.isEmpty())
        slider.repaint(area);
}

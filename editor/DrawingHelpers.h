#pragma once
// The small painting helpers every page uses. They draw in the caller's
// Graphics state with colours of the current palette, and leave the colour
// changed.

#include <juce_graphics/juce_graphics.h>

// The largest rectangle of whole units that lies within a float one: what
// a paint can exclude from its clip without losing a pixel the area covers
// only in part.
juce::Rectangle<int> wholeUnitsWithin(juce::Rectangle<float> area);

// A panel with a hard shadow 3 px right and 4 px down, and a 2-px outline.
void drawShadowedPanel(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour fill);

// A section title tab with a ribbon tail, at the area's top-left corner (the
// area's size is not used).
void drawSectionTab(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text);

// A button body with a 3-px hard shadow; pressed, the face sits on its shadow.
// Returns the face, in which the caller draws the label.
juce::Rectangle<float> drawChunkyButton(juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour body,
                                        bool pressed);

// An LCD-like box with scanlines.
void drawScreenBox(juce::Graphics& g, juce::Rectangle<float> area);

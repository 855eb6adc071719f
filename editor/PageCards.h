#pragma once
// What the pages share: the cards drawn behind groups of widgets, and the
// meter pulse that the editor's timer hands to knobs.

#include <juce_gui_basics/juce_gui_basics.h>

class NuboKnob;

// The area inside a card that holds its widgets: inside the panel face and
// below the section tab.
juce::Rectangle<int> cardBody(juce::Rectangle<int> card);

// A shadowed panel with a section tab carrying the title.
void drawCard(juce::Graphics& g, juce::Rectangle<int> card, const juce::String& title);

// Passes the meter level and animation phase to a knob's slider and repaints
// it, unless both the new and the stored level are 0: an idle knob costs one
// property lookup per tick.
void setKnobActivity(NuboKnob& knob, float level, float phase);

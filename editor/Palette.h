#pragma once
// The editor's two colour schemes. Every custom paint routine (editor and
// mascot stage) reads its colours from currentPalette() at each paint and
// keeps no copies.

#include <juce_graphics/juce_graphics.h>

// 24 colours, in slot order.
struct Palette
{
    juce::Colour background;   // window and page background
    juce::Colour panel;        // panels and cards, popup-menu background
    juce::Colour raised;       // buttons, combo boxes, choice-button panels
    juce::Colour outline;      // outlines and hard offset shadows
    juce::Colour divider;      // translucent divider lines
    juce::Colour text;         // main text
    juce::Colour textDim;      // labels, secondary text, scroll-bar thumb
    juce::Colour accent;       // toggled buttons, lit ticks and blocks, focus outline, caret
    juce::Colour accentDark;   // knob inner cap
    juce::Colour accentLight;  // knob inner cap, strips of lit meter blocks
    juce::Colour textOnAccent; // text on accent fills
    juce::Colour teal;         // section tabs, second-accent fills
    juce::Colour tealDark;     // section-tab tail
    juce::Colour tealLight;    // active meter blocks, key under the mouse
    juce::Colour blackKey;     // black keys
    juce::Colour whiteKey;     // white keys, body of an unselected chip
    juce::Colour highlight;    // knob facets, strips of active blocks, mascot stage
    juce::Colour knobBody;     // knob body
    juce::Colour chipText;     // text on chips, keyboard labels
    juce::Colour unlit;        // unlit meter blocks and knob ticks
    juce::Colour screen;       // screen box fill
    juce::Colour screenText;   // text on screen boxes and in text editors
    juce::Colour stage;        // mascot stage panel
    juce::Colour spare;        // reserved (holds the screen colour; drawn by nothing)
};

void makeConsolePalette(Palette& palette);
void makeDaylightPalette(Palette& palette);

// Daylight when uiSettings().scheme is 1, Console for any other value. Both
// instances are built on the first call and live for the whole process.
const Palette& currentPalette();

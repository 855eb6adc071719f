#pragma once
// Every alert the editor opens goes through here: its message is wrapped to
// fit within the plug-in's window (paths and other long words are broken
// wherever they must be), and the alert opens wholly on the screen that shows
// the window, centred on the component it belongs to where that fits.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Opens an alert without icon over owner: title, message and one button per
// entry of buttons (one to three). The answer is the framework's: 0 for a
// single button; with two, 1 for the first and 0 for the second or Escape.
// onResult runs with the answer only while owner still exists; it may be empty.
void showEditorAlert(juce::Component& owner, const juce::String& title, const juce::String& message,
                     const juce::StringArray& buttons, std::function<void(int)> onResult = {});

// The message broken into lines no wider than maxWidth in font: at blanks
// where it can, and inside a word (after a "/" or "\\" where there is one) where
// a word alone is wider. Line breaks already in the text stay.
juce::String wrapAlertText(const juce::String& message, const juce::Font& font, float maxWidth);

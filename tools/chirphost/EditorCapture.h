#pragma once
// Opening a hosted module's editor in a window of our own (under Xvfb in the
// tests and the demo), clicking into it and capturing what it shows. The
// module draws into its own child X window, so pictures come from the X
// server, not from a component snapshot on the host side.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Runs the message loop (ours and, through the run loop we host, the
// module's) for the given time.
void pumpMessages(int milliseconds);

// Keeps Xlib's default error handler (which ends the process) from reacting
// to the window-manager atoms Xvfb does not have.
void ignoreXErrors();

class OpenEditor
{
public:
    // Creates the module's editor and puts it on the desktop; null editor when
    // the module has none.
    // settleMs: how long the message loop runs after opening (first paints).
    explicit OpenEditor(juce::AudioPluginInstance& plugin, int settleMs = 300);
    ~OpenEditor();

    bool isOpen() const { return editor != nullptr; }
    juce::Rectangle<int> size() const;

    // Presses and releases the left mouse button at a point of the window.
    bool click(juce::Point<int> point);

    // The window's pixels as the X server shows them.
    juce::Image capture() const;

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

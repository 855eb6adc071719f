#pragma once
// The instrument's "Play" page: the preset browser, the mascot's stage, a
// "performance" card with six knobs and two block bars, and the on-screen keyboard.

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "MascotStage.h"
#include "NuboProcessorBase.h"
#include "ParameterWidgets.h"
#include "PresetBrowser.h"

class PlayPage : public juce::Component
{
public:
    explicit PlayPage(NuboProcessorBase& processor);
    ~PlayPage() override;

    // Meter level (0..1) and animation phase (seconds) for the knobs.
    void setKnobActivity(float level, float phase);

    void paint(juce::Graphics& g) override;
    void resized() override;

    NuboProcessorBase& processor;
    PresetBrowser browser;
    MascotStage mascot;
    NuboKnob crushKnob;
    NuboKnob spaceKnob;
    NuboKnob attackKnob;
    NuboKnob releaseKnob;
    NuboKnob detuneKnob;
    NuboKnob volumeKnob;
    NuboBar voicesBar;
    NuboBar bendBar;
    juce::MidiKeyboardComponent keyboard;
    juce::Rectangle<int> performanceCard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlayPage)
};

#pragma once
// The controls of the crush chain, the console's ADPCM and disc-stream options,
// the signal routing and the reverb, on four cards. The instrument's "Crush"
// page; in the effect, the right-hand part of the FX page with an input bar.

#include <juce_gui_basics/juce_gui_basics.h>

#include "NuboProcessorBase.h"
#include "ParameterWidgets.h"

#include <array>
#include <memory>

class CrushPanel : public juce::Component
{
public:
    CrushPanel(NuboProcessorBase& processor, bool hasInput);
    ~CrushPanel() override;

    // Meter level (0..1) and animation phase (seconds) for the six knobs.
    void setKnobActivity(float level, float phase);

    void paint(juce::Graphics& g) override;
    void resized() override;

    NuboKnob crushKnob;
    NuboKnob bitsKnob;
    NuboKnob rateKnob;
    ToggleChip snapChip;
    ChoiceButtons adpcmButtons;
    NuboKnob toneKnob;
    NuboKnob driveKnob;
    ChoiceButtons antiAliasButtons;
    ChoiceButtons placementButtons;
    ChoiceButtons xaStreamButtons;
    NuboBar crushMixBar;
    std::unique_ptr<NuboBar> inputBar;
    ChoiceButtons reverbButtons;
    NuboKnob spaceKnob;
    NuboBar outputBar;
    // crush, console, signal, reverb
    std::array<juce::Rectangle<int>, 4> cards {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CrushPanel)
};

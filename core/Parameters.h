#pragma once
// The host-visible parameters of both plug-ins. The ID strings are what hosts
// store automation and projects under, so they never change.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Every parameter of the instrument (20) or the effect (15), in the order the
// host lists them. The first 14 are shared; the instrument adds its performance
// controls, the effect its input gain.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout(bool isInstrument);

// Choice texts of `crushAdpcm` ("Off", "8-bit", "4-bit", "2-bit"), indexed by AdpcmMode.
juce::StringArray adpcmChoiceNames();

// Choice texts of `xaStream`, indexed by XaStreamMode.
juce::StringArray xaStreamChoiceNames();

// Choice texts of `reverbMode`: the console reverb's preset names in table order.
juce::StringArray reverbModeChoiceNames();

// The three repeated kinds of parameter.
std::unique_ptr<juce::AudioParameterFloat> makePercentParameter(const juce::String& id, const juce::String& name,
                                                                 float defaultValue);
std::unique_ptr<juce::AudioParameterFloat> makeDecibelParameter(const juce::String& id, const juce::String& name,
                                                                 float minimum, float maximum, float defaultValue);
std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter(const juce::ParameterID& id, const juce::String& name,
                                                                const juce::StringArray& choices, int defaultIndex);

// Display texts, shared with the editor's widgets.
juce::String percentText(float value);  // 50 -> "50%"
juce::String decibelText(float value);  // 6 -> "+6.0 dB", -24 -> "-24.0 dB"
juce::String rateText(float hz);        // 44100 -> "44.1 kHz", 8000 -> "8.00 kHz", 999.4 -> "999 Hz"
juce::String bitsText(float bits);      // 12 -> "12.0 bit", from 23.95 up "24 bit (off)"

// Reads a rate text back in Hz: "44.1 kHz" -> 44100, "999 Hz" -> 999, "250" -> 250.
// Text without a number gives 0 (the control then sits at its bottom).
float rateFromText(const juce::String& text);

// The logarithmic mapping of `crushRate` between 500 and 44100 Hz.
juce::NormalisableRange<float> crushRateRange();

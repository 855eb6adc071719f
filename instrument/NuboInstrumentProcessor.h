#pragma once
// The instrument: MIDI in, voices at the engine rate, effect chain, resampling
// to the host rate, output gain.

#include "NuboProcessorBase.h"

#include "FxChain.h"
#include "PolyphaseResampler.h"
#include "VoiceEngine.h"

#include <limits>

class NuboInstrumentProcessor : public NuboProcessorBase
{
public:
    NuboInstrumentProcessor();
    ~NuboInstrumentProcessor() override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    // While the host bypasses the instrument, the block is played as usual and
    // its output replaced by silence: note-offs, the pedal and the controllers
    // still reach the voices, so no note hangs when the bypass ends.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using NuboProcessorBase::processBlock;
    using NuboProcessorBase::processBlockBypassed;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    int getActiveVoiceCount() const override { return activeVoiceCount.load(); }

private:
    // Everything a block does but the meter; false when the block was only cleared.
    bool renderBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void renderChunk(float* left, float* right, int n, const juce::MidiBuffer& midi, int offset);
    void handleMidiMessage(const juce::MidiMessage& message);

    VoiceEngine voiceEngine;
    FxChain chain;
    const VoiceData* blockVoiceData = nullptr;
    float modWheelPosition = 0.0f;
    bool modWheelChanged = false;
    PolyphaseResampler resampler;
    std::shared_ptr<const PolyphaseResampler> resamplerDesign; // shared with instances at the same settings
    std::vector<float> internalL, internalR;
    int maxBlock = 512;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> outputGainSmoother { 1.0f };
    // The last control values read on the audio thread and what they gave
    // (NaN: nothing read yet).
    float lastAttack = std::numeric_limits<float>::quiet_NaN(), attackScale = 1.0f;
    float lastRelease = std::numeric_limits<float>::quiet_NaN(), releaseScale = 1.0f;
    float lastGainDecibels = std::numeric_limits<float>::quiet_NaN(), outputGain = 1.0f;
    std::atomic<int> activeVoiceCount { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuboInstrumentProcessor)
};

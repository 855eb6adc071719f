#pragma once
// The effect: input gain, host rate -> 44100 Hz, effect chain, back to the host
// rate, output gain. Mono buses run as two equal channels.

#include "NuboProcessorBase.h"

#include "FxChain.h"
#include "PolyphaseResampler.h"

class NuboFxProcessor : public NuboProcessorBase
{
public:
    NuboFxProcessor();
    ~NuboFxProcessor() override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using NuboProcessorBase::processBlock;
    using NuboProcessorBase::processBlockBypassed;

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

private:
    void processWet(float* left, float* right, int n);

    FxChain chain;
    PolyphaseResampler downResampler;
    PolyphaseResampler upResampler;
    std::vector<float> internalL, internalR;
    std::vector<float> monoScratch;
    int latency = 0;
    int maxBlock = 512;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> inputGainSmoother { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> outputGainSmoother { 1.0f };

    // While the host bypasses the plug-in, the dry signal is delayed by the
    // reported latency so that it stays in time with the rest of the session.
    juce::AudioBuffer<float> bypassDelay;
    int bypassWritePosition = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuboFxProcessor)
};

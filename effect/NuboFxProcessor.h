#pragma once
// The effect: input gain, host rate -> 44100 Hz, effect chain, back to the host
// rate, output gain. Mono buses run as two equal channels.

#include "NuboProcessorBase.h"

#include "FxChain.h"
#include "PolyphaseResampler.h"

#include <memory>

class NuboFxProcessor : public NuboProcessorBase
{
public:
    NuboFxProcessor();
    ~NuboFxProcessor() override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    // Bypassed blocks run the whole effect as well and send the dry signal, in
    // time with the processed one; each switch cross-fades between the two.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using NuboProcessorBase::processBlock;
    using NuboProcessorBase::processBlockBypassed;

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

private:
    void process(juce::AudioBuffer<float>& buffer, bool bypassed);
    void processWet(float* left, float* right, int n);
    // Feeds n input samples of each channel into the dry delay line and writes
    // the samples it gives back, `latency` samples late, into dryScratch.
    void delayDry(const float* const* channels, int numChannels, int n);

    FxChain chain;
    PolyphaseResampler downResampler;
    PolyphaseResampler upResampler;
    // The designs of both, shared with instances at the same settings.
    std::shared_ptr<const PolyphaseResampler> downDesign, upDesign;
    std::vector<float> internalL, internalR;
    std::vector<float> monoScratch;
    int latency = 0;
    int maxBlock = 512;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> inputGainSmoother { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> outputGainSmoother { 1.0f };

    // The dry signal, delayed by the reported latency in every block so that
    // it is in time with the processed one whenever the host bypasses the
    // plug-in (one sample long, no delay, until the first prepare).
    juce::AudioBuffer<float> bypassDelay { 2, 1 };
    int bypassWritePosition = 0;
    juce::AudioBuffer<float> dryScratch { 2, 512 };
    // Share of the dry signal in the output: 0 processing, 1 bypassed. The
    // first block after a prepare starts at its own state; later switches ramp.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassFade { 0.0f };
    bool bypassStateKnown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuboFxProcessor)
};

#include "NuboFxProcessor.h"

#include "NuboEditor.h"

#include <cmath>

NuboFxProcessor::NuboFxProcessor()
    : NuboProcessorBase(BusesProperties()
                            .withInput("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput("Output", juce::AudioChannelSet::stereo(), true),
                        false)
{
    chain.setFxSettings(FxSettings {});
    // A mono block that arrives before the first prepare still has a second
    // channel to work in (the chain gives silence until prepared).
    monoScratch.assign((size_t) maxBlock, 0.0f);
}

NuboFxProcessor::~NuboFxProcessor() = default;

bool NuboFxProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == layouts.getMainInputChannelSet()
        && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}

void NuboFxProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int hostRate = effectiveHostRate(sampleRate);
    maxBlock = std::max(maximumExpectedSamplesPerBlock, 1);
    const int internalSize = engineBlockSize(maxBlock, hostRate);
    internalL.assign((size_t) internalSize, 0.0f);
    internalR.assign((size_t) internalSize, 0.0f);
    monoScratch.assign((size_t) maxBlock, 0.0f);

    downResampler.prepare(hostRate, 44100, maxBlock, 2);
    upResampler.prepare(44100, hostRate, internalSize, 2);
    if (!upResampler.bypass)
        upResampler.pushSilence(4);

    chain.setFxSettings(buildFxSettings(acquireProgram(), 0.0f));
    chain.prepare(internalSize);

    const int gainSteps = (int) std::floor(sampleRate * 0.02);
    inputGainSmoother.reset(gainSteps);
    outputGainSmoother.reset(gainSteps);
    inputGainSmoother.setCurrentAndTargetValue(std::pow(10.0f, paramValue(Param::inputGain) / 20.0f));
    outputGainSmoother.setCurrentAndTargetValue(std::pow(10.0f, paramValue(Param::outputGain) / 20.0f));

    latency = juce::roundToInt(upResampler.getOutputLatency()
                               + (downResampler.getOutputLatency() + 190.0) * hostRate / 44100.0);
    setLatencySamples(latency);

    bypassDelay.setSize(2, latency + 1);
    bypassDelay.clear();
    bypassWritePosition = 0;
}

void NuboFxProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (n == 0 || buffer.getNumChannels() == 0)
        return;

    chain.setFxSettings(buildFxSettings(acquireProgram(), 0.0f));
    inputGainSmoother.setTargetValue(std::pow(10.0f, paramValue(Param::inputGain) / 20.0f));
    outputGainSmoother.setTargetValue(std::pow(10.0f, paramValue(Param::outputGain) / 20.0f));

    const bool stereo = buffer.getNumChannels() >= 2;
    float* left = buffer.getWritePointer(0);
    float* right = stereo ? buffer.getWritePointer(1) : nullptr;

    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const int k = std::min(maxBlock, n - offset);
        float* l = left + offset;
        float* r = stereo ? right + offset : monoScratch.data();

        for (int i = 0; i < k; ++i)
        {
            const float g = inputGainSmoother.getNextValue();
            if (stereo)
            {
                l[i] *= g;
                r[i] *= g;
            }
            else
            {
                const float dry = l[i];
                l[i] = g * dry;
                r[i] = g * dry;
            }
        }

        processWet(l, r, k);

        for (int i = 0; i < k; ++i)
        {
            const float g = outputGainSmoother.getNextValue();
            if (stereo)
            {
                l[i] *= g;
                r[i] *= g;
            }
            else
            {
                l[i] = (l[i] + r[i]) * 0.5f * g;
            }
        }
    }

    captureMeterAndTransport(buffer);
}

void NuboFxProcessor::processWet(float* left, float* right, int n)
{
    if (downResampler.bypass)
    {
        chain.process(left, right, n);
        return;
    }

    const float* hostIn[] = { left, right };
    downResampler.push(hostIn, n);
    const int m = std::min(downResampler.availableOutput(), (int) internalL.size());
    float* engine[] = { internalL.data(), internalR.data() };
    downResampler.pull(engine, m);

    chain.process(internalL.data(), internalR.data(), m);

    const float* engineIn[] = { internalL.data(), internalR.data() };
    upResampler.push(engineIn, m);
    const int a = std::min(upResampler.availableOutput(), n);
    float* hostOut[] = { left, right };
    upResampler.pull(hostOut, a);
    for (int i = a; i < n; ++i)
    {
        left[i] = 0.0f;
        right[i] = 0.0f;
    }
}

void NuboFxProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The dry signal leaves as late as the processed one would: a delay line of
    // the reported latency, sized in prepareToPlay.
    const int size = bypassDelay.getNumSamples();
    const int channels = std::min(buffer.getNumChannels(), 2);
    if (size <= 1 || channels == 0)
        return;

    int position = bypassWritePosition;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            float* delay = bypassDelay.getWritePointer(c);
            float* io = buffer.getWritePointer(c);
            const float in = io[i];
            delay[position] = in;
            io[i] = delay[(position + 1) % size];
        }
        position = (position + 1) % size;
    }
    bypassWritePosition = position;
}

juce::AudioProcessorEditor* NuboFxProcessor::createEditor()
{
    return new NuboEditor(*this);
}

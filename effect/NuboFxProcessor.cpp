/*
 * Runs an effect chain at 44100 Hz between two host-rate resamplers, with smoothed input and
 * output gains and a dry path delayed by the reported latency. prepareToPlay sizes every buffer,
 * prepares the resamplers, chain and smoothers, reports the latency and resets the dry delay.
 * processBlock and processBlockBypassed both go to process, which works in slices of at most
 * maxBlock. Each slice is delayed into the dry path, gained, run through processWet, gained again
 * and blended with the dry signal by bypassFade. A mono buffer borrows monoScratch as its second
 * channel and is averaged back into one.
 */
#include "NuboFxProcessor.h"

#include "NuboEditor.h"
#include "SharedResamplers.h"

#include <algorithm>
#include <cmath>

NuboFxProcessor::NuboFxProcessor()
    : NuboProcessorBase(BusesProperties()
                            .withInput("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput("Output", juce::AudioChannelSet::stereo(), true),
                        false)
{
    chain.setFxSettings(FxSettings {});
    bypassDelay.clear();
    dryScratch.clear();
    // A mono block that arrives before the first prepare still has a second
    // channel to work in (the chain gives silence until prepared).
    monoScratch.assign((size_t) maxBlock, 0.0f);
}

NuboFxProcessor::~NuboFxProcessor() = default;

bool NuboFxProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    // Input and output must be the same set, either stereo or mono; mono in with stereo out is
    // refused.
    return out == layouts.getMainInputChannelSet()
        && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}

void NuboFxProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int hostRate = effectiveHostRate(sampleRate);
    // At least 1, so the slice loop in process always advances.
    maxBlock = std::max(maximumExpectedSamplesPerBlock, 1);
    const int internalSize = engineBlockSize(maxBlock, hostRate);
    internalL.assign((size_t) internalSize, 0.0f);
    internalR.assign((size_t) internalSize, 0.0f);
    monoScratch.assign((size_t) maxBlock, 0.0f);

    downDesign = prepareFromSharedDesign(downResampler, hostRate, 44100, maxBlock, 2);
    upDesign = prepareFromSharedDesign(upResampler, 44100, hostRate, internalSize, 2);
    if (!upResampler.bypass)
        upResampler.pushSilence(4);

    chain.setFxSettings(buildFxSettings(acquireProgram(), 0.0f));
    chain.prepare(internalSize);

    // The ramps last about 20 ms; at 48000 Hz that is 960 steps.
    const int gainSteps = (int) std::floor(usableSampleRate(sampleRate) * 0.02);
    inputGainSmoother.reset(gainSteps);
    outputGainSmoother.reset(gainSteps);
    // Decibels become a linear gain (-6 dB is about 0.501), set without a ramp so the first block
    // starts at the parameter value.
    inputGainSmoother.setCurrentAndTargetValue(std::pow(10.0f, paramValue(Param::inputGain) / 20.0f));
    outputGainSmoother.setCurrentAndTargetValue(std::pow(10.0f, paramValue(Param::outputGain) / 20.0f));

    // The latency is in host samples: the upsampler's own latency plus the downsampler's and 190
    // engine samples, converted from 44100 Hz. At 88200 Hz, with latencies of 20 and 10, that is
    // 20 + 200 × 2 = 420.
    latency = juce::roundToInt(upResampler.getOutputLatency()
                               + (downResampler.getOutputLatency() + 190.0) * hostRate / 44100.0);
    setLatencySamples(latency);

    // One sample more than the latency, because delayDry writes, advances and then reads. A ring
    // of latency + 1 therefore returns the sample written latency steps earlier, and a latency of
    // 0 returns the sample just written.
    bypassDelay.setSize(2, latency + 1);
    bypassDelay.clear();
    bypassWritePosition = 0;
    dryScratch.setSize(2, maxBlock);
    dryScratch.clear();
    bypassFade.reset(gainSteps);
    bypassStateKnown = false;
}

void NuboFxProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process(buffer, false);
}

void NuboFxProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process(buffer, true);
}

void NuboFxProcessor::process(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    // An empty buffer leaves the meter and transport capture untouched.
    if (n == 0 || buffer.getNumChannels() == 0)
        return;

    const float dryShare = bypassed ? 1.0f : 0.0f;
    if (bypassStateKnown)
        bypassFade.setTargetValue(dryShare);
    else
        bypassFade.setCurrentAndTargetValue(dryShare);
    bypassStateKnown = true;

    chain.setFxSettings(buildFxSettings(acquireProgram(), 0.0f));
    inputGainSmoother.setTargetValue(std::pow(10.0f, paramValue(Param::inputGain) / 20.0f));
    outputGainSmoother.setTargetValue(std::pow(10.0f, paramValue(Param::outputGain) / 20.0f));

    const bool stereo = buffer.getNumChannels() >= 2;
    float* left = buffer.getWritePointer(0);
    float* right = stereo ? buffer.getWritePointer(1) : nullptr;

    // Slices are kept within maxBlock because dryScratch, monoScratch and the downsampler are
    // sized for it. 1200 samples at maxBlock 512 run as 512, 512 and 176.
    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const int k = std::min(maxBlock, n - offset);
        float* l = left + offset;
        float* r = stereo ? right + offset : monoScratch.data();

        const float* input[] = { l, r };
        // The dry signal is taken before the input gain, so the bypassed output is the untouched
        // input. A mono buffer delays only its one channel.
        delayDry(input, stereo ? 2 : 1, k);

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
                // A mono input is copied, gained, into both channels, which fills monoScratch
                // before the chain reads it.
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
                // The mono output is the average of both processed channels.
                l[i] = (l[i] + r[i]) * 0.5f * g;
            }
        }

        // Processed, dry, or a cross-fade between the two while a switch ramps.
        float* const out[] = { l, r };
        const int outChannels = stereo ? 2 : 1;
        // While a switch ramps, each sample mixes the two signals by b. At 1 the dry sample is
        // copied exactly, and at 0 the processed one is left as it is. A settled processing state
        // needs no work.
        if (bypassFade.isSmoothing())
        {
            for (int i = 0; i < k; ++i)
            {
                const float b = bypassFade.getNextValue();
                for (int c = 0; c < outChannels; ++c)
                {
                    const float dry = dryScratch.getSample(c, i);
                    if (b == 1.0f)
                        out[c][i] = dry;
                    else if (b != 0.0f)
                        out[c][i] += (dry - out[c][i]) * b;
                }
            }
        }
        else if (bypassFade.getCurrentValue() == 1.0f)
        {
            for (int c = 0; c < outChannels; ++c)
                std::copy(dryScratch.getReadPointer(c), dryScratch.getReadPointer(c) + k, out[c]);
        }
    }

    silenceNonFiniteSamples(buffer);
    captureMeterAndTransport(buffer);
}

void NuboFxProcessor::delayDry(const float* const* channels, int numChannels, int n)
{
    // Every channel starts from the same write position, so the position after the last channel
    // becomes the shared next one.
    const int size = bypassDelay.getNumSamples();
    int position = bypassWritePosition;
    for (int c = 0; c < numChannels; ++c)
    {
        float* delay = bypassDelay.getWritePointer(c);
        float* dry = dryScratch.getWritePointer(c);
        position = bypassWritePosition;
        for (int i = 0; i < n; ++i)
        {
            delay[position] = channels[c][i];
            position = position + 1 == size ? 0 : position + 1;
            dry[i] = delay[position];
        }
    }
    bypassWritePosition = position;
}

void NuboFxProcessor::processWet(float* left, float* right, int n)
{
    if (downResampler.bypass)
    {
        // With the downsampler bypassed, the chain works in place at the host rate.
        chain.process(left, right, n);
        return;
    }

    const float* hostIn[] = { left, right };
    downResampler.push(hostIn, n);
    // The number of engine samples pulled never exceeds the internal buffers.
    const int m = std::min(downResampler.availableOutput(), (int) internalL.size());
    float* engine[] = { internalL.data(), internalR.data() };
    downResampler.pull(engine, m);

    chain.process(internalL.data(), internalR.data(), m);

    const float* engineIn[] = { internalL.data(), internalR.data() };
    upResampler.push(engineIn, m);
    // At most n samples are pulled back; any shortfall at the end of the slice is set to silence,
    // so 500 of 512 leaves 12 zeros.
    const int a = std::min(upResampler.availableOutput(), n);
    float* hostOut[] = { left, right };
    upResampler.pull(hostOut, a);
    for (int i = a; i < n; ++i)
    {
        left[i] = 0.0f;
        right[i] = 0.0f;
    }
}

juce::AudioProcessorEditor* NuboFxProcessor::createEditor()
{
    // The host owns the returned editor.
    return new NuboEditor(*this);
}

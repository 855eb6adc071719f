/*
 * Renders a stereo instrument with no audio input. The voice engine and effect chain work at 44100
 * Hz into internal buffers, and a resampler converts their output to the host rate; when the
 * resampler is bypassed they write straight into the host buffer. Each block is cut into chunks of
 * at most maxBlock samples. Within a chunk, rendering stops at each MIDI event's position, scaled
 * into internal samples, so the event takes effect at that point. handleMidiMessage and
 * renderChunk share modWheelPosition and modWheelChanged: a mod-wheel move rebuilds the effect
 * settings. prepareToPlay must run before rendering, because it sizes the buffers and sets
 * maxBlock.
 */
#include "NuboInstrumentProcessor.h"

#include "NuboEditor.h"
#include "SharedResamplers.h"

#include <cmath>

NuboInstrumentProcessor::NuboInstrumentProcessor()
    : NuboProcessorBase(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true), true)
{
    chain.setFxSettings(FxSettings {});
    voiceEngine.setSampleBank(library->bankLoaded ? &library->sampleBank : nullptr);
}

NuboInstrumentProcessor::~NuboInstrumentProcessor() = default;

juce::AudioProcessorEditor* NuboInstrumentProcessor::createEditor()
{
    return new NuboEditor(*this);
}

bool NuboInstrumentProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainInputChannelSet().isDisabled();
}

void NuboInstrumentProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int hostRate = effectiveHostRate(sampleRate);
    // At least 1, so the chunk loop in renderBlock always advances.
    maxBlock = std::max(maximumExpectedSamplesPerBlock, 1);
    const int internalSize = engineBlockSize(maxBlock, hostRate);
    internalL.assign((size_t) internalSize, 0.0f);
    internalR.assign((size_t) internalSize, 0.0f);

    resamplerDesign = prepareFromSharedDesign(resampler, 44100, hostRate, internalSize, 2);

    modWheelPosition = 0.0f;
    modWheelChanged = false;
    voiceEngine.setModWheel(0.0f);

    // The engine and the block pointer take the program acquired here, so the
    // next collection cannot free one of them while it is still referenced.
    blockVoiceData = acquireProgram();
    voiceEngine.setProgram(blockVoiceData);
    chain.setFxSettings(buildFxSettings(blockVoiceData, 0.0f));
    chain.prepare(internalSize);

    voiceEngine.allSoundOff();

    // Ramp length is 20 ms of the rate usableSampleRate returns; at 48000 Hz that is 960 steps.
    outputGainSmoother.reset((int) std::floor(usableSampleRate(sampleRate) * 0.02));
    outputGainSmoother.setCurrentAndTargetValue(1.0f);

    // Resampler latency plus 190 samples at 44100 Hz, converted to the host rate; at 48000 Hz, 190
    // * 48000 / 44100 = 206.8 is added before rounding.
    const double latency = resampler.getOutputLatency() + (double) ((long long) hostRate * 190) / 44100.0;
    setLatencySamples(juce::roundToInt(latency));
}

void NuboInstrumentProcessor::releaseResources()
{
    voiceEngine.allSoundOff();
}

void NuboInstrumentProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    if (renderBlock(buffer, midi))
        captureMeterAndTransport(buffer);
}

void NuboInstrumentProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // Rendering still runs so voices and MIDI state keep advancing; the meters then see the
    // cleared, silent buffer.
    const bool rendered = renderBlock(buffer, midi);
    buffer.clear();
    if (rendered)
        captureMeterAndTransport(buffer);
}

bool NuboInstrumentProcessor::renderBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    // Mono or empty blocks are silenced, and the meters and transport are not captured.
    if (buffer.getNumChannels() < 2 || n == 0)
    {
        buffer.clear();
        return false;
    }

    keyboardState.processNextMidiBuffer(midi, 0, n, true);

    blockVoiceData = acquireProgram();
    voiceEngine.setProgram(blockVoiceData);

    // The scales are recomputed only when their controls move: the same value
    // gives the same scale.
    PerformanceSettings performance;
    const float attack = paramValue(Param::attack), release = paramValue(Param::release);
    if (attack != lastAttack)
    {
        lastAttack = attack;
        // A control at 50 gives scale 1, 62.5 gives 2 and 0 gives 1/16.
        attackScale = std::pow(2.0f, (attack - 50.0f) / 12.5f);
    }
    if (release != lastRelease)
    {
        lastRelease = release;
        releaseScale = std::pow(2.0f, (release - 50.0f) / 12.5f);
    }
    performance.attackScale = attackScale;
    performance.releaseScale = releaseScale;
    performance.detuneScale = paramValue(Param::detune) / 50.0f;
    performance.voices = juce::roundToInt(paramValue(Param::voices));
    performance.bendRange = paramValue(Param::bendRange);
    voiceEngine.setPerformance(performance);

    chain.setFxSettings(buildFxSettings(blockVoiceData, modWheelPosition));
    // Cleared after the per-block rebuild, so renderChunk rebuilds again only for wheel moves
    // inside this block.
    modWheelChanged = false;

    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    // Chunks keep every render within the internal buffers sized for maxBlock; n = 1000 with
    // maxBlock 512 runs 512 then 488. The offset makes MIDI positions relative to each chunk.
    for (int offset = 0; offset < n; offset += maxBlock)
        renderChunk(left + offset, right + offset, std::min(maxBlock, n - offset), midi, offset);

    const float decibels = paramValue(Param::outputGain) + paramValue(Param::volume);
    if (decibels != lastGainDecibels)
    {
        lastGainDecibels = decibels;
        outputGain = juce::Decibels::decibelsToGain(decibels);
    }
    outputGainSmoother.setTargetValue(outputGain);
    // Per-sample gains only while the ramp is moving.
    if (outputGainSmoother.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float v = outputGainSmoother.getNextValue();
            left[i] *= v;
            right[i] *= v;
        }
    }
    else
    {
        // A settled ramp gives its target at every sample: the same products.
        const float v = outputGainSmoother.getTargetValue();
        juce::FloatVectorOperations::multiply(left, v, n);
        juce::FloatVectorOperations::multiply(right, v, n);
    }

    activeVoiceCount.exchange(voiceEngine.getNumActiveVoices());
    // Runs after the gain, so non-finite values are silenced in the final output.
    silenceNonFiniteSamples(buffer);
    return true;
}

void NuboInstrumentProcessor::renderChunk(float* left, float* right, int n, const juce::MidiBuffer& midi, int offset)
{
    const bool bypassed = resampler.bypass;
    // d is the number of internal samples the resampler needs to give n host samples.
    const int d = bypassed ? n : resampler.inputNeeded(n);
    float* targetL = bypassed ? left : internalL.data();
    float* targetR = bypassed ? right : internalR.data();

    int rendered = 0;
    for (const auto meta : midi)
    {
        int t = meta.samplePosition - offset;
        if (t < 0 || t >= n)
            continue;
        // Positions scale in proportion: with n = 480 and d = 441, host sample 240 becomes
        // internal sample 220.
        if (!bypassed)
            t = (int) std::clamp<long long>((long long) t * d / n, 0, d);
        // Events at or before the rendered point render nothing first; messages are still handled
        // in buffer order.
        if (t > rendered)
        {
            voiceEngine.render(targetL + rendered, targetR + rendered, t - rendered);
            rendered = t;
        }
        handleMidiMessage(meta.getMessage());
    }
    if (rendered < d)
        voiceEngine.render(targetL + rendered, targetR + rendered, d - rendered);

    // The chain runs only after the whole chunk is rendered, so a wheel move anywhere in the chunk
    // changes the effects for all of it.
    if (modWheelChanged)
    {
        modWheelChanged = false;
        chain.setFxSettings(buildFxSettings(blockVoiceData, modWheelPosition));
    }

    chain.process(targetL, targetR, d);

    // All d internal samples go in before the n host samples are pulled out.
    if (!bypassed)
    {
        const float* inputs[] = { internalL.data(), internalR.data() };
        resampler.push(inputs, d);
        float* outputs[] = { left, right };
        resampler.pull(outputs, n);
    }
}

void NuboInstrumentProcessor::handleMidiMessage(const juce::MidiMessage& message)
{
    if (message.isNoteOn())
        voiceEngine.noteOn(message.getNoteNumber(), message.getVelocity());
    else if (message.isNoteOff())
        voiceEngine.noteOff(message.getNoteNumber());
    else if (message.isPitchWheel())
        voiceEngine.setPitchBend((float) (message.getPitchWheelValue() - 8192) / 8192.0f);
    else if (message.isController())
    {
        const int controller = message.getControllerNumber();
        const int value = message.getControllerValue();
        switch (controller)
        {
            case 1:
                // Controller values 0..127 become 0..1.
                modWheelPosition = (float) value / 127.0f;
                modWheelChanged = true;
                voiceEngine.setModWheel(modWheelPosition);
                break;
            case 64:
                // Sustain is on at values 64..127.
                voiceEngine.setSustain(value >= 64);
                break;
            case 120:
                voiceEngine.allSoundOff();
                break;
            case 121:
                // Controller 121 resets the wheel to zero and releases all notes.
                modWheelPosition = 0.0f;
                modWheelChanged = true;
                voiceEngine.setModWheel(0.0f);
                voiceEngine.allNotesOff();
                break;
            case 123:
                voiceEngine.allNotesOff();
                break;
            default:
                break;
        }
    }
}

// The processors, driven directly: effect settings, preset saving, the shared
// library, and the audio thread's promise to allocate nothing.
#include "NuboFxProcessor.h"
#include "NuboInstrumentProcessor.h"
#include "CrushCurve.h"
#include "PresetDocument.h"

#include "AllocationCounter.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>

namespace
{
// Converts the plain value into the parameter's own 0..1 range and sets it through
// setValueNotifyingHost, so the raw value and any listeners see it as a host edit. A failed ASSERT
// inside this void helper returns only from the helper, but gtest still records the failure
// against the calling test.
void setParameter(NuboProcessorBase& p, const char* id, float plainValue)
{
    // getParameter gives null for an id the tree does not know, and the assert stops the helper
    // before it is dereferenced.
    auto* parameter = p.valueTreeState.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

} // namespace

// Every pairing of four rates and four block sizes runs six rounds. Only the four processBlock
// calls and the bypassed call sit inside the counted scope; prepareToPlay, preset loading and MIDI
// set-up all happen before it.
TEST(ProcessorAudioThread, InstrumentAllocatesNothingWhileProcessing)
{
    NuboInstrumentProcessor processor;
    const auto& presets = processor.library->factoryPresets;
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        for (int block : { 1, 64, 511, 4096 })
        {
            // Preparing is outside any counted scope, so allocations made while preparing do not
            // count.
            processor.prepareToPlay(rate, block);
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            midi.ensureSize(256);
            for (int round = 0; round < 6; ++round)
            {
                // Preset changes happen on the message thread between blocks.
                if (!presets.empty())
                    processor.loadPreset(presets[(size_t) round % presets.size()]);

                midi.clear();
                // The note moves by three semitones each round, from 48 in round 0 to 63 in round
                // 5, so each round starts a different voice.
                midi.addEvent(juce::MidiMessage::noteOn(1, 48 + round * 3, (juce::uint8) 100), 0);
                // With a block of 1, block / 2 and block - 1 are both 0, so all three events land
                // on the same sample; with 4096 they sit at 2048 and 4095.
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 64), block / 2);
                midi.addEvent(juce::MidiMessage::pitchWheel(1, 9000), block - 1);
                buffer.clear();
                // From here to the check, only the processing calls run, so a non-zero count
                // points at the audio path.
                CountedScope scope;
                // The same MIDI is fed to all four blocks, so the note and controllers repeat
                // while earlier voices are still sounding.
                for (int i = 0; i < 4; ++i)
                    processor.processBlock(buffer, midi);
                processor.processBlockBypassed(buffer, midi);
                EXPECT_EQ(scope.count(), 0) << "rate " << rate << " block " << block;
            }
        }
    }
}

// The effect gets parameter changes between rounds, made before each counted scope, and fresh
// noise each round; the fixed seed 7 makes every run produce the same input.
TEST(ProcessorAudioThread, EffectAllocatesNothingWhileProcessing)
{
    NuboFxProcessor processor;
    for (double rate : { 8000.0, 44100.0, 48000.0, 192000.0 })
    {
        for (int block : { 1, 100, 4096 })
        {
            processor.prepareToPlay(rate, block);
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            juce::Random random(7);
            for (int round = 0; round < 3; ++round)
            {
                // Across the three rounds xaStream goes 1, 2, 3 and crushAdpcm 0, 1, 2, so each
                // round processes under a different setting.
                setParameter(processor, "xaStream", (float) (round + 1));
                setParameter(processor, "crushAdpcm", (float) round);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample(c, i, random.nextFloat() - 0.5f);
                CountedScope scope;
                processor.processBlock(buffer, midi);
                processor.processBlockBypassed(buffer, midi);
                EXPECT_EQ(scope.count(), 0) << "rate " << rate << " block " << block;
            }
        }
    }
}

// Each table row sets all five crush parameters and reads buildFxSettings with no voice data and a
// wheel of 0; the second part then passes VoiceData and a full wheel.
TEST(ProcessorSettings, EffectSettingsFollowParametersCurveAndWheel)
{
    NuboFxProcessor processor;
    struct Case
    {
        // Fields: a label, the five plain parameter values, then the expected bits, rate in Hz and
        // ADPCM mode.
        const char* what;
        float macro, bits, rate, snap, adpcm;
        float expectBits, expectRate;
        int expectMode;
    };
    // Macro 50 gives the curve's half point (12 bits, 22050 Hz, mode 2) and macro 100 its full
    // point (5 bits, 6000 Hz, mode 3) even over manual bits of 8. With macro 0 the manual values
    // pass through. The snap rows put one boundary between 15000 and 15700 Hz and the next between
    // 30000 and 32000 Hz.
    const Case cases[] = {
        { "defaults: the curve's half point", 50, 24, 44100, 0, 0, 12, 22050, 2 },
        { "macro off, manual bits win", 0, 8, 44100, 0, 0, 8, 44100, 0 },
        { "curve full point beats manual bits", 100, 8, 44100, 0, 0, 5, 6000, 3 },
        { "snap 15000 -> 11025", 0, 24, 15000, 1, 0, 24, 11025, 0 },
        { "snap 15700 -> 22050", 0, 24, 15700, 1, 0, 24, 22050, 0 },
        { "snap 30000 -> 22050", 0, 24, 30000, 1, 0, 24, 22050, 0 },
        { "snap 32000 -> 44100", 0, 24, 32000, 1, 0, 24, 44100, 0 },
        { "manual 8-bit ADPCM", 0, 24, 44100, 0, 1, 24, 44100, 1 },
    };
    for (const auto& c : cases)
    {
        setParameter(processor, "crushMacro", c.macro);
        setParameter(processor, "crushBits", c.bits);
        setParameter(processor, "crushRate", c.rate);
        setParameter(processor, "crushRateSnap", c.snap);
        setParameter(processor, "crushAdpcm", c.adpcm);
        // A null voice pointer and a wheel of 0 leave the wheel out of the result.
        const auto s = processor.buildFxSettings(nullptr, 0.0f);
        EXPECT_NEAR(s.bits, c.expectBits, 1.0e-3f) << c.what;
        EXPECT_NEAR(s.rateHz, c.expectRate, 0.5f) << c.what;
        EXPECT_EQ(s.adpcmMode, c.expectMode) << c.what;
        // postFilter and a left reverb volume of 1 are expected in every row, whatever the crush
        // settings.
        EXPECT_TRUE(s.postFilter);
        EXPECT_FLOAT_EQ(s.reverbVolumeL, 1.0f);
    }

    // Voice data whose reverb output volumes are 0x4000 and -16384; the test expects them to
    // arrive as 1.0 and -1.0.
    VoiceData vd;
    vd.reverbOutputVolume[0] = 0x4000;
    vd.reverbOutputVolume[1] = -16384;
    vd.program.modWheelTarget = 1;
    // These are the first table row's values, so without the wheel the curve sits at its half
    // point of 12 bits.
    setParameter(processor, "crushMacro", 50);
    setParameter(processor, "crushBits", 24);
    setParameter(processor, "crushRate", 44100);
    setParameter(processor, "crushRateSnap", 0);
    setParameter(processor, "crushAdpcm", 0);
    // A wheel of 1.0 with target 1 is expected to give 5 bits, the same as macro 100 in the table.
    const auto wheel = processor.buildFxSettings(&vd, 1.0f);
    EXPECT_NEAR(wheel.bits, 5.0f, 1.0e-4f) << "a full wheel on a crush target reaches the full point";
    EXPECT_FLOAT_EQ(wheel.reverbVolumeL, 1.0f);
    EXPECT_FLOAT_EQ(wheel.reverbVolumeR, -1.0f);
    vd.program.modWheelTarget = 0;
    // The same settings with target 0 stay at the half point's 12 bits.
    EXPECT_NEAR(processor.buildFxSettings(&vd, 1.0f).bits, 12.0f, 1.0e-4f) << "a vibrato target ignores the wheel";
}

TEST(ProcessorPresets, SaveUserPresetRules)
{
    // Declared before the processor, so it outlives it and is destroyed after it.
    TemporaryHome home;
    NuboFxProcessor processor;
    juce::String error;
    // A name made only of spaces is refused with this exact message.
    EXPECT_FALSE(processor.saveUserPreset("   ", error));
    EXPECT_EQ(error, "Give the preset a name.");

    error = {};
    // Surrounding spaces are trimmed: "  Night Bus  " becomes the id "user:Night Bus" and the file
    // "Night Bus.json".
    ASSERT_TRUE(processor.saveUserPreset("  Night Bus  ", error)) << error;
    const auto saved = processor.getCurrentPreset();
    EXPECT_EQ(saved.id, "user:Night Bus");
    EXPECT_TRUE(saved.isUser);
    // The tree state's "preset" property is expected to follow the current preset's id.
    EXPECT_EQ(processor.valueTreeState.state.getProperty("preset").toString(), "user:Night Bus");
    EXPECT_TRUE(processor.library->userPresetFolder().getChildFile("Night Bus.json").existsAsFile());

    // Saving from a user preset keeps that preset's base.
    ASSERT_TRUE(processor.saveUserPreset("Second", error)) << error;
    // The second save starts from the user preset saved just above, and its base must match that
    // preset's base.
    EXPECT_EQ(processor.getCurrentPreset().base, saved.base);
}

// An instrument whose current preset has no factory id behind it must refuse the save, set an
// error and write no file.
TEST(ProcessorPresets, InstrumentRefusesToSaveWithoutAFactoryPresetBehindIt)
{
    TemporaryHome home;
    NuboInstrumentProcessor processor;
    if (!processor.library->factoryPresets.empty())
        processor.applyPresetProgram(Preset {}); // a preset that no factory id names
    juce::String error;
    EXPECT_FALSE(processor.saveUserPreset("Orphan", error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(processor.library->userPresetFolder().getChildFile("Orphan.json").exists());
}

// A weak_ptr watches the library without owning it, so once a and b are gone, expired() shows
// nothing else kept it alive.
TEST(ProcessorLibrary, ProcessorsShareOneLibraryWhileAnyLives)
{
    std::weak_ptr<NuboLibrary> first;
    {
        NuboFxProcessor a;
        NuboFxProcessor b;
        EXPECT_EQ(a.library, b.library);
        // Both processors hold the same pointer, so either one can stand for the library.
        first = a.library;
    }
    EXPECT_TRUE(first.expired()) << "the last processor's release destroys the library";
    NuboFxProcessor c;
    // A processor made after the library died gets a library again.
    EXPECT_NE(c.library, nullptr);
}

// The same sine is run through a two-channel and a one-channel processor, each fresh and set
// alike. Each mono sample must equal the average of the stereo pair within 1e-6.
TEST(ProcessorEffect, MonoBusIsTheAverageOfTheStereoPath)
{
    // Each call builds its own processor, so both runs start from identical state.
    auto run = [](int channels)
    {
        NuboFxProcessor processor;
        setParameter(processor, "reverbMix", 60);
        setParameter(processor, "reverbMode", 3);
        processor.prepareToPlay(48000.0, 256);
        juce::AudioBuffer<float> buffer(channels, 4800);
        for (int i = 0; i < 4800; ++i)
        {
            // Every channel gets the same sample, so the stereo input is identical left and right.
            const float x = std::sin((float) i * 0.05f) * 0.4f;
            for (int c = 0; c < channels; ++c)
                buffer.setSample(c, i, x);
        }
        juce::MidiBuffer midi;
        // The loop sends 4800 samples in 256-sample views; the last view is 4800 - 18 x 256 = 192
        // samples.
        for (int start = 0; start < 4800; start += 256)
        {
            // This AudioBuffer constructor refers to the existing channel data from start onward,
            // so processing the view writes straight into buffer.
            juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), channels, start,
                                          std::min(256, 4800 - start));
            processor.processBlock(view, midi);
        }
        return buffer;
    };
    const auto stereo = run(2);
    const auto mono = run(1);
    for (int i = 0; i < 4800; ++i)
        ASSERT_NEAR(mono.getSample(0, i), 0.5f * (stereo.getSample(0, i) + stereo.getSample(1, i)), 1.0e-6f) << i;
}

// With the crush macro and both mixes at 0, only the input gain and the chain's delay shape the
// output.
TEST(ProcessorEffect, InputGainRampsMultiplicativelyOverTwentyMilliseconds)
{
    NuboFxProcessor processor;
    setParameter(processor, "crushMacro", 0);
    setParameter(processor, "crushMix", 0);
    setParameter(processor, "reverbMix", 0);
    setParameter(processor, "inputGain", 0);
    processor.prepareToPlay(44100.0, 2048);
    // prepare snaps without a ramp: a constant input passes at unity at once.
    juce::AudioBuffer<float> buffer(2, 2048);
    juce::MidiBuffer midi;
    // Two full blocks of 0.25 let the delayed output settle, so the last sample reads the steady
    // level.
    for (int round = 0; round < 2; ++round)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, 2048);
        processor.processBlock(buffer, midi);
    }
    EXPECT_NEAR(buffer.getSample(0, 2047), 0.25f, 1.0e-3f);

    setParameter(processor, "inputGain", -24);
    juce::AudioBuffer<float> ramp(2, 2048);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(ramp.getWritePointer(c), 0.25f, 2048);
    processor.processBlock(ramp, midi);
    // At 44100 Hz the chain delays by 190 samples; the ramp takes floor(0.02 x 44100) = 882.
    const float target = 0.25f * juce::Decibels::decibelsToGain(-24.0f);
    const int rampStart = 190;
    // Sample 190 + 441 is 441 of the 882 ramp steps. A multiplicative ramp moves in equal dB
    // steps, so this is about -12 dB.
    const float halfway = ramp.getSample(0, rampStart + 441);
    EXPECT_NEAR(halfway, 0.25f * juce::Decibels::decibelsToGain(-12.0f), 0.01f) << "equal ratios: -12 dB halfway";
    // Ten samples past the ramp's end, the gain must already sit at the target.
    EXPECT_NEAR(ramp.getSample(0, rampStart + 882 + 10), target, 2.0e-3f);
    EXPECT_NEAR(ramp.getSample(0, 2047), target, 2.0e-3f);
}

// The render always sends four 1024-sample blocks. Preparing for 1, 100, 256 or 700 samples makes
// the processor cut each block into chunks, and every chunked render must match the 1024 render
// exactly.
TEST(ProcessorInstrument, EventsLandOnTheirSampleWhateverTheChunking)
{
    // Blocks longer than the prepared size are cut into chunks; at the engine
    // rate every event must still land on its own sample.
    auto render = [](int preparedBlock)
    {
        NuboInstrumentProcessor processor;
        processor.prepareToPlay(44100.0, preparedBlock);
        juce::AudioBuffer<float> out(2, 4096);
        juce::MidiBuffer midi;
        // Both notes start in the first block, at samples 700 and 1023; the note off for 60 lands
        // at 2048 + 5 = 2053.
        for (int start = 0; start < 4096; start += 1024)
        {
            midi.clear();
            if (start == 0)
            {
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 700);
                midi.addEvent(juce::MidiMessage::noteOn(1, 67, (juce::uint8) 90), 1023);
            }
            if (start == 2048)
                midi.addEvent(juce::MidiMessage::noteOff(1, 60), 5);
            // A view over out from start, so the output is written in place and cleared before
            // each block.
            juce::AudioBuffer<float> block(out.getArrayOfWritePointers(), 2, start, 1024);
            block.clear();
            processor.processBlock(block, midi);
        }
        return out;
    };
    const auto whole = render(1024);
    for (int prepared : { 1, 100, 256, 700 })
    {
        const auto chunked = render(prepared);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ(chunked.getSample(c, i), whole.getSample(c, i)) << "prepared " << prepared << " sample " << i;
    }
    // Silent until the first note plus the chain's 190 samples.
    for (int i = 0; i < 700 + 190; ++i)
        ASSERT_EQ(whole.getSample(0, i), 0.0f) << i;
    // getMagnitude reads channel 0 from sample 890 for 1000 samples, so the first note must be
    // heard right after the delay.
    EXPECT_GT(whole.getMagnitude(0, 700 + 190, 1000), 0.0f);
}

// A one-channel block must come out cleared, with its note unused; the same MidiBuffer is then
// reused on a stereo block.
TEST(ProcessorInstrument, BlocksWithoutTwoChannelsOrSamplesAreClearedAndLeaveTheMidi)
{
    NuboInstrumentProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    juce::AudioBuffer<float> mono(1, 512);
    mono.setSample(0, 3, 0.5f);
    processor.processBlock(mono, midi);
    // The 0.5 written at sample 3 must be gone after processing.
    EXPECT_EQ(mono.getMagnitude(0, 512), 0.0f);
    EXPECT_EQ(processor.getActiveVoiceCount(), 0) << "the mono block's note was not handled";

    juce::AudioBuffer<float> stereo(2, 512);
    stereo.clear();
    // The note still in midi now starts a voice, so the mono call left the buffer's events in
    // place.
    processor.processBlock(stereo, midi);
    EXPECT_GT(processor.getActiveVoiceCount(), 0);
}

// Looks for the first factory preset with mod wheel target 1 and skips the test when none has it.
TEST(ProcessorInstrument, ModWheelMovesTheCrushOfACrushTargetPreset)
{
    NuboInstrumentProcessor processor;
    const Preset* crushTarget = nullptr;
    for (const auto& p : processor.library->factoryPresets)
        if (p.program.modWheelTarget == 1)
        {
            crushTarget = &p;
            break;
        }
    if (crushTarget == nullptr)
        GTEST_SKIP() << "no factory preset sends the mod wheel to the crush";
    processor.loadPreset(*crushTarget);
    // acquireProgram gives the voice data for the loaded preset, which must not be null.
    const VoiceData* vd = processor.acquireProgram();
    ASSERT_NE(vd, nullptr);
    // With the wheel at full, bits and rate must be no higher than the curve's own value at 1.0.
    const auto full = processor.buildFxSettings(vd, 1.0f);
    const auto curve = evaluateCrushCurve(vd->curve, 1.0f);
    EXPECT_LE(full.bits, curve.bits);
    EXPECT_LE(full.rateHz, curve.rateHz);
}

// Every factory preset must set the fifteen ids from presetParameterIds(false), to its own snapped
// value or to the parameter's default.
TEST(ProcessorPresets, LoadingAPresetSetsItsFifteenParametersOrTheirDefaults)
{
    NuboFxProcessor processor;
    ASSERT_FALSE(processor.library->factoryPresets.empty());
    const auto& ids = presetParameterIds(false);
    ASSERT_EQ(ids.size(), 15);
    ASSERT_TRUE(ids.contains("inputGain"));
    for (const auto& preset : processor.library->factoryPresets)
    {
        // Move every parameter away first, so that a skipped one would show.
        for (const auto& id : ids)
            processor.valueTreeState.getParameter(id)->setValueNotifyingHost(0.37f);
        processor.loadPreset(preset);
        for (const auto& id : ids)
        {
            auto* parameter = processor.valueTreeState.getParameter(id);
            const auto& range = parameter->getNormalisableRange();
            const auto found = preset.parameters.find(id);
            // A value the preset holds is snapped into its legal range; a missing one is the
            // default converted from 0..1 to plain units.
            const float expected = found != preset.parameters.end()
                                       ? range.snapToLegalValue(found->second)
                                       : range.convertFrom0to1(parameter->getDefaultValue());
            // The tolerance scales with size: an expected 44100 allows 44.1, while anything up to
            // 1 allows 0.001.
            EXPECT_NEAR(processor.valueTreeState.getRawParameterValue(id)->load(), expected,
                        1.0e-3f * std::max(1.0f, std::abs(expected)))
                << preset.id << " " << id;
        }
        EXPECT_EQ(processor.getCurrentPreset().id, preset.id);
        EXPECT_EQ(processor.valueTreeState.state.getProperty("preset").toString(), preset.id);
    }
}

// ---------------------------------------------------------------------------
// The base's fixed answers, meter and host transport

TEST(ProcessorBase, ProgramNameAndTailFollowThePresetAndTheReverb)
{
    // The effect and the instrument share these answers, so both are checked through the base
    // pointer.
    NuboFxProcessor fx;
    NuboInstrumentProcessor synth;
    for (NuboProcessorBase* p : { (NuboProcessorBase*) &fx, (NuboProcessorBase*) &synth })
    {
        Preset preset;
        preset.id = "test.named";
        preset.name = "Named One";
        // After applying the preset, the program name must be its name for every index tried,
        // including -1.
        p->applyPresetProgram(preset);
        for (int index : { 0, 5, -1 })
            EXPECT_EQ(p->getProgramName(index), "Named One") << index;

        // Reverb modes: 0 Room, 5 Space, 6 Echo; the tail ignores the reverb mix.
        const std::pair<float, double> tails[] = { { 0, 6.0 }, { 5, 15.0 }, { 6, 1000.0 } };
        // reverbMix is set to 0 each time, yet the tail must still be the mode's full length.
        for (const auto& [mode, seconds] : tails)
        {
            setParameter(*p, "reverbMode", mode);
            setParameter(*p, "reverbMix", 0);
            EXPECT_EQ(p->getTailLengthSeconds(), seconds) << "mode " << mode;
        }
    }
}

namespace
{
// A play head the test controls: with answers false it returns nullopt, as a host that gives no
// position.
struct FakePlayHead final : juce::AudioPlayHead
{
    bool answers = true;
    PositionInfo info;
    juce::Optional<PositionInfo> getPosition() const override
    {
        return answers ? juce::Optional<PositionInfo>(info) : juce::nullopt;
    }
};
} // namespace

// The meter keeps the largest absolute peak seen until a reader takes it with exchange.
TEST(ProcessorBase, MeterHoldsTheLargestPeakUntilTaken)
{
    NuboFxProcessor processor;
    juce::AudioBuffer<float> block(2, 64);
    block.clear();
    processor.peakLevel = 0.5f;
    block.setSample(1, 10, -0.8f);
    // -0.8 on the right channel beats the stored 0.5, so the meter reads 0.8, an absolute value.
    processor.captureMeterAndTransport(block);
    EXPECT_FLOAT_EQ(processor.peakLevel.load(), 0.8f);

    block.clear();
    block.setSample(0, 3, 0.3f);
    processor.captureMeterAndTransport(block);
    EXPECT_FLOAT_EQ(processor.peakLevel.load(), 0.8f) << "a smaller peak leaves the meter alone";
    // exchange hands the reading back and resets the meter to 0 in one step.
    EXPECT_FLOAT_EQ(processor.peakLevel.exchange(0.0f), 0.8f);

    juce::AudioBuffer<float> empty;
    // A buffer with no channels or samples must leave the freshly reset meter at 0.
    processor.captureMeterAndTransport(empty);
    EXPECT_EQ(processor.peakLevel.load(), 0.0f);
}

// One processor runs the steps in order, so each step's expectations build on the state the
// earlier steps left behind.
TEST(ProcessorBase, TransportKeepsWhatTheHostDidNotSay)
{
    NuboFxProcessor processor;
    FakePlayHead head;
    juce::AudioBuffer<float> block(2, 16);
    block.clear();

    struct Step
    {
        const char* what;
        bool attached, answers;
        std::optional<double> bpm, ppq;
        bool playing;
        double expectBpm, expectPpq;
        bool expectPlaying, expectNewTime;
    };
    // The first step has no play head, so the initial 0, 0 and false stay. Later steps keep the
    // last tempo when none is given. They keep the position of 6 while stopped, when no
    // quarter-note position comes, or when the head returns nothing; playing then reads false.
    const Step steps[] = {
        { "no play head", false, true, 120.0, 4.0, true, 0.0, 0.0, false, false },
        { "playing with tempo and position", true, true, 120.0, 4.0, true, 120.0, 4.0, true, true },
        { "no tempo keeps the last tempo", true, true, std::nullopt, 6.0, true, 120.0, 6.0, true, true },
        { "stopped keeps the position", true, true, 90.0, 8.0, false, 90.0, 6.0, false, false },
        { "no quarter-note position", true, true, 100.0, std::nullopt, true, 100.0, 6.0, false, false },
        { "no position at all", true, false, 140.0, 9.0, true, 100.0, 6.0, false, false },
    };
    for (const auto& s : steps)
    {
        head.answers = s.answers;
        // The info is reset so nothing from the previous step's position leaks in.
        head.info = {};
        if (s.bpm)
            head.info.setBpm(*s.bpm);
        if (s.ppq)
            head.info.setPpqPosition(*s.ppq);
        head.info.setIsPlaying(s.playing);
        processor.setPlayHead(s.attached ? &head : nullptr);
        // Set to -1 before each capture, so a positive value afterwards shows that this step wrote
        // a new time.
        processor.hostPpqTimeMs = -1.0;

        processor.captureMeterAndTransport(block);
        EXPECT_EQ(processor.hostBpm.load(), s.expectBpm) << s.what;
        EXPECT_EQ(processor.hostPpq.load(), s.expectPpq) << s.what;
        EXPECT_EQ(processor.hostPlaying.load(), s.expectPlaying) << s.what;
        EXPECT_EQ(processor.hostPpqTimeMs.load() > 0.0, s.expectNewTime) << s.what;
    }
    // head is declared after processor and is destroyed first, so the processor must stop pointing
    // at it before the test ends.
    processor.setPlayHead(nullptr);
}

// ---------------------------------------------------------------------------
// Presets into parameters

TEST(ProcessorPresets, LoadingSnapsValuesAndDefaultsWhatThePresetLeavesOut)
{
    // Each case says which processor to build and the reverbMix default it is expected to have: 20
    // for the instrument, 25 for the effect.
    struct Case
    {
        bool instrument;
        float reverbMixDefault;
    };
    for (const auto& c : { Case { true, 20.0f }, Case { false, 25.0f } })
    {
        std::unique_ptr<NuboProcessorBase> p;
        if (c.instrument)
            p = std::make_unique<NuboInstrumentProcessor>();
        else
            p = std::make_unique<NuboFxProcessor>();
        // Moved off its default, so its return to 20 or 25 shows the load reset what the preset
        // leaves out.
        setParameter(*p, "reverbMix", 77);
        if (c.instrument)
            setParameter(*p, "attack", 80);

        Preset preset;
        preset.id = "test.snap";
        preset.parameters = { { "crushMix", 150.0f },     // above the range: pulled to 100
                              { "crushDrive", -3.0f },    // below: pulled to 0
                              { "reverbMode", 12.0f },    // past the last mode
                              { "attack", 10.0f },        // a performance control: never a preset's
                              { "notAParameter", 1.0f } };
        // Out-of-range values are pulled into range, reverbMode 12 is expected to stop at 8, and
        // unknown ids are ignored.
        p->loadPreset(preset);

        // Reads the plain value straight from the parameter's raw atomic.
        const auto value = [&](const char* id) { return p->valueTreeState.getRawParameterValue(id)->load(); };
        EXPECT_FLOAT_EQ(value("crushMix"), 100.0f);
        EXPECT_FLOAT_EQ(value("crushDrive"), 0.0f);
        EXPECT_FLOAT_EQ(value("reverbMode"), 8.0f);
        EXPECT_FLOAT_EQ(value("reverbMix"), c.reverbMixDefault) << "missing from the preset: the default";
        // crushMacro is not in the preset, so it is expected back at its default of 50.
        EXPECT_FLOAT_EQ(value("crushMacro"), 50.0f);
        if (c.instrument)
            EXPECT_FLOAT_EQ(value("attack"), 80.0f) << "the instrument's attack is not a preset parameter";
        EXPECT_EQ(p->getCurrentPreset().id, "test.snap");
    }
}

// Starting from an empty preset, an empty name is refused and the current preset must stay
// unchanged. A later save has no base and falls into the "User" category.
TEST(ProcessorPresets, EffectSavedWithoutAnyPresetHasAnEmptyBase)
{
    TemporaryHome home;
    NuboFxProcessor processor;
    processor.applyPresetProgram(Preset {});
    juce::String error;
    EXPECT_FALSE(processor.saveUserPreset("", error));
    EXPECT_EQ(error, "Give the preset a name.");
    EXPECT_EQ(processor.getCurrentPreset().id, "") << "a refused save changes nothing";

    ASSERT_TRUE(processor.saveUserPreset("Loose", error)) << error;
    EXPECT_EQ(processor.getCurrentPreset().base, "");
    EXPECT_EQ(processor.getCurrentPreset().category, "User");
}

// ---------------------------------------------------------------------------
// Plug-in state

namespace
{
// Captures the processor's full plug-in state into a new block, as a host does when saving a
// session.
juce::MemoryBlock stateOf(NuboProcessorBase& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}
} // namespace

// State saved under a user preset restores that preset while its file exists. Once the file is
// gone, the first factory preset is used instead, and the saved parameter values are still kept.
TEST(ProcessorState, UserPresetIdsAreFoundInTheUserFolderOrFallBack)
{
    TemporaryHome home;
    NuboFxProcessor first;
    ASSERT_FALSE(first.library->factoryPresets.empty());
    setParameter(first, "crushTone", 42);
    juce::String error;
    ASSERT_TRUE(first.saveUserPreset("Foggy", error)) << error;
    const auto saved = stateOf(first);

    NuboFxProcessor second;
    second.setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_EQ(second.getCurrentPreset().id, "user:Foggy");
    EXPECT_TRUE(second.getCurrentPreset().isUser);
    EXPECT_FLOAT_EQ(second.valueTreeState.getRawParameterValue("crushTone")->load(), 42.0f);

    ASSERT_TRUE(first.library->userPresetFolder().getChildFile("Foggy.json").deleteFile());
    NuboFxProcessor third;
    // crushTone is set to 0 first, so reading 42 afterwards can only come from the restored state.
    setParameter(third, "crushTone", 0);
    third.setStateInformation(saved.getData(), (int) saved.getSize());
    const auto& firstFactory = third.library->factoryPresets.front();
    EXPECT_EQ(third.getCurrentPreset().id, firstFactory.id);
    EXPECT_EQ(third.valueTreeState.state.getProperty("preset").toString(), firstFactory.id);
    EXPECT_FLOAT_EQ(third.valueTreeState.getRawParameterValue("crushTone")->load(), 42.0f)
        << "the saved parameters stay under the fallback preset";
}

// ---------------------------------------------------------------------------
// Host rates and latency

TEST(ProcessorRates, HostRatesRoundHalvesToEvenAndStopAt8000)
{
    // A host rate and the latency in samples each processor is expected to report after preparing
    // for it.
    struct Case
    {
        double rate;
        int instrumentLatency, effectLatency;
    };
    // 7000 and 7999 give the same latencies, as the name says rates stop at 8000. 44100.5 rounds
    // to the even 44100, and 44099.5 also rounds to 44100, so all three near 44100 report 190 like
    // 44100 itself.
    const Case cases[] = {
        { 7000.0, 67, 99 },     { 7999.0, 67, 99 },      { 44100.4, 190, 190 },
        { 44100.5, 190, 190 },  { 44099.5, 190, 190 },   { 48000.0, 242, 281 },
    };
    for (const auto& c : cases)
    {
        // Fresh processors for each rate, so no earlier prepare affects the reported latency.
        NuboInstrumentProcessor synth;
        synth.prepareToPlay(c.rate, 512);
        EXPECT_EQ(synth.getLatencySamples(), c.instrumentLatency) << c.rate;
        NuboFxProcessor fx;
        fx.prepareToPlay(c.rate, 512);
        EXPECT_EQ(fx.getLatencySamples(), c.effectLatency) << c.rate;
    }
}

// ---------------------------------------------------------------------------
// Instrument MIDI and output gain

namespace
{
// Renders the passage in blocks; beforeBlock(start, n), when given, runs before
// each block (to move parameters between blocks, as a host does).
juce::AudioBuffer<float> renderInstrument(NuboInstrumentProcessor& p, const juce::MidiBuffer& midi, int length,
                                          int block = 512, const std::function<void(int, int)>& beforeBlock = {})
{
    // out is cleared up front, and each block view writes its part of it in place.
    juce::AudioBuffer<float> out(2, length);
    out.clear();
    juce::MidiBuffer blockMidi;
    for (int start = 0; start < length; start += block)
    {
        // The last block may be shorter: with a length of 9216 and a block of 333, it holds 9216 -
        // 27 x 333 = 225 samples.
        const int n = std::min(block, length - start);
        if (beforeBlock)
            beforeBlock(start, n);
        blockMidi.clear();
        // Events are copied into the block that holds them and re-timed from its start: an event
        // at 3000 in 512-sample blocks lands at 440 of the block starting at 2560. Events at or
        // past length are dropped.
        for (const auto meta : midi)
            if (meta.samplePosition >= start && meta.samplePosition < start + n)
                blockMidi.addEvent(meta.getMessage(), meta.samplePosition - start);
        juce::AudioBuffer<float> view(out.getArrayOfWritePointers(), 2, start, n);
        p.processBlock(view, blockMidi);
    }
    return out;
}

juce::AudioBuffer<float> renderFresh(const std::vector<std::pair<juce::MidiMessage, int>>& events, int length)
{
    // Each call builds and prepares a new processor at 44100 Hz, so two renders start from the
    // same state.
    NuboInstrumentProcessor p;
    p.prepareToPlay(44100.0, 512);
    juce::MidiBuffer midi;
    for (const auto& [m, t] : events)
        midi.addEvent(m, t);
    return renderInstrument(p, midi, length);
}
} // namespace

// Each case renders two event lists on fresh processors; b must make sound, and a must match it
// bit for bit on both channels.
TEST(ProcessorInstrument, MidiMessagesThatMeanTheSameSoundTheSame)
{
    using M = juce::MidiMessage;
    const auto noteOn = M::noteOn(1, 60, (juce::uint8) 100);
    struct Case
    {
        const char* what;
        std::vector<std::pair<M, int>> a, b;
    };
    const Case cases[] = {
        { "note on with velocity 0 is a note off",
          { { noteOn, 0 }, { M::noteOn(1, 60, (juce::uint8) 0), 3000 } },
          { { noteOn, 0 }, { M::noteOff(1, 60), 3000 } } },
        { "pitch wheel 0x2000 is no bend",
          { { M::pitchWheel(1, 16383), 0 }, { M(0xE0, 0x00, 0x40), 1 }, { noteOn, 2 } },
          { { noteOn, 2 } } },
        { "every MIDI channel plays alike",
          { { M::noteOn(16, 60, (juce::uint8) 100), 0 }, { M::noteOff(16, 60), 3000 } },
          { { noteOn, 0 }, { M::noteOff(1, 60), 3000 } } },
        { "unknown controllers are ignored",
          { { noteOn, 0 }, { M::controllerEvent(1, 7, 0), 100 }, { M::controllerEvent(1, 122, 0), 200 } },
          { { noteOn, 0 } } },
    };
    for (const auto& c : cases)
    {
        const auto a = renderFresh(c.a, 8192);
        const auto b = renderFresh(c.b, 8192);
        ASSERT_GT(b.getMagnitude(0, 8192), 0.0f) << c.what;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8192; ++i)
                ASSERT_EQ(a.getSample(ch, i), b.getSample(ch, i)) << c.what << " sample " << i;
    }
}

// A block of two channels and zero samples must leave its note unused and the meter at 0.
TEST(ProcessorInstrument, EmptyBlockLeavesItsMidiUnhandled)
{
    NuboInstrumentProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    juce::AudioBuffer<float> empty(2, 0);
    processor.processBlock(empty, midi);
    EXPECT_EQ(processor.getActiveVoiceCount(), 0);
    EXPECT_EQ(processor.peakLevel.load(), 0.0f);
}

TEST(ProcessorInstrument, OutputGainAndVolumeAddUpAndRampInEqualRatios)
{
    // The loud render runs at unity gain; the quiet one adds -24 dB output gain and -48 dB volume,
    // -72 dB in total.
    const auto events = std::vector<std::pair<juce::MidiMessage, int>> { { juce::MidiMessage::noteOn(1, 60, (juce::uint8) 110), 0 } };
    const auto loud = renderFresh(events, 4096);

    NuboInstrumentProcessor quietProcessor;
    setParameter(quietProcessor, "outputGain", -24);
    setParameter(quietProcessor, "volume", -48);
    quietProcessor.prepareToPlay(44100.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent(events[0].first, 0);
    const auto quiet = renderInstrument(quietProcessor, midi, 4096);

    // prepareToPlay starts the ramp at unity; it reaches -72 dB after
    // floor(0.02 x 44100) = 882 samples, in equal ratios (-36 dB halfway).
    const auto gainAt = [&](int i) { return quiet.getSample(0, i) / loud.getSample(0, i); };
    int checked = 0;
    for (int i = 300; i < 4096; ++i)
    {
        // Samples where the loud render is near zero are skipped, because the ratio there would be
        // swamped by rounding.
        if (std::abs(loud.getSample(0, i)) < 1.0e-3f)
            continue;
        // The first output sample already takes one ramp step, hence i + 1: at i = 440 this gives
        // -72 x 441 / 882 = -36 dB. From sample 882 on the full -72 dB holds.
        const double expectedDb = i >= 882 ? -72.0 : -72.0 * (i + 1) / 882.0;
        ASSERT_NEAR(juce::Decibels::gainToDecibels((double) gainAt(i), -200.0), expectedDb, 0.05) << i;
        ++checked;
    }
    // More than 1000 samples checked shows the skip did not empty the test.
    EXPECT_GT(checked, 1000);
}

TEST(ProcessorInstrument, OutputIsTheUnityRenderTimesTheGainRampSampleForSample)
{
    // The same passage at unity gain and with gains that settle, move and
    // settle again between blocks, in blocks of several sizes: every output
    // sample is the unity one times the multiplicative ramp of the Part's
    // algorithm, one step per sample, whether a block ramps or holds.
    using M = juce::MidiMessage;
    juce::MidiBuffer notes;
    for (int k = 0; k < 6; ++k)
    {
        notes.addEvent(M::noteOn(1, 48 + 5 * k, (juce::uint8) 100), 700 * k);
        notes.addEvent(M::noteOff(1, 48 + 5 * k), 700 * k + 2500);
    }
    struct Change
    {
        int atSample;
        float outputGain, volume;
    };
    // Each change takes effect in the block that contains its sample: with 333-sample blocks, the
    // change at 4096 applies from 3996, the start of that block.
    const Change changes[] = { { 0, -6.0f, 0.0f }, { 4096, -6.0f, -10.3f }, { 6144, 3.0f, 0.0f }, { 6400, 0.0f, 0.0f } };
    constexpr int length = 9216;
    constexpr double rate = 48000.0;

    for (int block : { 32, 333, 512 })
    {
        // Both renders set the same attack and the same notes, so the gains are the only
        // difference between them.
        auto render = [&](bool withGains)
        {
            NuboInstrumentProcessor p;
            setParameter(p, "attack", 30);
            p.prepareToPlay(rate, block);
            return renderInstrument(p, notes, length, block, [&](int start, int n) {
                for (const auto& c : changes)
                    if (withGains && c.atSample >= start && c.atSample < start + n)
                    {
                        setParameter(p, "outputGain", c.outputGain);
                        setParameter(p, "volume", c.volume);
                    }
            });
        };
        const auto unity = render(false);
        const auto gained = render(true);
        ASSERT_GT(unity.getMagnitude(0, length), 0.01f);

        // Denormals are flushed here as inside the processor, so the model's float steps can match
        // exactly.
        juce::ScopedNoDenormals noDenormals; // as inside the processor
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> ramp;
        // floor(48000 x 0.02) = 960 steps, the same ramp length as the processor; it starts
        // settled at unity.
        ramp.reset((int) std::floor(rate * 0.02));
        ramp.setCurrentAndTargetValue(1.0f);
        float outputGain = 0.0f, volume = 0.0f;
        // The model walks the same blocks and applies each change at the start of its block, by
        // the same rule as the render.
        for (int start = 0; start < length; start += block)
        {
            const int n = std::min(block, length - start);
            for (const auto& c : changes)
                if (c.atSample >= start && c.atSample < start + n)
                {
                    outputGain = c.outputGain;
                    volume = c.volume;
                }
            // The target is the summed dB of both controls, set once per block whether or not it
            // changed.
            ramp.setTargetValue(juce::Decibels::decibelsToGain(outputGain + volume));
            for (int i = start; i < start + n; ++i)
            {
                // One ramp step per sample, shared by both channels, and each gained sample must
                // equal the unity sample times it exactly.
                const float v = ramp.getNextValue();
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(gained.getSample(ch, i), unity.getSample(ch, i) * v)
                        << "block " << block << " channel " << ch << " sample " << i;
            }
        }
    }
}

TEST(ProcessorInstrument, AttackAndReleaseMovedBetweenBlocksApplyToTheNextNote)
{
    // The controls set before the first block, or moved during silence just
    // before the note, give the same sound.
    using M = juce::MidiMessage;
    // Each control runs three renders: set before prepare, set just before the note's block, or
    // left alone.
    for (const auto& [id, value] : std::vector<std::pair<const char*, float>> { { "attack", 85.0f }, { "release", 10.0f } })
    {
        enum { early, late, never };
        auto render = [&](int when)
        {
            NuboInstrumentProcessor p;
            if (when == early)
                setParameter(p, id, value);
            p.prepareToPlay(44100.0, 256);
            juce::AudioBuffer<float> out(2, 8192);
            out.clear();
            juce::MidiBuffer midi;
            for (int start = 0; start < 8192; start += 256)
            {
                // The late change comes between blocks, right before the block that holds the note
                // at 1024; the note off follows at 4096.
                if (when == late && start == 1024)
                    setParameter(p, id, value);
                midi.clear();
                if (start == 1024)
                    midi.addEvent(M::noteOn(1, 60, (juce::uint8) 100), 0);
                if (start == 4096)
                    midi.addEvent(M::noteOff(1, 60), 0);
                juce::AudioBuffer<float> view(out.getArrayOfWritePointers(), 2, start, 256);
                p.processBlock(view, midi);
            }
            return out;
        };
        const auto setFirst = render(early), movedLater = render(late), untouched = render(never);
        int differences = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8192; ++i)
            {
                // The late render must match the early one exactly on both channels.
                ASSERT_EQ(movedLater.getSample(ch, i), setFirst.getSample(ch, i)) << id << " channel " << ch << " sample " << i;
                // Counts the samples where the control changed the sound compared with leaving it
                // alone.
                differences += setFirst.getSample(ch, i) != untouched.getSample(ch, i) ? 1 : 0;
            }
        EXPECT_GT(differences, 1000) << id << " changes the sound";
    }
}

// silenceNonFiniteSamples is expected to turn only NaN and infinity into +0.0 and leave every
// other sample's bits untouched.
TEST(ProcessorBase, NonFiniteSamplesBecomeSilenceAndEverythingElseStays)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Negative zero, the smallest denormals and -max are finite values that must pass unchanged.
    const float denormal = std::numeric_limits<float>::denorm_min(), big = std::numeric_limits<float>::max();
    // Non-finite values at the start, in the middle and at the end of blocks
    // of several lengths, beside values that must pass bit for bit.
    for (int n : { 1, 7, 64, 517 })
        for (int where : { 0, n / 2, n - 1 })
            for (float bad : { nan, inf, -inf, -nan })
            {
                juce::AudioBuffer<float> buffer(2, n);
                for (int i = 0; i < n; ++i)
                {
                    // Channel 1 is shifted by two places, so the two channels hold different
                    // values at each index.
                    const float kept[] = { -0.0f, denormal, -big, 0.25f, -denormal };
                    buffer.setSample(0, i, kept[i % 5]);
                    buffer.setSample(1, i, kept[(i + 2) % 5]);
                }
                // A copy taken before the bad value is written, so it holds the expected finite
                // samples.
                const juce::AudioBuffer<float> before(buffer);
                buffer.setSample(1, where, bad);
                NuboProcessorBase::silenceNonFiniteSamples(buffer);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const float expected = ch == 1 && i == where ? 0.0f : before.getSample(ch, i);
                        // Comparing bit patterns tells -0.0 from +0.0 and checks each denormal
                        // exactly, which float equality would not.
                        ASSERT_EQ(std::bit_cast<uint32_t>(buffer.getSample(ch, i)), std::bit_cast<uint32_t>(expected))
                            << "length " << n << " at " << where << " channel " << ch << " sample " << i;
                    }
            }
}

// ---------------------------------------------------------------------------
// The shared library

TEST(ProcessorLibrary, InstrumentAndEffectEachGetTheirOwnLibrary)
{
    // Two effects share a library, while the instrument's library is a different one marked as an
    // instrument.
    NuboFxProcessor fx;
    NuboInstrumentProcessor synth;
    NuboFxProcessor fx2;
    EXPECT_FALSE(fx.library->isInstrument);
    EXPECT_TRUE(synth.library->isInstrument);
    EXPECT_EQ(fx.library, fx2.library);
    EXPECT_NE(fx.library, synth.library);
}

TEST(ProcessorRates, ASecondPrepareWithTheSameSettingsTellsTheHostNothing)
{
    // Counts only change notices that report a changed latency.
    struct LatencyListener final : juce::AudioProcessorListener
    {
        int latencyChanges = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
    };
    NuboInstrumentProcessor synth;
    NuboFxProcessor fx;
    for (NuboProcessorBase* p : { (NuboProcessorBase*) &synth, (NuboProcessorBase*) &fx })
    {
        LatencyListener listener;
        // The listener is local to the loop and is removed before it goes out of scope.
        p->addListener(&listener);
        p->prepareToPlay(48000.0, 512);
        // Preparing again at the same rate, or with only a bigger block, must not report a latency
        // change.
        p->prepareToPlay(48000.0, 512);
        p->prepareToPlay(48000.0, 1024); // the block size does not enter the latency
        EXPECT_EQ(listener.latencyChanges, 1) << p->getName();
        // A new rate must report a change, the second in all.
        p->prepareToPlay(96000.0, 512);
        EXPECT_EQ(listener.latencyChanges, 2) << p->getName();
        p->removeListener(&listener);
    }
}

TEST(ProcessorEffect, LongBlocksRunInChunksAndTheGainsRampAcrossThem)
{
    // At the engine rate the chain runs in place, so cutting a long block into
    // chunks of the prepared size must not change a single sample, also while
    // both gains are ramping.
    auto run = [](int preparedBlock)
    {
        NuboFxProcessor processor;
        setParameter(processor, "reverbMix", 50);
        setParameter(processor, "reverbMode", 1);
        processor.prepareToPlay(44100.0, preparedBlock);
        // Set after prepareToPlay, so both gains ramp during the processed block instead of
        // starting settled.
        setParameter(processor, "inputGain", -24);
        setParameter(processor, "outputGain", 6);
        juce::AudioBuffer<float> buffer(2, 3000);
        // The same seed gives every run identical input.
        juce::Random random(11);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 3000; ++i)
                buffer.setSample(c, i, random.nextFloat() - 0.5f);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        return buffer;
    };
    const auto whole = run(3000);
    // A prepared size of 1000 splits the block into three chunks, 64 into 47, and 1 into one per
    // sample.
    for (int prepared : { 1, 64, 1000 })
    {
        const auto chunked = run(prepared);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 3000; ++i)
                ASSERT_EQ(chunked.getSample(c, i), whole.getSample(c, i)) << "prepared " << prepared << " sample " << i;
    }
}

// Processing before any prepare, with one or two channels, must leave only finite samples.
TEST(ProcessorEffect, BlocksBeforeTheFirstPrepareAreHarmless)
{
    NuboFxProcessor processor;
    juce::MidiBuffer midi;
    for (int channels : { 1, 2 })
    {
        juce::AudioBuffer<float> buffer(channels, 2000);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, 2000);
        processor.processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 2000; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
    }
}

TEST(ProcessorEffect, BypassOnAMonoBusAndBeforeTheFirstPrepare)
{
    // Builds a sine of the given length, the same on every channel, so input and expected output
    // can be rebuilt at will.
    auto sine = [](int channels, int n)
    {
        juce::AudioBuffer<float> b(channels, n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                b.setSample(c, i, std::sin((float) i * 0.05f) * 0.4f);
        return b;
    };
    juce::MidiBuffer midi;

    // Before any prepare there is no latency yet: the input passes as it is.
    {
        NuboFxProcessor processor;
        for (int channels : { 1, 2 })
        {
            auto buffer = sine(channels, 700);
            const auto input = sine(channels, 700);
            // A bypassed block before any prepare must leave the input exactly as it was.
            processor.processBlockBypassed(buffer, midi);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 700; ++i)
                    ASSERT_EQ(buffer.getSample(c, i), input.getSample(c, i)) << channels << " channels, sample " << i;
        }
    }

    // A mono bus: bypassed blocks give the input delayed by the latency; after
    // the ramp back, the output is the one of a mono effect never bypassed.
    const int n = 48000, block = 256, leaveAt = 24064;
    auto run = [&](bool bypassFirstHalf)
    {
        NuboFxProcessor processor;
        setParameter(processor, "reverbMix", 60);
        processor.prepareToPlay(48000.0, block);
        auto buffer = sine(1, n);
        for (int start = 0; start < n; start += block)
        {
            juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 1, start, std::min(block, n - start));
            if (bypassFirstHalf && start < leaveAt)
                processor.processBlockBypassed(view, midi);
            else
                processor.processBlock(view, midi);
        }
        // Returns the output with the latency the processor reported, for comparing the two runs.
        return std::make_pair(buffer, processor.getLatencySamples());
    };
    const auto [always, latency] = run(false);
    const auto [switched, sameLatency] = run(true);
    // Both runs share one latency, and it must be positive for the delay check to mean anything.
    ASSERT_EQ(latency, sameLatency);
    ASSERT_GT(latency, 0);
    const auto input = sine(1, n);
    for (int i = 0; i < leaveAt; ++i)
        ASSERT_EQ(switched.getSample(0, i), i < latency ? 0.0f : input.getSample(0, i - latency)) << i;
    // 960 samples is 20 ms at 48000 Hz. After that, the switched run must match the run that was
    // never bypassed, sample for sample.
    for (int i = leaveAt + 960; i < n; ++i)
        ASSERT_EQ(switched.getSample(0, i), always.getSample(0, i)) << i;
}

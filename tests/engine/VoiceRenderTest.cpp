// Voice rendering: interpolation, envelope, gains, loops, the control grid and
// the output clamp.

#include "VoiceTestBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using testbank::Rig;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Accepts only finite values that are whole multiples of 1/32768 within [-1, 32767/32768], the
// range of a signed 16-bit sample scaled down. Multiplying by a power of two is exact, so `scaled`
// equals its truncation only on the grid: 0.5 gives 16384 and passes, while 1.0 gives 32768 and
// fails the upper bound.
bool onGrid(float x)
{
    const float scaled = x * 32768.0f;
    return std::isfinite(x) && scaled == std::trunc(scaled) && x >= -1.0f && x <= 32767.0f / 32768.0f;
}

// Renders `total` samples, handing the engine events at fixed sample positions
// and splitting the stretches between them into calls of `chunk` samples.
struct Event
{
    // Sample position at which the event fires. Events must be listed in ascending order, because
    // only the next unfired event is checked.
    int at;
    // Capture-free lambdas convert to this pointer, which keeps the event table a plain aggregate.
    void (*apply)(VoiceEngine&);
};

// `chunk` must be at least 1, or `pos` never advances. Every call writes at offset `pos` into both
// buffers, so the assembled output covers all `total` samples however the stretches are cut.
std::vector<float> renderSplit(Rig& rig, const std::vector<Event>& events, int total, int chunk,
                               std::vector<float>& right)
{
    std::vector<float> left(static_cast<size_t>(total));
    right.assign(static_cast<size_t>(total), 0.0f);
    int pos = 0;
    size_t next = 0;
    while (pos < total)
    {
        // Every event at or before `pos` fires before the samples at `pos` are rendered, so an
        // event at 0 precedes the first sample and several events at one position fire in table
        // order.
        while (next < events.size() && events[next].at <= pos)
            events[next++].apply(rig.engine);
        int end = std::min(total, pos + chunk);
        if (next < events.size())
            end = std::min(end, events[next].at);
        rig.engine.render(left.data() + pos, right.data() + pos, end - pos);
        pos = end;
    }
    return left;
}
} // namespace

TEST(VoiceRender, FirstSamplesOfAKnownFixture)
{
    // A constant source of 16384, 0 ms linear attack (levels 14336, 28672,
    // 32767), velocity 127, centre pan. Values are in units of 1/32768. At half
    // rate the fraction alternates between 0 and 128, which exercises every tap.
    struct Case
    {
        uint32_t rate;
        std::vector<int> expected;
    };
    // Both runs settle at 16317 rather than the source's 16384. The half-rate run takes about
    // twice as many samples to get there, and its alternating 16317/16318 shows that the two
    // fractions round differently.
    const Case cases[] = {
        { 44100, { -1, 2129, 13914, 16317, 16317, 16317 } },
        { 22050, { -1, 185, 2433, 8185, 13914, 16112, 16317, 16318, 16317, 16318 } },
    };
    for (const auto& c : cases)
    {
        auto samples = testbank::standardSamples();
        // The rate must be set before the Rig is built, because the bank bytes are parsed in its
        // constructor.
        samples[0].rate = c.rate;
        Rig rig(samples);
        rig.engine.noteOn(60, 127);
        std::vector<float> right;
        const auto left = rig.render(static_cast<int>(c.expected.size()), &right);
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            // Scaling by 32768 is exact, so the comparison is an exact integer check in grid
            // units.
            EXPECT_EQ(left[i] * 32768.0f, float(c.expected[i])) << c.rate << " sample " << i;
            EXPECT_EQ(right[i], left[i]);
        }
    }
}

TEST(VoiceRender, ConstantSourceAtAnyFractionAndPan)
{
    // 30 kHz gives a step of 2786, so the fraction wanders over the table; the
    // four weights always sum to just under unity.
    auto samples = testbank::standardSamples();
    // The step is 4096 * 30000 / 44100 = 2786.39, truncated to 2786, so successive fractions do
    // not repeat in a short cycle.
    samples[0].rate = 30000;
    for (float pan : { -1.0f, 0.0f, 0.5f })
    {
        Rig rig(samples);
        rig.tone().pan = pan;
        rig.engine.noteOn(60, 127);
        std::vector<float> right;
        const auto left = rig.render(2000, &right);
        EXPECT_EQ(rig.engine.getVoice(0).pitchStep, 2786);
        // The first 16 samples are skipped to let the attack and the interpolation taps fill.
        for (size_t i = 16; i < left.size(); ++i)
        {
            // Reads the channel that carries the full level: left for pan -1, and right for 0 and
            // 0.5, since the left side is the quieter one at 0.5.
            const float full = pan < 0.0f ? left[i] : right[i];
            ASSERT_GE(full * 32768.0f, 16314.0f) << i;
            ASSERT_LE(full * 32768.0f, 16319.0f) << i;
        }
        if (pan == 0.0f)
            EXPECT_EQ(left[100], right[100]);
        else if (pan < 0.0f)
            EXPECT_EQ(right[100], 0.0f); // pan -1 silences the right side
        else
            EXPECT_NEAR(left[100], right[100] * 0.5f, 1.0f / 32768.0f);
    }
}

TEST(VoiceRender, OutputDoesNotDependOnHowCallsAreSplit)
{
    Rig rig;
    // Every Rig gets the same edits, because the engine reads `data` at each note and control
    // update; any difference would show up as a mismatch.
    auto setUp = [](Rig& r) {
        // A 20 ms delay and 30 ms fade let the LFO reach full depth about 2205 samples in, well
        // inside the 6000 rendered.
        r.data.program.lfo = { 0, 7.0f, 20.0f, 30.0f, 35.0f, 0.6f, 40.0f };
        r.data.program.glideMs = 0.0f;
        Tone wave;
        wave.sample = 1;
        wave.unison = 3;
        wave.detune = 20.0f;
        wave.spread = 0.5f;
        wave.envelope.releaseMs = 20.0;
        wave.envelope.releaseExponential = false;
        r.data.program.tones.push_back(wave);
        r.tone().level = 0.3f;
        r.tone().chokeGroup = 2;
        PerformanceSettings perf;
        perf.voices = 5; // forces stealing fades
        r.engine.setPerformance(perf);
    };
    const std::vector<Event> events = {
        { 0, [](VoiceEngine& e) { e.noteOn(60, 100); } },
        { 45, [](VoiceEngine& e) { e.setModWheel(0.7f); } },
        { 101, [](VoiceEngine& e) { e.noteOn(67, 90); } }, // chokes and steals
        { 777, [](VoiceEngine& e) { e.setPitchBend(-0.4f); } },
        { 1500, [](VoiceEngine& e) { e.noteOff(60); } },
        { 2049, [](VoiceEngine& e) { e.noteOff(67); } },
        { 2600, [](VoiceEngine& e) { e.noteOn(55, 127); } },
    };
    constexpr int total = 6000;

    setUp(rig);
    std::vector<float> refRight;
    // Passing chunk == total makes the reference render cut only at event positions.
    const auto refLeft = renderSplit(rig, events, total, total, refRight);
    bool sounded = false;
    for (int i = 0; i < total; ++i)
    {
        ASSERT_TRUE(onGrid(refLeft[i]) && onGrid(refRight[i])) << i;
        sounded = sounded || refLeft[i] != 0.0f;
    }
    // Without this check, two silent buffers would make the split comparisons pass trivially.
    ASSERT_TRUE(sounded);

    // Sizes on both sides of 32 and its multiples place call boundaries inside and on the edges of
    // 32-sample stretches.
    for (int chunk : { 1, 7, 31, 32, 33, 64, 100, 512 })
    {
        Rig other;
        setUp(other);
        std::vector<float> right;
        const auto left = renderSplit(other, events, total, chunk, right);
        // memcmp compares bit patterns, so even +0 against -0 counts as a difference.
        EXPECT_EQ(0, std::memcmp(left.data(), refLeft.data(), sizeof(float) * total)) << chunk;
        EXPECT_EQ(0, std::memcmp(right.data(), refRight.data(), sizeof(float) * total)) << chunk;
    }
}

TEST(VoiceRender, OutputIsClampedAndTruncatedToTheGrid)
{
    struct Case
    {
        // The source decodes to code << (12 - shift). Code 4 at shift 0 is 16384 (0.5), and code
        // -1 at shift 12 is -1, that is -1/32768.
        int code, shift;
        float gain, level;
        float expected; // steady-state output
    };
    // In the first case, 0.5 * 4 * 2 is about 4.0, clamped to the largest grid value. In the last,
    // the steady 16317 times 0.25 is 4079.25, truncated to 4079.
    const Case cases[] = {
        { 4, 0, 4.0f, 2.0f, 32767.0f / 32768.0f }, // ~4.0 clamps below 1
        { -4, 0, 4.0f, 2.0f, -1.0f },
        { -1, 12, 0.001f, 1.0f, 0.0f },             // -3e-8 truncates to +0, not -1/32768
        { 4, 0, 0.25f, 1.0f, std::trunc(16317.0f * 0.25f) / 32768.0f },
    };
    for (const auto& c : cases)
    {
        auto samples = testbank::standardSamples();
        // The second block carries flags 3 (loop end and repeat), so playback cycles through the
        // same constant and reaches a steady state well before sample 63.
        samples[0].blocks = { testbank::constantBlock(c.code, c.shift), testbank::constantBlock(c.code, c.shift, 3) };
        Rig rig(samples);
        rig.data.program.gain = c.gain;
        rig.tone().level = c.level;
        rig.engine.noteOn(60, 127);
        const auto out = rig.render(64);
        EXPECT_EQ(out[63], c.expected) << c.code << " " << c.gain;
        // EXPECT_EQ treats -0 and +0 as equal, so the sign bit is checked separately.
        EXPECT_FALSE(std::signbit(out[63]) && c.expected == 0.0f);
        for (float x : out)
            ASSERT_TRUE(onGrid(x));
    }
}

TEST(VoiceRender, DamagedGainsAndPansNeverReachTheOutput)
{
    // Tone 0 is healthy; the damage goes into tone 1 or the program. A broken
    // gain silences the voices it touches, a broken pan sits in the centre; the
    // mix stays finite and on its grid either way.
    enum Expect
    {
        // Output equals that of tone 0 played alone.
        healthyOnly,
        // Output equals that of the second tone with pan 0.
        asCentred,
        silent,
        // Output is only required to be finite and on the grid.
        onGridOnly
    };
    struct Case
    {
        const char* what;
        void (*damage)(VoiceData&);
        Expect expect;
    };
    const Case cases[] = {
        { "level NaN", [](VoiceData& d) { d.program.tones[1].level = kNaN; }, healthyOnly },
        { "level inf", [](VoiceData& d) { d.program.tones[1].level = kInf; }, healthyOnly },
        { "level huge", [](VoiceData& d) { d.program.tones[1].level = 3.0e38f; }, onGridOnly },
        { "pan NaN", [](VoiceData& d) { d.program.tones[1].pan = kNaN; }, asCentred },
        { "spread NaN", [](VoiceData& d) { d.program.tones[1].spread = kNaN; }, asCentred },
        { "spread inf", [](VoiceData& d) { d.program.tones[1].spread = kInf; }, onGridOnly },
        { "program gain NaN", [](VoiceData& d) { d.program.gain = kNaN; }, silent },
        { "velocity sensitivity inf", [](VoiceData& d) { d.program.velocitySensitivity = kInf; }, silent },
        { "tremolo NaN", [](VoiceData& d) { d.program.lfo.tremolo = kNaN; }, silent },
        { "LFO rate inf", [](VoiceData& d) { d.program.lfo.rateHz = kInf; }, onGridOnly },
        { "vibrato NaN", [](VoiceData& d) { d.program.lfo.pitchCents = kNaN; }, onGridOnly },
    };

    // The damage is applied while tone 1 still exists, so `tones[1]` is valid, and it is removed
    // afterwards for the tone-0-only reference. A zero delay and 10 cents of vibrato keep the LFO
    // active from the start, so LFO damage takes effect.
    auto play = [](void (*damage)(VoiceData&), bool withSecond, std::vector<float>& right) {
        Rig rig;
        Tone second;
        second.sample = 1;
        second.pan = -0.5f;
        rig.data.program.tones.push_back(second);
        rig.data.program.lfo.delayMs = 0.0f;
        rig.data.program.lfo.pitchCents = 10.0f;
        if (damage != nullptr)
            damage(rig.data);
        if (!withSecond)
            rig.data.program.tones.pop_back();
        rig.engine.noteOn(60, 100);
        return rig.render(3000, &right);
    };

    std::vector<float> healthyR, centredR, r;
    const auto healthy = play(nullptr, false, healthyR);
    const auto centred = play([](VoiceData& d) { d.program.tones[1].pan = 0.0f; }, true, centredR);

    for (const auto& c : cases)
    {
        const auto left = play(c.damage, true, r);
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE(onGrid(left[i]) && onGrid(r[i])) << c.what << " at " << i;
        }
        switch (c.expect)
        {
            case healthyOnly: EXPECT_TRUE(left == healthy && r == healthyR) << c.what; break;
            case asCentred: EXPECT_TRUE(left == centred && r == centredR) << c.what; break;
            case silent: EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float x) { return x == 0.0f; })) << c.what; break;
            case onGridOnly: break;
        }
    }
}

TEST(VoiceRender, LoopsFollowTheBlockFlags)
{
    // Four filter-1 blocks, so the decoder history matters: the loop back to
    // block 2 must carry it over rather than start from silence.
    std::vector<AdpcmBlock> blocks;
    for (int b = 0; b < 4; ++b)
    {
        // Codes alternate between 5 + b and -3 at shift 8. Filter 1 (header bits 4 and up) makes
        // each sample depend on the history.
        AdpcmBlock block = testbank::constantBlock(b % 2 ? -3 : 5 + b, 8);
        block.header |= 0x10;
        // Byte 3 holds samples 6 and 7, so the blocks are no longer constant and the history
        // varies within each block.
        block.data[3] = 0x7F;
        blocks.push_back(block);
    }
    // Flags 3 on the final block ends the sample and repeats from `loopStart`, which here is block
    // index 2.
    blocks.back().flags = 3;

    auto samples = testbank::standardSamples();
    samples[0].blocks = blocks;
    samples[0].loopStart = 2;
    Rig rig(samples);
    rig.engine.noteOn(60, 127);
    // At step 4096 each output consumes one source sample, so 112 outputs use exactly four blocks
    // and leave the voice at the start of the looped block 2.
    rig.render(28 * 4); // at step 4096 the next source sample is the second pass's first

    int32_t history[2] = { 0, 0 };
    int16_t expected[28], firstPass[28];
    for (int b = 0; b < 4; ++b)
    {
        decodeAdpcmBlock(blocks[b], expected, history);
        if (b == 2)
            std::memcpy(firstPass, expected, sizeof firstPass);
    }
    // Decoding block 2 again with the history left after block 3 gives what the loop pass must
    // contain.
    decodeAdpcmBlock(blocks[2], expected, history);
    const Voice& v = rig.engine.getVoice(0);
    ASSERT_TRUE(v.isActive());
    EXPECT_EQ(v.blockIndex, 2);
    EXPECT_EQ(v.sampleInBlock, 0);
    EXPECT_EQ(0, std::memcmp(v.decoded, expected, sizeof expected));
    // The loop pass differs from the first pass, so a voice that restarted from zeroed history
    // would fail the comparison above.
    EXPECT_NE(0, std::memcmp(expected, firstPass, sizeof expected));
    // A second of further rendering with the voice still active shows the loop keeps repeating.
    rig.render(44100);
    EXPECT_TRUE(rig.engine.getVoice(0).isActive());

    // Samples that end: three blocks of 28 at step 4096 sound for 84 samples.
    struct End
    {
        uint8_t lastFlags;
        int loopStart;
    };
    // Each case expects the voice to end after the 84 source samples. Flags 0 ends when the blocks
    // run out, flags 3 without a loop start does not repeat, and loopStart 0 without the repeat
    // flag does not loop.
    for (const End e : { End { 1, -1 }, End { 3, -1 }, End { 0, -1 }, End { 1, 0 } })
    {
        auto s = testbank::standardSamples();
        s[2].blocks.back().flags = e.lastFlags;
        s[2].loopStart = e.loopStart;
        Rig once(s);
        once.tone().sample = 2;
        once.engine.noteOn(60, 127);
        const auto out = once.render(83);
        EXPECT_TRUE(once.engine.getVoice(0).isActive()) << int(e.lastFlags);
        EXPECT_NE(out[82], 0.0f);
        once.render(1);
        EXPECT_FALSE(once.engine.getVoice(0).isActive()) << int(e.lastFlags);
    }
}

TEST(VoiceRender, PitchStepStaysInRange)
{
    struct Case
    {
        const char* what;
        int key;
        float bend, bendRange;
        int expected;
    };
    // The step is 4096 per unit rate and is clamped to 1..16384, which is two octaves up. 25
    // semitones would be 4096 * 2^(25/12), about 17358, and clamps to 16384. An infinite bend
    // clamps at either end, and a NaN bend or range leaves the key's own pitch.
    const Case cases[] = {
        { "own pitch", 60, 0.0f, 2.0f, 4096 },
        { "25 semitones up", 85, 0.0f, 2.0f, 16384 },
        { "24 semitones up", 84, 0.0f, 2.0f, 16384 },
        { "one octave up", 72, 0.0f, 2.0f, 8192 },
        { "extreme down-bend", 60, -1.0f, 200.0f, 1 },
        { "huge up-bend", 60, 1.0f, 1.0e30f, 16384 },
        { "infinite up-bend", 60, 1.0f, kInf, 16384 },
        { "infinite down-bend", 60, -1.0f, kInf, 1 },
        { "bend range NaN", 60, 1.0f, kNaN, 4096 },
        { "bend NaN", 60, kNaN, 2.0f, 4096 },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        PerformanceSettings perf;
        perf.bendRange = c.bendRange;
        rig.engine.setPerformance(perf);
        // The bend and range are set before noteOn so the note starts with them.
        rig.engine.setPitchBend(c.bend);
        rig.engine.noteOn(c.key, 127);
        std::vector<float> right;
        const auto left = rig.render(64, &right);
        EXPECT_EQ(rig.engine.getVoice(0).pitchStep, c.expected) << c.what;
        for (float x : left)
            ASSERT_TRUE(onGrid(x)) << c.what;
    }
}

TEST(VoiceRender, LfoDelayFadeAndModWheel)
{
    // Tremolo 1 and 100 cents of vibrato with delay 250 ms and fade 400 ms:
    // gain target and pitch step stay exactly at rest until 250 ms, then may
    // move by at most the depth reached, and swing fully after 650 ms.
    Rig rig;
    rig.data.program.lfo = { 1, 5.0f, 250.0f, 400.0f, 100.0f, 1.0f, 40.0f };
    rig.engine.noteOn(60, 127);
    // Converts cents into the pitch step relative to the unbent 4096.
    auto stepAt = [](double cents) { return 4096.0 * std::pow(2.0, cents / 1200.0); };
    float lowestAfterFade = 1.0f;
    int lowestStep = 4096, highestStep = 4096;
    for (int block = 0; block < 2000; ++block)
    {
        // Time in milliseconds at the start of the 32-sample block about to be rendered.
        const float t = float(block * 32) * 1000.0f / 44100.0f;
        rig.render(32);
        const float target = rig.engine.getVoice(0).targetL;
        const int step = rig.engine.getVoice(0).pitchStep;
        if (t < 250.0f)
        {
            ASSERT_EQ(target, 1.0f) << block;
            ASSERT_EQ(step, 4096) << block;
        }
        else if (t < 650.0f)
        {
            // The fraction of the fade reached. At t = 450, depth 0.5 allows the gain to fall to
            // 0.5 and the step to move within ±50 cents, about 3979..4216.
            const double depth = (t - 250.0f) / 400.0f;
            ASSERT_GE(target, 1.0f - depth - 1.0e-6f) << block;
            ASSERT_LE(step, stepAt(100.0 * depth) + 1.0) << block;
            ASSERT_GE(step, stepAt(-100.0 * depth) - 1.0) << block;
        }
        else
        {
            lowestAfterFade = std::min(lowestAfterFade, target);
            lowestStep = std::min(lowestStep, step);
            highestStep = std::max(highestStep, step);
        }
    }
    // 2000 blocks cover about 1451 ms, leaving roughly four 5 Hz cycles at full depth, in which a
    // tremolo depth of 1 drives the gain target near zero.
    EXPECT_LT(lowestAfterFade, 0.01f);
    EXPECT_NEAR(highestStep, stepAt(100.0), 4.0);
    EXPECT_NEAR(lowestStep, stepAt(-100.0), 4.0);

    // The mod wheel's vibrato ignores the delay: +-40 cents from the start.
    for (int target : { 0, 1 })
    {
        Rig wheel;
        // A 10-second delay holds the program LFO at rest, so any pitch movement here comes from
        // the wheel.
        wheel.data.program.lfo.delayMs = 10000.0f;
        wheel.data.program.modWheelTarget = target;
        wheel.engine.setModWheel(1.0f);
        wheel.engine.noteOn(60, 127);
        // The min/max trackers start outside any possible step.
        int lo = 1 << 30, hi = 0;
        for (int block = 0; block < 300; ++block)
        {
            wheel.render(32);
            lo = std::min(lo, wheel.engine.getVoice(0).pitchStep);
            hi = std::max(hi, wheel.engine.getVoice(0).pitchStep);
        }
        if (target == 0)
        {
            EXPECT_NEAR(hi, 4096.0 * std::pow(2.0, 40.0 / 1200.0), 1.0);
            EXPECT_NEAR(lo, 4096.0 * std::pow(2.0, -40.0 / 1200.0), 1.0);
        }
        else
        {
            EXPECT_EQ(lo, 4096); // the wheel drives the crush instead
            EXPECT_EQ(hi, 4096);
        }
    }
}

TEST(VoiceRender, LfoKeepsRunningOnNotesHeldPastFortyNineSeconds)
{
    Rig rig;
    rig.data.program.lfo = { 0, 5.0f, 0.0f, 0.0f, 100.0f, 0.0f, 40.0f };
    rig.engine.noteOn(60, 127);
    std::vector<float> l(4096), r(4096);
    // 538 calls of 4096 render 2,203,648 samples (about 50 s), past INT_MAX / 1000 = 2,147,483,
    // the count at which multiplying the sample count by 1000 would overflow an int.
    for (int i = 0; i < 50 * 44100 / 4096; ++i)
        rig.engine.render(l.data(), r.data(), 4096);
    ASSERT_GT(rig.engine.getVoice(0).samplesPlayed, std::numeric_limits<int>::max() / 1000);
    int lo = 1 << 30, hi = 0;
    for (int block = 0; block < 300; ++block)
    {
        rig.engine.render(l.data(), r.data(), 32);
        lo = std::min(lo, rig.engine.getVoice(0).pitchStep);
        hi = std::max(hi, rig.engine.getVoice(0).pitchStep);
    }
    // 4096 * 2^(±100/1200) gives about 4340 and 3866.
    EXPECT_GT(hi, 4300); // +100 cents is 4340
    EXPECT_LT(lo, 3900); // -100 cents is 3866

    // The count saturates instead of wrapping after 13.5 hours.
    Voice old = rig.engine.getVoice(0);
    old.samplesPlayed = std::numeric_limits<int>::max() - 10;
    // Starting 10 below INT_MAX, 32 samples would pass it; the count is expected to stop at
    // INT_MAX.
    rig.engine.renderVoice(old, l.data(), r.data(), 32);
    EXPECT_EQ(old.samplesPlayed, std::numeric_limits<int>::max());
    lo = 1 << 30, hi = 0;
    for (int block = 0; block < 300; ++block)
    {
        // The count no longer changes across these calls, yet the pitch is still expected to swing
        // over the full vibrato range.
        rig.engine.updateVoiceControl(old, false);
        lo = std::min(lo, old.pitchStep);
        hi = std::max(hi, old.pitchStep);
    }
    EXPECT_GT(hi, 4300);
    EXPECT_LT(lo, 3900);
}

TEST(VoiceRender, StolenVoiceFadesOverOneHundredThirtyTwoSamples)
{
    Rig rig;
    PerformanceSettings perf;
    perf.voices = 1;
    rig.engine.setPerformance(perf);
    rig.engine.noteOn(60, 127);
    rig.render(100);
    // Only the second note is affected by these edits, since the engine reads the tone when a note
    // starts.
    rig.tone().sample = 1; // the next note plays another sample, too slowly rising to matter
    rig.tone().envelope.attackMs = 60000.0;
    rig.engine.noteOn(72, 127);
    ASSERT_TRUE(rig.engine.getVoice(0).fading);
    ASSERT_EQ(rig.engine.getNumActiveVoices(), 1);

    const auto out = rig.render(140);
    // The new voice's slow attack stays far below the old voice's level: the old
    // voice's share shows as a falling ramp of 132 samples.
    const float steady = 16317.0f / 32768.0f;
    for (int i = 0; i < 132; ++i)
        EXPECT_NEAR(out[i], steady * (1.0f - float(i) / 132.0f), 0.002f) << i;
    // Once the fade ends, only the new voice's slow attack remains, still near zero.
    EXPECT_LT(std::fabs(out[132]), 0.001f);
    EXPECT_FALSE(rig.engine.getVoice(0).isActive());
    // Slot 0, which held the stolen voice, is free, and only the new note's slot remains.
    EXPECT_EQ(rig.activeSlots().size(), 1u);
}

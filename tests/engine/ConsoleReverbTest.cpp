#include "ConsoleReverb.h"

#include "StereoSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// White-box view of the unit's state, for checks that the output alone cannot
// show (fade gain, loaded ring, memory contents).
struct ConsoleReverbProbe
{
    static float wetGain(const ConsoleReverb& r) { return r.wetGain; }
    static int currentMode(const ConsoleReverb& r) { return r.currentMode; }
    static int pendingMode(const ConsoleReverb& r) { return r.pendingMode; }
    static int ringBase(const ConsoleReverb& r) { return r.ringBase; }
    static int ringSize(const ConsoleReverb& r) { return r.ringSize; }
    static int ringPosition(const ConsoleReverb& r) { return r.ringPosition; }
    static int registerOffset(const ConsoleReverb& r, int k) { return r.registerOffset[k]; }
    static int diffMinusOne(const ConsoleReverb& r, int c) { return r.diffMinusOne[c]; }
    static bool memoryIsClear(const ConsoleReverb& r)
    {
        for (int16_t w : r.workRam->words)
            if (w != 0)
                return false;
        return true;
    }
};

namespace
{
using Probe = ConsoleReverbProbe;

enum Preset
{
    Room, StudioSmall, StudioMedium, StudioLarge, Hall, Space, Echo, Delay, HalfEcho
};

Stereo run(ConsoleReverb& reverb, const Stereo& in)
{
    Stereo wet(in.l.size());
    reverb.process(in.l.data(), in.r.data(), wet.l.data(), wet.r.data(), static_cast<int>(in.l.size()));
    return wet;
}

Stereo noise(size_t n, unsigned seed, float level = 0.5f)
{
    return uniformNoise(n, seed, level);
}

// A unit that has loaded the given preset without a fade.
void loadAtOnce(ConsoleReverb& reverb, int mode)
{
    reverb.requestMode(mode);
    reverb.reset();
}

// Runs single samples until the unit has switched away from its current mode.
int samplesUntilSwitch(ConsoleReverb& reverb, int limit)
{
    const int from = Probe::currentMode(reverb);
    float l = 0.1f, r = -0.1f, wl = 0.0f, wr = 0.0f;
    for (int i = 1; i <= limit; ++i)
    {
        reverb.process(&l, &r, &wl, &wr, 1);
        if (Probe::currentMode(reverb) != from)
            return i;
    }
    return -1;
}

TEST(ConsoleReverbPresets, NamesTailsAndRingSizesFollowTheTable)
{
    struct Row
    {
        const char* name;
        double tail;
        int ringSize;
    };
    const Row rows[] = {
        { "Room", 6, 4960 },         { "Studio Small", 6, 4000 }, { "Studio Medium", 6, 9248 },
        { "Studio Large", 6, 14320 }, { "Hall", 6, 22256 },       { "Space", 15, 31584 },
        { "Echo", 1000, 49184 },     { "Delay", 6, 49184 },       { "Half Echo", 6, 7680 },
    };
    ASSERT_EQ(ConsoleReverb::getNumPresets(), 9);
    const auto names = reverbModeNames();
    ConsoleReverb reverb;
    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE(rows[i].name);
        const ReverbPreset& p = ConsoleReverb::getPreset(i);
        EXPECT_STREQ(p.name, rows[i].name);
        EXPECT_STREQ(names[static_cast<size_t>(i)], rows[i].name);
        EXPECT_EQ(p.tailSeconds, rows[i].tail);
        EXPECT_EQ(p.outputVolumeL, 0x4000);
        EXPECT_EQ(p.outputVolumeR, 0x4000);
        // The unit inverts its input in every preset.
        EXPECT_EQ(p.registers[ConsoleReverb::vLIN], 0x8000);
        EXPECT_EQ(p.registers[ConsoleReverb::vRIN], 0x8000);

        loadAtOnce(reverb, i);
        EXPECT_EQ(Probe::currentMode(reverb), i);
        EXPECT_EQ(Probe::ringSize(reverb), rows[i].ringSize);
        EXPECT_EQ(Probe::ringBase(reverb), 262144 - rows[i].ringSize);
    }
}

TEST(ConsoleReverbPresets, EchoAndDelayDifferOnlyInTheWallVolume)
{
    const ReverbPreset& echo = ConsoleReverb::getPreset(Echo);
    const ReverbPreset& delay = ConsoleReverb::getPreset(Delay);
    for (int k = 0; k < ConsoleReverb::numRegisters; ++k)
    {
        if (k == ConsoleReverb::vWALL)
            continue;
        EXPECT_EQ(echo.registers[k], delay.registers[k]) << "register " << k;
    }
    EXPECT_EQ(echo.registers[ConsoleReverb::vWALL], 0x8100);
    EXPECT_EQ(delay.registers[ConsoleReverb::vWALL], 0x0000);
    EXPECT_EQ(echo.baseAddress, delay.baseAddress);
}

TEST(ConsoleReverbPresets, OutOfRangeIndicesGiveTheNearestPreset)
{
    const struct
    {
        int index;
        const char* name;
    } rows[] = { { -1, "Room" }, { -3, "Room" }, { INT_MIN, "Room" }, { 9, "Half Echo" }, { INT_MAX, "Half Echo" } };
    for (const auto& row : rows)
        EXPECT_STREQ(ConsoleReverb::getPreset(row.index).name, row.name) << row.index;
}

TEST(ConsoleReverbPresets, RoomCrossReflectionsWriteAtTheRingStart)
{
    ConsoleReverb reverb; // "Room" from construction
    EXPECT_EQ(Probe::registerOffset(reverb, ConsoleReverb::mLDIFF), 0);
    EXPECT_EQ(Probe::registerOffset(reverb, ConsoleReverb::mRDIFF), 0);
    EXPECT_EQ(Probe::diffMinusOne(reverb, 0), 4960 - 1);
    EXPECT_EQ(Probe::diffMinusOne(reverb, 1), 4960 - 1);
    // Register words wrap into the ring: vIIR 0x6D80 * 4 = 112128 = 22 * 4960 + 3008.
    EXPECT_EQ(Probe::registerOffset(reverb, ConsoleReverb::vIIR), 3008);
}

TEST(ConsoleReverbSignal, SilenceInGivesExactSilenceOut)
{
    const Stereo silence(3000);
    for (int mode = 0; mode < 9; ++mode)
    {
        SCOPED_TRACE(ConsoleReverb::getPreset(mode).name);
        ConsoleReverb fresh;
        loadAtOnce(fresh, mode);
        const Stereo wet = run(fresh, silence);
        for (size_t i = 0; i < silence.l.size(); ++i)
            ASSERT_TRUE(wet.l[i] == 0.0f && wet.r[i] == 0.0f) << "sample " << i;

        // After a loud passage, reset forgets everything.
        run(fresh, noise(5000, 7u + static_cast<unsigned>(mode), 1.5f));
        fresh.reset();
        const Stereo after = run(fresh, silence);
        for (size_t i = 0; i < silence.l.size(); ++i)
            ASSERT_TRUE(after.l[i] == 0.0f && after.r[i] == 0.0f) << "sample " << i;
    }
}

// A unit impulse reaches the unit as 0.5 through the centre tap of the
// half-band filter (inverted by vLIN), travels through the ring and comes back
// through the output filter's centre tap as exactly one tick's value, 19 samples
// after the tick. Left ticks run on even samples, right ticks on odd ones: an
// impulse on input sample 1 (left) or 0 (right) enters on tick 10 or 9. The
// expected values and arrival ticks follow the register words by hand.
TEST(ConsoleReverbSignal, ReflectionsArriveOnTheExpectedSampleWithTheExpectedValue)
{
    const float q = 1.0f / 32768.0f;
    const auto leftOut = [](int tick) { return 2 * tick + 19; };
    const auto rightOut = [](int tick) { return 2 * tick + 1 + 19; };

    // Room: the same-side store is vIIR * -0.5 = -14016 / 32768. Comb 1 reads it
    // back after 920 ticks (left) or 1072 (right), comb 2 after 1416 or 1296;
    // on first arrival the all-pass stages pass it on through their forward
    // paths (vAPF1 then vAPF2).
    const float roomStore = -14016.0f * q;
    const float roomComb1 = (0x5300 * q) * ((roomStore * (0x54B8 * q)) * (0x5800 * q));
    const float roomComb2 = (0x5300 * q) * ((roomStore * (-16688 * q)) * (0x5800 * q));

    // Delay: the store is truncated to -16383, comb 1 (0x7FFF) to -16382, and the
    // two all-pass stages are 4-tick delays (their volumes are 0).
    const float delayTick = -16382.0f * q;

    // Studio Small, right impulse heard on the left through the cross
    // reflections: the right cross store (-14456) is picked up 868 ticks later
    // by the left cross reflection through the right displacement dRDIFF and
    // the wall volume, and read by left comb 3 another 180 ticks on. It is the
    // first thing the left side hears: the right same-side store that left
    // comb 3 would meet on tick 953 is overwritten by the left cross
    // reflection on tick 773.
    const float crossV = (28912 * q) * ((-14456.0f * q) * (-25600 * q));
    const float crossStore = static_cast<float>(static_cast<int>(crossV * 32768.0f)) * q;
    const float crossTick = (20160 * q) * ((crossStore * (0x4410 * q)) * (21120 * q));

    struct Row
    {
        const char* what;
        int mode;
        int inChannel, inputIndex;
        int outChannel, firstNonZero, probeIndex;
        float value;
    };
    const Row rows[] = {
        { "Room comb 1 left", Room, 0, 1, 0, 2 * (10 + 920), leftOut(10 + 920), roomComb1 * 0.5f },
        { "Room comb 1 right", Room, 1, 0, 1, 2 * (9 + 1072) + 1, rightOut(9 + 1072), roomComb1 * 0.5f },
        { "Room comb 2 left", Room, 0, 1, 0, 2 * (10 + 920), leftOut(10 + 1416), roomComb2 * 0.5f },
        { "Room comb 2 right", Room, 1, 0, 1, 2 * (9 + 1072) + 1, rightOut(9 + 1296), roomComb2 * 0.5f },
        { "Delay left", Delay, 0, 1, 0, 2 * (10 + 16368), leftOut(10 + 16368), delayTick * 0.5f },
        { "Delay right", Delay, 1, 0, 1, 2 * (9 + 16368) + 1, rightOut(9 + 16368), delayTick * 0.5f },
        { "Studio Small cross", StudioSmall, 1, 0, 0, 2 * (9 + 868 + 180), leftOut(9 + 868 + 180), crossTick * 0.5f },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ConsoleReverb reverb;
        loadAtOnce(reverb, row.mode);
        Stereo in(static_cast<size_t>(row.probeIndex) + 40);
        (row.inChannel ? in.r : in.l)[static_cast<size_t>(row.inputIndex)] = 1.0f;
        const Stereo wet = run(reverb, in);
        const std::vector<float>& out = row.outChannel ? wet.r : wet.l;

        for (int i = 0; i < row.firstNonZero; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << "sample " << i;
        EXPECT_NE(out[static_cast<size_t>(row.firstNonZero)], 0.0f);
        EXPECT_EQ(out[static_cast<size_t>(row.probeIndex)], row.value);
    }
}

TEST(ConsoleReverbSignal, EchoRepeatsInvertedWhereDelayFallsSilent)
{
    const size_t n = 65536;
    Stereo in(n);
    in.l[1] = 1.0f;

    ConsoleReverb delay, echo;
    loadAtOnce(delay, Delay);
    loadAtOnce(echo, Echo);
    const Stereo d = run(delay, in);
    const Stereo e = run(echo, in);

    const size_t first = 2 * (10 + 16368) + 19; // first repeat, as for "Delay"
    const size_t second = first + 2 * 16360;    // one more trip round the wall
    for (size_t i = 0; i < n; ++i)
    {
        ASSERT_EQ(d.r[i], 0.0f) << i;
        ASSERT_EQ(e.r[i], 0.0f) << i;
        const bool nearFirst = i + 19 >= first && i <= first + 19;
        if (!nearFirst)
        {
            ASSERT_EQ(d.l[i], 0.0f) << i;
        }
        if (i + 19 < second)
        {
            ASSERT_EQ(e.l[i], d.l[i]) << i;
        }
        else if (i > second + 19)
        {
            ASSERT_EQ(e.l[i], 0.0f) << i;
        }
    }
    // The wall volume 0x8100 (about -0.99) feeds the repeat back inverted.
    EXPECT_LT(d.l[first], -0.24f);
    EXPECT_GT(e.l[second], 0.24f);
    EXPECT_LT(e.l[second], -d.l[first]);
    EXPECT_EQ(e.l[second - 2], 0.0f); // the other odd-phase samples hold a single zero tick
    EXPECT_EQ(e.l[second + 2], 0.0f);
}

TEST(ConsoleReverbSignal, RingAdvancesAfterEachRightTick)
{
    ConsoleReverb reverb;
    float l = 0.0f, r = 0.0f, wl = 0.0f, wr = 0.0f;
    const int expected[] = { 0, 1, 1, 2, 2, 3 }; // after samples 1..6
    for (int want : expected)
    {
        reverb.process(&l, &r, &wl, &wr, 1);
        EXPECT_EQ(Probe::ringPosition(reverb), want);
    }
    // The position wraps at the ring size ("Room": 4960 tick pairs).
    Stereo silence(2 * 4960 - 6);
    run(reverb, silence);
    EXPECT_EQ(Probe::ringPosition(reverb), 0);
}

TEST(ConsoleReverbSignal, HostileInputStaysFiniteAndBounded)
{
    ConsoleReverb reverb;
    loadAtOnce(reverb, Hall);
    Stereo in = noise(4000, 3u, 4.0f);
    in.l[10] = std::numeric_limits<float>::quiet_NaN();
    in.r[11] = std::numeric_limits<float>::infinity();
    in.l[500] = -std::numeric_limits<float>::infinity();
    const Stereo wet = run(reverb, in);
    for (size_t i = 0; i < in.l.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(wet.l[i]) && std::isfinite(wet.r[i])) << i;
        ASSERT_LE(std::fabs(wet.l[i]), 1.0f) << i;
        ASSERT_LE(std::fabs(wet.r[i]), 1.0f) << i;
    }
}

TEST(ConsoleReverbSignal, EmptyOrMissingBuffersDoNothing)
{
    ConsoleReverb reverb;
    float in[4] = { 1, 1, 1, 1 };
    float out[4] = { 7, 7, 7, 7 };
    reverb.process(in, in, out, out, 0);
    reverb.process(in, in, out, out, -5);
    reverb.process(nullptr, in, out, out, 4);
    reverb.process(in, in, out, nullptr, 4);
    for (float v : out)
        EXPECT_EQ(v, 7.0f);
    EXPECT_EQ(Probe::ringPosition(reverb), 0);
}

TEST(ConsoleReverbModes, RequestsAreClampedToTheNineModes)
{
    const struct
    {
        int from, request, expected;
    } rows[] = {
        { Room, 9, HalfEcho }, { HalfEcho, -3, Room }, { Room, INT_MAX, HalfEcho }, { Hall, INT_MIN, Room }, { Room, 4, Hall },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.request);
        ConsoleReverb reverb;
        loadAtOnce(reverb, row.from);
        reverb.requestMode(row.request);
        EXPECT_EQ(Probe::pendingMode(reverb), row.expected);
        reverb.reset();
        EXPECT_EQ(Probe::currentMode(reverb), row.expected);
    }
}

TEST(ConsoleReverbModes, ChangeFadesOutClearsMemoryAndFadesBackIn)
{
    ConsoleReverb reverb;
    run(reverb, noise(3000, 11u)); // fill the memory
    ASSERT_FALSE(Probe::memoryIsClear(reverb));

    reverb.requestMode(Space);
    EXPECT_EQ(Probe::pendingMode(reverb), Space);
    // 221 steps of 1/220 per tick pair reach exactly zero on sample 442.
    EXPECT_EQ(samplesUntilSwitch(reverb, 1000), 442);
    EXPECT_EQ(Probe::wetGain(reverb), 0.0f);
    EXPECT_EQ(Probe::pendingMode(reverb), -1);
    EXPECT_EQ(Probe::ringSize(reverb), 31584);
    EXPECT_TRUE(Probe::memoryIsClear(reverb));

    // Back up in the same steps: full gain again after another 442 samples.
    float l = 0.0f, r = 0.0f, wl = 0.0f, wr = 0.0f;
    float previous = 0.0f;
    for (int i = 1; i <= 442; ++i)
    {
        reverb.process(&l, &r, &wl, &wr, 1);
        const float g = Probe::wetGain(reverb);
        if (i < 442)
        {
            ASSERT_LT(g, 1.0f) << i;
        }
        ASSERT_GE(g, previous) << i;
        previous = g;
    }
    EXPECT_EQ(Probe::wetGain(reverb), 1.0f);
    EXPECT_EQ(Probe::currentMode(reverb), Space);
}

TEST(ConsoleReverbModes, FadeScalesEachTickByTheFallingGain)
{
    // Two units on the same input: one keeps its mode, the other is asked to
    // leave it. Each left tick of the leaving unit is the steady one's scaled by
    // the gain in force, which drops by 1/220 after every right tick. The
    // output filter's centre tap shows each tick alone, 19 samples later.
    ConsoleReverb steady, leaving;
    const Stereo in = noise(6000, 5u);
    run(steady, in);
    run(leaving, in);
    const Stereo tail = noise(520, 6u);
    leaving.requestMode(Hall);
    const Stereo a = run(steady, tail);
    const Stereo b = run(leaving, tail);

    float gain = 1.0f;
    for (int tick = 0; 2 * tick + 19 < 520; ++tick)
    {
        const size_t i = static_cast<size_t>(2 * tick + 19);
        if (2 * tick < 442)
        {
            ASSERT_NE(a.l[i], 0.0f);
            ASSERT_EQ(b.l[i], a.l[i] * gain) << "tick " << tick;
        }
        else
        {
            ASSERT_EQ(b.l[i], 0.0f) << "tick " << tick; // memory cleared, gain rising from 0
        }
        gain = std::max(gain - 1.0f / 220.0f, 0.0f);
    }
    EXPECT_EQ(Probe::currentMode(leaving), Hall);
}

TEST(ConsoleReverbModes, RequestingTheCurrentModeCancelsOrDoesNothing)
{
    ConsoleReverb reverb;
    run(reverb, noise(2000, 9u));

    // Nothing pending: no effect at all.
    reverb.requestMode(Room);
    EXPECT_EQ(Probe::pendingMode(reverb), -1);
    EXPECT_EQ(Probe::wetGain(reverb), 1.0f);

    // Pending: cancelled part-way, the gain climbs back and the memory is kept.
    reverb.requestMode(Delay);
    run(reverb, noise(200, 10u));
    const float dipped = Probe::wetGain(reverb);
    EXPECT_LT(dipped, 1.0f);
    EXPECT_GT(dipped, 0.0f);
    reverb.requestMode(Room);
    EXPECT_EQ(Probe::pendingMode(reverb), -1);
    run(reverb, noise(400, 12u));
    EXPECT_EQ(Probe::wetGain(reverb), 1.0f);
    EXPECT_EQ(Probe::currentMode(reverb), Room);
    EXPECT_FALSE(Probe::memoryIsClear(reverb));
}

TEST(ConsoleReverbModes, RequestDuringTheRiseFadesOutFromTheGainReached)
{
    ConsoleReverb reverb;
    reverb.requestMode(Hall);
    ASSERT_EQ(samplesUntilSwitch(reverb, 1000), 442);
    run(reverb, Stereo(100)); // 50 steps up
    const float reached = Probe::wetGain(reverb);
    EXPECT_GT(reached, 0.0f);
    EXPECT_LT(reached, 1.0f);

    reverb.requestMode(Echo);
    const int samples = samplesUntilSwitch(reverb, 1000);
    // About 50 steps down instead of 221 (float rounding may add one step).
    EXPECT_GE(samples, 2 * 50);
    EXPECT_LE(samples, 2 * 51);
    EXPECT_EQ(Probe::currentMode(reverb), Echo);
}

TEST(ConsoleReverbModes, ResetAppliesAPendingModeAtOnce)
{
    ConsoleReverb reverb;
    run(reverb, noise(1000, 4u));
    reverb.requestMode(StudioLarge);
    run(reverb, Stereo(100));
    reverb.reset();
    EXPECT_EQ(Probe::currentMode(reverb), StudioLarge);
    EXPECT_EQ(Probe::pendingMode(reverb), -1);
    EXPECT_EQ(Probe::wetGain(reverb), 1.0f);
    EXPECT_EQ(Probe::ringSize(reverb), 14320);
    EXPECT_EQ(Probe::ringPosition(reverb), 0);
    EXPECT_TRUE(Probe::memoryIsClear(reverb));
}
} // namespace

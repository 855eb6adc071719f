#include "AdsrEnvelope.h"
#include "PresetTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using T = EnvelopeTimeTable;

// Ticks until the envelope leaves `phase` (or reaches `level`), at most `limit`.
int ticksWhile(AdsrEnvelope& e, int phase, int limit = 10000000)
{
    int n = 0;
    while (e.phase == phase && n < limit)
    {
        e.tick();
        ++n;
    }
    return n;
}

AdsrEnvelope registers(int attackRate, bool attackExp = false)
{
    AdsrEnvelope e;
    e.attackShift = attackRate >> 2;
    e.attackStep = attackRate & 3;
    e.attackExponential = attackExp;
    return e;
}
} // namespace

TEST(EnvelopeTimeTable, CourseTicksOfKnownRates)
{
    struct Case
    {
        int index;
        int64_t ticks;
    };
    const Case cases[] = {
        { T::attackLinear + 0, 3 },         // 0 -> 14336 -> 28672 -> clamp
        { T::attackLinear + 1, 3 },
        { T::attackLinear + 21, 86 },       // the 2 ms attack
        { T::attackExponential + 0, 6 },    // last step waits 4 ticks above 0x6000
        { T::attackExponential + 1, 3 },    // lands exactly on 0x6000: no slow-down
        { T::decay + 16 * 8 + 8, 292 },     // decay shift 8 to sustain level 8
        { T::decay + 16 * 3 + 15, 0 },      // full sustain: over before it starts
        { T::releaseLinear + 0, 2 },
        { T::releaseLinear + 11, 1 << 12 },
        { T::releaseLinear + 12, 1 << 13 },
        { T::releaseLinear + 20, 1 << 21 },
        { T::releaseExponential + 10, 6923 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(envelopeCourseTicks(c.index), c.ticks);
        EXPECT_DOUBLE_EQ(T::get().entries[c.index], std::log(double(std::max<int64_t>(c.ticks, 1))));
    }
}

TEST(EnvelopeTimeTable, SlowestCoursesCountPastTwoToThe31)
{
    // Exponential release shift 31: ~11000 steps of 2^20 ticks each.
    const int64_t slowest = envelopeCourseTicks(T::releaseExponential + 31);
    EXPECT_GT(slowest, int64_t(std::numeric_limits<int32_t>::max()));
    EXPECT_DOUBLE_EQ(T::get().entries[T::releaseExponential + 31], std::log(double(slowest)));
    EXPECT_GT(envelopeCourseTicks(T::attackLinear + 127), int64_t(std::numeric_limits<int32_t>::max()));

    // Every entry is a finite, non-negative logarithm and the sustain increase
    // entries repeat the attack entries of the same mode.
    const auto& t = T::get().entries;
    for (int i = 0; i < T::size; ++i)
    {
        ASSERT_TRUE(std::isfinite(t[i]) && t[i] >= 0.0) << i;
    }
    for (int r = 0; r < 128; ++r)
    {
        EXPECT_EQ(t[T::sustainIncreaseLinear + r], t[T::attackLinear + r]);
        EXPECT_EQ(t[T::sustainIncreaseExponential + r], t[T::attackExponential + r]);
    }
    for (int shift = 0; shift < 16; ++shift)
        EXPECT_EQ(t[T::decay + 16 * shift + 15], 0.0);
}

TEST(EnvelopeTimeTable, TickedEnvelopeTakesTheTabulatedTime)
{
    // The table simulates without a counter; the real envelope must agree.
    for (int shift : { 0, 4, 9, 10, 11, 12, 13 })
    {
        for (bool exponential : { false, true })
        {
            AdsrEnvelope e;
            e.setRelease(shift, exponential);
            e.phase = AdsrEnvelope::sustain;
            e.level = AdsrEnvelope::maxLevel;
            e.keyOff();
            const int index = (exponential ? T::releaseExponential : T::releaseLinear) + shift;
            EXPECT_EQ(ticksWhile(e, AdsrEnvelope::release), envelopeCourseTicks(index)) << shift << exponential;
            EXPECT_EQ(e.level, 0);
        }
    }
    for (int rate : { 0, 1, 21, 40, 47, 50 })
    {
        for (bool exponential : { false, true })
        {
            AdsrEnvelope e = registers(rate, exponential);
            e.keyOn();
            const int index = (exponential ? T::attackExponential : T::attackLinear) + rate;
            EXPECT_EQ(ticksWhile(e, AdsrEnvelope::attack), envelopeCourseTicks(index)) << rate << exponential;
            EXPECT_EQ(e.level, AdsrEnvelope::maxLevel);
            EXPECT_EQ(e.phase, AdsrEnvelope::sustain); // sustain level 15 skips the decay
        }
    }
}

TEST(EnvelopeSearch, MillisecondsToRates)
{
    const auto& t = T::get().entries;
    EXPECT_EQ(findRate128(t + T::attackLinear, 2.0), 21);
    EXPECT_EQ(findRate128(t + T::attackLinear, 0.0), 0);         // rates 0 and 1 tie: the lower wins
    EXPECT_EQ(findRate128(t + T::attackExponential, 0.0), 1);    // exponential rate 0 takes 6 ticks
    EXPECT_EQ(releaseRateFromMs(150.0, true), 10);
    EXPECT_EQ(releaseRateFromMs(150.0, false), 12);
    EXPECT_EQ(findDecayRate(t + T::decay + 8, 292.0 / 44.1), 8);
    EXPECT_EQ(releaseRateFromMs(1.0e12, false), 31);
    EXPECT_EQ(releaseRateFromMs(-5.0, false), 0);                // below one tick counts as one tick
    // A time that is not a number finds no nearest entry: the first one stays.
    EXPECT_EQ(releaseRateFromMs(std::numeric_limits<double>::quiet_NaN(), true), 0);
    EXPECT_EQ(findRate128(t + T::attackLinear, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(EnvelopeFromTone, ConvertsTimesAndLevels)
{
    struct Case
    {
        double sustainLevel, decayMs;
        int register_, decayShift;
    };
    const Case cases[] = {
        { 1.0, 100.0, 15, 0 },  // full sustain: no decay
        { 0.5, 0.0, 7, 0 },     // decay 0 ms: the fastest decay
        { 0.0, 0.0, 0, 0 },     // stops at 2048, not 0
        { 0.53125, 0.0, 8, 0 }, // 8.5 rounds away from zero
        { 0.5, 292.0 / 44.1, 7, 8 },
        { 2.0, 0.0, 15, 0 },
        { -1.0, 0.0, 0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0.0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        ToneEnvelope tone;
        tone.sustainLevel = c.sustainLevel;
        tone.decayMs = c.decayMs;
        const AdsrEnvelope e = envelopeFromTone(tone);
        EXPECT_EQ(e.sustainLevel, c.register_) << c.sustainLevel;
        if (c.register_ == 7 && c.decayMs > 0.0)
            EXPECT_EQ(e.decayShift, findDecayRate(T::get().entries + T::decay + 7, c.decayMs));
        else
            EXPECT_EQ(e.decayShift, c.decayShift) << c.sustainLevel;
    }

    ToneEnvelope tone; // defaults: 2 ms linear attack, held sustain, 150 ms exponential release
    AdsrEnvelope e = envelopeFromTone(tone);
    EXPECT_EQ(e.attackShift, 5);
    EXPECT_EQ(e.attackStep, 1);
    EXPECT_TRUE(e.sustainHold);
    EXPECT_TRUE(e.releaseExponential);
    EXPECT_EQ(e.releaseShift, 10);

    tone.sustainMs = 500.0;
    tone.sustainIncrease = true;
    tone.sustainExponential = false;
    e = envelopeFromTone(tone);
    EXPECT_FALSE(e.sustainHold);
    EXPECT_FALSE(e.sustainDecrease);
    EXPECT_FALSE(e.sustainExponential);
    const int rate = findRate128(T::get().entries + T::sustainIncreaseLinear, 500.0);
    EXPECT_EQ(e.sustainShift * 4 + e.sustainStep, rate);
}

TEST(EnvelopeFromTone, SustainLevelsRestWhereTheDecayStops)
{
    // A 0 ms attack and a 0 ms decay (shift 0, the fastest), held sustain: the
    // decay halves the level per tick and stops at the first level at or below
    // (register + 1) x 2048, where the envelope then holds, still sustaining.
    struct Case
    {
        double sustainLevel;
        int register_;
        int decayTicks; // ticks spent in the decay phase
        int restLevel;
    };
    const Case cases[] = {
        { 1.0, 15, 0, 0x7FFF }, // straight through the decay: holds at full
        { 0.5, 7, 1, 16383 },   // stops at 16384, not below the next register
        { 0.25, 3, 2, 8191 },
        { 0.0, 0, 4, 2047 },    // stops at 2048, not 0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sustainLevel);
        ToneEnvelope tone;
        tone.attackMs = 0.0;
        tone.decayMs = 0.0;
        tone.sustainLevel = c.sustainLevel;
        AdsrEnvelope e;
        e.copySettings(envelopeFromTone(tone));
        EXPECT_EQ(e.sustainLevel, c.register_);
        e.keyOn();
        EXPECT_EQ(ticksWhile(e, AdsrEnvelope::attack), 3);
        EXPECT_EQ(ticksWhile(e, AdsrEnvelope::decay), c.decayTicks);
        ASSERT_EQ(e.phase, AdsrEnvelope::sustain);
        EXPECT_EQ(e.level, c.restLevel);
        for (int i = 0; i < 100000; ++i)
            ASSERT_EQ(e.tick(), c.restLevel) << i;
        EXPECT_EQ(e.phase, AdsrEnvelope::sustain);
    }
}

TEST(AdsrEnvelope, PhasesFollowTheRegisters)
{
    // Attack to full, decay to register 7 (16384), hold there.
    AdsrEnvelope e = registers(0);
    e.decayShift = 4;
    e.sustainLevel = 7;
    e.keyOn();
    EXPECT_EQ(e.phase, AdsrEnvelope::attack);
    ticksWhile(e, AdsrEnvelope::attack);
    EXPECT_EQ(e.phase, AdsrEnvelope::decay);
    ticksWhile(e, AdsrEnvelope::decay);
    EXPECT_EQ(e.phase, AdsrEnvelope::sustain);
    EXPECT_LE(e.level, 16384);
    const int held = e.level;
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(e.tick(), held);

    // Release reaches 0 and switches off; tick then returns 0.
    e.setRelease(0, false);
    e.keyOff();
    EXPECT_EQ(e.phase, AdsrEnvelope::release);
    ticksWhile(e, AdsrEnvelope::release);
    EXPECT_EQ(e.phase, AdsrEnvelope::off);
    EXPECT_EQ(e.tick(), 0);
}

TEST(AdsrEnvelope, KeyOffAndReleaseRegisters)
{
    AdsrEnvelope e = registers(40); // a slow attack
    e.keyOn();
    for (int i = 0; i < 1000; ++i)
        e.tick();
    const int reached = e.level;
    ASSERT_GT(reached, 0);
    ASSERT_LT(reached, AdsrEnvelope::maxLevel);
    e.setRelease(13, false);
    e.keyOff();
    EXPECT_EQ(e.phase, AdsrEnvelope::release);
    EXPECT_EQ(e.level, reached); // the release starts from the level reached so far
    EXPECT_EQ(e.step, -8);
    EXPECT_EQ(e.period, 4);

    // keyOff while releasing or off changes nothing.
    e.tick();
    const AdsrEnvelope before = e;
    e.keyOff();
    EXPECT_EQ(e.counter, before.counter);
    EXPECT_EQ(e.phase, AdsrEnvelope::release);
    AdsrEnvelope idle;
    idle.keyOff();
    EXPECT_EQ(idle.phase, AdsrEnvelope::off);

    // setRelease clamps its shift; it takes effect at once while releasing.
    e.setRelease(40, true);
    EXPECT_EQ(e.releaseShift, 31);
    EXPECT_EQ(e.period, 1 << 20);
    e.setRelease(-3, false);
    EXPECT_EQ(e.releaseShift, 0);
    EXPECT_EQ(e.step, -16384);

    e.reset();
    EXPECT_FALSE(e.isActive());
    EXPECT_EQ(e.level, 0);
}

TEST(AdsrEnvelope, ExponentialAndSustainSlopes)
{
    // An exponential attack slows to a quarter above 0x6000.
    AdsrEnvelope e = registers(48, true); // shift 12: period 2, step 7
    e.keyOn();
    EXPECT_EQ(e.period, 2);
    while (e.level <= 0x6000)
        e.tick();
    EXPECT_EQ(e.period, 8);

    // A rising sustain stops at 0x7FFF and stays in the sustain phase.
    AdsrEnvelope up;
    up.sustainHold = false;
    up.sustainDecrease = false;
    up.sustainShift = 2;
    up.phase = AdsrEnvelope::sustain;
    up.level = 1000;
    up.updateStep();
    for (int i = 0; i < 100; ++i)
        up.tick();
    EXPECT_EQ(up.level, AdsrEnvelope::maxLevel);
    EXPECT_EQ(up.phase, AdsrEnvelope::sustain);

    // A falling exponential sustain never stalls on a zero step and rests at 0,
    // still sustaining until a key-off.
    AdsrEnvelope down;
    down.sustainHold = false;
    down.sustainExponential = true;
    down.sustainShift = 8;
    down.phase = AdsrEnvelope::sustain;
    down.level = 3;
    down.updateStep();
    EXPECT_EQ(down.step, -1);
    for (int i = 0; i < 100; ++i)
        down.tick();
    EXPECT_EQ(down.level, 0);
    EXPECT_EQ(down.phase, AdsrEnvelope::sustain);

    // copySettings keeps the running state and refreshes the step.
    AdsrEnvelope copy = registers(0);
    copy.keyOn();
    copy.tick();
    const int level = copy.level;
    copy.copySettings(registers(50));
    EXPECT_EQ(copy.level, level);
    EXPECT_EQ(copy.attackShift, 12);
    EXPECT_EQ(copy.period, 2);
}

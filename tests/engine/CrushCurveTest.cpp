/*
 * Checks the crush macro curve, which maps one macro position to a bit depth, a sample rate and an
 * ADPCM mode, along with the helpers that combine two levels and blend in a mod wheel. Most tests
 * start from one reference curve, change a few fields and compare `evaluateCrushCurve` against
 * hand-worked values, limits and exact plateaus. One test feeds the evaluated level into a full
 * `FxChain` to show that a rate held at exactly 44100 Hz leaves the chain a bit-exact delay.
 * Out-of-table modes, NaN and infinite inputs are checked so that they fall back to neutral or
 * limited values.
 */
#include "CrushCurve.h"
#include "FxChain.h"
#include "FxTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A curve whose half and full points differ in every field; each test takes a fresh copy, so
// changes never leak between cases.
CrushCurve referenceCurve()
{
    CrushCurve c;
    c.bitsAtHalf = 12.0f;
    c.bitsAtFull = 5.0f;
    c.rateAtHalf = 22050.0f;
    c.rateAtFull = 6000.0f;
    c.adpcmAtHalf = adpcm4Bit;
    c.adpcmAtFull = adpcm2Bit;
    return c;
}

// Bits must match to 1e-4, the mode must match exactly, and the rate may differ by 2e-6 of itself
// plus 0.05 Hz; at 44100 Hz that is about 0.14 Hz.
void expectLevel(const CrushLevel& got, float bits, float rate, AdpcmMode mode)
{
    EXPECT_NEAR(got.bits, bits, 1e-4f);
    EXPECT_NEAR(got.rateHz, rate, rate * 2e-6f + 0.05f);
    EXPECT_EQ(got.adpcmMode, mode);
}
} // namespace

TEST(CrushCurve, ChoiceTables)
{
    const auto adpcm = adpcmModeNames();
    ASSERT_EQ(adpcm.size(), 4u);
    EXPECT_STREQ(adpcm[adpcmOff], "Off");
    EXPECT_STREQ(adpcm[adpcm8Bit], "8-bit");
    EXPECT_STREQ(adpcm[adpcm4Bit], "4-bit");
    EXPECT_STREQ(adpcm[adpcm2Bit], "2-bit");

    const auto xa = xaStreamModeNames();
    ASSERT_EQ(xa.size(), 5u);
    EXPECT_STREQ(xa[xaStreamOff], "Off");
    EXPECT_STREQ(xa[xaStream37k4Bit], "37.8 kHz 4-bit");
    EXPECT_STREQ(xa[xaStream37k8Bit], "37.8 kHz 8-bit");
    EXPECT_STREQ(xa[xaStream18k4Bit], "18.9 kHz 4-bit");
    EXPECT_STREQ(xa[xaStream18k8Bit], "18.9 kHz 8-bit");

    // -2147483647 - 1 is the lowest int, written this way because the literal 2147483648 does not
    // fit in an int.
    for (int m : { -1, 4, 99, -2147483647 - 1 })
        EXPECT_EQ(validAdpcmMode(m), adpcmOff) << m;
    for (int m : { -1, 5, 1000 })
        EXPECT_EQ(validXaStreamMode(m), xaStreamOff) << m;
    for (int m = 0; m < 4; ++m)
        EXPECT_EQ(validAdpcmMode(m), m);
    for (int m = 0; m < 5; ++m)
        EXPECT_EQ(validXaStreamMode(m), m);

    // Default-constructed settings and levels must already be neutral, so an untouched chain does
    // no crushing.
    const FxSettings s;
    EXPECT_EQ(s.adpcmMode, adpcmOff);
    EXPECT_EQ(s.xaStreamMode, xaStreamOff);
    EXPECT_TRUE(s.postFilter);
    EXPECT_FALSE(s.antiAlias);
    EXPECT_FALSE(s.crushAfterReverb);
    EXPECT_EQ(s.crushMix, 1.0f);
    EXPECT_EQ(s.reverbMix, 0.0f);
    const CrushLevel neutral;
    EXPECT_EQ(neutral.bits, 24.0f);
    EXPECT_EQ(neutral.rateHz, 44100.0f);
    EXPECT_EQ(neutral.adpcmMode, adpcmOff);
}

TEST(CrushCurve, EvaluatesAlongTheCurve)
{
    // Bits move linearly and rate geometrically between points. At 0.2: bits 24 + (12 - 24) * 0.4
    // = 19.2 and rate 44100 * 0.5^0.4 = 33421.55. At 0.75: bits 12 + (5 - 12) * 0.5 = 8.5 and rate
    // sqrt(22050 * 6000) = 11502.2. The mode takes the half point's value somewhere between 0.2
    // and 0.25, and the full point's value by 0.75.
    const struct
    {
        float macro;
        float bits, rate;
        AdpcmMode mode;
    } cases[] = {
        { -1.0f, 24.0f, 44100.0f, adpcmOff },
        { 0.0f, 24.0f, 44100.0f, adpcmOff },
        { 0.2f, 19.2f, 33421.55f, adpcmOff },    // below the first mode step
        { 0.25f, 18.0f, 31183.4f, adpcm4Bit },   // geometric mean of 44100 and 22050
        { 0.5f, 12.0f, 22050.0f, adpcm4Bit },
        { 0.75f, 8.5f, 11502.2f, adpcm2Bit },
        { 1.0f, 5.0f, 6000.0f, adpcm2Bit },
        { 3.0f, 5.0f, 6000.0f, adpcm2Bit },
        { kInf, 5.0f, 6000.0f, adpcm2Bit },
        { kNaN, 24.0f, 44100.0f, adpcmOff },      // a damaged position counts as 0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("macro " + std::to_string(c.macro));
        expectLevel(evaluateCrushCurve(referenceCurve(), c.macro), c.bits, c.rate, c.mode);
    }
    // Exactly neutral at 0, not merely close.
    const CrushLevel zero = evaluateCrushCurve(referenceCurve(), 0.0f);
    EXPECT_EQ(zero.bits, 24.0f);
    EXPECT_EQ(zero.rateHz, 44100.0f);
}

TEST(CrushCurve, PointsAndPlateausAreExact)
{
    // Each point of a curve is reached exactly at its macro position, and a
    // stretch between equal points stays exactly on them, for any point values.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> bits(1.0f, 24.0f), rate(500.0f, 44100.0f);
    // The i % 3, i % 4 and i % 5 choices make some curves flat between half and full, and every
    // fourth curve flat at 44100 Hz from 0 to 0.5, so each plateau rule is met many times.
    for (int i = 0; i < 500; ++i)
    {
        CrushCurve c = referenceCurve();
        c.bitsAtHalf = bits(rng);
        c.bitsAtFull = i % 3 == 0 ? c.bitsAtHalf : bits(rng);
        c.rateAtHalf = i % 4 == 0 ? 44100.0f : rate(rng);
        c.rateAtFull = i % 5 == 0 ? c.rateAtHalf : rate(rng);
        SCOPED_TRACE("curve " + std::to_string(i));
        const CrushLevel half = evaluateCrushCurve(c, 0.5f), full = evaluateCrushCurve(c, 1.0f);
        ASSERT_EQ(half.bits, c.bitsAtHalf);
        ASSERT_EQ(half.rateHz, c.rateAtHalf);
        ASSERT_EQ(full.bits, c.bitsAtFull);
        ASSERT_EQ(full.rateHz, c.rateAtFull);
        // The macro builds up in float steps of 0.01, so it drifts off round values; the 0.5
        // comparisons only pick which stretch a sample belongs to.
        for (float m = 0.01f; m < 1.0f; m += 0.01f)
        {
            const CrushLevel l = evaluateCrushCurve(c, m);
            if (m <= 0.5f && c.rateAtHalf == 44100.0f)
            {
                ASSERT_EQ(l.rateHz, 44100.0f) << m;
            }
            if (m > 0.5f && c.rateAtFull == c.rateAtHalf)
            {
                ASSERT_EQ(l.rateHz, c.rateAtHalf) << m;
            }
            if (m > 0.5f && c.bitsAtFull == c.bitsAtHalf)
            {
                ASSERT_EQ(l.bits, c.bitsAtHalf) << m;
            }
        }
    }
}

TEST(CrushCurve, ARateThatStaysAt44100KeepsTheChainAnExactDelay)
{
    // A curve that crushes only bits and ADPCM. Its rate plateau must reach the
    // crush stage as exactly 44100 Hz: anything short of it turns the stage into
    // a drifting fractional delay, which combs against the dry path at a
    // partial mix. With the bits also neutral the chain is a plain delay.
    CrushCurve c;
    c.bitsAtHalf = 24.0f;
    c.bitsAtFull = 24.0f;
    c.rateAtHalf = 44100.0f;
    c.rateAtFull = 44100.0f;
    c.adpcmAtHalf = adpcmOff;
    c.adpcmAtFull = adpcmOff;

    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    std::vector<float> inL(20000), inR(20000);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = dist(rng);
        inR[i] = dist(rng);
    }
    for (float macro : { 0.1f, 0.5f, 0.7f, 1.0f })
    {
        SCOPED_TRACE("macro " + std::to_string(macro));
        const CrushLevel level = evaluateCrushCurve(c, macro);
        // The chain is built only once the rate is known to be exactly 44100 Hz; otherwise the
        // comparison below would fail far from its cause.
        ASSERT_EQ(level.rateHz, 44100.0f);
        FxSettings s;
        s.bits = level.bits;
        s.rateHz = level.rateHz;
        s.crushMix = 0.5f;
        auto chain = std::make_unique<FxChain>();
        chain->setFxSettings(s);
        chain->prepare(512);
        std::vector<float> l = inL, r = inR;
        // 20000 samples go in 39 full blocks of 512 and one last block of 32, so a short final
        // block is covered too.
        for (size_t pos = 0; pos < l.size(); pos += 512)
        {
            const int n = static_cast<int>(std::min<size_t>(512, l.size() - pos));
            chain->process(l.data() + pos, r.data() + pos, n);
        }
        // The first 190 samples are the chain's lead-in. After it, both channels must equal the
        // input 190 samples earlier bit for bit, which the half crush mix would spoil if the wet
        // path differed from the dry one.
        for (size_t i = 190; i < l.size(); ++i)
        {
            ASSERT_EQ(l[i], inL[i - 190]) << "sample " << i;
            ASSERT_EQ(r[i], inR[i - 190]) << "sample " << i;
        }
    }
}

TEST(CrushCurve, OutOfRangeCurvesAreLimited)
{
    CrushCurve c = referenceCurve();
    c.rateAtHalf = 100.0f; // acts as 500
    c.bitsAtFull = 0.5f;   // ends at 1 bit
    expectLevel(evaluateCrushCurve(c, 0.5f), 12.0f, 500.0f, adpcm4Bit);
    expectLevel(evaluateCrushCurve(c, 1.0f), 1.0f, 6000.0f, adpcm2Bit);

    c = referenceCurve();
    c.rateAtFull = 90000.0f;  // acts as 44100
    c.bitsAtHalf = 40.0f;     // clamped only at the end
    expectLevel(evaluateCrushCurve(c, 1.0f), 5.0f, 44100.0f, adpcm2Bit);
    expectLevel(evaluateCrushCurve(c, 0.5f), 24.0f, 22050.0f, adpcm4Bit);

    // Modes outside the table count as Off; NaN fields never reach the result.
    c = referenceCurve();
    c.adpcmAtHalf = 9;
    c.adpcmAtFull = -3;
    c.rateAtHalf = kNaN;
    c.bitsAtFull = kNaN;
    // Only finiteness and the 1 to 24 bit range are asserted here, since the values a NaN field
    // yields are not pinned down.
    for (float m : { 0.3f, 0.6f, 0.9f, 1.0f })
    {
        const CrushLevel l = evaluateCrushCurve(c, m);
        EXPECT_EQ(l.adpcmMode, adpcmOff) << m;
        EXPECT_TRUE(std::isfinite(l.rateHz)) << m;
        EXPECT_TRUE(l.bits >= 1.0f && l.bits <= 24.0f) << m;
    }
}

TEST(CrushCurve, CombineTakesTheHarsherOfEachField)
{
    // Bits and rate take the smaller value. Modes rank Off, 8-bit, 4-bit, 2-bit from mild to
    // harsh, so the later table entry wins: 4-bit against 2-bit gives 2-bit.
    const struct
    {
        CrushLevel a, b, expected;
    } cases[] = {
        { { 12, 22050, adpcm4Bit }, { 16, 11025, adpcm8Bit }, { 12, 11025, adpcm4Bit } },
        { { 12, 22050, adpcm4Bit }, { 24, 44100, adpcm2Bit }, { 12, 22050, adpcm2Bit } },
        { { 24, 44100, adpcmOff }, { 24, 44100, adpcmOff }, { 24, 44100, adpcmOff } },
        { { 24, 44100, adpcmOff }, { 3, 800, adpcm8Bit }, { 3, 800, adpcm8Bit } },
        { { 8, 8000, adpcm2Bit }, { 8, 8000, adpcm8Bit }, { 8, 8000, adpcm2Bit } },
        // Modes outside the table count as Off, on either side.
        { { 24, 44100, 7 }, { 24, 44100, adpcm8Bit }, { 24, 44100, adpcm8Bit } },
        { { 24, 44100, -1 }, { 24, 44100, adpcmOff }, { 24, 44100, adpcmOff } },
        { { 24, 44100, adpcm4Bit }, { 24, 44100, 12 }, { 24, 44100, adpcm4Bit } },
        // A NaN field gives way to the other side.
        { { kNaN, 44100, adpcmOff }, { 10, kNaN, adpcmOff }, { 10, 44100, adpcmOff } },
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE("case " + std::to_string(i));
        const CrushLevel got = combineCrush(cases[i].a, cases[i].b);
        EXPECT_EQ(got.bits, cases[i].expected.bits);
        EXPECT_EQ(got.rateHz, cases[i].expected.rateHz);
        EXPECT_EQ(got.adpcmMode, cases[i].expected.adpcmMode);
    }
}

TEST(CrushCurve, ModWheelPushesTheMacroTowardsFull)
{
    // Every row fits macro + wheel * (1 - macro), with both first limited to 0..1 and NaN taken as
    // 0. For example 0.5 and 0.5 give 0.75, a macro of -1 with wheel 0.3 gives 0.3, and a wheel of
    // -4 leaves 0.9 unchanged.
    const struct
    {
        float macro, wheel, expected;
    } cases[] = {
        { 0.5f, 0.5f, 0.75f }, { 0.2f, 0.0f, 0.2f }, { -1.0f, 0.3f, 0.3f }, { 0.4f, 2.0f, 1.0f },
        { 0.0f, 1.0f, 1.0f },  { 1.0f, 0.0f, 1.0f }, { 0.9f, -4.0f, 0.9f }, { kNaN, 0.5f, 0.5f },
        { 0.5f, kNaN, 0.5f },  { kInf, 0.0f, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(blendCrushMacro(c.macro, c.wheel), c.expected) << c.macro << ", " << c.wheel;
    // Steps of 0.125 are exact in float, and a full wheel must give exactly 1.0 at each of them,
    // not merely close.
    for (float m = 0.0f; m <= 1.0f; m += 0.125f)
        EXPECT_EQ(blendCrushMacro(m, 1.0f), 1.0f) << m;
}

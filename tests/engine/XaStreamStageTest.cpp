#include "XaStreamStage.h"

#include "CpuFeatures.h"
#include "StereoSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

// White-box view of the stage, for the fade share, the switch state and the
// per-channel queues that the output alone cannot show.
struct XaStreamStageProbe
{
    static float share(const XaStreamStage& s) { return s.fade.current; }
    static int activeMode(const XaStreamStage& s) { return s.activeMode; }
    static int requestedMode(const XaStreamStage& s) { return s.requestedMode; }
    static int holdCounter(const XaStreamStage& s) { return s.holdCounter; }
    static const XaChannel& channel(const XaStreamStage& s, int c) { return s.channels[c]; }
    static size_t tapCount(const XaStreamStage& s) { return s.decimatorTaps.size(); }
    static size_t tapCapacity(const XaStreamStage& s) { return s.decimatorTaps.capacity(); }
};

namespace
{
using Probe = XaStreamStageProbe;
constexpr int delay = XaStreamStage::latencySamples;

Stereo noise(size_t n, unsigned seed, float level = 0.8f)
{
    return uniformNoise(n, seed, level);
}

// Runs the signal through the stage in blocks of varying size.
Stereo run(XaStreamStage& stage, const Stereo& in)
{
    Stereo out = in;
    const int sizes[] = { 1, 7, 64, 500, 3 };
    size_t pos = 0;
    for (int b = 0; pos < out.l.size(); ++b)
    {
        const size_t k = std::min(out.l.size() - pos, static_cast<size_t>(sizes[b % 5]));
        stage.process(out.l.data() + pos, out.r.data() + pos, static_cast<int>(k));
        pos += k;
    }
    return out;
}

// Puts the stage into a mode at once, without a fade.
void switchNow(XaStreamStage& stage, int mode)
{
    stage.setMode(mode);
    stage.reset();
}

void expectDryDelay(const Stereo& in, const Stereo& out, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
    {
        const float wantL = i >= delay ? in.l[i - delay] : 0.0f;
        const float wantR = i >= delay ? in.r[i - delay] : 0.0f;
        ASSERT_EQ(out.l[i], wantL) << "sample " << i;
        ASSERT_EQ(out.r[i], wantR) << "sample " << i;
    }
}

TEST(XaStreamStage, OffAndUnknownModesAreAnExactDelay)
{
    // Mode values outside 0..4 count as Off.
    for (int mode : { 0, 5, -1, INT_MAX, INT_MIN })
    {
        SCOPED_TRACE(mode);
        XaStreamStage stage;
        stage.setMode(mode);
        EXPECT_EQ(Probe::requestedMode(stage), 0);
        const Stereo in = noise(3000, 1u);
        const Stereo out = run(stage, in);
        expectDryDelay(in, out, 0, in.l.size());
    }
}

TEST(XaStreamStage, OnModesStartWithTheFifoPrefillOfZeros)
{
    const struct
    {
        int mode, prefill;
    } rows[] = { { 1, 116 }, { 2, 116 }, { 3, 98 }, { 4, 98 }, { 0, 0 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mode);
        XaStreamStage stage;
        switchNow(stage, row.mode);
        EXPECT_EQ(Probe::activeMode(stage), row.mode);
        EXPECT_EQ(Probe::share(stage), row.mode != 0 ? 1.0f : 0.0f);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(Probe::channel(stage, c).fifoCount, row.prefill);

        const Stereo in = noise(400, 2u);
        const Stereo out = run(stage, in);
        for (int i = 0; i < row.prefill; ++i)
        {
            ASSERT_EQ(out.l[static_cast<size_t>(i)], 0.0f) << i;
            ASSERT_EQ(out.r[static_cast<size_t>(i)], 0.0f) << i;
        }
    }
}

TEST(XaStreamStage, WetPathLagsTheInputBy160Samples)
{
    // A sine through every mode matches the input best at a lag of exactly 160
    // samples; the zigzag interpolator's taps sum to about 0.906.
    for (int mode = 1; mode <= 4; ++mode)
    {
        SCOPED_TRACE(mode);
        XaStreamStage stage;
        switchNow(stage, mode);
        const size_t n = 12000;
        Stereo in(n);
        for (size_t i = 0; i < n; ++i)
        {
            in.l[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 997.0 * static_cast<double>(i) / 44100.0));
            in.r[i] = -in.l[i];
        }
        const Stereo out = run(stage, in);

        // Residual after the best gain, comparing output channel c with the
        // input of that channel lag samples earlier.
        const auto residual = [&](int c, int lag, double& gain) {
            const std::vector<float>& x = c ? in.r : in.l;
            const std::vector<float>& y = c ? out.r : out.l;
            double sxy = 0, sxx = 0;
            for (size_t i = 2000; i < n; ++i)
            {
                sxy += x[i - static_cast<size_t>(lag)] * y[i];
                sxx += x[i - static_cast<size_t>(lag)] * x[i - static_cast<size_t>(lag)];
            }
            gain = sxy / sxx;
            double e = 0;
            for (size_t i = 2000; i < n; ++i)
            {
                const double d = y[i] - gain * x[i - static_cast<size_t>(lag)];
                e += d * d;
            }
            return std::sqrt(e / static_cast<double>(n - 2000));
        };
        for (int c = 0; c < 2; ++c)
        {
            double gain = 0, other = 0;
            const double at160 = residual(c, delay, gain);
            EXPECT_LT(at160, residual(c, delay - 1, other)) << "channel " << c;
            EXPECT_LT(at160, residual(c, delay + 1, other)) << "channel " << c;
            EXPECT_LT(at160, 0.03) << "channel " << c;
            EXPECT_NEAR(gain, 0.906, 0.01) << "channel " << c;
        }
    }
}

TEST(XaStreamStage, SteadyLevelComesBackThroughTheSevenZigzagPhases)
{
    // A constant -1/32 decimates to exactly -1024 in every decimator phase (their
    // gains lie within 2e-4 of 1) and codes without error. Each zigzag phase then
    // gives -1024 times its row sum / 32768, truncated towards zero: the seven
    // row sums are 29675, 29725, 29669, 29725, 29677, 29704 and 29704.
    std::vector<float> expected;
    for (int rowSum : { 29675, 29725, 29669, 29725, 29677, 29704, 29704 })
        expected.push_back(static_cast<float>(-1024 * rowSum / 32768) / 32768.0f);

    for (int mode : { 1, 2 })
    {
        SCOPED_TRACE(mode);
        XaStreamStage stage;
        switchNow(stage, mode);
        Stereo in(3500);
        std::fill(in.l.begin(), in.l.end(), -1.0f / 32.0f);
        std::fill(in.r.begin(), in.r.end(), -1.0f / 32.0f);
        const Stereo out = run(stage, in);

        // Find where the phase cycle starts, then it must repeat exactly.
        size_t start = 3000;
        while (start < 3007 && out.l[start] != expected[0])
            ++start;
        ASSERT_LT(start, 3007u);
        for (size_t i = start; i < out.l.size(); ++i)
        {
            ASSERT_EQ(out.l[i], expected[(i - start) % 7]) << i;
            ASSERT_EQ(out.r[i], out.l[i]) << i;
        }
    }
}

TEST(XaStreamStage, DecimatorCadenceAfterClearing)
{
    // 37.8 kHz: outputs on input samples 0..5, none on 6, again from 7.
    // 18.9 kHz: on 0, 2, 4, 7, 9, 11, 14: three per seven inputs.
    const struct
    {
        int mode;
        std::vector<int> outputsOn;
    } rows[] = {
        { 1, { 0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 14 } },
        { 4, { 0, 2, 4, 7, 9, 11, 14 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mode);
        XaStreamStage stage;
        switchNow(stage, row.mode);
        std::vector<int> seen;
        for (int i = 0; i <= 14; ++i)
        {
            const int before = Probe::channel(stage, 0).unitCount;
            float l = 0.25f, r = -0.25f;
            stage.process(&l, &r, 1);
            if (Probe::channel(stage, 0).unitCount != before)
                seen.push_back(i);
            EXPECT_EQ(Probe::channel(stage, 1).unitCount, Probe::channel(stage, 0).unitCount);
        }
        EXPECT_EQ(seen, row.outputsOn);
    }
}

TEST(XaStreamStage, SwitchFadesOutHoldsAndFadesBackIn)
{
    XaStreamStage stage;
        switchNow(stage, 1);
    run(stage, noise(2000, 3u)); // running at full share
    ASSERT_EQ(Probe::share(stage), 1.0f);

    stage.setMode(3);
    const Stereo in = noise(1200, 4u);
    Stereo out = in;
    std::vector<float> shares;
    for (size_t i = 0; i < in.l.size(); ++i)
    {
        stage.process(&out.l[i], &out.r[i], 1);
        shares.push_back(Probe::share(stage));
        if (i == 440)
        {
            EXPECT_EQ(Probe::activeMode(stage), 1) << "switch waits for the fade-out";
        }
        if (i == 441)
        {
            EXPECT_EQ(Probe::activeMode(stage), 3);
            EXPECT_EQ(Probe::tapCount(stage), 192u);
        }
    }
    // Fade-out over 441 samples, then 160 samples at share 0 (the last step of
    // the fade and the hold), then a 441-sample fade-in.
    for (size_t i = 0; i < 440; ++i)
    {
        ASSERT_GT(shares[i], 0.0f) << i;
        ASSERT_LT(shares[i], 1.0f) << i;
    }
    for (size_t i = 440; i < 600; ++i)
        ASSERT_EQ(shares[i], 0.0f) << i;
    for (size_t i = 600; i < 1040; ++i)
    {
        ASSERT_GT(shares[i], shares[i - 1]) << i;
        ASSERT_LT(shares[i], 1.0f) << i;
    }
    EXPECT_EQ(shares[1040], 1.0f);

    // While the share is 0 the output is the dry delay alone.
    for (size_t i = 440; i < 600; ++i)
    {
        ASSERT_EQ(out.l[i], in.l[i - delay]) << i;
        ASSERT_EQ(out.r[i], in.r[i - delay]) << i;
    }
    // Later designs reuse the storage of the first one.
    EXPECT_EQ(Probe::tapCapacity(stage), 384u);
}

TEST(XaStreamStage, SwitchEdgeCases)
{
    float l = 0.1f, r = 0.1f;
    const auto step = [&](XaStreamStage& s, int n) {
        for (int i = 0; i < n; ++i)
            s.process(&l, &r, 1);
    };

    {
        SCOPED_TRACE("from Off the switch comes on the next sample");
        XaStreamStage stage;
        stage.setMode(2);
        step(stage, 1);
        EXPECT_EQ(Probe::activeMode(stage), 2);
        EXPECT_EQ(Probe::holdCounter(stage), delay - 1);
    }
    {
        SCOPED_TRACE("to Off the sequence ends after the switch");
        XaStreamStage stage;
        switchNow(stage, 4);
        stage.setMode(0);
        step(stage, 442);
        EXPECT_EQ(Probe::activeMode(stage), 0);
        EXPECT_EQ(Probe::holdCounter(stage), 0);
        step(stage, 1000);
        EXPECT_EQ(Probe::share(stage), 0.0f);
    }
    {
        SCOPED_TRACE("a request during the hold restarts the switch");
        XaStreamStage stage;
        stage.setMode(1);
        step(stage, 50);
        stage.setMode(4);
        step(stage, 1);
        EXPECT_EQ(Probe::activeMode(stage), 4);
        EXPECT_EQ(Probe::holdCounter(stage), delay - 1);
        EXPECT_EQ(Probe::channel(stage, 0).fifoCount, 98 - 1); // the pre-fill, less the sample just played
    }
    {
        SCOPED_TRACE("a request during the fade-in fades out from the share reached");
        XaStreamStage stage;
        stage.setMode(1);
        step(stage, delay + 100); // 100 steps into the fade-in
        const float reached = Probe::share(stage);
        EXPECT_GT(reached, 0.2f);
        EXPECT_LT(reached, 0.25f);
        stage.setMode(2);
        step(stage, 441);
        EXPECT_EQ(Probe::activeMode(stage), 1);
        EXPECT_EQ(Probe::share(stage), 0.0f);
        step(stage, 1);
        EXPECT_EQ(Probe::activeMode(stage), 2);
    }
    {
        SCOPED_TRACE("asking again for the requested mode does nothing, even mid-fade");
        XaStreamStage stage;
        switchNow(stage, 1);
        stage.setMode(3);
        step(stage, 100);
        const float share = Probe::share(stage);
        stage.setMode(3);
        EXPECT_EQ(Probe::share(stage), share);
        step(stage, 1);
        EXPECT_LT(Probe::share(stage), share);
        EXPECT_EQ(Probe::activeMode(stage), 1);
    }
    {
        SCOPED_TRACE("reset applies the request at once");
        XaStreamStage stage;
        switchNow(stage, 1);
        stage.setMode(4);
        step(stage, 10);
        stage.reset();
        EXPECT_EQ(Probe::activeMode(stage), 4);
        EXPECT_EQ(Probe::share(stage), 1.0f);
        EXPECT_EQ(Probe::holdCounter(stage), 0);
    }
}

TEST(XaStreamStage, HostileInputDoesNotPoisonTheWetPath)
{
    XaStreamStage stage;
        switchNow(stage, 3);
    Stereo in = noise(3000, 8u);
    in.l[10] = std::numeric_limits<float>::quiet_NaN();
    in.r[20] = std::numeric_limits<float>::infinity();
    in.l[30] = 1.0e30f;
    const Stereo out = run(stage, in);
    for (size_t i = 0; i < in.l.size(); ++i)
    {
        if (i == 10 + delay || i == 20 + delay || i == 30 + delay)
            continue; // the dry path carries the bad sample itself
        ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
        ASSERT_LE(std::fabs(out.l[i]), 1.0f) << i;
    }

    float x[4] = { 1, 2, 3, 4 };
    stage.process(x, nullptr, 4);
    stage.process(x, x, 0);
    stage.process(x, x, -1);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[3], 4.0f);
}

// ---- unit codec ----

TEST(XaUnitCodec, SilentUnitCodesAsFilterZeroShiftZero)
{
    const int16_t zeros[xaUnitSamples] = {};
    const int32_t history[2] = { 0, 0 };
    for (int bits : { 4, 8 })
    {
        const XaUnit u = encodeXaUnit(zeros, bits, history);
        EXPECT_EQ(u.filter, 0);
        EXPECT_EQ(u.shift, 0);
        for (int8_t c : u.codes)
            EXPECT_EQ(c, 0);
    }
}

TEST(XaUnitCodec, ZeroCodesWithZeroHistoryDecodeToZeros)
{
    for (int bits : { 4, 8 })
        for (int filter = 0; filter < 4; ++filter)
            for (int shift : { 0, 5, 8, 12 })
            {
                XaUnit u;
                u.filter = filter;
                u.shift = shift;
                int32_t history[2] = { 0, 0 };
                int16_t out[xaUnitSamples];
                decodeXaUnit(u, bits, history, out);
                for (int16_t v : out)
                    ASSERT_EQ(v, 0) << bits << " " << filter << " " << shift;
                EXPECT_EQ(history[0], 0);
                EXPECT_EQ(history[1], 0);
            }
}

TEST(XaUnitCodec, DecodesByTheFilterFormula)
{
    // Filter 2 (115, -52) from history {1000, 500}, shift 4, 4-bit code 3:
    // (115 * 1000 - 52 * 500 + 32) >> 6 = 1391, plus (3 << 12) >> 4 = 768.
    XaUnit u;
    u.filter = 2;
    u.shift = 4;
    u.codes[0] = 3;
    u.codes[1] = -8;
    int32_t history[2] = { 1000, 500 };
    int16_t out[xaUnitSamples];
    decodeXaUnit(u, 4, history, out);
    EXPECT_EQ(out[0], 1391 + 768);
    // (115 * 2159 - 52 * 1000 + 32) >> 6 = 3067, plus (-8 << 12) >> 4 = -2048.
    EXPECT_EQ(out[1], 3067 - 2048);
    EXPECT_EQ(history[0], out[27]);
    EXPECT_EQ(history[1], out[26]);

    // Near full scale the sum saturates instead of wrapping.
    XaUnit loud;
    loud.filter = 1;
    loud.shift = 0;
    loud.codes[0] = 7;
    int32_t h[2] = { 32000, 0 };
    decodeXaUnit(loud, 4, h, out);
    EXPECT_EQ(out[0], 32767);
}

TEST(XaUnitCodec, ExactlyDecodableUnitsReEncodeLosslessly)
{
    std::mt19937 rng(21u);
    for (int bits : { 4, 8 })
    {
        const int maxShift = bits == 8 ? 8 : 12;
        const int lo = -(1 << (bits - 1)), hi = (1 << (bits - 1)) - 1;
        int tested = 0;
        while (tested < 200)
        {
            XaUnit original;
            original.filter = static_cast<int>(rng() % 4);
            original.shift = static_cast<int>(rng() % static_cast<unsigned>(maxShift + 1));
            for (int8_t& c : original.codes)
                c = static_cast<int8_t>(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
            int32_t history[2] = { static_cast<int32_t>(rng() % 8001) - 4000, static_cast<int32_t>(rng() % 8001) - 4000 };
            const int32_t start[2] = { history[0], history[1] };

            int16_t samples[xaUnitSamples];
            decodeXaUnit(original, bits, history, samples);
            bool railed = false; // a saturated unit is not exactly decodable
            for (int16_t s : samples)
                railed = railed || s == 32767 || s == -32768;
            if (railed)
                continue;
            ++tested;

            const XaUnit coded = encodeXaUnit(samples, bits, start);
            EXPECT_LE(coded.shift, maxShift);
            int32_t again[2] = { start[0], start[1] };
            int16_t decoded[xaUnitSamples];
            decodeXaUnit(coded, bits, again, decoded);
            for (int k = 0; k < xaUnitSamples; ++k)
                ASSERT_EQ(decoded[k], samples[k]) << "bits " << bits << " sample " << k;
            EXPECT_EQ(again[0], history[0]);
            EXPECT_EQ(again[1], history[1]);
        }
    }
}

TEST(XaUnitCodec, PicksTheLeastSquaredErrorAndTheEarliestOnATie)
{
    // 1500 then silence, 4-bit, from zero history. Filter 0 with shift 3 (step
    // 512) rounds 2.93 to code 3 and misses by 36; shift 4 (6 x 256) and shift
    // 5 (12 x 128, clamped to 7) do no better, and every other filter pays for
    // predicting from 1536 on the silent samples.
    int16_t x[xaUnitSamples] = { 1500 };
    const int32_t history[2] = { 0, 0 };
    const XaUnit u = encodeXaUnit(x, 4, history);
    EXPECT_EQ(u.filter, 0);
    EXPECT_EQ(u.shift, 3);
    EXPECT_EQ(u.codes[0], 3);
    for (int k = 1; k < xaUnitSamples; ++k)
        EXPECT_EQ(u.codes[k], 0) << k;
}

TEST(XaUnitCodec, ShiftRangeFollowsTheCodeWidth)
{
    // Tiny steps need a step size of 1: shift 12 with 4-bit codes, 8 with 8-bit.
    int16_t tiny[xaUnitSamples];
    for (int k = 0; k < xaUnitSamples; ++k)
        tiny[k] = static_cast<int16_t>((k % 3) - 1);
    const int32_t history[2] = { 0, 0 };
    EXPECT_EQ(encodeXaUnit(tiny, 4, history).shift, 12);
    EXPECT_EQ(encodeXaUnit(tiny, 8, history).shift, 8);
    // Any other width codes as 4-bit.
    EXPECT_EQ(encodeXaUnit(tiny, 5, history).shift, 12);
}

TEST(XaUnitCodec, FullScaleInputNeverWraps)
{
    // A full-scale square wave pushes reconstructions against the 16-bit rails;
    // the coder must keep every sample on the right side of zero.
    for (int bits : { 4, 8 })
    {
        int16_t square[xaUnitSamples];
        for (int k = 0; k < xaUnitSamples; ++k)
            square[k] = (k / 4) % 2 ? int16_t(-32768) : int16_t(32767);
        int32_t history[2] = { -32768, -32768 };
        const int32_t start[2] = { history[0], history[1] };
        const XaUnit u = encodeXaUnit(square, bits, start);
        int16_t out[xaUnitSamples];
        decodeXaUnit(u, bits, history, out);
        for (int k = 0; k < xaUnitSamples; ++k)
            EXPECT_EQ(out[k] > 0, square[k] > 0) << "bits " << bits << " sample " << k;
    }
}

TEST(XaUnitCodec, FastSearchMatchesThePortableOne)
{
    // The search this processor runs against the portable one-by-one search:
    // the same filter, shift and codes on smooth, noisy, railed and tie-prone
    // units, with histories anywhere in (and at the edges of) the 16-bit range.
    std::mt19937 rng(808u);
    std::uniform_int_distribution<int> any(-32768, 32767);
    const auto unit = [&](int kind, int16_t* x) {
        int v = any(rng);
        for (int k = 0; k < xaUnitSamples; ++k)
        {
            switch (kind)
            {
            case 0: x[k] = static_cast<int16_t>(any(rng)); break;                          // white noise
            case 1: x[k] = static_cast<int16_t>(v = std::clamp(v + any(rng) / 16, -32768, 32767)); break; // a walk
            case 2: x[k] = (k / 3) % 2 ? int16_t(-32768) : int16_t(32767); break;            // rails
            case 3: x[k] = static_cast<int16_t>(any(rng) % 5); break;                        // near silence: ties
            case 4: x[k] = static_cast<int16_t>(std::lround(30000.0 * std::sin(k * 0.9 + v))); break;
            default: x[k] = static_cast<int16_t>(k % 2 ? 32767 : any(rng) / 2); break;      // half at a rail
            }
        }
    };
    const int32_t edges[] = { -32768, 32767, 0 };
    for (int bits : { 4, 8, 5 })
        for (int trial = 0; trial < 600; ++trial)
        {
            int16_t x[xaUnitSamples];
            unit(trial % 6, x);
            int32_t history[2] = { any(rng), any(rng) };
            if (trial % 7 == 0)
                history[0] = edges[trial % 3], history[1] = edges[(trial / 3) % 3];
            const XaUnit fast = encodeXaUnit(x, bits, history);
            const XaUnit plain = encodeXaUnitPortable(x, bits, history);
            SCOPED_TRACE(testing::Message() << "bits " << bits << " trial " << trial);
            ASSERT_EQ(fast.filter, plain.filter);
            ASSERT_EQ(fast.shift, plain.shift);
            for (int k = 0; k < xaUnitSamples; ++k)
                ASSERT_EQ(fast.codes[k], plain.codes[k]) << "sample " << k;
        }

    // The whole stage, every coding mode, loud and quiet, with and without
    // the wider search.
    for (const Stereo& in : { noise(6000, 5u, 1.2f), noise(6000, 6u, 0.004f) })
    for (int mode = 1; mode <= 4; ++mode)
    {
        XaStreamStage wide, narrow;
        switchNow(wide, mode);
        switchNow(narrow, mode);
        const Stereo a = run(wide, in);
        cpu::allowAvx2(false);
        const Stereo b = run(narrow, in);
        cpu::allowAvx2(true);
        EXPECT_EQ(a.l, b.l) << "mode " << mode;
        EXPECT_EQ(a.r, b.r) << "mode " << mode;
    }
}

TEST(XaUnitCodec, OutOfRangeUnitFieldsAreClamped)
{
    XaUnit u;
    u.filter = 9;   // plays as 3
    u.shift = 40;   // plays as 12 (4-bit)
    u.codes[0] = 7;
    u.codes[1] = 100; // read as the 4-bit value 0100 = 4
    int32_t history[2] = { 64, 0 };
    int16_t out[xaUnitSamples];
    decodeXaUnit(u, 4, history, out);
    EXPECT_EQ(out[0], ((98 * 64 + 32) >> 6) + 7);
    EXPECT_EQ(out[1], ((98 * out[0] - 55 * 64 + 32) >> 6) + 4);
}
} // namespace

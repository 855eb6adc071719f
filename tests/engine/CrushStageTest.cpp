#include "CrushStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr float clipHigh = 32767.0f / 32768.0f;
constexpr int delay = CrushStage::latencySamples;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr double pi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> l, r;
};

// Deterministic noise in [-amp, amp]; left and right differ.
Stereo noise(int n, float amp, uint32_t seed = 1)
{
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    uint32_t x = seed;
    auto next = [&] {
        x = x * 1664525u + 1013904223u;
        return (static_cast<float>(x >> 8) / 8388608.0f - 1.0f) * amp;
    };
    for (int i = 0; i < n; ++i)
    {
        s.l[i] = next();
        s.r[i] = next();
    }
    return s;
}

Stereo sines(int n, float amp)
{
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    for (int i = 0; i < n; ++i)
    {
        s.l[i] = amp * static_cast<float>(0.6 * std::sin(2 * pi * 220.0 * i / 44100.0)
                                          + 0.4 * std::sin(2 * pi * 1375.0 * i / 44100.0));
        s.r[i] = amp * static_cast<float>(std::sin(2 * pi * 530.0 * i / 44100.0));
    }
    return s;
}

Stereo constant(int n, float v) { return {std::vector<float>(n, v), std::vector<float>(n, v)}; }

// Runs a copy of the input through the stage in uneven chunks.
Stereo run(CrushStage& stage, const Stereo& in, int chunk = 61)
{
    Stereo out = in;
    const int n = static_cast<int>(in.l.size());
    for (int i = 0; i < n; i += chunk)
        stage.process(out.l.data() + i, out.r.data() + i, std::min(chunk, n - i));
    return out;
}

void prepare(CrushStage& stage, const FxSettings& s)
{
    stage.setParameters(s);
    stage.reset();
}

float clip(float x) { return std::clamp(x, -1.0f, clipHigh); }

// Checks that out is the clipped input delayed by exactly 30 samples (bit for
// bit), from sample `from` on; before the delay has passed the output is silent.
void expectExactDelay(const Stereo& in, const Stereo& out, int from = 0)
{
    const int n = static_cast<int>(in.l.size());
    for (int i = from; i < n; ++i)
    {
        const float wantL = i < delay ? 0.0f : clip(in.l[i - delay]);
        const float wantR = i < delay ? 0.0f : clip(in.r[i - delay]);
        ASSERT_EQ(out.l[i], wantL) << "left sample " << i;
        ASSERT_EQ(out.r[i], wantR) << "right sample " << i;
    }
}

double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, int from)
{
    double sum = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size() - from));
}

double mean(const std::vector<float>& v, int from)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += v[i];
    return sum / static_cast<double>(v.size() - from);
}
} // namespace

// ---------------------------------------------------------------------------
// Neutral settings: a plain 30-sample delay with a clip.

TEST(CrushStageNeutral, IsAnExactDelayWithClipForEveryTransparentSetting)
{
    struct Case
    {
        const char* name;
        void (*tweak)(FxSettings&);
    };
    const Case cases[] = {
        {"defaults", [](FxSettings&) {}},
        {"post filter off", [](FxSettings& s) { s.postFilter = false; }},
        {"anti-alias on (bypassed at full rate)", [](FxSettings& s) { s.antiAlias = true; }},
        {"bits 23.99 leave samples unquantised", [](FxSettings& s) { s.bits = 23.99f; }},
        {"bits above 24", [](FxSettings& s) { s.bits = 40.0f; }},
        {"rate above 44100 acts as 44100", [](FxSettings& s) { s.rateHz = 96000.0f; }},
        {"ADPCM mode 7 counts as Off", [](FxSettings& s) { s.adpcmMode = 7; }},
        {"ADPCM mode -1 counts as Off", [](FxSettings& s) { s.adpcmMode = -1; }},
        {"NaN rate", [](FxSettings& s) { s.rateHz = notANumber; }},
        {"NaN drive", [](FxSettings& s) { s.driveDb = notANumber; }},
        {"NaN bits", [](FxSettings& s) { s.bits = notANumber; }},
        {"NaN tone", [](FxSettings& s) { s.tone = notANumber; }},
        {"negative drive acts as 0 dB", [](FxSettings& s) { s.driveDb = -12.0f; }},
    };
    // Beyond +-1 so the clip shows.
    const Stereo in = noise(3000, 1.6f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FxSettings s;
        c.tweak(s);
        CrushStage stage;
        prepare(stage, s);
        expectExactDelay(in, run(stage, in));
    }
}

TEST(CrushStageNeutral, NonPositiveCountsDoNothing)
{
    CrushStage stage;
    float l[4] = {0.5f, 0.5f, 0.5f, 0.5f}, r[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    stage.process(l, r, 0);
    stage.process(l, r, -5);
    EXPECT_EQ(l[0], 0.5f);
    EXPECT_EQ(r[3], 0.25f);
    // Nothing was queued either: the stage still starts from silence.
    stage.process(l, r, 4);
    EXPECT_EQ(l[3], 0.0f);
}

// ---------------------------------------------------------------------------
// Rate reduction and the rate glide.

TEST(CrushStageRate, SampleAndHoldAt11025TakesEveryFourthSample)
{
    // At a quarter of the engine rate the phase steps by exactly 0.25, so the
    // decimator ticks at samples 3, 7, 11, ... with no interpolation. Each
    // decimated sample x[t] is held for four samples starting 36 samples later:
    // 28 of look-ahead plus two window places of four samples.
    FxSettings s;
    s.rateHz = 11025.0f;
    s.postFilter = false;
    CrushStage stage;
    prepare(stage, s);
    const Stereo in = noise(2000, 0.9f);
    const Stereo out = run(stage, in);
    for (int i = 0; i < 39; ++i)
        ASSERT_EQ(out.l[i], 0.0f) << i;
    for (int i = 39; i < 2000; ++i)
    {
        const int k = (i - 31) / 4;
        ASSERT_EQ(out.l[i], in.l[4 * k - 5]) << i;
        ASSERT_EQ(out.r[i], in.r[4 * k - 5]) << i;
    }
}

TEST(CrushStageRate, DecimatedSamplesAreTakenAtTheCrossingInstant)
{
    // Linear interpolation places each decimated sample at the instant the
    // phase crossed 1, so a ramp sampled at 29400 Hz steps by exactly 1.5
    // input samples' worth, although ticks fall one or two samples apart.
    const float slope = 1.0e-4f;
    Stereo in = constant(6000, 0.0f);
    for (int i = 0; i < 6000; ++i)
        in.l[i] = in.r[i] = slope * static_cast<float>(i);
    FxSettings s;
    s.rateHz = 29400.0f;
    s.postFilter = false;
    CrushStage stage;
    prepare(stage, s);
    const Stereo out = run(stage, in);
    int steps = 0;
    for (int i = 100; i < 6000; ++i)
        if (out.l[i] != out.l[i - 1])
        {
            ASSERT_NEAR(out.l[i] - out.l[i - 1], 1.5f * slope, 1.0e-6f) << i;
            ++steps;
        }
    EXPECT_NEAR(steps, 5900 * 2 / 3, 2);
}

TEST(CrushStageRate, SettingIsClampedTo500To44100)
{
    const struct
    {
        float setting, expected;
    } cases[] = {
        {100.0f, 500.0f},     {-20.0f, 500.0f},   {500.0f, 500.0f},
        {11025.0f, 11025.0f}, {50000.0f, 44100.0f}, {std::numeric_limits<float>::infinity(), 44100.0f},
        {notANumber, 44100.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        FxSettings s;
        s.rateHz = c.setting;
        CrushStage stage;
        prepare(stage, s);
        EXPECT_EQ(stage.currentRateHz(), c.expected);
        // Gliding towards the same setting stays there.
        run(stage, noise(200, 0.5f));
        EXPECT_EQ(stage.currentRateHz(), c.expected);
    }
}

TEST(CrushStageRate, JumpGlidesByAFixedShareOfTheDistance)
{
    CrushStage stage;
    prepare(stage, FxSettings{});
    FxSettings s;
    s.rateHz = 11025.0f;
    stage.setParameters(s);
    EXPECT_EQ(stage.currentRateHz(), 44100.0f); // nothing moves before processing

    run(stage, noise(1, 0.5f));
    EXPECT_NEAR(stage.currentRateHz(), 44100.0 - 33075.0 * 0.0015, 0.01);

    run(stage, noise(999, 0.5f));
    EXPECT_NEAR(stage.currentRateHz(), 11025.0 + 33075.0 * std::pow(0.9985, 1000.0), 1.0);

    run(stage, noise(20000, 0.5f));
    EXPECT_EQ(stage.currentRateHz(), 11025.0f);
}

TEST(CrushStageRate, NeutralIsExactAgainAfterARateMove)
{
    // In single precision the glide's step rounds to nothing about 1.3 Hz
    // short of 44100; the rate must still land on the target, and the
    // decimator must tick on every sample again with no fractional offset.
    CrushStage stage;
    prepare(stage, FxSettings{});
    FxSettings s;
    s.rateHz = 11025.0f;
    stage.setParameters(s);
    run(stage, noise(5000, 0.7f, 3));
    s.rateHz = 44100.0f;
    stage.setParameters(s);
    run(stage, noise(20000, 0.7f, 4));
    EXPECT_EQ(stage.currentRateHz(), 44100.0f);
    EXPECT_EQ(stage.postFilterShare(), 0.0f);

    const Stereo in = noise(3000, 1.3f, 5);
    const Stereo out = run(stage, in);
    // The first 30 outputs still come from before this block.
    for (int i = delay; i < 3000; ++i)
    {
        ASSERT_EQ(out.l[i], clip(in.l[i - delay])) << i;
        ASSERT_EQ(out.r[i], clip(in.r[i - delay])) << i;
    }
}

TEST(CrushStageRate, ChunkingDoesNotChangeTheResult)
{
    FxSettings s;
    s.driveDb = 9.0f;
    s.bits = 7.5f;
    s.rateHz = 7000.0f;
    s.adpcmMode = 3;
    s.tone = 0.6f;
    s.antiAlias = true;
    const Stereo in = sines(6000, 0.8f);

    auto render = [&](int chunk) {
        CrushStage stage;
        prepare(stage, s);
        Stereo first{{in.l.begin(), in.l.begin() + 3000}, {in.r.begin(), in.r.begin() + 3000}};
        Stereo second{{in.l.begin() + 3000, in.l.end()}, {in.r.begin() + 3000, in.r.end()}};
        Stereo a = run(stage, first, chunk);
        FxSettings moved = s;
        moved.rateHz = 16000.0f;
        moved.adpcmMode = 2;
        stage.setParameters(moved);
        Stereo b = run(stage, second, chunk);
        a.l.insert(a.l.end(), b.l.begin(), b.l.end());
        a.r.insert(a.r.end(), b.r.begin(), b.r.end());
        return a;
    };
    const Stereo whole = render(3000);
    for (int chunk : {1, 28, 500})
    {
        const Stereo cut = render(chunk);
        EXPECT_EQ(cut.l, whole.l) << chunk;
        EXPECT_EQ(cut.r, whole.r) << chunk;
    }
}

// ---------------------------------------------------------------------------
// Bit reduction.

TEST(CrushStageBits, OutputLiesOnTheStepGrid)
{
    const struct
    {
        float bits, step;
        float rate;
        AdpcmMode mode;
    } cases[] = {
        {1.0f, 1.0f, 44100.0f, 0},  {1.0f, 1.0f, 8000.0f, 0}, {1.0f, 1.0f, 8000.0f, 3},
        {4.0f, 0.125f, 44100.0f, 0}, {8.0f, 1.0f / 128.0f, 12000.0f, 2},
    };
    const Stereo in = sines(4000, 0.95f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " rate " << c.rate << " mode " << c.mode);
        FxSettings s;
        s.bits = c.bits;
        s.rateHz = c.rate;
        s.adpcmMode = c.mode;
        s.postFilter = false;
        CrushStage stage;
        prepare(stage, s);
        const Stereo out = run(stage, in);
        std::set<float> values;
        for (const auto* ch : {&out.l, &out.r})
            for (float v : *ch)
            {
                ASSERT_LE(std::fabs(v), 1.0f);
                ASSERT_EQ(v / c.step, std::round(v / c.step)) << v;
                values.insert(v);
            }
        if (c.bits == 1.0f)
        {
            EXPECT_EQ(values, (std::set<float>{-1.0f, 0.0f, 1.0f}));
        }
    }
}

// ---------------------------------------------------------------------------
// Settings are clamped, also when they are snapped by reset.

TEST(CrushStageSettings, ResetSnapsClampedValues)
{
    const float k = 32640.0f / 32768.0f; // the Gaussian taps' sum, +-1/32768
    const struct
    {
        const char* name;
        void (*tweak)(FxSettings&);
        float input, expected, tolerance;
    } cases[] = {
        {"drive 60 dB acts as 24 dB", [](FxSettings& s) { s.driveDb = 60.0f; }, 0.001f,
         0.001f * std::pow(10.0f, 1.2f), 1e-6f},
        {"drive -20 dB acts as 0 dB", [](FxSettings& s) { s.driveDb = -20.0f; }, 0.5f, 0.5f, 0.0f},
        {"bits -10 act as 1 bit", [](FxSettings& s) { s.bits = -10.0f; }, 0.6f, 1.0f, 0.0f},
        {"tone 5 acts as 1", [](FxSettings& s) { s.tone = 5.0f; }, 0.5f, 0.5f * k, 0.5f / 32768.0f},
        {"tone -3 acts as 0", [](FxSettings& s) { s.tone = -3.0f; }, 0.5f, 0.5f, 0.0f},
        {"tone NaN acts as 0", [](FxSettings& s) { s.tone = notANumber; }, 0.5f, 0.5f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FxSettings s;
        c.tweak(s);
        CrushStage stage;
        prepare(stage, s);
        const Stereo out = run(stage, constant(200, c.input));
        // From the first sample on: no ramp from an unclamped value.
        for (int i = 40; i < 200; ++i)
            ASSERT_NEAR(out.l[i], c.expected, c.tolerance) << i;
    }
}

TEST(CrushStageSettings, NaNSettingsOnARunningStageKeepTheOutputFinite)
{
    FxSettings s;
    s.rateHz = 9000.0f;
    s.adpcmMode = 2;
    s.antiAlias = true;
    s.tone = 0.5f;
    s.bits = 10.0f;
    CrushStage stage;
    prepare(stage, s);
    run(stage, sines(1000, 0.8f));
    s.driveDb = notANumber;
    s.bits = notANumber;
    s.rateHz = notANumber;
    s.tone = notANumber;
    stage.setParameters(s);
    const Stereo out = run(stage, sines(20000, 0.8f));
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
    EXPECT_EQ(stage.currentRateHz(), 44100.0f);
}

// ---------------------------------------------------------------------------
// ADPCM re-encoding.

TEST(CrushStageAdpcm, HarshnessRisesWithTheModeNumber)
{
    const Stereo in = sines(8000, 0.7f);
    std::vector<double> error;
    for (AdpcmMode mode : {0, 1, 2, 3})
    {
        FxSettings s;
        s.adpcmMode = mode;
        CrushStage stage;
        prepare(stage, s);
        const Stereo out = run(stage, in);
        std::vector<float> reference(in.l.size(), 0.0f);
        for (size_t i = delay; i < in.l.size(); ++i)
            reference[i] = in.l[i - delay];
        error.push_back(rmsDifference(out.l, reference, 100));
    }
    EXPECT_EQ(error[0], 0.0);
    EXPECT_GT(error[1], 0.0);
    EXPECT_LT(error[1], 1e-3); // 8-bit codes are nearly transparent
    EXPECT_LT(error[1], error[2]);
    EXPECT_LT(error[2], error[3]);
}

TEST(CrushStageAdpcm, ModeChangeRestartsBothCoders)
{
    const Stereo in = noise(3000, 0.6f, 7);
    const Stereo before{{in.l.begin(), in.l.begin() + 1000}, {in.r.begin(), in.r.begin() + 1000}};
    const Stereo after{{in.l.begin() + 1000, in.l.end()}, {in.r.begin() + 1000, in.r.end()}};
    auto start = [&](CrushStage& stage, AdpcmMode mode) {
        FxSettings s;
        s.adpcmMode = mode;
        prepare(stage, s);
        run(stage, before);
    };
    auto setMode = [](CrushStage& stage, AdpcmMode mode) {
        FxSettings s;
        s.adpcmMode = mode;
        stage.setParameters(s);
    };

    // Switched from 4-bit to 8-bit in the middle of a block.
    CrushStage switched;
    start(switched, 2);
    ASSERT_NE(switched.channelState(0).blockPosition, 0);
    setMode(switched, 1);
    for (int ch : {0, 1})
    {
        EXPECT_EQ(switched.channelState(ch).adpcmHistory[0], 0);
        EXPECT_EQ(switched.channelState(ch).adpcmHistory[1], 0);
        EXPECT_EQ(switched.channelState(ch).blockPosition, 0);
    }
    // 8-bit throughout, with the coders restarted at the same instant.
    CrushStage restarted;
    start(restarted, 1);
    setMode(restarted, 0);
    setMode(restarted, 1);
    // 8-bit throughout, never restarted.
    CrushStage steady;
    start(steady, 1);

    const Stereo a = run(switched, after);
    const Stereo b = run(restarted, after);
    const Stereo c = run(steady, after);
    // The queued samples are the same in all three; once the two old window
    // places have moved out, the restarted coders give the same signal.
    for (size_t i = 2; i < a.l.size(); ++i)
    {
        ASSERT_EQ(a.l[i], b.l[i]) << i;
        ASSERT_EQ(a.r[i], b.r[i]) << i;
    }
    EXPECT_NE(b.l, c.l);
    // A new block started at the first decimated sample after the switch.
    EXPECT_EQ(switched.channelState(0).blockPosition, 2000 % 28);
}

TEST(CrushStageAdpcm, SwitchingToAnUnknownModeTurnsCodingOff)
{
    const Stereo in = noise(2000, 0.6f, 9);
    FxSettings s;
    s.adpcmMode = 3;
    CrushStage stage;
    prepare(stage, s);
    run(stage, in);
    s.adpcmMode = 9;
    stage.setParameters(s);
    const Stereo out = run(stage, in);
    for (int i = 2; i < 2000; ++i)
    {
        const float want = i < delay ? in.l[2000 - delay + i] : in.l[i - delay];
        ASSERT_EQ(out.l[i], want) << i;
    }
}

TEST(CrushStageAdpcm, TwoBitModeRemovesTheRunningMean)
{
    const struct
    {
        AdpcmMode mode;
        double outputMean;
        bool tracksMean;
    } cases[] = {{3, 0.0, true}, {2, 0.5, false}, {1, 0.5, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        FxSettings s;
        s.adpcmMode = c.mode;
        s.rateHz = 6300.0f;
        s.postFilter = false;
        CrushStage stage;
        prepare(stage, s);
        const Stereo out = run(stage, constant(20000, 0.5f));
        EXPECT_NEAR(mean(out.l, 15000), c.outputMean, 0.01);
        if (c.tracksMean)
        {
            EXPECT_NEAR(stage.channelState(0).dcEstimate, 0.5, 0.01);
        }
        else
        {
            EXPECT_EQ(stage.channelState(0).dcEstimate, 0.0f);
        }
    }
}

TEST(CrushStageAdpcm, TwoBitRunningMeanMovesByTheRateCoefficient)
{
    // The first coded sample a moves the mean from 0 to k * a and leaves
    // a - k * a, so k shows as mean / (mean + output): 63 / max(500, rate).
    const struct
    {
        float rate;
        float coefficient;
    } cases[] = {{500.0f, 0.126f}, {100.0f, 0.126f}, {6300.0f, 0.01f}, {44100.0f, 63.0f / 44100.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        FxSettings s;
        s.adpcmMode = 3;
        s.rateHz = c.rate;
        CrushStage stage;
        prepare(stage, s);
        float l = 0.5f, r = 0.5f;
        int samples = 0;
        while (stage.channelState(0).dcEstimate == 0.0f && samples < 1000)
        {
            l = r = 0.5f;
            stage.process(&l, &r, 1);
            ++samples;
        }
        ASSERT_LT(samples, 1000);
        const float mean = stage.channelState(0).dcEstimate;
        const float left = stage.channelState(0).window[3];
        EXPECT_NEAR(mean / (mean + left), c.coefficient, 1e-6f);
    }
}

// ---------------------------------------------------------------------------
// Reconstruction: hold or Gaussian interpolation.

TEST(CrushStageTone, BlendsHoldAndGaussianInterpolation)
{
    // On a constant signal the hold gives the signal itself and the Gaussian
    // taps give it scaled by their sum (32639..32641 / 32768) at every phase;
    // 9000 Hz is no divisor of the engine rate, so all phases occur.
    const float c = 0.5f;
    const float kLow = 32639.0f / 32768.0f, kHigh = 32641.0f / 32768.0f;
    const struct
    {
        float tone, low, high;
    } cases[] = {
        {0.0f, c, c},
        {1.0f, c * kLow, c * kHigh},
        {0.5f, c * (1.0f + kLow) / 2.0f, c * (1.0f + kHigh) / 2.0f},
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE(t.tone);
        FxSettings s;
        s.rateHz = 9000.0f;
        s.tone = t.tone;
        s.postFilter = false;
        CrushStage stage;
        prepare(stage, s);
        const Stereo out = run(stage, constant(2000, c));
        for (int i = 100; i < 2000; ++i)
        {
            ASSERT_GE(out.l[i], t.low - 1e-6f) << i;
            ASSERT_LE(out.l[i], t.high + 1e-6f) << i;
        }
    }
}

TEST(CrushStageTone, FullToneIsSmootherThanHold)
{
    auto largestJump = [](float tone) {
        FxSettings s;
        s.rateHz = 4000.0f;
        s.tone = tone;
        s.postFilter = false;
        CrushStage stage;
        prepare(stage, s);
        const Stereo out = run(stage, sines(6000, 0.8f));
        float jump = 0.0f;
        for (size_t i = 200; i < out.l.size(); ++i)
            jump = std::max(jump, std::fabs(out.l[i] - out.l[i - 1]));
        return jump;
    };
    EXPECT_LT(largestJump(1.0f), 0.5f * largestJump(0.0f));
}

// ---------------------------------------------------------------------------
// The 12 kHz post filter.

TEST(CrushStagePostFilter, IsASixthOrderLowPassAt12kHz)
{
    CrushStage stage;
    const CrushChannel& designed = stage.channelState(0);
    const struct
    {
        double hz, db, tolerance;
    } cases[] = {
        {1000.0, 0.0, 0.05}, {12000.0, -3.01, 0.1}, {15000.0, -23.9, 0.5}, {20000.0, -93.0, 1.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hz);
        Biquad post[3] = {designed.post[0], designed.post[1], designed.post[2]};
        double peak = 0.0;
        for (int i = 0; i < 20000; ++i)
        {
            const float x = static_cast<float>(std::sin(2 * pi * c.hz * i / 44100.0));
            const float y = post[2].process(post[1].process(post[0].process(x)));
            if (i >= 10000)
                peak = std::max(peak, std::fabs(static_cast<double>(y)));
        }
        EXPECT_NEAR(20.0 * std::log10(peak), c.db, c.tolerance);
    }
    // Both channels share the design, and it starts with zero state.
    EXPECT_EQ(stage.channelState(1).post[2].b0, designed.post[2].b0);
    EXPECT_EQ(designed.post[0].z1, 0.0f);
}

TEST(CrushStagePostFilter, ShareFollowsTheFlagBelow43kHz)
{
    const struct
    {
        float rate;
        bool flag;
        float share;
    } cases[] = {{22050.0f, true, 1.0f}, {22050.0f, false, 0.0f}, {42999.0f, true, 1.0f},
                 {43000.0f, true, 0.0f}, {44100.0f, true, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        FxSettings s;
        s.rateHz = c.rate;
        s.postFilter = c.flag;
        CrushStage stage;
        prepare(stage, s);
        EXPECT_EQ(stage.postFilterShare(), c.share);
        run(stage, noise(1000, 0.5f));
        EXPECT_EQ(stage.postFilterShare(), c.share);
    }
}

TEST(CrushStagePostFilter, FadesOutOver882SamplesOnceTheRateReaches43kHz)
{
    FxSettings s;
    s.rateHz = 22050.0f;
    s.antiAlias = true;
    CrushStage stage;
    prepare(stage, s);
    ASSERT_EQ(stage.postFilterShare(), 1.0f);
    s.rateHz = 44100.0f;
    stage.setParameters(s);

    float l = 0.1f, r = 0.1f;
    int steps = 0;
    while (stage.currentRateHz() < 43000.0f && steps < 10000)
    {
        stage.process(&l, &r, 1);
        ++steps;
        ASSERT_EQ(stage.postFilterShare(), 1.0f);
    }
    ASSERT_LT(steps, 10000);
    const Stereo in = noise(881, 0.5f);
    run(stage, in);
    EXPECT_GT(stage.postFilterShare(), 0.0f);
    EXPECT_NEAR(stage.postFilterShare(), 1.0f / 882.0f, 1e-4f);
    stage.process(&l, &r, 1);
    EXPECT_EQ(stage.postFilterShare(), 0.0f);
}

// ---------------------------------------------------------------------------
// Anti-alias ("Clean").

TEST(CrushStageAntiAlias, RemovesWhatWouldFoldBackAndFollowsTheGlide)
{
    // At 8000 Hz the low-pass sits at 3600 Hz: a 6 kHz tone, which would fold
    // back to 2 kHz, is mostly removed, while 500 Hz passes. A stage prepared
    // at 30000 Hz that glides down to 8000 Hz redesigns on the way and ends up
    // the same.
    auto level = [](float startRate, bool clean, double hz) {
        FxSettings s;
        s.rateHz = startRate;
        s.antiAlias = clean;
        s.postFilter = false;
        CrushStage stage;
        prepare(stage, s);
        s.rateHz = 8000.0f;
        stage.setParameters(s);
        run(stage, constant(20000, 0.0f));
        Stereo in = constant(8000, 0.0f);
        for (int i = 0; i < 8000; ++i)
            in.l[i] = in.r[i] = 0.5f * static_cast<float>(std::sin(2 * pi * hz * i / 44100.0));
        const Stereo out = run(stage, in);
        return rmsDifference(out.l, std::vector<float>(out.l.size(), 0.0f), 2000);
    };
    for (float startRate : {8000.0f, 30000.0f})
    {
        SCOPED_TRACE(startRate);
        EXPECT_LT(level(startRate, true, 6000.0) / level(startRate, false, 6000.0), 0.15);
        EXPECT_NEAR(level(startRate, true, 500.0) / level(startRate, false, 500.0), 1.0, 0.05);
    }
}

TEST(CrushStageAntiAlias, IsBypassedOnceTheGlideReaches43kHz)
{
    // Two stages glide from 22050 to 44100 Hz, one with the anti-alias on. From
    // the sample the rate reaches 43000 Hz both take the same unfiltered input,
    // so once the samples queued before then have left, they agree bit for bit.
    auto start = [](bool clean) {
        FxSettings s;
        s.rateHz = 22050.0f;
        s.antiAlias = clean;
        s.postFilter = false;
        auto stage = std::make_unique<CrushStage>();
        prepare(*stage, s);
        s.rateHz = 44100.0f;
        stage->setParameters(s);
        return stage;
    };
    auto clean = start(true);
    auto plain = start(false);
    const Stereo in = noise(4000, 0.8f, 11);
    Stereo a = in, b = in;
    int crossed = -1;
    for (int i = 0; i < 4000; ++i)
    {
        clean->process(&a.l[i], &a.r[i], 1);
        plain->process(&b.l[i], &b.r[i], 1);
        if (crossed < 0 && clean->currentRateHz() >= 43000.0f)
            crossed = i;
    }
    ASSERT_GT(crossed, 0);
    ASSERT_LT(crossed + 100, 3000);
    EXPECT_NE(std::vector<float>(a.l.begin(), a.l.begin() + crossed),
              std::vector<float>(b.l.begin(), b.l.begin() + crossed));
    for (int i = crossed + 100; i < 4000; ++i)
    {
        ASSERT_EQ(a.l[i], b.l[i]) << i;
        ASSERT_EQ(a.r[i], b.r[i]) << i;
    }
}

// ---------------------------------------------------------------------------
// Drive, clip and anti-alias overshoot.

TEST(CrushStageDrive, AntiAliasOvershootReachesTheOutputOnlyWithoutRequantising)
{
    // A driven square wave is clipped before the anti-alias filter, whose
    // ringing then overshoots full scale. ADPCM clamps to 16 bits again and bit
    // reduction to +-1; with neither, the overshoot passes.
    Stereo in = constant(8000, 0.0f);
    for (int i = 0; i < 8000; ++i)
        in.l[i] = in.r[i] = (i / 300) % 2 ? -0.3f : 0.3f;
    const struct
    {
        AdpcmMode mode;
        float bits;
        bool overshoots;
        float high;
    } cases[] = {{0, 24.0f, true, 0.0f}, {2, 24.0f, false, clipHigh}, {0, 12.0f, false, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " bits " << c.bits);
        FxSettings s;
        s.driveDb = 24.0f;
        s.antiAlias = true;
        s.rateHz = 8000.0f;
        s.postFilter = false;
        s.adpcmMode = c.mode;
        s.bits = c.bits;
        CrushStage stage;
        prepare(stage, s);
        const Stereo out = run(stage, in);
        const float high = *std::max_element(out.l.begin(), out.l.end());
        const float low = *std::min_element(out.l.begin(), out.l.end());
        if (c.overshoots)
        {
            EXPECT_GT(high, 1.01f);
            EXPECT_LT(low, -1.01f);
        }
        else
        {
            EXPECT_LE(high, c.high);
            EXPECT_GE(low, -1.0f);
        }
    }
}

TEST(CrushStageAdpcm, ShortBlockStartsAgainAtACodeItCannotReach)
{
    // At 11025 Hz only about seven decimated samples are queued when a block is
    // planned, so a block planned on silence cannot know of a loud onset
    // behind it. The first clipped code starts a new block planned from the
    // onset, and the coded signal catches up at once instead of crawling up
    // in the small steps of the silent block. (2-bit codes reach only half
    // scale in one step, whatever the block.)
    Stereo in = constant(3000, 0.0f);
    std::fill(in.l.begin() + 1000, in.l.end(), 0.9f);
    std::fill(in.r.begin() + 1000, in.r.end(), -0.9f);
    for (AdpcmMode mode : {1, 2})
    {
        SCOPED_TRACE(mode);
        FxSettings s;
        s.rateHz = 11025.0f;
        s.adpcmMode = mode;
        s.postFilter = false;
        CrushStage stage;
        prepare(stage, s);
        const Stereo out = run(stage, in);
        // The onset is taken at sample 1003 and held from sample 1039.
        EXPECT_LT(std::fabs(out.l[1038]), 0.01f);
        EXPECT_NEAR(out.l[1039], 0.9f, 0.1f);
        EXPECT_NEAR(out.r[1039], -0.9f, 0.1f);
    }
}

/*
 * Exercises PolyphaseResampler from outside and from its fields: the rate ratio it reduces to step
 * over denominator, its filter length and phase table, the latency it reports, and the counts that
 * availableOutput and inputNeeded give. Input goes in through push or pushSilence and comes out
 * through pull. The stream helper feeds a signal in cycled blocks and drains after each one, so
 * the block layout can be varied freely. countOutputsByStepping re-derives the output count by
 * walking the read position, which checks the closed-form count; the signal cases compare outputs
 * with the ideal delayed input, check rejection above Nyquist and replay the dot product bit for
 * bit.
 */
#include "PolyphaseResampler.h"

#include "StereoSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Pushes n frames of both channels starting at frame from; the caller keeps from + n within the
// signal.
void pushBlock(PolyphaseResampler& rs, const Stereo& in, size_t from, int n)
{
    const float* p[2] = { in.l.data() + from, in.r.data() + from };
    rs.push(p, n);
}

// Pulls everything the resampler can make and appends it to out.
void drain(PolyphaseResampler& rs, Stereo& out)
{
    // Takes exactly what is available, so out grows by that many frames and the resampler is left
    // with nothing ready.
    const int a = rs.availableOutput();
    const size_t at = out.size();
    out.l.resize(at + static_cast<size_t>(a));
    out.r.resize(at + static_cast<size_t>(a));
    float* p[2] = { out.l.data() + at, out.r.data() + at };
    rs.pull(p, a);
}

// Streams the input through in blocks of the given sizes (cycled).
Stereo stream(int inRate, int outRate, const Stereo& in, const std::vector<int>& blocks, int maxBlock)
{
    PolyphaseResampler rs;
    // maxBlock goes to prepare, where it sets capacity; every caller passes at least the largest
    // block it streams.
    rs.prepare(inRate, outRate, maxBlock, 2);
    Stereo out;
    size_t pos = 0;
    for (size_t b = 0; pos < in.size(); ++b)
    {
        // The last block is cut to what is left, so each input frame is pushed exactly once; 1000
        // frames in blocks {128, 1, 77} reach 953 after four cycles plus 128 and 1, then end with
        // a 47-frame block.
        const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(in.size() - pos));
        pushBlock(rs, in, pos, n);
        pos += static_cast<size_t>(n);
        // Draining after every push leaves nothing ready between blocks, as a real caller would.
        drain(rs, out);
    }
    return out;
}

Stereo noise(size_t n, unsigned seed)
{
    return uniformNoise(n, seed, 1.0f);
}

// Brute-force count of the outputs that can be made, stepping the read
// position one output at a time.
int countOutputsByStepping(const PolyphaseResampler& rs)
{
    // In bypass, every buffered frame not yet read is one output.
    if (rs.bypass)
        return rs.filled - static_cast<int>(rs.readPos);
    // Works on copies, so the resampler's own position is not moved.
    int64_t pos = rs.readPos, ph = rs.phaseNum;
    int count = 0;
    // An output centred at input frame pos needs frames up to pos + halfLength, so it exists only
    // while filled is beyond that; with halfLength 32 and the primed pos of 31, filled must be at
    // least 64.
    while (rs.filled > pos + rs.halfLength)
    {
        ++count;
        // The fraction ph/denominator advances by step/denominator per output, and whole frames
        // carry into pos; for 44100 to 48000 (step 147, denominator 160), ph goes 0, 147, then
        // 294, which carries one frame and leaves 134.
        ph += rs.step;
        pos += ph / rs.denominator;
        ph %= rs.denominator;
    }
    return count;
}
} // namespace

TEST(Resampler, BesselI0MatchesKnownValues)
{
    // Reference values of the zeroth-order modified Bessel function; it is even, so a negative
    // argument must give the same value as the positive one.
    EXPECT_DOUBLE_EQ(besselI0(0.0), 1.0);
    EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(besselI0(6.0), 67.234406976478, 1e-10);
    EXPECT_DOUBLE_EQ(besselI0(-3.0), besselI0(3.0));
}

TEST(Resampler, DesignConstantsAndLatencies)
{
    struct Case
    {
        int in, out;
        bool bypass;
        int64_t step, den;
        // Expected halfLength is 32 when upsampling and, in these cases, 32 x in/out rounded up
        // when downsampling (34.8 gives 35, 176.4 gives 177); phases equals the denominator when
        // exact and is 1024 for the one inexact case.
        int halfLength, phases;
        bool exact;
        double outputLatency;
    };
    // step/den is in/out reduced by their common factor (48000/44100 = 160/147), and the output
    // latency is halfLength scaled by out/in, e.g. 35 x 44100/48000 = 32.15625. For 44100 to 44101
    // the fraction does not reduce, so the rows are interpolated instead of one per phase.
    const Case cases[] = {
        { 48000, 44100, false, 160, 147, 35, 147, true, 32.15625 },
        { 44100, 48000, false, 147, 160, 32, 160, true, 32.0 * 48000.0 / 44100.0 },
        { 44100, 8000, false, 441, 80, 177, 80, true, 177.0 * 8000.0 / 44100.0 },
        { 44100, 44101, false, 44100, 44101, 32, 1024, false, 32.0 * 44101.0 / 44100.0 },
        { 96000, 44100, false, 320, 147, 70, 147, true, 70.0 * 44100.0 / 96000.0 },
        { 44100, 44100, true, 1, 1, 32, 1, true, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        PolyphaseResampler rs;
        rs.prepare(c.in, c.out, 512, 2);
        EXPECT_EQ(rs.bypass, c.bypass);
        EXPECT_EQ(rs.step, c.step);
        EXPECT_EQ(rs.denominator, c.den);
        EXPECT_EQ(rs.halfLength, c.halfLength);
        EXPECT_EQ(rs.taps(), 2 * c.halfLength);
        EXPECT_EQ(rs.phases, c.phases);
        EXPECT_EQ(rs.exactPhases, c.exact);
        // The table holds phases + 1 rows of taps, one more than there are phases, e.g. 148 rows
        // of 70 taps for 48000 to 44100.
        EXPECT_EQ(rs.coefficients.size(), static_cast<size_t>(c.phases + 1) * static_cast<size_t>(2 * c.halfLength));
        EXPECT_NEAR(rs.getOutputLatency(), c.outputLatency, 1e-9);
        EXPECT_EQ(rs.availableOutput(), 0);
        // For 48000 to 44100 the capacity is (512 + 70) x 4 + 64 = 2392 frames.
        EXPECT_EQ(rs.capacity, (512 + 2 * c.halfLength) * 4 + 64);
        if (!c.bypass)
        {
            // Prepare pre-fills T - 1 history frames (zeros, as the direct evaluation below
            // assumes) and sets the read position to halfLength - 1, so the first real input frame
            // completes the first output's window.
            EXPECT_EQ(rs.filled, 2 * c.halfLength - 1);
            EXPECT_EQ(rs.readPos, c.halfLength - 1);
        }

        // Every row has unit gain (summed in double, the taps are floats).
        const int T = rs.taps();
        // Samples about eight rows spread over the table, always including row 0, and checks that
        // each row's taps sum to one, so DC passes unchanged.
        for (int row = 0; row <= rs.phases; row += std::max(1, rs.phases / 7))
        {
            double sum = 0.0;
            for (int j = 0; j < T; ++j)
                sum += rs.coefficients[static_cast<size_t>(row * T + j)];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "row " << row;
        }
    }
}

TEST(Resampler, PrimedSilenceAddsToTheLatency)
{
    PolyphaseResampler rs;
    rs.prepare(44100, 48000, 512, 2);
    // Four frames of silence add four input frames of delay: (32 + 4) x 160/147 ≈ 39.1837 output
    // frames, and filled goes from 63 to 67.
    rs.pushSilence(4);
    EXPECT_NEAR(rs.getOutputLatency(), 36.0 * 160.0 / 147.0, 1e-9);
    EXPECT_NEAR(rs.getOutputLatency(), 39.1837, 1e-4);
    EXPECT_EQ(rs.filled, 63 + 4);
    // Zero and negative counts leave the buffer as it was.
    rs.pushSilence(0);
    rs.pushSilence(-3);
    EXPECT_EQ(rs.filled, 67);

    // The primed zeros are real delay: an impulse comes out four input samples later.
    PolyphaseResampler plain;
    plain.prepare(44100, 44100 * 2, 64, 1);
    // The copy is taken right after prepare, so the primed silence is the only difference between
    // the two.
    PolyphaseResampler primed = plain;
    primed.pushSilence(4);
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    const float* in[1] = { impulse.data() };
    plain.push(in, 64);
    primed.push(in, 64);
    std::vector<float> a(200, 0.0f), b(200, 0.0f);
    float* pa[1] = { a.data() };
    float* pb[1] = { b.data() };
    const int na = plain.availableOutput();
    plain.pull(pa, na);
    const int nb = primed.availableOutput();
    primed.pull(pb, nb);
    // At a 2x rate, four input frames are eight output frames; the primed stream therefore yields
    // eight more outputs, zeros first and then the plain output shifted by eight.
    EXPECT_EQ(nb, na + 8);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(b[static_cast<size_t>(i)], 0.0f) << i;
    for (int i = 0; i < na; ++i)
        ASSERT_EQ(b[static_cast<size_t>(i) + 8], a[static_cast<size_t>(i)]) << i;
}

TEST(Resampler, AvailableOutputAfterOneSample)
{
    const struct
    {
        int in, out, expected;
    } cases[] = { { 48000, 44100, 1 }, { 44100, 48000, 2 }, { 44100, 44100, 1 } };
    for (const auto& c : cases)
    {
        PolyphaseResampler rs;
        rs.prepare(c.in, c.out, 256, 2);
        const float one[1] = { 0.25f };
        const float* in[2] = { one, one };
        rs.push(in, 1);
        EXPECT_EQ(rs.availableOutput(), c.expected) << c.in << " -> " << c.out;
        if (!rs.bypass)
        {
            // One frame on top of the T - 1 primed frames readies every output whose position
            // falls in that frame, which is ceil(den/step): 306/147 = 2 for 44100 to 48000 and
            // 306/160 = 1 for 48000 to 44100.
            EXPECT_EQ(rs.availableOutput(), (rs.step + rs.denominator - 1) / rs.step);
        }
    }
}

// inputNeeded is the least input that makes n outputs available, and
// availableOutput agrees with stepping the position output by output, at every
// point of a stream of irregular blocks.
TEST(Resampler, InputNeededAndAvailableOutputBookkeeping)
{
    const int rates[][2] = { { 48000, 44100 }, { 44100, 48000 }, { 44100, 8000 }, { 96000, 44100 },
                             { 44100, 44101 }, { 8000, 44100 }, { 44100, 44100 } };
    std::mt19937 rng(7);
    for (const auto& r : rates)
    {
        SCOPED_TRACE(std::to_string(r[0]) + " -> " + std::to_string(r[1]));
        PolyphaseResampler rs;
        rs.prepare(r[0], r[1], 300, 2);
        // Zero or negative requests need no input.
        EXPECT_EQ(rs.inputNeeded(0), 0);
        EXPECT_EQ(rs.inputNeeded(-5), 0);
        std::vector<float> zl(2000, 0.1f), zr(2000, -0.1f), ol(4000), orr(4000);
        const float* in[2] = { zl.data(), zr.data() };
        float* out[2] = { ol.data(), orr.data() };
        for (int round = 0; round < 300; ++round)
        {
            // Random targets from 1 to 300, each within the prepared block of 300.
            const int want = 1 + static_cast<int>(rng() % 300);
            const int need = rs.inputNeeded(want);
            ASSERT_LE(need, 2000);
            // The input needed never exceeds the capacity less both wings, so it always fits in
            // the buffer.
            ASSERT_LE(need, rs.capacity - 2 * rs.halfLength);
            if (need > 0)
            {
                // One sample fewer is not enough; the full count is.
                PolyphaseResampler shortOne = rs;
                // A copy pushed one frame short must fall below the target, which shows that need
                // is the least amount and not merely enough.
                shortOne.push(in, need - 1);
                EXPECT_LT(shortOne.availableOutput(), want);
            }
            rs.push(in, need);
            const int avail = rs.availableOutput();
            ASSERT_GE(avail, want);
            ASSERT_EQ(avail, countOutputsByStepping(rs));
            // Every third round takes all available output and the others only the target, so
            // leftovers carry into the next round.
            const int take = (round % 3 == 0) ? avail : want;
            rs.pull(out, take);
            ASSERT_EQ(rs.availableOutput(), avail - take);
            ASSERT_EQ(rs.availableOutput(), countOutputsByStepping(rs));
            ASSERT_LE(rs.filled, rs.capacity);
        }
    }
}

TEST(Resampler, BypassCopiesSampleForSample)
{
    PolyphaseResampler rs;
    rs.prepare(48000, 48000, 128, 2);
    EXPECT_TRUE(rs.bypass);
    EXPECT_EQ(rs.getOutputLatency(), 0.0);
    const Stereo in = noise(1000, 3);
    // Uneven blocks of 128, 1 and 77 frames still give back the input bit for bit.
    const Stereo out = stream(48000, 48000, in, { 128, 1, 77 }, 128);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out.l, in.l);
    EXPECT_EQ(out.r, in.r);

    // A pull drops what it has read.
    pushBlock(rs, in, 0, 100);
    // With 100 frames buffered, 150 outputs need 50 more; pulling 60 then leaves 40 frames with
    // the read position back at 0.
    EXPECT_EQ(rs.inputNeeded(150), 50);
    std::vector<float> l(60), r(60);
    float* p[2] = { l.data(), r.data() };
    rs.pull(p, 60);
    EXPECT_EQ(rs.filled, 40);
    EXPECT_EQ(rs.readPos, 0);
    EXPECT_EQ(rs.availableOutput(), 40);
}

// Sines (and DC) come out at the reported delay with unit gain: the output at
// index m is the input at input time m / ratio - latency.
TEST(Resampler, SignalArrivesAtTheReportedLatency)
{
    const int rates[][2] = { { 44100, 48000 }, { 48000, 44100 }, { 96000, 44100 }, { 44100, 44101 }, { 44100, 8000 } };
    for (const auto& r : rates)
    {
        for (const double freq : { 0.0, 440.0, 1500.0 })
        {
            SCOPED_TRACE(std::to_string(r[0]) + " -> " + std::to_string(r[1]) + " at " + std::to_string(freq));
            const int n = 6000;
            Stereo in(n);
            for (int i = 0; i < n; ++i)
            {
                in.l[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::cos(2.0 * kPi * freq * i / r[0]));
                // The right channel is the negated left, so swapped or mixed channels would show
                // up as a large error.
                in.r[static_cast<size_t>(i)] = -in.l[static_cast<size_t>(i)];
            }
            PolyphaseResampler rs;
            rs.prepare(r[0], r[1], 512, 2);
            const double latencyOut = rs.getOutputLatency();
            const Stereo out = stream(r[0], r[1], in, { 512, 100, 333 }, 512);
            const double ratio = static_cast<double>(r[1]) / r[0];
            double worst = 0.0;
            int checked = 0;
            for (size_t m = 0; m < out.size(); ++m)
            {
                // Maps output index m back to input time by removing the latency and dividing by
                // the ratio; at 44100 to 48000 the latency is about 34.83, so m = 1000 lands at
                // input time of about 886.8.
                const double t = (static_cast<double>(m) - latencyOut) / ratio; // input time
                // Skips three half-lengths at each end, where the window reaches into the primed
                // zeros or past the last input frame.
                if (t < 3.0 * rs.halfLength || t > n - 3.0 * rs.halfLength)
                    continue;
                const double expected = 0.5 * std::cos(2.0 * kPi * freq * t / r[0]);
                worst = std::max(worst, std::fabs(out.l[m] - expected));
                worst = std::max(worst, std::fabs(out.r[m] + expected));
                ++checked;
            }
            EXPECT_GT(checked, 500);
            // An error of 1e-4 against an amplitude of 0.5 is about 74 dB down.
            EXPECT_LT(worst, 1e-4);
        }
    }
}

// Content above the lower of the two Nyquist frequencies is removed rather than
// folded back.
TEST(Resampler, RejectsWhatTheOutputRateCannotHold)
{
    const struct
    {
        int in, out;
        double freq;
    } cases[] = { { 48000, 44100, 23000.0 }, { 96000, 44100, 30000.0 }, { 44100, 8000, 5000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        const int n = 8000;
        Stereo in(n);
        for (int i = 0; i < n; ++i)
            in.l[static_cast<size_t>(i)] = in.r[static_cast<size_t>(i)] =
                static_cast<float>(0.9 * std::sin(2.0 * kPi * c.freq * i / c.in));
        const Stereo out = stream(c.in, c.out, in, { 512 }, 512);
        float peak = 0.0f;
        // Only the middle half is measured, away from the start-up and the tail.
        for (size_t m = out.size() / 4; m < out.size() * 3 / 4; ++m)
            peak = std::max(peak, std::fabs(out.l[m]));
        EXPECT_LT(peak, 0.9f * 1e-3f); // at least 60 dB down
    }
}

TEST(Resampler, ImpulsePeaksAtTheReportedLatency)
{
    // 44100 -> 88200: latency 64 output samples exactly, on the output grid.
    PolyphaseResampler rs;
    rs.prepare(44100, 88200, 256, 1);
    // With halfLength 32 and a ratio of 2, the latency is exactly 64 output frames with no
    // fraction.
    ASSERT_DOUBLE_EQ(rs.getOutputLatency(), 64.0);
    std::vector<float> impulse(256, 0.0f), out(600, 0.0f);
    impulse[0] = 1.0f;
    const float* in[1] = { impulse.data() };
    float* o[1] = { out.data() };
    rs.push(in, 256);
    rs.pull(o, rs.availableOutput());
    size_t peak = 0;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] > out[peak])
            peak = i;
    EXPECT_EQ(peak, 64u);
    // The filter is symmetric about the centre.
    for (size_t k = 1; k < 60; ++k)
        EXPECT_NEAR(out[64 - k], out[64 + k], 1e-6) << k;
}

// Each output is the in-order single-precision sum over the taps of its row
// (exact rows) or of the blend of two neighbouring rows (interpolated rows).
// Evaluated directly here, one output at a time, from the designed table.
TEST(Resampler, OutputsAreTheInOrderDotProductOfTheirRow)
{
    const Stereo in = noise(3000, 21);
    for (const auto& r : { std::pair{ 44100, 48000 }, std::pair{ 48000, 44100 }, std::pair{ 44100, 44101 } })
    {
        SCOPED_TRACE(std::to_string(r.first) + " -> " + std::to_string(r.second));
        PolyphaseResampler rs;
        rs.prepare(r.first, r.second, 4096, 2);
        const Stereo out = stream(r.first, r.second, in, { 3000 }, 4096);
        ASSERT_GT(out.size(), 2000u);

        // The unprocessed history: T - 1 zeros, then the input.
        const int T = rs.taps();
        std::vector<float> hl(static_cast<size_t>(T - 1), 0.0f), hr = hl;
        hl.insert(hl.end(), in.l.begin(), in.l.end());
        hr.insert(hr.end(), in.r.begin(), in.r.end());
        // The direct evaluation starts where prepare leaves the resampler: position halfLength - 1
        // and phase 0.
        int64_t pos = rs.halfLength - 1, ph = 0;
        for (size_t m = 0; m < out.size(); ++m)
        {
            std::vector<float> row(static_cast<size_t>(T));
            if (rs.exactPhases)
            {
                for (int j = 0; j < T; ++j)
                    row[static_cast<size_t>(j)] = rs.coefficients[static_cast<size_t>(ph * T + j)];
            }
            else
            {
                // For inexact ratios the phase is mapped onto the interpolated table; u is capped
                // at phases - 1, so row u + 1 is at most the extra last row.
                const double t = static_cast<double>(ph) / static_cast<double>(rs.denominator) * rs.phases;
                const int u = std::min(static_cast<int>(t), rs.phases - 1);
                const float f = static_cast<float>(t - u);
                for (int j = 0; j < T; ++j)
                {
                    const float a = rs.coefficients[static_cast<size_t>(u * T + j)];
                    const float b = rs.coefficients[static_cast<size_t>((u + 1) * T + j)];
                    // The comparison below is exact, so this float blend and the in-order sum have
                    // to match the resampler's own operations.
                    row[static_cast<size_t>(j)] = a + (b - a) * f;
                }
            }
            float sl = 0.0f, sr = 0.0f;
            // The window for pos covers history indices pos - halfLength + 1 to pos + halfLength,
            // because the history begins with the T - 1 primed zeros.
            const size_t base = static_cast<size_t>(pos - rs.halfLength + 1);
            for (int j = 0; j < T; ++j)
            {
                sl += row[static_cast<size_t>(j)] * hl[base + static_cast<size_t>(j)];
                sr += row[static_cast<size_t>(j)] * hr[base + static_cast<size_t>(j)];
            }
            ASSERT_EQ(out.l[m], sl) << m;
            ASSERT_EQ(out.r[m], sr) << m;
            ph += rs.step;
            pos += ph / rs.denominator;
            ph %= rs.denominator;
        }
    }
}

// Block sizes and compaction are invisible in the output.
TEST(Resampler, ChunkingDoesNotChangeTheOutput)
{
    const Stereo in = noise(20000, 11);
    for (const auto& r : { std::pair{ 44100, 48000 }, std::pair{ 48000, 44100 }, std::pair{ 44100, 44101 } })
    {
        const Stereo a = stream(r.first, r.second, in, { 512 }, 512);
        // Irregular blocks down to a single frame must give exactly the output of steady 512-frame
        // blocks.
        const Stereo b = stream(r.first, r.second, in, { 1, 17, 512, 3, 250 }, 512);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(a.l, b.l);
        EXPECT_EQ(a.r, b.r);
    }
}

TEST(Resampler, PullBeyondAvailableLeavesTheRestUntouched)
{
    PolyphaseResampler rs;
    rs.prepare(48000, 44100, 64, 2);
    const Stereo in = noise(64, 5);
    pushBlock(rs, in, 0, 64);
    const int avail = rs.availableOutput();
    std::vector<float> l(200, 9.0f), r(200, 9.0f);
    float* p[2] = { l.data(), r.data() };
    // Asking for 200 when fewer are ready writes only the ready frames; the rest keep their 9.0
    // markers.
    rs.pull(p, 200);
    EXPECT_EQ(rs.availableOutput(), 0);
    for (size_t i = static_cast<size_t>(avail); i < 200; ++i)
        ASSERT_TRUE(l[i] == 9.0f && r[i] == 9.0f) << i;
    // The last ready frame was written, so the pull did not stop short.
    EXPECT_NE(l[static_cast<size_t>(avail) - 1], 9.0f);
}

TEST(Resampler, BadArgumentsAreHarmless)
{
    PolyphaseResampler fresh;
    EXPECT_TRUE(fresh.bypass);
    // An unprepared resampler is a bypass with ratio 1 and two channels but no buffer, so push and
    // pull change nothing.
    EXPECT_EQ(fresh.ratio, 1.0);
    EXPECT_EQ(fresh.channels, 2);
    EXPECT_EQ(fresh.availableOutput(), 0);
    EXPECT_EQ(fresh.getOutputLatency(), 0.0);
    float buf[4] = { 1, 2, 3, 4 };
    const float* in[2] = { buf, buf };
    float* out[2] = { buf, buf };
    fresh.push(in, 4); // unprepared: nothing to hold it, nothing happens
    fresh.pull(out, 4);
    EXPECT_EQ(buf[0], 1.0f);

    PolyphaseResampler rs;
    // A zero input rate forces bypass, and a zero channel count is raised to 1.
    rs.prepare(0, 48000, 64, 0); // no usable rate, no channel
    EXPECT_TRUE(rs.bypass);
    EXPECT_EQ(rs.channels, 1);
    EXPECT_EQ(rs.ratio, 1.0);
    rs.prepare(44100, -1, -20, 2);
    EXPECT_TRUE(rs.bypass);
    // A negative rate and block size still leave a bypass with a buffer of at least 1024 frames.
    EXPECT_GE(rs.capacity, 1024);

    // Pushing far more than fits drops the excess instead of writing past the buffer.
    rs.prepare(44100, 48000, 16, 2);
    std::vector<float> big(static_cast<size_t>(rs.capacity) * 3, 0.5f);
    const float* bp[2] = { big.data(), big.data() };
    // Three capacities' worth in one push fills the buffer to capacity and drops the rest.
    rs.push(bp, static_cast<int>(big.size()));
    EXPECT_EQ(rs.filled, rs.capacity);
    // Null channel arrays and a zero-frame pull must return harmlessly.
    rs.push(nullptr, 4);
    rs.pull(nullptr, 4);
    rs.pull(out, 0);
}

/*
 * Converts a stream between two integer sample rates with a Kaiser-windowed sinc filter in
 * polyphase form. prepare reduces the rates by their greatest common divisor, so every output
 * moves the read position on by step/denominator input samples. That position is kept as the
 * integer readPos plus the remainder phaseNum and never drifts. Callers push input into one
 * history buffer per channel, ask availableOutput or inputNeeded how far they can go, then pull
 * outputs from windows starting halfLength - 1 samples behind readPos. Compaction shifts consumed
 * input out, and equal rates skip the filter and copy.
 */
#include "PolyphaseResampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

// Modified Bessel function of the first kind and order zero, by its power series: each term is the
// last times (x/(2k))^2, so term k is ((x/2)^k / k!)^2, and the sum stops after 39 terms.
double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        const double q = x / (2.0 * k);
        term *= q * q;
        sum += term;
    }
    return sum;
}

namespace
{
constexpr double kPi = 3.14159265358979323846;
// Places the cutoff below half the lower rate: fc = 0.5*r - 0.5*kTransitionFactor/L, so r = 1 and
// L = 32 give 0.5 - 0.0428 = 0.457 cycles per input sample.
constexpr double kTransitionFactor = 2.742;
constexpr double kKaiserBeta = 8.6;
constexpr int kExactPhaseLimit = 2048;
constexpr int kInterpolatedRows = 1024;

int clampToInt(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// Several outputs of one channel at once. Each output keeps its own
// accumulator summed tap by tap in order, so every result has exactly the
// rounding of a plain in-order dot product; running four independent sums side
// by side only lets the processor overlap their additions.
inline void dot4(const float* const rows[4], const float* const x[4], int taps, float out[4])
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    const float* r0 = rows[0];
    const float* r1 = rows[1];
    const float* r2 = rows[2];
    const float* r3 = rows[3];
    const float* x0 = x[0];
    const float* x1 = x[1];
    const float* x2 = x[2];
    const float* x3 = x[3];
    for (int j = 0; j < taps; ++j)
    {
        s0 += r0[j] * x0[j];
        s1 += r1[j] * x1[j];
        s2 += r2[j] * x2[j];
        s3 += r3[j] * x3[j];
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
}

inline float dot1(const float* row, const float* x, int taps)
{
    float s = 0.0f;
    for (int j = 0; j < taps; ++j)
        s += row[j] * x[j];
    return s;
}
} // namespace

void PolyphaseResampler::prepare(int inRate, int outRate, int maxBlock, int numChannels)
{
    channels = std::max(numChannels, 1);

    // A rate of zero or less has no meaning; fall back to a plain copy rather
    // than dividing by it.
    if (inRate < 1 || outRate < 1)
        inRate = outRate = 1;

    bypass = inRate == outRate;
    ratio = static_cast<double>(outRate) / static_cast<double>(inRate);

    // Example 44100 to 48000: gcd 300 gives step 147 and denominator 160, so each output advances
    // 147/160 of an input sample and ratio is about 1.088.
    const int64_t g = std::gcd(static_cast<int64_t>(inRate), static_cast<int64_t>(outRate));
    step = inRate / g;
    denominator = outRate / g;

    // Downsampling narrows the pass band and lengthens the filter in proportion.
    const double r = std::min(ratio, 1.0);
    // For 48000 to 44100, r = 0.91875 gives L = 34.83 and halfLength = 35: a longer window for the
    // narrower band.
    const double L = 32.0 / r;
    halfLength = static_cast<int>(std::ceil(L));
    const int T = taps();
    const double fc = 0.5 * r - 0.5 * kTransitionFactor / L;

    exactPhases = denominator <= kExactPhaseLimit;
    // phases + 1 rows are stored; row phases (frac = 1) is read only by the interpolated path, as
    // row u + 1 when u = phases - 1.
    phases = exactPhases ? static_cast<int>(denominator) : kInterpolatedRows;

    coefficients.assign(static_cast<size_t>(phases + 1) * static_cast<size_t>(T), 0.0f);
    const double i0Beta = besselI0(kKaiserBeta);
    for (int i = 0; i <= phases; ++i)
    {
        float* row = coefficients.data() + static_cast<size_t>(i) * static_cast<size_t>(T);
        const double frac = static_cast<double>(i) / static_cast<double>(phases);
        double rowSum = 0.0;
        for (int j = 0; j < T; ++j)
        {
            // x is the distance in input samples from the output's position to tap j; taps with
            // |x| >= L stay zero.
            const double x = static_cast<double>(j - halfLength + 1) - frac;
            if (std::fabs(x) >= L)
                continue;
            double sinc = 1.0;
            if (x != 0.0)
            {
                const double a = kPi * 2.0 * fc * x;
                sinc = std::sin(a) / a;
            }
            const double q = x / L;
            const double w = besselI0(kKaiserBeta * std::sqrt(1.0 - q * q)) / i0Beta;
            const double tap = w * sinc;
            row[j] = static_cast<float>(tap);
            rowSum += tap;
        }
        // Unit gain for every phase, so a constant input gives a constant output.
        for (int j = 0; j < T; ++j)
            row[j] = static_cast<float>(static_cast<double>(row[j]) / rowSum);
    }

    const int64_t block = std::max(maxBlock, 0);
    // Room for four blocks plus filter windows and 64 spare, at least 1024, saturated to int; push
    // and pushSilence never write past it.
    capacity = clampToInt(std::max<int64_t>((block + T) * 4 + 64, 1024));
    history.resize(static_cast<size_t>(channels));
    for (auto& h : history)
        h.assign(static_cast<size_t>(capacity), 0.0f);
    rowScratch.assign(static_cast<size_t>(4) * static_cast<size_t>(T), 0.0f);

    buildGroupTable();
    nonFiniteEnd = 0;

    phaseNum = 0;
    if (bypass)
    {
        filled = 0;
        readPos = 0;
        latency = 0.0;
    }
    else
    {
        // halfLength - 1 zeros before the read position and halfLength at and
        // after it: the first output is centred on a zero, halfLength input
        // samples ahead of the first pushed sample.
        filled = T - 1;
        readPos = halfLength - 1;
        latency = static_cast<double>(halfLength);
    }
}

// For each starting phase p, merges the rows of four consecutive outputs into one interleaved
// table, groupTaps[(p*groupWidth + j + d)*4 + o], so each input sample meets four weights, one per
// output, zero where that output's window does not reach. offsets holds each window's start
// relative to the first; groupAdvance is readPos's move over the four outputs and groupNextPhase
// the phase after. Example step 147, denominator 160, p = 0: offsets 0, 0, 1, 2, span T + 2,
// advance 3, next phase 108 (4 * 147 = 3 * 160 + 108).
void PolyphaseResampler::buildGroupTable()
{
    groupTaps.clear();
    groupSpan.clear();
    groupAdvance.clear();
    groupNextPhase.clear();
    groupWidth = 0;
    if (bypass || !exactPhases)
        return;

    const int T = taps();
    const int n = phases; // one row per phase
    std::vector<int> offsets(static_cast<size_t>(n) * 4);
    for (int p = 0; p < n; ++p)
    {
        int64_t phase = p, advance = 0;
        for (int o = 0; o < 4; ++o)
        {
            offsets[static_cast<size_t>(p) * 4 + static_cast<size_t>(o)] = static_cast<int>(advance);
            phase += step;
            advance += phase / denominator;
            phase %= denominator;
        }
        groupWidth = std::max(groupWidth, T + offsets[static_cast<size_t>(p) * 4 + 3]);
        groupSpan.push_back(T + offsets[static_cast<size_t>(p) * 4 + 3]);
        groupAdvance.push_back(static_cast<int>(advance));
        groupNextPhase.push_back(static_cast<int>(phase));
    }
    groupTaps.assign(static_cast<size_t>(n) * static_cast<size_t>(groupWidth) * 4, 0.0f);
    for (int p = 0; p < n; ++p)
    {
        int64_t phase = p;
        for (int o = 0; o < 4; ++o)
        {
            const float* row = coefficients.data() + static_cast<size_t>(phase) * static_cast<size_t>(T);
            const int d = offsets[static_cast<size_t>(p) * 4 + static_cast<size_t>(o)];
            for (int j = 0; j < T; ++j)
                groupTaps[(static_cast<size_t>(p) * static_cast<size_t>(groupWidth) + static_cast<size_t>(j + d)) * 4
                          + static_cast<size_t>(o)] = row[j];
            phase = (phase + step) % denominator;
        }
    }
}

// Drops input no window reads again: everything more than halfLength - 1 samples behind readPos
// (all of it in bypass), shifting the rest, readPos and nonFiniteEnd down together. Example
// halfLength 32, readPos 600, filled 700: 569 go, 131 stay, readPos becomes 31.
void PolyphaseResampler::compact()
{
    const int64_t keep = bypass ? 0 : halfLength - 1;
    const int64_t drop = std::min<int64_t>(readPos - keep, filled);
    if (drop <= 0)
        return;
    const int d = static_cast<int>(drop);
    const int remaining = filled - d;
    for (auto& h : history)
        if (remaining > 0)
            std::memmove(h.data(), h.data() + d, static_cast<size_t>(remaining) * sizeof(float));
    filled = remaining;
    readPos -= drop;
    nonFiniteEnd = std::max(nonFiniteEnd - d, 0);
}

void PolyphaseResampler::push(const float* const* inputs, int n)
{
    if (n <= 0 || inputs == nullptr || history.empty())
        return;
    if (static_cast<int64_t>(filled) + n > capacity)
        compact();
    const int k = std::min(n, capacity - filled);
    if (k <= 0)
        return;
    for (int c = 0; c < channels; ++c)
    {
        std::memcpy(history[static_cast<size_t>(c)].data() + filled, inputs[c],
                    static_cast<size_t>(k) * sizeof(float));
        // Scans backwards for the last non-finite sample so nonFiniteEnd lies one past it. The
        // vector path in pull multiplies every input of a merged window by four weights, some
        // zero, and zero times an infinity or NaN is NaN; that path waits until windows start at
        // or after nonFiniteEnd.
        for (int i = k - 1; i >= 0; --i)
            if (!std::isfinite(inputs[c][i]))
            {
                nonFiniteEnd = std::max(nonFiniteEnd, filled + i + 1);
                break;
            }
    }
    filled += k;
}

void PolyphaseResampler::pushSilence(int n)
{
    if (n < 1)
        return;
    if (!history.empty())
    {
        if (static_cast<int64_t>(filled) + n > capacity)
            compact();
        const int k = std::min(n, capacity - filled);
        if (k > 0)
        {
            for (auto& h : history)
                std::fill(h.begin() + filled, h.begin() + filled + k, 0.0f);
            filled += k;
        }
    }
    // Counts all n requested samples as added delay in input samples, so getOutputLatency includes
    // the padding.
    latency += static_cast<double>(n);
}

int PolyphaseResampler::availableOutput() const
{
    if (bypass)
        return std::max(clampToInt(filled - readPos), 0);
    if (static_cast<int64_t>(filled) - halfLength - 1 < readPos)
        return 0;
    // Counts the m with readPos + (phaseNum + m*step)/denominator <= filled - halfLength - 1,
    // adding step - 1 to turn the floor into a ceiling. Example filled 100, halfLength 32, readPos
    // 31, phaseNum 0, step 147, denominator 160: 6066/147 gives 41 outputs, the last at position
    // 67.
    const int64_t num = step + (static_cast<int64_t>(filled) - halfLength - readPos) * denominator - phaseNum - 1;
    return clampToInt(num / step);
}

int PolyphaseResampler::inputNeeded(int n) const
{
    if (n < 1)
        return 0;
    if (bypass)
        return clampToInt(std::max<int64_t>(n + readPos - filled, 0));
    // q is the position of output n - 1, readPos plus the carried whole steps; the input must
    // reach q + halfLength + 1, the same bound availableOutput uses.
    const int64_t q = (static_cast<int64_t>(n - 1) * step + denominator * readPos + phaseNum) / denominator;
    return clampToInt(std::max<int64_t>(q + halfLength - filled + 1, 0));
}

double PolyphaseResampler::getOutputLatency() const
{
    // latency is in input samples and ratio turns it into output samples, e.g. 32 * 160/147 = 34.8
    // for 44100 to 48000.
    return latency * ratio;
}

const float* PolyphaseResampler::rowFor(int64_t phase, float* scratch) const
{
    const int T = taps();
    if (exactPhases)
        return coefficients.data() + static_cast<size_t>(phase) * static_cast<size_t>(T);

    // Between two stored rows: linear interpolation, tap by tap.
    const double t = static_cast<double>(phase) / static_cast<double>(denominator) * phases;
    const int u = std::min(static_cast<int>(t), phases - 1);
    const float f = static_cast<float>(t - u);
    const float* a = coefficients.data() + static_cast<size_t>(u) * static_cast<size_t>(T);
    const float* b = a + T;
    for (int j = 0; j < T; ++j)
        scratch[j] = a[j] + (b[j] - a[j]) * f;
    return scratch;
}

void PolyphaseResampler::pull(float* const* outputs, int n)
{
    if (n <= 0 || outputs == nullptr || history.empty())
        return;

    if (bypass)
    {
        const int k = std::min(clampToInt(filled - readPos), n);
        if (k > 0)
        {
            for (int c = 0; c < channels; ++c)
                std::memcpy(outputs[c], history[static_cast<size_t>(c)].data() + readPos,
                            static_cast<size_t>(k) * sizeof(float));
            readPos += k;
        }
        compact();
        return;
    }

    // Only outputs whose windows lie inside the pushed history are made; outputs[c] past k keep
    // what they held.
    const int k = std::min(n, availableOutput());
    const int T = taps();
    int i = 0;

    // Pairs of four-output groups, both channels at once: four independent
    // vector sums in flight.
    if (!groupTaps.empty() && nonFiniteEnd <= readPos - halfLength + 1 && channels <= 2)
    {
        using v4 = float __attribute__((vector_size(16)));
        const float* h0 = history[0].data();
        const float* h1 = history[static_cast<size_t>(channels - 1)].data();
        for (; i + 8 <= k; i += 8)
        {
            const int p0 = static_cast<int>(phaseNum);
            const int p1 = groupNextPhase[static_cast<size_t>(p0)];
            // One pass yields eight outputs: group p0 starts its windows at b0 and the group after
            // it, p1, at b1; lane o of a and c is output o of each group for the first channel, b
            // and d likewise for the second.
            const int64_t b0 = readPos - halfLength + 1;
            const int64_t b1 = b0 + groupAdvance[static_cast<size_t>(p0)];
            const float* t0 = groupTaps.data() + static_cast<size_t>(p0) * static_cast<size_t>(groupWidth) * 4;
            const float* t1 = groupTaps.data() + static_cast<size_t>(p1) * static_cast<size_t>(groupWidth) * 4;
            const int span = std::max(groupSpan[static_cast<size_t>(p0)], groupSpan[static_cast<size_t>(p1)]);
            const float* xa = h0 + b0;
            const float* xb = h1 + b0;
            const float* xc = h0 + b1;
            const float* xd = h1 + b1;
            v4 a = {}, b = {}, c = {}, d = {};
            for (int j = 0; j < span; ++j)
            {
                v4 w0, w1;
                std::memcpy(&w0, t0 + 4 * j, sizeof w0);
                std::memcpy(&w1, t1 + 4 * j, sizeof w1);
                a += w0 * xa[j];
                b += w0 * xb[j];
                c += w1 * xc[j];
                d += w1 * xd[j];
            }
            for (int o = 0; o < 4; ++o)
            {
                outputs[0][i + o] = a[o];
                outputs[0][i + 4 + o] = c[o];
                if (channels == 2)
                {
                    outputs[1][i + o] = b[o];
                    outputs[1][i + 4 + o] = d[o];
                }
            }
            // b1 plus the second group's advance is the next output's window start; adding
            // halfLength - 1 turns it back into a read position.
            readPos = b1 + groupAdvance[static_cast<size_t>(p1)] + halfLength - 1;
            phaseNum = groupNextPhase[static_cast<size_t>(p1)];
        }
    }

    // Groups of four outputs: find their rows and windows, then run the four
    // dot products of each channel together.
    for (; i + 4 <= k; i += 4)
    {
        const float* rows[4];
        int64_t bases[4];
        for (int o = 0; o < 4; ++o)
        {
            bases[o] = readPos - halfLength + 1;
            rows[o] = rowFor(phaseNum, rowScratch.data() + static_cast<size_t>(o) * static_cast<size_t>(T));
            phaseNum += step;
            // The phase carries into readPos: with step 147 and denominator 160, phase 134 + 147 =
            // 281 moves readPos on by 1 and leaves 121.
            readPos += phaseNum / denominator;
            phaseNum %= denominator;
        }
        for (int c = 0; c < channels; ++c)
        {
            const float* h = history[static_cast<size_t>(c)].data();
            const float* x[4] = { h + bases[0], h + bases[1], h + bases[2], h + bases[3] };
            float y[4];
            dot4(rows, x, T, y);
            for (int o = 0; o < 4; ++o)
                outputs[c][i + o] = y[o];
        }
    }

    for (; i < k; ++i)
    {
        const int64_t base = readPos - halfLength + 1;
        const float* row = rowFor(phaseNum, rowScratch.data());
        for (int c = 0; c < channels; ++c)
            outputs[c][i] = dot1(row, history[static_cast<size_t>(c)].data() + base, T);
        phaseNum += step;
        readPos += phaseNum / denominator;
        phaseNum %= denominator;
    }

    // Memory moves only once the read window has passed half the buffer.
    if (readPos - halfLength + 1 > capacity / 2)
        compact();
}

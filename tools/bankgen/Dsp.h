#pragma once
// Signal helpers of the bank tool: band-limited resampling, simple filters, a
// seeded random generator and single-cycle wave tables. Everything is
// deterministic: the same inputs give the same samples on every run.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace dsp
{
constexpr double pi = 3.14159265358979323846;

// Small, fast, seeded generator (xorshift64*), so noise is the same on every run.
class Random
{
public:
    explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double bipolar() { return 2.0 * uniform() - 1.0; }
    double gauss()
    {
        double u = std::max(uniform(), 1e-12), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * pi * v);
    }

private:
    uint64_t state;
};

// RBJ biquad, direct form I in double.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    enum Type { lowpass, highpass, bandpass, peak };
    void set(Type type, double freqOverRate, double q, double gainDb = 0.0);
    double process(double x)
    {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Resamples src onto output times t_j = t0 + j * step (in source samples) for
// j = 0 .. count - 1 with a Kaiser-windowed sinc, low-passed below the output
// Nyquist when step > 1. Source samples are read through at(i), which may
// return 0 outside the data or wrap a loop.
std::vector<double> resample(const std::function<double(int64_t)>& at, double t0, double step, size_t count);

// Band-limited single-cycle table: harmonic amplitudes (index 1..) for sine
// terms and cosine terms, summed at `size` points.
std::vector<double> additiveCycle(const std::vector<double>& sinAmp, const std::vector<double>& cosAmp, size_t size);

// Harmonic sine and cosine amplitudes of one cycle of shape(phase in [0, 1)),
// up to maxHarmonic, by a direct discrete Fourier transform of 4096 points.
void harmonicsOf(const std::function<double(double)>& shape, int maxHarmonic, std::vector<double>& sinAmp,
                 std::vector<double>& cosAmp);

// Reads a periodic table at a phase in cycles, with linear interpolation (the
// tables are dense enough for that to be clean).
inline double readTable(const std::vector<double>& table, double phase)
{
    double p = phase - std::floor(phase);
    double idx = p * double(table.size());
    size_t i = size_t(idx);
    double f = idx - double(i);
    size_t n = table.size();
    return table[i % n] * (1.0 - f) + table[(i + 1) % n] * f;
}
}  // namespace dsp

namespace dsp
{
// Makes [loopStart, loopStart + loopLength) of y loop seamlessly: its last
// `fade` samples blend into the `fade` samples before the loop start, so the
// sample that follows the loop's end (the loop start again) continues the
// blended material. Equal-power gains for uncorrelated material (noise),
// equal-gain for pitch-synchronous loops. y is cut to the loop's end.
inline void crossfadeLoop(std::vector<double>& y, int loopStart, int loopLength, int fade, bool equalPower)
{
    fade = std::min(fade, std::min(loopStart, loopLength));
    y.resize(size_t(loopStart + loopLength), 0.0);
    for (int k = 0; k < fade; ++k)
    {
        double w = 0.5 - 0.5 * std::cos(pi * double(k + 1) / double(fade + 1));
        double a = equalPower ? std::sqrt(1.0 - w) : 1.0 - w;
        double b = equalPower ? std::sqrt(w) : w;
        size_t dst = size_t(loopStart + loopLength - fade + k), src = size_t(loopStart - fade + k);
        y[dst] = a * y[dst] + b * y[src];
    }
}

// Whole blocks of 28 samples nearest to seconds at rate (at least `minimum` blocks).
inline int blockAligned(double seconds, double rate, int minimum = 1)
{
    return 28 * std::max(minimum, int(std::lround(seconds * rate / 28.0)));
}
}  // namespace dsp

#pragma once
// Measurements of a decoded bank sample, shared by the bank tool (which tunes
// and checks each sample when it writes the bank) and the bank quality test
// (which re-checks the committed bank). Header-only, no dependencies beyond
// the standard library, so the test can include it without linking the tool.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace bankmeasure
{
// Frequency of MIDI note key in Hz (A4 = 69 = 440 Hz).
inline double noteHz(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

// Normalised correlation of x with itself shifted by lag, over [begin, begin + n).
// The signal wraps at wrapLength (when > 0), which serves loops: the material
// after the loop's end is the loop's start again.
inline double correlation(const std::vector<double>& x, size_t begin, size_t n, size_t lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        double a = x[begin + i], b = x[begin + i + lag];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    if (xx <= 0.0 || yy <= 0.0)
        return 0.0;
    return xy / std::sqrt(xx * yy);
}

// Period of a pitched signal in samples, refined from a first guess that is
// known to lie within about 60 cents of the truth (the sample's nominal note).
// It searches the correlation peak near a lag of several periods and divides,
// which makes the estimate many times finer than a single-period search; a
// parabola through the peak gives the fraction. Returns 0 when the window is
// too short or the signal has no clear periodicity (peak correlation below
// minCorrelation).
inline double measurePeriod(const std::vector<double>& x, size_t begin, size_t n, double guessPeriod,
                            double minCorrelation = 0.5, double* peakCorrelation = nullptr)
{
    if (guessPeriod < 2.0 || begin + n > x.size())
        return 0.0;
    // Lag of k periods: long enough for precision, short enough that k +- 1
    // periods fall outside the +-60 cent search range.
    size_t window = n / 2;
    const double reach = std::pow(2.0, 60.0 / 1200.0);
    int k = std::min(12, int((double(n - window) - 3.0) / (guessPeriod * reach)));
    if (k < 1)
        return 0.0;
    // A sound whose shape drifts (sweeps, chorus) correlates less over many
    // periods: fall back to fewer periods until the peak is clear.
    double best = -2.0;
    size_t bestLag = 0;
    std::vector<double> r;
    for (; k >= 1; k = k > 4 ? k / 2 : k - 1)
    {
        double centre = k * guessPeriod;
        size_t lo = size_t(std::max(2.0, std::floor(centre / reach)));
        size_t hi = size_t(std::ceil(centre * reach));
        best = -2.0;
        r.assign(hi + 2, 0.0);
        for (size_t lag = lo - 1; lag <= hi + 1; ++lag)
        {
            r[lag] = correlation(x, begin, window, lag);
            if (lag >= lo && lag <= hi && r[lag] > best)
            {
                best = r[lag];
                bestLag = lag;
            }
        }
        if (best >= minCorrelation)
            break;
    }
    if (peakCorrelation)
        *peakCorrelation = best;
    if (best < minCorrelation || k < 1)
        return 0.0;
    double a = r[bestLag - 1], b = r[bestLag], c = r[bestLag + 1];
    double denom = a - 2.0 * b + c;
    double frac = denom < 0.0 ? 0.5 * (a - c) / denom : 0.0;
    frac = std::clamp(frac, -0.5, 0.5);
    return (double(bestLag) + frac) / k;
}

// Where the tuning of a sample is measured: for a loop, eight passes of the
// loop itself (as playback repeats it); for a one-shot, a stretch after the
// attack. The returned signal is what the correlation runs over.
inline std::vector<double> pitchWindow(const std::vector<double>& decoded, int loopStartSample)
{
    std::vector<double> w;
    if (loopStartSample >= 0 && loopStartSample < int(decoded.size()))
    {
        size_t loopLength = decoded.size() - size_t(loopStartSample);
        size_t want = std::max<size_t>(8192, 2 * loopLength);
        w.reserve(want);
        while (w.size() < want)
            for (size_t i = 0; i < loopLength && w.size() < want; ++i)
                w.push_back(decoded[size_t(loopStartSample) + i]);
        return w;
    }
    size_t start = decoded.size() / 8;
    size_t n = std::min<size_t>(16384, decoded.size() - start);
    w.assign(decoded.begin() + long(start), decoded.begin() + long(start + n));
    return w;
}

// Measured pitch in cycles per sample, or 0. For a loop, the loop's own length
// quantises the result: a repeating loop of L samples can only hold whole
// cycles, so the measured period picks the nearest whole count.
inline double measurePitch(const std::vector<double>& decoded, int loopStartSample, double guessCyclesPerSample,
                           double* peakCorrelation = nullptr)
{
    std::vector<double> w = pitchWindow(decoded, loopStartSample);
    double period = measurePeriod(w, 0, w.size(), 1.0 / guessCyclesPerSample, 0.5, peakCorrelation);
    if (period <= 0.0)
        return 0.0;
    if (loopStartSample >= 0)
    {
        double loopLength = double(decoded.size()) - loopStartSample;
        double cycles = std::round(loopLength / period);
        if (cycles >= 1.0 && std::abs(cycles - loopLength / period) < 0.25)
            return cycles / loopLength;
    }
    return 1.0 / period;
}

// Tuning error in cents of a sample played at its root key: measured pitch
// (cycles per sample) times the sample rate, raised by the fine tune, against
// the root key's frequency.
inline double tuningErrorCents(double cyclesPerSample, double sampleRate, int rootKey, double fineTuneCents)
{
    double played = cyclesPerSample * sampleRate * std::pow(2.0, fineTuneCents / 1200.0);
    return 1200.0 * std::log2(played / noteHz(rootKey));
}

// In-place radix-2 discrete Fourier transform of a power-of-two length.
inline void fourier(std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    const double pi = 3.14159265358979323846;
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> w = std::polar(1.0, -2.0 * pi / double(len));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk(1.0);
            for (size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// The spectrum of [begin, begin + n) under a Blackman-Harris window,
// zero-padded to the power of two at least four times the window.
inline std::vector<std::complex<double>> windowedSpectrum(const std::vector<double>& x, size_t begin, size_t n)
{
    size_t size = 1;
    while (size < 4 * n)
        size <<= 1;
    const double pi = 3.14159265358979323846;
    std::vector<std::complex<double>> spectrum(size);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * pi * double(i) / double(n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        spectrum[i] = w * x[begin + i];
    }
    fourier(spectrum);
    return spectrum;
}

// Frequency in cycles per sample of the partial within 60 cents of nearCps,
// over [begin, begin + n): the power-weighted mean frequency of that stretch
// of a Blackman-Harris windowed spectrum (zero-padded to at least four times
// the window), so that a section's slightly spread players count as the one
// pitch they are heard at. This is the pitch of struck sounds whose partials
// are not harmonic (bells, mallets), where a period would follow the balance
// of the partials. Returns 0 when the stretch holds no peak.
inline double partialPitch(const std::vector<double>& x, size_t begin, size_t n, double nearCps)
{
    if (n < 64 || begin + n > x.size() || nearCps <= 0.0 || nearCps >= 0.5)
        return 0.0;
    auto spectrum = windowedSpectrum(x, begin, n);
    const size_t size = spectrum.size();
    const double reach = std::pow(2.0, 60.0 / 1200.0);
    const size_t lo = size_t(std::ceil(nearCps / reach * double(size)));
    const size_t hi = std::min(size / 2 - 1, size_t(std::floor(nearCps * reach * double(size))));
    size_t peak = lo;
    double power = 0.0, weighted = 0.0;
    for (size_t k = lo; k <= hi; ++k)
    {
        const double p = std::norm(spectrum[k]);
        power += p;
        weighted += p * double(k);
        if (p > std::norm(spectrum[peak]))
            peak = k;
    }
    if (power <= 0.0 || peak == lo || peak == hi)
        return 0.0;
    return weighted / power / double(size);
}

// Largest absolute difference between neighbouring samples in [begin, end).
inline double largestStep(const std::vector<double>& x, size_t begin, size_t end)
{
    double m = 0.0;
    for (size_t i = begin; i + 1 < end; ++i)
        m = std::max(m, std::abs(x[i + 1] - x[i]));
    return m;
}
}  // namespace bankmeasure

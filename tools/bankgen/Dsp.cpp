/*
 * Implements the helpers declared in the header. Biquad::set turns a filter type, a frequency as a
 * fraction of the rate, a Q and a gain into normalised coefficients. resample tabulates a
 * Kaiser-windowed sinc once per call, then convolves source samples fetched through a callback.
 * harmonicsOf measures a periodic shape's sine and cosine amplitudes, and additiveCycle sums such
 * amplitudes back into one cycle.
 */
#include "Dsp.h"

#include <algorithm>

namespace dsp
{
void Biquad::set(Type type, double freqOverRate, double q, double gainDb)
{
    // The clamp keeps w inside (0, pi): freqOverRate 0.25 gives w = pi / 2, so cw = 0 and sw = 1.
    double w = 2.0 * pi * std::clamp(freqOverRate, 1e-5, 0.49);
    double cw = std::cos(w), sw = std::sin(w);
    double alpha = sw / (2.0 * q);
    // A is the square root of the linear gain and is read only by the peak case; +6 dB gives A of
    // about 1.41.
    double A = std::pow(10.0, gainDb / 40.0);
    double nb0 = 1, nb1 = 0, nb2 = 0, na0 = 1, na1 = 0, na2 = 0;
    switch (type)
    {
    case lowpass:
        nb0 = (1 - cw) / 2; nb1 = 1 - cw; nb2 = (1 - cw) / 2;
        na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
        break;
    case highpass:
        nb0 = (1 + cw) / 2; nb1 = -(1 + cw); nb2 = (1 + cw) / 2;
        na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
        break;
    case bandpass:
        nb0 = alpha; nb1 = 0; nb2 = -alpha;
        na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
        break;
    case peak:
        nb0 = 1 + alpha * A; nb1 = -2 * cw; nb2 = 1 - alpha * A;
        na0 = 1 + alpha / A; na1 = -2 * cw; na2 = 1 - alpha / A;
        break;
    }
    // Dividing through by na0 leaves a0 at 1, which process assumes; the x and y history is left
    // as it was, so set can retune a running filter.
    b0 = nb0 / na0; b1 = nb1 / na0; b2 = nb2 / na0; a1 = na1 / na0; a2 = na2 / na0;
}

namespace
{
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        // Each step multiplies by (x / 2k)^2, building the series of (x/2)^(2k) / (k!)^2; it stops
        // once a term falls below 1e-16 of the sum, or after 49 terms.
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-16 * sum)
            break;
    }
    return sum;
}
}  // namespace

std::vector<double> resample(const std::function<double(int64_t)>& at, double t0, double step, size_t count)
{
    // Kernel in units of output samples: sinc cut at 0.92 of the lower Nyquist,
    // 24 zero crossings each side, Kaiser beta 9 (about 90 dB stop band).
    const double scale = std::max(1.0, step);      // source samples per kernel unit
    const double cutoff = 0.92;
    const int halfWidth = 24;
    const double beta = 9.0;
    const int phases = 1024;
    const double i0beta = besselI0(beta);
    // Tabulated over u in [0, halfWidth] kernel units.
    std::vector<double> table(size_t(halfWidth * phases + 2));
    // Holding halfWidth * phases + 2 points lets kernel read table[i + 1] up to u = 24, where the
    // window is already 0.
    for (size_t i = 0; i < table.size(); ++i)
    {
        double u = double(i) / phases;
        double s = u == 0.0 ? 1.0 : std::sin(pi * cutoff * u) / (pi * cutoff * u);
        double r = u / halfWidth;
        double w = r >= 1.0 ? 0.0 : besselI0(beta * std::sqrt(1.0 - r * r)) / i0beta;
        table[i] = cutoff * s * w;
    }
    auto kernel = [&](double u) {
        u = std::abs(u);
        double idx = u * phases;
        size_t i = size_t(idx);
        if (i + 1 >= table.size())
            return 0.0;
        double f = idx - double(i);
        return table[i] * (1.0 - f) + table[i + 1] * f;
    };

    std::vector<double> out(count);
    // reach counts source samples: with step 2, scale is 2 and each output sums the source samples
    // within 48 of t, 97 taps when t is whole; with step 1 or less it is 49.
    const double reach = halfWidth * scale;
    for (size_t j = 0; j < count; ++j)
    {
        double t = t0 + double(j) * step;
        int64_t first = int64_t(std::ceil(t - reach)), last = int64_t(std::floor(t + reach));
        double acc = 0.0;
        for (int64_t i = first; i <= last; ++i)
            acc += at(i) * kernel((double(i) - t) / scale);
        // Stretching the kernel by scale when decimating multiplies its sum by scale, so dividing
        // restores unit gain.
        out[j] = acc / scale;
    }
    return out;
}

std::vector<double> additiveCycle(const std::vector<double>& sinAmp, const std::vector<double>& cosAmp, size_t size)
{
    std::vector<double> t(size, 0.0);
    // Harmonic 0 is skipped, and the loop runs to the longer vector, reading absent entries as 0.
    for (size_t h = 1; h < sinAmp.size() || h < cosAmp.size(); ++h)
    {
        double s = h < sinAmp.size() ? sinAmp[h] : 0.0, c = h < cosAmp.size() ? cosAmp[h] : 0.0;
        if (s == 0.0 && c == 0.0)
            continue;
        for (size_t i = 0; i < size; ++i)
        {
            double ph = 2.0 * pi * double(h) * double(i) / double(size);
            t[i] += s * std::sin(ph) + c * std::cos(ph);
        }
    }
    return t;
}

void harmonicsOf(const std::function<double(double)>& shape, int maxHarmonic, std::vector<double>& sinAmp,
                 std::vector<double>& cosAmp)
{
    const int n = 4096;
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = shape(double(i) / n);
    sinAmp.assign(size_t(maxHarmonic + 1), 0.0);
    cosAmp.assign(size_t(maxHarmonic + 1), 0.0);
    for (int h = 1; h <= maxHarmonic && h < n / 2; ++h)
    {
        double s = 0.0, c = 0.0;
        for (int i = 0; i < n; ++i)
        {
            double ph = 2.0 * pi * double(h) * double(i) / n;
            s += x[size_t(i)] * std::sin(ph);
            c += x[size_t(i)] * std::cos(ph);
        }
        // The factor 2 / n returns 1 for a unit sine at harmonic h, so additiveCycle rebuilds the
        // shape from these amplitudes.
        sinAmp[size_t(h)] = 2.0 * s / n;
        cosAmp[size_t(h)] = 2.0 * c / n;
    }
}
}  // namespace dsp

// The sounds the bank tool makes itself: band-limited synth waveforms, pulse
// width modulation, detuned ensembles, formant voices, drawbar organs, FM keys
// and bells, basses, analogue-style drums and long noise textures.
//
// Loops are made seamless by construction: every partial of a looping sound
// runs a whole number of cycles over the loop, and every slow modulation a
// whole number of periods, so the loop's last sample leads straight into its
// first. Noise textures, which have no cycles, get an equal-power crossfade.

#include "Bank.h"
#include "Dsp.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace synth
{
namespace
{
using dsp::pi;

const std::vector<double>& sineTable()
{
    static const std::vector<double> t = [] {
        std::vector<double> v(16384);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = std::sin(2.0 * pi * double(i) / double(v.size()));
        return v;
    }();
    return t;
}
inline double sine(double cycles) { return dsp::readTable(sineTable(), cycles); }

// Harmonic amplitudes (sine terms) of the classic shapes, up to maxHarmonic.
std::vector<double> shapeHarmonics(const std::string& shape, int maxHarmonic, std::vector<double>& cosAmp)
{
    std::vector<double> s(size_t(maxHarmonic + 1), 0.0);
    cosAmp.assign(s.size(), 0.0);
    for (int h = 1; h <= maxHarmonic; ++h)
    {
        if (shape == "saw")
            s[size_t(h)] = (h % 2 ? 1.0 : -1.0) * 2.0 / (pi * h);
        else if (shape == "square")
            s[size_t(h)] = h % 2 ? 4.0 / (pi * h) : 0.0;
        else if (shape == "triangle")
            s[size_t(h)] = h % 2 ? ((h / 2) % 2 ? -1.0 : 1.0) * 8.0 / (pi * pi * h * h) : 0.0;
        else if (shape == "sine")
            s[size_t(h)] = h == 1 ? 1.0 : 0.0;
    }
    if (shape == "pulse25" || shape == "pulse12" || shape == "sync" || shape == "hollow")
    {
        std::function<double(double)> f;
        if (shape == "pulse25")
            f = [](double p) { return p < 0.25 ? 0.75 : -0.25; };
        else if (shape == "pulse12")
            f = [](double p) { return p < 0.125 ? 0.875 : -0.125; };
        else if (shape == "sync")
            f = [](double p) { double q = p * 2.63; return (q - std::floor(q)) * 2.0 - 1.0; };
        else
            f = [](double p) { return p < 0.5 ? std::sin(2 * pi * p) * 0.6 + 0.4 * (p < 0.2 ? 1 : -0.3) : -std::sin(2 * pi * (p - 0.5)) * 0.8; };
        dsp::harmonicsOf(f, maxHarmonic, s, cosAmp);
    }
    else if (s.size() > 1 && shape != "saw" && shape != "square" && shape != "triangle" && shape != "sine")
        throw std::runtime_error("unknown wave shape " + shape);
    return s;
}

// A single-cycle table of a shape band-limited to maxHarmonic, with an optional
// low-pass roll-off (harmonic h is weighted 1/sqrt(1 + (h/cutoffHarmonic)^4)).
std::vector<double> cycleTable(const std::string& shape, int maxHarmonic, double cutoffHarmonic = 0.0,
                               double resonanceHarmonic = 0.0)
{
    std::vector<double> c;
    std::vector<double> s = shapeHarmonics(shape, std::max(1, maxHarmonic), c);
    for (size_t h = 1; h < s.size(); ++h)
    {
        double g = 1.0;
        if (cutoffHarmonic > 0.0)
            g /= std::sqrt(1.0 + std::pow(double(h) / cutoffHarmonic, 4.0));
        if (resonanceHarmonic > 0.0)
            g *= 1.0 + 3.0 * std::exp(-0.5 * std::pow((double(h) - resonanceHarmonic) / 1.2, 2.0));
        s[h] *= g;
        c[h] *= g;
    }
    return dsp::additiveCycle(s, c, 16384);
}

int harmonicLimit(double cyclesPerSample, double fraction = 0.42)
{
    return std::max(1, std::min(400, int(fraction / cyclesPerSample)));
}

// Loop grid: loop of L samples (whole blocks) holding n cycles of the note.
struct Grid
{
    int L = 28;
    int n = 1;
    double cps() const { return double(n) / double(L); }
};

Grid grid(double rate, double hz, double seconds)
{
    // Of the loop lengths near the wanted one, take the one whose whole number
    // of cycles lands closest to the note, so the root key is the note itself.
    const int wanted = dsp::blockAligned(seconds, rate, 2) / 28;
    Grid g;
    double bestCents = 1e9;
    for (int m = std::max(2, wanted - wanted / 4); m <= wanted + wanted / 4; ++m)
    {
        int L = 28 * m;
        int n = std::max(1, int(std::lround(hz * L / rate)));
        double cents = std::abs(1200.0 * std::log2(n * rate / L / hz));
        if (cents < bestCents - 1e-9)
        {
            bestCents = cents;
            g.L = L;
            g.n = n;
        }
    }
    return g;
}

Rendered finish(std::vector<double> x, int loopStart, double rate, double cps)
{
    Rendered r;
    r.x = std::move(x);
    r.loopStart = loopStart;
    r.rate = rate;
    r.cyclesPerSample = cps;
    return r;
}

// A steady wave stored as a loop of exactly one cycle: the stored rate is
// the note times a whole number of 28-sample blocks (the most that keep it
// at or below the nominal rate, so the sample reaches as high as before). The 4-bit coding error then repeats with
// every cycle, so it lands on the note's own harmonics, a slight change of
// their levels, instead of spreading between them as the hiss that loops of
// many cycles carry. That suits bright waves, whose coding error is large;
// smooth ones code cleaner in long loops, where every block but the loop
// start is predicted. The caller band-limits the table against the nominal
// rate, so the wave keeps the partials it has at that rate.
Rendered singleCycle(const std::vector<double>& table, double rate, double hz)
{
    const int blocks = std::max(1, int(std::floor(rate / (28.0 * hz) + 1e-9)));
    const int L = 28 * blocks;
    // Start the cycle where every block boundary (a possible loop start,
    // coded without prediction) falls on a smooth stretch, not on an edge.
    auto at = [&](int offset, int j) { return dsp::readTable(table, double(j + offset) / L); };
    int start = 0;
    double flattest = 1e300;
    for (int offset = 0; offset < 28; ++offset)
    {
        double steepest = 0.0;
        for (int b = 0; b < blocks; ++b)
            steepest = std::max(steepest, std::abs(at(offset, 28 * b) - at(offset, 28 * b - 1)));
        if (steepest < flattest - 1e-12)
        {
            flattest = steepest;
            start = offset;
        }
    }
    std::vector<double> x(static_cast<size_t>(L));
    for (int j = 0; j < L; ++j)
        x[size_t(j)] = at(start, j);
    return finish(std::move(x), 0, hz * L, 1.0 / L);
}

// Short fade-in over the first samples, so a sound never starts with a jump.
void fadeIn(std::vector<double>& x, int n)
{
    for (int i = 0; i < n && i < int(x.size()); ++i)
        x[size_t(i)] *= double(i) / n;
}

// Fade-out over the last fraction of a one-shot.
void fadeOut(std::vector<double>& x, double fraction)
{
    size_t n = size_t(double(x.size()) * fraction);
    for (size_t i = 0; i < n; ++i)
    {
        double w = double(i + 1) / double(n + 1);
        x[x.size() - n + i] *= 0.5 + 0.5 * std::cos(pi * w);
    }
}
}  // namespace

Rendered wave(const std::string& shape, double rate, double hz, double loopSeconds)
{
    // A cycle shorter than a block cannot loop alone: such high notes keep a
    // loop of many cycles.
    if (loopSeconds <= 0.0 && rate >= 28.0 * hz)
        return singleCycle(cycleTable(shape, harmonicLimit(hz / rate)), rate, hz);
    loopSeconds = loopSeconds > 0.0 ? loopSeconds : 0.1;
    Grid g = grid(rate, hz, loopSeconds);
    std::vector<double> table = cycleTable(shape, harmonicLimit(g.cps()));
    std::vector<double> x(size_t(g.L));
    for (int j = 0; j < g.L; ++j)
        x[size_t(j)] = dsp::readTable(table, double(g.n) * j / g.L);
    return finish(std::move(x), 0, rate, g.cps());
}

Rendered pwm(double rate, double hz, double seconds, double lfoCycles, double depth, int oscillators)
{
    Grid g = grid(rate, hz, seconds);
    // The width sweep keeps these waves from looping a single cycle; what
    // keeps their coding error low instead is a band that stops well short of
    // the stored rate's Nyquist, where prediction gains nothing.
    std::vector<double> saw = cycleTable("saw", harmonicLimit(g.cps(), 0.33));
    std::vector<double> x(size_t(g.L));
    int q = std::max(1, int(std::lround(lfoCycles)));
    for (int j = 0; j < g.L; ++j)
    {
        double t = double(j) / g.L;
        double v = 0.0;
        // One oscillator, or two with opposite sweeps: their widths cross and
        // part again, a movement without any detuning.
        for (int o = 0; o < oscillators; ++o)
        {
            double ph = double(g.n) * t + 0.25 * o;
            double w = 0.5 + 0.5 * depth * sine(q * t + 0.5 * o);
            v += dsp::readTable(saw, ph) - dsp::readTable(saw, ph + w);
        }
        x[size_t(j)] = v;
    }
    return finish(std::move(x), 0, rate, g.cps());
}

Rendered ensemble(const std::string& shape, double rate, double hz, double seconds, int voices, double spreadCycles,
                  double brightness)
{
    Grid g = grid(rate, hz, seconds);
    double cutoff = brightness > 0.0 ? brightness / (g.cps() * rate) : 0.0;
    std::vector<double> table = cycleTable(shape, harmonicLimit(g.cps() * (1.0 + 0.05)), cutoff);
    dsp::Random rnd(uint64_t(hz * 1000.0) + uint64_t(voices));
    std::vector<double> x(size_t(g.L), 0.0);
    for (int v = 0; v < voices; ++v)
    {
        int offset = voices > 1 ? int(std::lround(spreadCycles * (2.0 * v / (voices - 1) - 1.0))) : 0;
        double phase0 = rnd.uniform();
        double level = offset == 0 ? 1.0 : 0.8;
        for (int j = 0; j < g.L; ++j)
            x[size_t(j)] += level * dsp::readTable(table, double(g.n + offset) * j / g.L + phase0);
    }
    return finish(std::move(x), 0, rate, g.cps());
}

Rendered glass(double rate, double hz, double seconds)
{
    Grid g = grid(rate, hz, seconds);
    struct Partial { int harmonic; double amp; int lfo; };
    static const Partial partials[] = { { 1, 1.0, 0 }, { 2, 0.35, 1 }, { 3, 0.22, 2 }, { 4, 0.3, 3 },
                                        { 6, 0.16, 2 }, { 8, 0.14, 5 }, { 10, 0.08, 3 }, { 12, 0.07, 4 },
                                        { 16, 0.05, 7 } };
    std::vector<double> x(size_t(g.L), 0.0);
    for (const auto& p : partials)
    {
        double cps = g.cps() * p.harmonic;
        if (cps > 0.42)
            continue;
        for (int pair = 0; pair < (p.harmonic == 1 ? 1 : 2); ++pair)
        {
            // Upper partials come as a pair a cycle apart: a slow shimmer.
            int cycles = g.n * p.harmonic + (p.harmonic == 1 ? 0 : (pair ? 1 : -1));
            for (int j = 0; j < g.L; ++j)
            {
                double t = double(j) / g.L;
                double am = p.lfo ? 0.65 + 0.35 * sine(p.lfo * t + 0.13 * p.harmonic) : 1.0;
                x[size_t(j)] += p.amp * (p.harmonic == 1 ? 1.0 : 0.5) * am * sine(double(cycles) * t);
            }
        }
    }
    return finish(std::move(x), 0, rate, g.cps());
}

Rendered vox(double rate, double hz, double seconds, int vowel)
{
    Grid g = grid(rate, hz, seconds);
    // Formants (Hz, bandwidth Hz, gain) of "ah", "oo", "ee" and a breathy "mm".
    static const double formants[4][3][3] = {
        { { 730, 90, 1.0 }, { 1090, 110, 0.5 }, { 2440, 170, 0.25 } },
        { { 300, 70, 1.0 }, { 870, 100, 0.3 }, { 2240, 160, 0.08 } },
        { { 270, 60, 0.6 }, { 2290, 120, 0.35 }, { 3010, 200, 0.25 } },
        { { 250, 60, 1.0 }, { 1000, 150, 0.12 }, { 2500, 250, 0.05 } },
    };
    const auto& f = formants[std::clamp(vowel, 0, 3)];
    int maxH = harmonicLimit(g.cps(), 0.40);
    std::vector<double> amp(size_t(maxH + 1), 0.0);
    for (int h = 1; h <= maxH; ++h)
    {
        double fh = h * g.cps() * rate;
        double a = 0.0;
        for (const auto& fm : f)
            a += fm[2] / (1.0 + std::pow((fh - fm[0]) / fm[1], 2.0));
        amp[size_t(h)] = (a + 0.02) / std::sqrt(double(h));
    }
    // Three singers a cycle apart, each with a gentle vibrato.
    std::vector<double> x(size_t(g.L), 0.0);
    const int offsets[3] = { 0, -1, 1 };
    const int vibCycles = std::max(1, int(std::lround(5.2 * g.L / rate)));
    for (int v = 0; v < 3; ++v)
    {
        double depth = 0.004;  // relative frequency swing (about 7 cents)
        double beta = depth * (g.n + offsets[v]) / (2.0 * pi * vibCycles);
        for (int j = 0; j < g.L; ++j)
        {
            double t = double(j) / g.L;
            double ph = (g.n + offsets[v]) * t + beta * sine(vibCycles * t + 0.3 * v);
            double s = 0.0;
            for (int h = 1; h <= maxH; ++h)
                if (amp[size_t(h)] > 1e-4)
                    s += amp[size_t(h)] * sine(h * ph + 0.11 * h * v);
            x[size_t(j)] += (v == 0 ? 1.0 : 0.7) * s;
        }
    }
    return finish(std::move(x), 0, rate, g.cps());
}

Rendered organ(double rate, double hz, double seconds, int registration)
{
    const bool oneCycle = seconds <= 0.0 && rate >= 28.0 * hz;
    Grid g = oneCycle ? Grid{} : grid(rate, hz, seconds > 0.0 ? seconds : 0.1);
    const double cps = oneCycle ? hz / rate : g.cps();
    // Drawbar settings over the footages 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'
    // (harmonics 1, 2, 3, 4, 5, 6, 8), levels 0..8.
    static const int bars[4][7] = { { 8, 8, 8, 0, 0, 0, 0 }, { 8, 6, 8, 8, 0, 6, 8 }, { 8, 4, 0, 2, 0, 0, 0 },
                                    { 8, 0, 6, 0, 6, 4, 0 } };
    static const int harm[7] = { 1, 2, 3, 4, 5, 6, 8 };
    std::vector<double> s(9, 0.0), c(9, 0.0);
    for (int b = 0; b < 7; ++b)
        if (harm[b] * cps < 0.42)
            s[size_t(harm[b])] += bars[registration & 3][b] / 8.0 * std::pow(10.0, -(8 - bars[registration & 3][b]) * 3.0 / 20.0);
    std::vector<double> table = dsp::additiveCycle(s, c, 16384);
    if (oneCycle)
        return singleCycle(table, rate, hz);
    std::vector<double> x(size_t(g.L));
    for (int j = 0; j < g.L; ++j)
        x[size_t(j)] = dsp::readTable(table, double(g.n) * j / g.L);
    return finish(std::move(x), 0, rate, g.cps());
}

Rendered fmKeys(double rate, double hz, int variant)
{
    // Head with a decaying brightness, then a steady loop: every parameter
    // freezes at the loop start, and the partials are whole harmonics.
    Grid g = grid(rate, hz, 0.12);
    int head = dsp::blockAligned(variant == 2 ? 0.25 : 0.45, rate);
    double cps = g.cps();
    double ratio = variant == 1 ? 2.0 : 1.0;
    double maxIndex = variant == 2 ? 4.0 : 2.6;
    // Keep the sidebands under the band edge.
    double room = 0.42 / (cps * ratio) - 1.0;
    maxIndex = std::clamp(std::min(maxIndex, room), 0.1, maxIndex);
    std::vector<double> x(size_t(head + g.L));
    for (int j = 0; j < head + g.L; ++j)
    {
        double t = double(std::min(j, head)) / rate;  // frozen in the loop
        double ph = double(g.n) * j / g.L;
        double index = maxIndex * (0.22 + 0.78 * std::exp(-t * (variant == 2 ? 9.0 : 5.0)));
        double env = 0.55 + 0.45 * std::exp(-t * 6.0);
        double v = std::sin(2 * pi * ph + index * std::sin(2 * pi * ratio * ph));
        // A short metallic tine at the strike.
        double tineCps = 14.0 * cps;
        if (tineCps < 0.42)
            v += 0.25 * std::exp(-t * 60.0) * std::sin(2 * pi * 14.0 * ph) * (j < head ? 1.0 : 0.0);
        if (variant == 2)
            v += 0.3 * std::exp(-t * 4.0) * std::sin(2 * pi * 3.0 * ph + 0.5 * std::sin(2 * pi * ph));
        x[size_t(j)] = env * v;
    }
    // The tine term is cut at the loop start: it has decayed to nothing by then.
    fadeIn(x, 16);
    return finish(std::move(x), head, rate, cps);
}

Rendered fmBell(double rate, double hz, int variant)
{
    double cps = hz / rate;
    static const double ratios[4] = { 3.5, 1.4, 2.76, 5.19 };
    double ratio = ratios[variant & 3];
    double room = 0.42 / (cps * (ratio + 1.0)) - 1.0;
    double maxIndex = std::clamp(std::min(variant == 1 ? 2.0 : 3.5, room), 0.05, 3.5);
    double length = variant == 1 ? 1.3 : 1.7;
    int n = dsp::blockAligned(length, rate);
    std::vector<double> x(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
    {
        double t = double(j) / rate;
        double index = maxIndex * std::exp(-t * 2.5);
        double env = std::exp(-t * (variant == 1 ? 3.0 : 2.0));
        double ph = cps * j;
        x[size_t(j)] = env * std::sin(2 * pi * ph + index * std::sin(2 * pi * ratio * ph));
        if (variant == 2 || variant == 3)  // a second, quieter strike partial
            x[size_t(j)] += 0.3 * std::exp(-t * 6.0) * std::sin(2 * pi * 2.0 * ph);
    }
    fadeIn(x, 8);
    fadeOut(x, 0.1);
    return finish(std::move(x), -1, rate, cps);
}

Rendered bass(double rate, double hz, int variant)
{
    Grid g = grid(rate, hz, 0.1);
    double cps = g.cps();
    std::vector<double> x;
    int head = 0;
    switch (variant)
    {
    case 0:  // warm saw, low-passed at the 7th harmonic
    case 1:  // square, low-passed at the 9th
    case 4:  // saw with a resonant bump
    {
        std::string shape = variant == 1 ? "square" : "saw";
        std::vector<double> t = cycleTable(shape, harmonicLimit(cps), variant == 1 ? 9.0 : 7.0, variant == 4 ? 6.0 : 0.0);
        x.resize(size_t(g.L));
        for (int j = 0; j < g.L; ++j)
            x[size_t(j)] = dsp::readTable(t, double(g.n) * j / g.L);
        break;
    }
    case 2:  // sub: sine with a touch of second and third harmonic
    {
        x.resize(size_t(g.L));
        for (int j = 0; j < g.L; ++j)
        {
            double ph = double(g.n) * j / g.L;
            x[size_t(j)] = sine(ph) + 0.18 * sine(2 * ph) + 0.06 * sine(3 * ph);
        }
        break;
    }
    default:  // FM bass: a bright pluck settling to a round tone
    {
        head = dsp::blockAligned(0.2, rate);
        x.resize(size_t(head + g.L));
        double maxIndex = std::min(3.0, 0.42 / cps - 1.0);
        for (int j = 0; j < head + g.L; ++j)
        {
            double t = double(std::min(j, head)) / rate;
            double ph = double(g.n) * j / g.L;
            double index = maxIndex * (0.3 + 0.7 * std::exp(-t * 14.0));
            x[size_t(j)] = (0.7 + 0.3 * std::exp(-t * 8.0)) * std::sin(2 * pi * ph + index * std::sin(2 * pi * ph));
        }
        fadeIn(x, 16);
        break;
    }
    }
    return finish(std::move(x), head, rate, cps);
}

Rendered drum(const std::string& kind, double rate, int variant)
{
    dsp::Random rnd(std::hash<std::string>{}(kind) % 100000 + uint64_t(variant) * 7919);
    auto seconds = [&](double s) { return size_t(dsp::blockAligned(s, rate)); };
    std::vector<double> x;
    if (kind == "kick")
    {
        // Sine sweep: start pitch, end pitch, sweep speed, decay; plus a click.
        static const double p[4][4] = { { 160, 48, 28, 3.2 }, { 220, 55, 40, 7.0 }, { 300, 60, 60, 10.0 }, { 130, 42, 18, 2.2 } };
        const double* q = p[variant & 3];
        x.resize(seconds(variant == 3 ? 1.2 : 0.6));
        double phase = 0.0;
        for (size_t j = 0; j < x.size(); ++j)
        {
            double t = double(j) / rate;
            double f = q[1] + (q[0] - q[1]) * std::exp(-t * q[2]);
            phase += f / rate;
            double v = std::sin(2 * pi * phase) * std::exp(-t * q[3]);
            v += (variant == 2 ? 0.5 : 0.25) * rnd.bipolar() * std::exp(-t * 400.0);
            x[j] = variant == 2 ? std::tanh(1.8 * v) : v;
        }
    }
    else if (kind == "snare" || kind == "clap" || kind == "hat" || kind == "ohat" || kind == "shaker")
    {
        double len = kind == "snare" ? 0.35 : kind == "clap" ? 0.4 : kind == "hat" ? 0.12 : kind == "ohat" ? 0.7 : 0.2;
        x.resize(seconds(len));
        dsp::Biquad bp, hp;
        if (kind == "snare")
            bp.set(dsp::Biquad::bandpass, (variant ? 3500.0 : 5000.0) / rate, 0.7);
        else if (kind == "clap")
            bp.set(dsp::Biquad::bandpass, 1300.0 / rate, 1.6);
        else
            bp.set(dsp::Biquad::highpass, (kind == "shaker" ? 5000.0 : 7000.0) / rate, 0.7);
        hp.set(dsp::Biquad::highpass, 200.0 / rate, 0.7);
        dsp::Biquad lp;
        lp.set(dsp::Biquad::lowpass, std::min(12000.0, 0.4 * rate) / rate, 0.7);
        // Metallic partials of a hat: six square-ish oscillators.
        static const double metal[6] = { 205.3, 304.4, 369.6, 522.7, 540.0, 800.0 };
        double mph[6] = {};
        double tonePhase = 0.0;
        for (size_t j = 0; j < x.size(); ++j)
        {
            double t = double(j) / rate;
            double n = rnd.gauss() * 0.5;
            double v = 0.0;
            if (kind == "snare")
            {
                tonePhase += (variant ? 160.0 : 190.0) * (1.0 + 0.5 * std::exp(-t * 40)) / rate;
                v = 0.9 * std::sin(2 * pi * tonePhase) * std::exp(-t * 25.0) + bp.process(n) * 1.6 * std::exp(-t * (variant ? 9.0 : 14.0));
            }
            else if (kind == "clap")
            {
                // Three quick bursts, then the tail.
                double env = 0.0;
                for (int b = 0; b < 3; ++b)
                    if (t >= b * 0.011)
                        env = std::max(env, std::exp(-(t - b * 0.011) * 180.0));
                env = std::max(env, 0.6 * std::exp(-std::max(0.0, t - 0.03) * 14.0) * (t >= 0.03 ? 1.0 : 0.0));
                v = bp.process(n) * 2.5 * env;
            }
            else
            {
                double m = 0.0;
                if (kind != "shaker")
                    for (int k = 0; k < 6; ++k)
                    {
                        mph[k] += metal[k] * (variant ? 1.4 : 1.0) / rate;
                        m += (mph[k] - std::floor(mph[k])) < 0.5 ? 1.0 : -1.0;
                    }
                double decay = kind == "hat" ? 45.0 : kind == "ohat" ? 5.5 : 22.0;
                double env = kind == "shaker" ? std::min(1.0, t / 0.02) * std::exp(-t * decay) : std::exp(-t * decay);
                v = lp.process(bp.process(n + 0.08 * m)) * env;
            }
            x[j] = hp.process(v);
        }
    }
    else if (kind == "tom" || kind == "zap")
    {
        static const double pitches[4] = { 90, 130, 185, 260 };
        double f0 = kind == "zap" ? 2400.0 : pitches[variant & 3];
        x.resize(seconds(kind == "zap" ? 0.25 : 0.6));
        double phase = 0.0;
        for (size_t j = 0; j < x.size(); ++j)
        {
            double t = double(j) / rate;
            double f = kind == "zap" ? 60.0 + f0 * std::exp(-t * 30.0) : f0 * (1.0 + 0.6 * std::exp(-t * 25.0));
            phase += f / rate;
            x[j] = std::sin(2 * pi * phase) * std::exp(-t * (kind == "zap" ? 14.0 : 6.0))
                + (kind == "tom" ? 0.1 * rnd.bipolar() * std::exp(-t * 90.0) : 0.0);
        }
    }
    else if (kind == "cowbell" || kind == "rim" || kind == "clave" || kind == "block")
    {
        double fa = kind == "cowbell" ? 540.0 : kind == "rim" ? 1700.0 : kind == "clave" ? 2500.0 : 900.0;
        double fb = kind == "cowbell" ? 800.0 : kind == "rim" ? 480.0 : kind == "clave" ? 0.0 : 1400.0;
        double decay = kind == "cowbell" ? 9.0 : kind == "rim" ? 70.0 : 28.0;
        x.resize(seconds(kind == "cowbell" ? 0.5 : 0.2));
        dsp::Biquad bp;
        bp.set(dsp::Biquad::bandpass, (kind == "cowbell" ? 2640.0 : fa) / rate, kind == "cowbell" ? 1.0 : 2.0);
        for (size_t j = 0; j < x.size(); ++j)
        {
            double t = double(j) / rate;
            double a = std::fmod(fa * t, 1.0) < 0.5 ? 1.0 : -1.0;
            double b = fb > 0 ? (std::fmod(fb * t, 1.0) < 0.5 ? 1.0 : -1.0) : 0.0;
            double v = kind == "cowbell" ? bp.process(a + b) : bp.process(a + 0.6 * b + 0.3 * rnd.bipolar());
            x[j] = v * std::exp(-t * decay);
        }
    }
    else
        throw std::runtime_error("unknown drum " + kind);
    fadeIn(x, 4);
    fadeOut(x, 0.08);
    return finish(std::move(x), -1, rate, 0.0);
}

Rendered texture(const std::string& kind, double rate, double seconds, int variant)
{
    int L = dsp::blockAligned(seconds, rate, 8);
    dsp::Random rnd(std::hash<std::string>{}(kind) % 100000 + uint64_t(variant) * 104729);
    // Slow modulations run a whole number of periods over the loop, so they
    // are where they started when the loop comes round.
    auto lfo = [&](int j, int cycles, double phase) { return sine(double(cycles) * double(j) / L + phase); };

    if (kind == "shimmer" || kind == "drone" || kind == "space")
    {
        // Additive: partials on whole cycles per loop.
        std::vector<double> x(size_t(L), 0.0);
        double baseHz = kind == "drone" ? (variant ? 55.0 : 41.2) : kind == "space" ? 110.0 : 880.0;
        int base = std::max(1, int(std::lround(baseHz * L / rate)));
        struct P { double mult; double amp; int lfo; };
        std::vector<P> ps;
        if (kind == "drone")
            ps = { { 1, 1.0, 1 }, { 1.5, 0.6, 2 }, { 2, 0.5, 3 }, { 3, 0.3, 2 }, { 4, 0.2, 5 }, { 6, 0.12, 3 }, { 8, 0.06, 7 } };
        else if (kind == "space")
            ps = { { 1, 1.0, 1 }, { 2.01, 0.4, 2 }, { 2.99, 0.35, 3 }, { 4.5, 0.25, 1 }, { 6.02, 0.2, 4 }, { 7.5, 0.12, 2 }, { 9.03, 0.1, 5 } };
        else
            for (int k = 0; k < 14; ++k)
                ps.push_back({ 1.0 + 0.37 * k + 0.05 * rnd.uniform(), 0.6 / (1.0 + 0.2 * k), 1 + int(rnd.uniform() * 6) });
        for (const auto& p : ps)
        {
            for (int d = -1; d <= 1; d += 2)
            {
                int cycles = int(std::lround(base * p.mult)) + d * (1 + variant);
                if (double(cycles) / L > 0.42 || cycles < 1)
                    continue;
                double ph0 = rnd.uniform();
                for (int j = 0; j < L; ++j)
                {
                    double am = kind == "shimmer" ? std::pow(0.5 + 0.5 * lfo(j, p.lfo, ph0), 3.0) : 0.6 + 0.4 * lfo(j, p.lfo, ph0);
                    x[size_t(j)] += p.amp * am * sine(double(cycles) * j / L + ph0);
                }
            }
        }
        Rendered r = finish(std::move(x), 0, rate, 0.0);
        return r;
    }

    // Noise textures: filtered noise over a head, the loop and the fade, then
    // an equal-power crossfade of the loop's end into the material before it.
    int fade = std::min(L / 3, dsp::blockAligned(0.5, rate));
    const int fadeInLength = 1024;  // ends before the crossfade's source material starts
    int head = ((fade + fadeInLength + 27) / 28) * 28;
    std::vector<double> x(size_t(head + L));
    dsp::Biquad f1, f2;
    // Deep textures are played well below their root: a steep high-pass keeps
    // what they carry under 20 Hz there out of the sample (white and brown
    // noise reach down to 0 Hz).
    const double floorHz = kind == "surf" || kind == "rumble" ? 80.0 : 0.0;
    dsp::Biquad floor1, floor2;
    if (floorHz > 0.0)
    {
        floor1.set(dsp::Biquad::highpass, floorHz / rate, 0.5412);
        floor2.set(dsp::Biquad::highpass, floorHz / rate, 1.3066);
    }
    double brown = 0.0;
    for (int j = 0; j < head + L; ++j)
    {
        int k = j - head;  // loop-relative position for the modulations
        double n = rnd.gauss();
        double v = 0.0;
        if (kind == "wind")
        {
            if (j % 32 == 0)
            {
                double centre = (variant ? 500.0 : 800.0) * std::pow(2.0, 1.2 * lfo(k, 2, 0.1) + 0.5 * lfo(k, 5, 0.7));
                f1.set(dsp::Biquad::bandpass, centre / rate, 3.0 + 2.0 * lfo(k, 3, 0.2));
            }
            v = f1.process(n) * (0.6 + 0.4 * lfo(k, 3, 0.4));
        }
        else if (kind == "surf")
        {
            if (j % 32 == 0)
                f1.set(dsp::Biquad::lowpass, (700.0 + 2500.0 * std::pow(0.5 + 0.5 * lfo(k, 2, 0.0), 2.0)) / rate, 0.7);
            double swell = std::pow(0.5 + 0.5 * lfo(k, 2, 0.75), 1.5);
            v = f1.process(n) * (0.1 + 0.9 * swell);
        }
        else if (kind == "rumble")
        {
            brown = 0.995 * brown + 0.05 * n;
            if (j == 0)
                f1.set(dsp::Biquad::lowpass, 180.0 / rate, 0.9);
            v = f1.process(brown) * (0.7 + 0.3 * lfo(k, 3, 0.0));
        }
        else if (kind == "rain")
        {
            if (j == 0)
            {
                f1.set(dsp::Biquad::highpass, 1500.0 / rate, 0.7);
                f2.set(dsp::Biquad::lowpass, 4500.0 / rate, 0.7);
            }
            double drop = rnd.uniform() < 0.004 ? rnd.bipolar() * 8.0 : 0.0;
            v = f2.process(f1.process(0.25 * n + drop));
        }
        else if (kind == "air")
        {
            if (j % 32 == 0)
                f1.set(dsp::Biquad::bandpass, (1800.0 + 900.0 * lfo(k, 2, 0.3)) / rate, 1.2);
            if (j == 0)
                f2.set(dsp::Biquad::highpass, 400.0 / rate, 0.7);
            v = f2.process(f1.process(n)) * (0.7 + 0.3 * lfo(k, 4, 0.6));
        }
        else
            throw std::runtime_error("unknown texture " + kind);
        if (floorHz > 0.0)
            v = floor2.process(floor1.process(v));
        x[size_t(j)] = v;
    }
    fadeIn(x, fadeInLength);
    dsp::crossfadeLoop(x, head, L, fade, true);
    return finish(std::move(x), head, rate, 0.0);
}
}  // namespace synth

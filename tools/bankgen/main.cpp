// bankgen: builds the instrument's sample bank.
//
//   bankgen --soundfont /usr/share/sounds/sf2/FluidR3_GM.sf2
//           --bank resources/PixwickSamples.bin --manifest resources/samples-manifest.tsv
//   bankgen --list /usr/share/sounds/sf2/FluidR3_GM.sf2
//
// For every entry of the recipe (Recipe.cpp) it renders the sound (from a
// SoundFont recording or its own synthesis), fits its loop to whole ADPCM
// blocks, removes DC, normalises the peak, tunes it (root key and fine tune
// from a measured pitch), encodes it with the engine's block planner and
// encoder, reads the written bank back with the engine's reader and checks
// every figure the bank's quality test checks. The output is deterministic:
// the same SoundFont gives the same bytes.

#include "AdpcmCodec.h"
#include "Bank.h"
#include "BankMeasure.h"
#include "Dsp.h"
#include "SampleBank.h"
#include "SoundFont.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int bankSampleCount = 342;
constexpr double targetPeak = 0.794;  // -2 dBFS before encoding

std::string noteName(int key)
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names[key % 12] + std::to_string(key / 12 - 1);
}

// ---- Rendering of a SoundFont recording ---------------------------------------

Rendered renderRecording(const SoundFont& sf, const Entry& e)
{
    int preset = sf.findPreset(e.sfBank, e.sfProgram);
    if (preset < 0)
        throw std::runtime_error("no preset " + std::to_string(e.sfBank) + ":" + std::to_string(e.sfProgram));
    std::vector<SfZone> zones = sf.zonesFor(preset, e.sfKey, e.sfVelocity);
    if (zones.empty())
        throw std::runtime_error("no zone for key " + std::to_string(e.sfKey));
    // Layers: zones that sound together, counting a stereo pair once.
    std::vector<SfZone> layers;
    for (const SfZone& zone : zones)
    {
        bool partner = false;
        for (const SfZone& l : layers)
            if (sf.samples()[size_t(l.sampleIndex)].sampleLink == zone.sampleIndex
                && (sf.samples()[size_t(l.sampleIndex)].sampleType & 6) != 0)
                partner = true;
        if (!partner)
            layers.push_back(zone);
    }
    if (!e.sfSampleHint.empty())
    {
        std::vector<SfZone> named;
        for (const SfZone& l : layers)
            if (sf.samples()[size_t(l.sampleIndex)].name.find(e.sfSampleHint) != std::string::npos)
                named.push_back(l);
        if (named.empty())
            throw std::runtime_error("no layer with a sample named like '" + e.sfSampleHint + "'");
        layers = named;
    }
    if (e.sfLayer >= int(layers.size()))
        throw std::runtime_error("no layer " + std::to_string(e.sfLayer) + " for key " + std::to_string(e.sfKey));
    const SfZone z = layers[size_t(e.sfLayer)];
    const SfSampleHeader& h = sf.samples()[size_t(z.sampleIndex)];
    const int64_t length = z.end - z.start;
    if (length < 64 || length > 20000000 || z.start < 0)
        throw std::runtime_error("recording " + h.name + " has an unusable length");

    // Stereo pairs are mixed to mono; the partner is the linked sample's zone.
    std::vector<float> a = sf.frames(z.start, z.end);
    std::string detail = "sf2 " + std::to_string(e.sfBank) + ":" + std::to_string(e.sfProgram) + " '" +
        sf.presets()[size_t(preset)].name + "' key " + std::to_string(e.sfKey) + " sample '" + h.name + "'";
    if (h.sampleType == 2 || h.sampleType == 4)
        for (const SfZone& other : zones)
            if (other.sampleIndex == h.sampleLink && other.sampleIndex != z.sampleIndex)
            {
                std::vector<float> b = sf.frames(other.start, other.start + length);
                for (size_t i = 0; i < a.size(); ++i)
                    a[i] = 0.5f * (a[i] + b[i]);
                detail += " + '" + sf.samples()[size_t(other.sampleIndex)].name + "'";
                break;
            }
    std::vector<double> src(a.begin(), a.end());
    {
        // Recordings may carry a DC offset; a 20 Hz high-pass takes it out
        // before the loop is made.
        dsp::Biquad hp;
        hp.set(dsp::Biquad::highpass, 20.0 / h.sampleRate, 0.7071);
        for (double& v : src)
            v = hp.process(v);
    }
    const double Rs = h.sampleRate;
    const double recordedHz = bankmeasure::noteHz(z.rootKey) * std::pow(2.0, -z.tuneCents / 1200.0);

    Rendered r;
    r.detail = detail;

    if (e.loop <= 0.0)
    {
        // One-shot: at most maxLength seconds, faded out when cut short.
        double keep = std::min<double>(double(length), e.maxLength * Rs);
        double rho = e.rate / Rs;
        size_t count = size_t(std::ceil(keep * rho / 28.0)) * 28;
        auto at = [&](int64_t i) { return i >= 0 && i < int64_t(src.size()) ? src[size_t(i)] : 0.0; };
        r.x = dsp::resample(at, 0.0, 1.0 / rho, count);
        size_t fade = size_t(double(count) * (keep < double(length) ? 0.3 : 0.04));
        for (size_t i = 0; i < fade; ++i)
            r.x[count - fade + i] *= 0.5 + 0.5 * std::cos(dsp::pi * double(i + 1) / double(fade + 1));
        r.rate = e.rate;
        r.designCyclesPerSample = recordedHz / e.rate;
        return r;
    }

    // Looping sound. Either the recording's own loop (when it is short and
    // early enough), or a pitch-synchronous loop of our own with a crossfade.
    const int64_t ls = z.loopStart - z.start, le = z.loopEnd - z.start;
    const bool ownLoopUsable = z.loops && ls >= 0 && le <= length && le - ls >= 32;
    const bool useOwnLoop = ownLoopUsable && double(le - ls) <= 1.5 * e.loop * Rs
        && double(ls) <= std::max(1.5 * e.head, e.head + 0.3) * Rs;

    double loopSrc = 0.0, startSrc = 0.0;
    int cycles = 0;
    if (useOwnLoop)
    {
        loopSrc = double(le - ls);
        startSrc = double(ls);
    }
    else
    {
        startSrc = e.head * Rs;
        double period = 0.0;
        if (e.tonal)
        {
            size_t begin = size_t(std::min<double>(startSrc, double(length) * 0.5));
            size_t n = std::min<size_t>(16384, size_t(length) - begin);
            period = bankmeasure::measurePeriod(src, begin, n, Rs / recordedHz, 0.6);
        }
        if (period > 0.0)
        {
            cycles = std::max(1, int(std::lround(e.loop * Rs / period)));
            while (cycles > 1 && startSrc * 0.25 + cycles * period + 64 > double(length))
                --cycles;
            loopSrc = cycles * period;
        }
        else
            loopSrc = std::min(e.loop * Rs, double(length) * 0.5);
        startSrc = std::min(startSrc, double(length) - 64.0 - loopSrc);
        if (startSrc < 0.0)
            throw std::runtime_error("recording " + h.name + " is too short for its loop");
    }

    const double rho0 = e.rate / Rs;
    const int loopOut = 28 * std::max(2, int(std::lround(loopSrc * rho0 / 28.0)));
    const double rho = loopOut / loopSrc;
    const int loopStart = 28 * int(std::ceil(startSrc * rho / 28.0 - 1e-9));
    const double t0 = startSrc - loopStart / rho;
    auto plain = [&](int64_t i) { return i >= 0 && i < int64_t(src.size()) ? src[size_t(i)] : 0.0; };
    auto wrapped = [&](int64_t i) {
        if (i >= le)
            i = ls + (i - ls) % (le - ls);
        return plain(i);
    };
    std::vector<double> y = useOwnLoop ? dsp::resample(wrapped, t0, 1.0 / rho, size_t(loopStart + loopOut))
                                       : dsp::resample(plain, t0, 1.0 / rho, size_t(loopStart + loopOut));
    if (!useOwnLoop)
    {
        // A loop taken from a decaying sound would pulse: even out its level
        // across the loop, then blend its end into the material before it.
        auto rms = [&](int from, int to) {
            double s = 0.0;
            for (int i = from; i < to; ++i)
                s += y[size_t(i)] * y[size_t(i)];
            return std::sqrt(s / std::max(1, to - from));
        };
        double first = rms(loopStart, loopStart + loopOut / 4), last = rms(loopStart + 3 * loopOut / 4, loopStart + loopOut);
        if (first > 0.0 && last > 0.0)
        {
            double g = std::clamp(first / last, 0.5, 4.0);
            for (int i = 0; i < loopOut; ++i)
                y[size_t(loopStart + i)] *= std::pow(g, double(i) / loopOut);
        }
        dsp::crossfadeLoop(y, loopStart, loopOut, std::min(loopStart, loopOut / 2), cycles == 0);
        r.cyclesPerSample = cycles > 0 ? double(cycles) / loopOut : 0.0;
        r.detail += cycles > 0 ? ", own loop of " + std::to_string(cycles) + " cycles" : ", own crossfaded loop";
    }
    else
        r.detail += ", recorded loop";
    r.x = std::move(y);
    r.loopStart = loopStart;
    r.rate = Rs * rho;
    r.designCyclesPerSample = recordedHz / r.rate;
    return r;
}

// ---- Encoding and checks -----------------------------------------------------------

struct Result
{
    Entry entry;
    std::string source;
    uint32_t rate = 0;
    int rootKey = 60;
    int fineTuneMilli = 0;
    int loopStartBlock = -1;
    std::vector<AdpcmBlock> blocks;
    bool pitched = false;
    int keyLow = 0, keyHigh = 127, maxKey = 127;
    double snrDb = 0, peakDb = 0, dc = 0, loopDc = 0, tuneErr = 0, seamStep = 0, loopMaxStep = 0;
    int clipped = 0;
    std::string note;  // why a pitched entry was left unchecked
};

void encode(const std::vector<int16_t>& in, int loopStartBlock, std::vector<AdpcmBlock>& out)
{
    const int n = int(in.size() / 28);
    out.assign(size_t(n), AdpcmBlock{});
    int32_t history[2] = { 0, 0 };
    for (int b = 0; b < n; ++b)
    {
        const int16_t* s = in.data() + 28 * b;
        // The loop start block predicts nothing from its history, so it decodes
        // the same on the first pass and on every repeat.
        AdpcmPlan plan = planAdpcmBlock(s, 28, history, 4, false, b == loopStartBlock ? 1 : 31);
        AdpcmBlock& blk = out[size_t(b)];
        blk.header = uint8_t((plan.filter << 4) | plan.shift);
        for (int i = 0; i < 28; ++i)
        {
            int code = 0;
            encodeAdpcmSampleCode(s[i], plan.filter, plan.shift, 4, history, code);
            uint8_t nib = uint8_t(code & 15);
            blk.data[i / 2] = uint8_t(i % 2 ? (blk.data[i / 2] | (nib << 4)) : nib);
        }
        uint8_t flags = 0;
        if (b == n - 1)
            flags |= loopStartBlock >= 0 ? 3 : 1;
        if (b == loopStartBlock)
            flags |= 4;
        blk.flags = flags;
    }
}

std::vector<double> decodeAll(const AdpcmBlock* blocks, int count)
{
    std::vector<double> d(size_t(count) * 28);
    int32_t history[2] = { 0, 0 };
    int16_t buf[28];
    for (int b = 0; b < count; ++b)
    {
        decodeAdpcmBlock(blocks[b], buf, history);
        for (int i = 0; i < 28; ++i)
            d[size_t(b * 28 + i)] = buf[i];
    }
    return d;
}

// Filter-0 (prediction-free) coding of one block, as the loop start block
// must be: its squared error, and its first reconstructed sample.
int64_t loopBlockError(const int16_t* s, int& first)
{
    int32_t history[2] = { 0, 0 };
    AdpcmPlan plan = planAdpcmBlock(s, 28, history, 4, false, 1);
    int64_t err = 0;
    for (int i = 0; i < 28; ++i)
    {
        int y = encodeAdpcmSample(s[i], plan.filter, plan.shift, 4, history);
        if (i == 0)
            first = y;
        err += int64_t(s[i] - y) * (s[i] - y);
    }
    return err;
}

// From its loop start on, a sample plays as an endless repeat of its loop, so
// the loop can start any whole number of blocks later if the data grows by as
// many blocks of the loop's beginning (or, for a sample that is nothing but
// its loop, it can simply be rotated). The loop start block is coded without
// prediction, which is coarse on loud material: pick a place where that block
// codes well and where the jump back from the loop's end stays small.
void chooseLoopStart(std::vector<int16_t>& pcm, std::vector<double>& src, int& loopStart)
{
    const int length = int(pcm.size());
    const int loopLength = length - loopStart;
    const int blocks = loopLength / 28;
    const bool rotate = loopStart == 0;
    const int candidates = rotate || blocks <= 16 ? blocks : std::max(1, blocks / 4);
    std::vector<int16_t> cycle(pcm.begin() + loopStart, pcm.end());
    int naturalMax = 0;
    for (int i = 0; i < loopLength; ++i)
        naturalMax = std::max(naturalMax, std::abs(cycle[size_t(i)] - cycle[size_t((i + loopLength - 1) % loopLength)]));
    int best = 0;
    double bestScore = 1e300;
    for (int k = 0; k < candidates; ++k)
    {
        int first = 0;
        int64_t err = loopBlockError(cycle.data() + 28 * k, first);
        int previous = cycle[size_t((28 * k + loopLength - 1) % loopLength)];
        double seam = std::abs(first - previous);
        // A seam within 80% of the loop's own largest step is safe; beyond that
        // it dominates the choice.
        double score = double(err) + (seam > 0.8 * naturalMax ? 1e12 * seam : 0.0);
        if (score < bestScore)
        {
            bestScore = score;
            best = k;
        }
    }
    if (best == 0)
        return;
    std::vector<int16_t> outPcm(pcm.begin(), pcm.begin() + loopStart);
    if (rotate)
    {
        outPcm.insert(outPcm.end(), cycle.begin() + 28 * best, cycle.end());
        outPcm.insert(outPcm.end(), cycle.begin(), cycle.begin() + 28 * best);
    }
    else
    {
        outPcm.insert(outPcm.end(), cycle.begin(), cycle.end());
        outPcm.insert(outPcm.end(), cycle.begin(), cycle.begin() + 28 * best);
        loopStart += 28 * best;
    }
    pcm = outPcm;
    src.assign(pcm.begin(), pcm.end());
}

Result process(const Entry& e, const SoundFont* sf)
{
    Result res;
    res.entry = e;
    Rendered r;
    if (e.fromSoundFont)
    {
        if (!sf)
            throw std::runtime_error("a SoundFont is needed");
        r = renderRecording(*sf, e);
        res.source = r.detail;
    }
    else
    {
        r = e.synth(e);
        res.source = "synth: " + e.synthName;
    }
    if (r.x.empty() || r.x.size() % 28 != 0 || (r.loopStart >= 0 && r.loopStart % 28 != 0) || r.loopStart >= int(r.x.size()))
        throw std::runtime_error("rendering is not block-aligned");

    std::vector<double>& x = r.x;
    // DC: a loop loses its own mean (it plays on for as long as a key is held);
    // a one-shot goes through a 20 Hz high-pass.
    if (r.loopStart >= 0)
    {
        double m = 0.0;
        for (size_t i = size_t(r.loopStart); i < x.size(); ++i)
            m += x[i];
        m /= double(x.size() - size_t(r.loopStart));
        for (double& v : x)
            v -= m;
    }
    else
    {
        dsp::Biquad hp;
        hp.set(dsp::Biquad::highpass, 20.0 / r.rate, 0.7071);
        for (double& v : x)
            v = hp.process(v);
    }
    double peak = 0.0;
    for (double v : x)
        peak = std::max(peak, std::abs(v));
    if (peak <= 0.0)
        throw std::runtime_error("silent rendering");
    std::vector<int16_t> pcm(x.size());
    std::vector<double> srcPcm(x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = std::clamp(std::round(x[i] / peak * targetPeak * 32768.0), -32768.0, 32767.0);
        pcm[i] = int16_t(v);
        srcPcm[i] = v;
    }

    if (r.loopStart >= 0)
        chooseLoopStart(pcm, srcPcm, r.loopStart);

    res.rate = uint32_t(std::clamp<long>(std::lround(r.rate), 1000, 176400));
    res.loopStartBlock = r.loopStart >= 0 ? r.loopStart / 28 : -1;

    // Tuning: the known pitch of a synthesised or pitch-synchronous loop, else
    // the measured one; recordings that do not measure cleanly keep the pitch
    // their SoundFont gives them and are not counted as pitched.
    double cps = r.cyclesPerSample;
    res.pitched = e.pitched;
    if (e.pitched && cps <= 0.0 && e.tunedByPartial)
    {
        const double above = std::pow(2.0, e.partialCents / 1200.0);
        const std::vector<double> w = bankmeasure::pitchWindow(srcPcm, r.loopStart);
        const double measured = bankmeasure::partialPitch(w, 0, w.size(), r.designCyclesPerSample * above) / above;
        if (measured > 0.0)
            cps = measured;
        else
        {
            res.pitched = false;
            res.note = "no partial near the note";
        }
    }
    else if (e.pitched && cps <= 0.0)
    {
        // Ensembles and sweeps may not show one clear period: such a recording
        // keeps the SoundFont's tuning and is not counted as pitched.
        double corr = 0.0;
        double guess = r.designCyclesPerSample;
        double measured = bankmeasure::measurePitch(srcPcm, r.loopStart, guess, &corr);
        double again = measured > 0.0 ? bankmeasure::measurePitch(srcPcm, r.loopStart, measured) : 0.0;
        if (measured > 0.0 && corr >= e.pitchCorrelation && again > 0.0 && std::abs(1200.0 * std::log2(again / measured)) < 1.0)
            cps = measured;
        else
        {
            res.pitched = false;
            res.note = "pitch not measurable (correlation " + std::to_string(corr) + ")";
        }
    }
    if (cps <= 0.0 && e.tonal)
        cps = r.designCyclesPerSample * std::pow(2.0, e.heardCents / 1200.0);
    if (cps > 0.0 && e.tonal)
    {
        double hz = cps * res.rate;
        res.rootKey = std::clamp(int(std::lround(69.0 + 12.0 * std::log2(hz / 440.0))), 0, 127);
        res.fineTuneMilli = int(std::lround(1000.0 * 1200.0 * std::log2(bankmeasure::noteHz(res.rootKey) / hz)));
    }
    else
        res.rootKey = e.nominalKey;

    encode(pcm, res.loopStartBlock, res.blocks);
    std::vector<double> d = decodeAll(res.blocks.data(), int(res.blocks.size()));

    // A second pass through the loop, with the history the first pass left,
    // must give the same samples.
    if (res.loopStartBlock >= 0)
    {
        int32_t history[2] = { 0, 0 };
        int16_t buf[28];
        for (size_t b = 0; b < res.blocks.size(); ++b)
            decodeAdpcmBlock(res.blocks[b], buf, history);
        for (size_t b = size_t(res.loopStartBlock); b < res.blocks.size(); ++b)
        {
            decodeAdpcmBlock(res.blocks[b], buf, history);
            for (int i = 0; i < 28; ++i)
                if (buf[i] != d[b * 28 + size_t(i)])
                    throw std::runtime_error("loop decodes differently on its second pass");
        }
    }

    double sig = 0.0, err = 0.0, sum = 0.0, dpeak = 0.0;
    for (size_t i = 0; i < d.size(); ++i)
    {
        sig += srcPcm[i] * srcPcm[i];
        err += (srcPcm[i] - d[i]) * (srcPcm[i] - d[i]);
        sum += d[i];
        dpeak = std::max(dpeak, std::abs(d[i]));
        if (d[i] >= 32767.0 || d[i] <= -32768.0)
            ++res.clipped;
    }
    res.snrDb = err > 0.0 ? 10.0 * std::log10(sig / err) : 200.0;
    res.peakDb = 20.0 * std::log10(dpeak / 32768.0);
    res.dc = sum / double(d.size()) / 32768.0;
    if (r.loopStart >= 0)
    {
        double ls = 0.0;
        for (size_t i = size_t(r.loopStart); i < d.size(); ++i)
            ls += d[i];
        res.loopDc = ls / double(d.size() - size_t(r.loopStart)) / 32768.0;
        res.seamStep = std::abs(d[size_t(r.loopStart)] - d.back());
        res.loopMaxStep = bankmeasure::largestStep(d, size_t(r.loopStart), d.size());
    }
    if (res.pitched)
    {
        double measured = bankmeasure::measurePitch(d, r.loopStart, cps);
        if (e.tunedByPartial)
        {
            const double above = std::pow(2.0, e.partialCents / 1200.0);
            const std::vector<double> w = bankmeasure::pitchWindow(d, r.loopStart);
            measured = bankmeasure::partialPitch(w, 0, w.size(), cps * above) / above;
        }
        res.tuneErr = measured > 0.0
            ? bankmeasure::tuningErrorCents(measured, res.rate, res.rootKey, res.fineTuneMilli / 1000.0)
            : 1e9;
        if (std::abs(res.tuneErr) > 2.0 && e.fromSoundFont)
        {
            // The measurement does not hold up on the coded sound: fall back to
            // the SoundFont's tuning.
            res.pitched = false;
            res.note = "pitch unstable between source and decoded sound";
            double hz = r.designCyclesPerSample * std::pow(2.0, e.heardCents / 1200.0) * res.rate;
            res.rootKey = std::clamp(int(std::lround(69.0 + 12.0 * std::log2(hz / 440.0))), 0, 127);
            res.fineTuneMilli = int(std::lround(1000.0 * 1200.0 * std::log2(bankmeasure::noteHz(res.rootKey) / hz)));
        }
    }
    return res;
}

// ---- Output ----------------------------------------------------------------------------

void put16(std::string& s, uint32_t v) { s.push_back(char(v & 255)); s.push_back(char((v >> 8) & 255)); }
void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 255));
}

std::string bankBytes(const std::vector<Result>& results)
{
    std::string s = "NUVO";
    put32(s, 1);
    put32(s, uint32_t(results.size()));
    for (const Result& r : results)
    {
        put16(s, uint32_t(r.entry.name.size()));
        s += r.entry.name;
        put32(s, r.rate);
        s.push_back(char(r.rootKey));
        s.push_back(0);
        put32(s, uint32_t(r.fineTuneMilli));
        put32(s, uint32_t(r.loopStartBlock));
        put32(s, uint32_t(r.blocks.size()));
        s.append(reinterpret_cast<const char*>(r.blocks.data()), r.blocks.size() * sizeof(AdpcmBlock));
    }
    return s;
}

std::string manifestText(const std::vector<Result>& results)
{
    std::ostringstream o;
    o << "# Sample bank manifest: one line per sample of resources/PixwickSamples.bin, in bank order.\n"
         "# Written by tools/bankgen (do not edit by hand; change tools/bankgen/Recipe.cpp and regenerate).\n"
         "# rate: Hz. rootKey: MIDI note the sample sounds at its own rate, with fineTune (1/1000 cent) added.\n"
         "# loopStartBlock: -1 for a one-shot, else the block the loop returns to; the loop ends with the sample.\n"
         "# keyLow..keyHigh: the zone the sample serves in its set; maxKey: highest key before the 4x pitch limit.\n"
         "# pitched: yes when the sample's tuning is measured and checked. snrDb: decoded against its source.\n";
    o << "name\tcategory\tpitched\trate\trootKey\tfineTune\tloopStartBlock\tblockCount\tkeyLow\tkeyHigh\tmaxKey\tsnrDb\tpeakDb\tsource\n";
    char buf[64];
    for (const Result& r : results)
    {
        o << r.entry.name << '\t' << r.entry.category << '\t' << (r.pitched ? "yes" : "no") << '\t' << r.rate << '\t'
          << r.rootKey << '\t' << r.fineTuneMilli << '\t' << r.loopStartBlock << '\t' << r.blocks.size() << '\t'
          << r.keyLow << '\t' << r.keyHigh << '\t' << r.maxKey << '\t';
        std::snprintf(buf, sizeof buf, "%.1f\t%.2f", r.snrDb, r.peakDb);
        o << buf << '\t' << r.source << '\n';
    }
    return o.str();
}

// Highest key whose pitch step stays within four source samples per output sample.
int maxKeyOf(const Result& r)
{
    double semis = 12.0 * std::log2(4.0 * 44100.0 / r.rate) - r.fineTuneMilli / 100000.0;
    int k = r.rootKey + int(std::floor(semis + 1e-9));
    // Confirm with the engine's own rounding of the step.
    while (k > 0)
    {
        double ratio = std::pow(2.0, (k - r.rootKey + r.fineTuneMilli / 100000.0) / 12.0);
        if (std::lround(double(r.rate) / 44100.0 * ratio * 4096.0) <= 16384)
            break;
        --k;
    }
    return std::clamp(k, 0, 127);
}

void assignZones(std::vector<Result>& results)
{
    std::map<std::string, std::vector<Result*>> groups;
    for (Result& r : results)
    {
        r.maxKey = maxKeyOf(r);
        groups[r.entry.group].push_back(&r);
    }
    for (auto& [name, members] : groups)
    {
        std::sort(members.begin(), members.end(), [](Result* a, Result* b) { return a->rootKey < b->rootKey; });
        for (size_t i = 0; i < members.size(); ++i)
        {
            Result& r = *members[i];
            // A lone sample covers three octaves below its root; the lowest of a
            // set one octave.
            r.keyLow = i == 0 ? std::max(0, r.rootKey - (members.size() == 1 ? 36 : 12)) : members[i - 1]->keyHigh + 1;
            r.keyHigh = i + 1 < members.size() ? r.rootKey + (members[i + 1]->rootKey - r.rootKey - 1) / 2
                                               : std::min(127, r.rootKey + 12);
            r.keyHigh = std::min(r.keyHigh, r.maxKey);
            r.keyLow = std::min(r.keyLow, r.keyHigh);
        }
    }
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: bankgen --soundfont FILE.sf2 --bank OUT.bin --manifest OUT.tsv [--threads N]\n"
                 "       bankgen --list FILE.sf2\n");
    return 2;
}

int listSoundFont(const std::string& path)
{
    SoundFont sf;
    std::string error;
    if (!sf.load(path, error))
    {
        std::fprintf(stderr, "bankgen: %s\n", error.c_str());
        return 1;
    }
    for (size_t p = 0; p < sf.presets().size(); ++p)
    {
        const SfPreset& pr = sf.presets()[p];
        std::printf("%d:%d %s\n", pr.bank, pr.program, pr.name.c_str());
        for (const SfZone& z : sf.allZones(int(p)))
        {
            const SfSampleHeader& h = sf.samples()[size_t(z.sampleIndex)];
            std::printf("  keys %d-%d vel %d-%d root %d tune %.0f %s frames %lld loop %lld-%lld rate %u '%s'\n", z.keyLow,
                        z.keyHigh, z.velLow, z.velHigh, z.rootKey, z.tuneCents, z.loops ? "loops" : "one-shot",
                        (long long)(z.end - z.start), (long long)(z.loopStart - z.start), (long long)(z.loopEnd - z.start),
                        h.sampleRate, h.name.c_str());
        }
    }
    return 0;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv)
{
    std::string soundFontPath, bankPath, manifestPath;
    unsigned threads = 4;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--soundfont")
            soundFontPath = value();
        else if (a == "--bank")
            bankPath = value();
        else if (a == "--manifest")
            manifestPath = value();
        else if (a == "--threads")
            threads = unsigned(std::max(1, std::atoi(value().c_str())));
        else if (a == "--list")
            return listSoundFont(value());
        else
            return usage();
    }
    if (soundFontPath.empty() || bankPath.empty() || manifestPath.empty())
        return usage();

    SoundFont sf;
    std::string error;
    if (!sf.load(soundFontPath, error))
    {
        std::fprintf(stderr, "bankgen: %s\n", error.c_str());
        return 1;
    }

    std::vector<Entry> recipe = buildRecipe();
    if (recipe.size() != size_t(bankSampleCount))
    {
        std::fprintf(stderr, "bankgen: the recipe has %zu samples, the bank needs %d\n", recipe.size(), bankSampleCount);
        return 1;
    }

    std::vector<Result> results(recipe.size());
    std::vector<std::string> failures(recipe.size());
    std::atomic<size_t> next{ 0 };
    auto worker = [&]() {
        for (size_t i = next++; i < recipe.size(); i = next++)
        {
            try
            {
                results[i] = process(recipe[i], &sf);
            }
            catch (const std::exception& ex)
            {
                failures[i] = ex.what();
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    for (auto& t : pool)
        t.join();

    bool ok = true;
    for (size_t i = 0; i < recipe.size(); ++i)
        if (!failures[i].empty())
        {
            std::fprintf(stderr, "bankgen: %s (%s %d): %s\n", recipe[i].base.c_str(), recipe[i].category.c_str(),
                         recipe[i].nominalKey, failures[i].c_str());
            ok = false;
        }
    if (!ok)
        return 1;

    // Names: sets append the root note, single sounds keep their own name.
    std::set<std::string> names;
    for (Result& r : results)
    {
        if (r.entry.name.empty())
            r.entry.name = r.entry.base + "_" + noteName(r.rootKey);
        if (!names.insert(r.entry.name).second)
        {
            std::fprintf(stderr, "bankgen: duplicate sample name %s (%s)\n", r.entry.name.c_str(), r.source.c_str());
            ok = false;
        }
    }
    if (!ok)
        return 1;
    assignZones(results);

    // Every figure the quality test checks, checked here first.
    std::vector<double> snr, peaks, dcs, tunes, seams;
    for (const Result& r : results)
    {
        std::vector<std::string> problems;
        if (r.snrDb < 20.0)
            problems.push_back("SNR " + std::to_string(r.snrDb));
        if (r.peakDb < -6.0 || r.peakDb > -0.5)
            problems.push_back("peak " + std::to_string(r.peakDb));
        if (r.clipped)
            problems.push_back("clipped " + std::to_string(r.clipped));
        if (std::abs(r.loopStartBlock >= 0 ? r.loopDc : r.dc) > 0.01)
            problems.push_back("DC " + std::to_string(r.dc) + " / loop " + std::to_string(r.loopDc));
        if (r.pitched && std::abs(r.tuneErr) > 5.0)
            problems.push_back("tuning " + std::to_string(r.tuneErr));
        if (r.loopStartBlock >= 0 && r.seamStep > r.loopMaxStep)
            problems.push_back("seam " + std::to_string(r.seamStep) + " > " + std::to_string(r.loopMaxStep));
        if (!r.note.empty() && r.entry.pitched)
            std::printf("note: %s: %s\n", r.entry.name.c_str(), r.note.c_str());
        for (const auto& p : problems)
            std::printf("PROBLEM %s: %s\n", r.entry.name.c_str(), p.c_str());
        if (!problems.empty())
            ok = false;
        snr.push_back(r.snrDb);
        peaks.push_back(r.peakDb);
        dcs.push_back(std::abs(r.loopStartBlock >= 0 ? r.loopDc : r.dc) * 100.0);
        if (r.pitched)
            tunes.push_back(std::abs(r.tuneErr));
        if (r.loopStartBlock >= 0)
            seams.push_back(r.loopMaxStep > 0 ? r.seamStep / r.loopMaxStep : 0.0);
    }

    if (!ok)
    {
        std::fprintf(stderr, "bankgen: quality goals missed; nothing written\n");
        return 1;
    }

    std::string bytes = bankBytes(results);
    SampleBank check;
    if (!check.parse(bytes.data(), bytes.size()) || check.getNumSamples() != bankSampleCount)
    {
        std::fprintf(stderr, "bankgen: the written bank does not read back\n");
        return 1;
    }
    if (!writeFile(bankPath, bytes) || !writeFile(manifestPath, manifestText(results)))
    {
        std::fprintf(stderr, "bankgen: cannot write %s or %s\n", bankPath.c_str(), manifestPath.c_str());
        return 1;
    }

    auto worst = [&](auto key, bool largest) {
        const Result* w = &results.front();
        for (const Result& r : results)
            if ((key(r) > key(*w)) == largest && key(r) != key(*w))
                w = &r;
        return w;
    };
    std::printf("bank: %zu samples, %zu bytes; %zu pitched, %zu looping\n", results.size(), bytes.size(), tunes.size(),
                seams.size());
    std::printf("SNR dB: min %.1f (%s) median %.1f\n", *std::min_element(snr.begin(), snr.end()),
                worst([](const Result& r) { return r.snrDb; }, false)->entry.name.c_str(), median(snr));
    std::printf("peak dBFS: min %.2f median %.2f max %.2f\n", *std::min_element(peaks.begin(), peaks.end()), median(peaks),
                *std::max_element(peaks.begin(), peaks.end()));
    std::printf("DC %% of full scale: median %.3f max %.3f\n", median(dcs), *std::max_element(dcs.begin(), dcs.end()));
    if (!tunes.empty())
        std::printf("tuning error cents: median %.2f max %.2f (%s)\n", median(tunes),
                    *std::max_element(tunes.begin(), tunes.end()),
                    worst([](const Result& r) { return r.pitched ? std::abs(r.tuneErr) : 0.0; }, true)->entry.name.c_str());
    if (!seams.empty())
        std::printf("loop seam step / largest step in loop: median %.3f max %.3f\n", median(seams),
                    *std::max_element(seams.begin(), seams.end()));
    return 0;
}

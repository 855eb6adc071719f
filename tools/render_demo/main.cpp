// render_demo: plays a short phrase and a chord through the voice engine and
// writes the result as a 16-bit stereo WAV file at 44100 Hz.
//
// The sounds are made here: a bright looping waveform and a short noisy
// one-shot, encoded into console ADPCM blocks with the engine's own encoder and
// packed into an in-memory sample bank, exactly the format the instrument
// embeds. Everything after that is the real engine: envelope, Gaussian
// interpolation, unison, LFO, mono glide and the 16-bit output grid.
//
// Usage: render_demo <out.wav>

#include "AdpcmCodec.h"
#include "PresetTypes.h"
#include "SampleBank.h"
#include "VoiceEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr int engineRate = 44100;
constexpr double twoPi = 6.283185307179586;

//==============================================================================
// Bank building

std::vector<AdpcmBlock> encodeBlocks(const std::vector<int16_t>& pcm, int loopStartBlock)
{
    std::vector<AdpcmBlock> blocks;
    int32_t history[2] = { 0, 0 };
    for (size_t start = 0; start < pcm.size(); start += adpcmSamplesPerBlock)
    {
        int16_t chunk[adpcmSamplesPerBlock] = {};
        for (size_t i = 0; i < adpcmSamplesPerBlock && start + i < pcm.size(); ++i)
            chunk[i] = pcm[start + i];
        const AdpcmPlan plan = planAdpcmBlock(chunk, adpcmSamplesPerBlock, history, 4, false, 31);
        AdpcmBlock block;
        block.header = static_cast<uint8_t>(plan.shift | (plan.filter << 4));
        for (int i = 0; i < adpcmSamplesPerBlock; ++i)
        {
            int code = 0;
            encodeAdpcmSampleCode(chunk[i], plan.filter, plan.shift, 4, history, code);
            const auto nibble = static_cast<uint8_t>(code & 15);
            block.data[i / 2] |= static_cast<uint8_t>((i & 1) != 0 ? nibble << 4 : nibble);
        }
        blocks.push_back(block);
    }
    // The console's flags: loop end on the last block, repeat when it loops,
    // loop start on the block the loop returns to.
    blocks.back().flags = loopStartBlock >= 0 ? 3 : 1;
    if (loopStartBlock >= 0)
        blocks[static_cast<size_t>(loopStartBlock)].flags |= 4;
    return blocks;
}

struct SampleSpec
{
    std::string name;
    uint32_t rate;
    int rootKey;
    int32_t fineTuneMilliCents;
    int loopStartBlock;
    std::vector<AdpcmBlock> blocks;
};

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::vector<uint8_t> bankBytes(const std::vector<SampleSpec>& samples)
{
    std::vector<uint8_t> out = { 'N', 'U', 'V', 'O' };
    put32(out, 1);
    put32(out, static_cast<uint32_t>(samples.size()));
    for (const auto& s : samples)
    {
        put16(out, static_cast<uint32_t>(s.name.size()));
        out.insert(out.end(), s.name.begin(), s.name.end());
        put32(out, s.rate);
        out.push_back(static_cast<uint8_t>(s.rootKey));
        out.push_back(0);
        put32(out, static_cast<uint32_t>(s.fineTuneMilliCents));
        put32(out, static_cast<uint32_t>(s.loopStartBlock));
        put32(out, static_cast<uint32_t>(s.blocks.size()));
        const auto* p = reinterpret_cast<const uint8_t*>(s.blocks.data());
        out.insert(out.end(), p, p + s.blocks.size() * sizeof(AdpcmBlock));
    }
    return out;
}

// A bright, slightly hollow tone: 50-sample periods at 22050 Hz (441 Hz, a
// few cents above A4). Two blocks of brighter attack, then a 25-block loop of
// exactly 14 periods so the loop joins without a step.
SampleSpec makeLead()
{
    constexpr int period = 50;
    auto wave = [](double phase, double brightness) {
        double v = 0.0;
        for (int k = 1; k <= 12; ++k)
            v += std::sin(twoPi * k * phase) / std::pow(double(k), 1.6 - 0.5 * brightness) * (k % 2 == 0 ? 0.6 : 1.0);
        return v;
    };
    std::vector<int16_t> pcm(27 * adpcmSamplesPerBlock);
    for (size_t i = 0; i < pcm.size(); ++i)
    {
        const double brightness = i < 56 ? 1.0 - double(i) / 56.0 : 0.0;
        pcm[i] = static_cast<int16_t>(std::lround(9000.0 * wave(double(i % period) / period, brightness)));
    }
    // 441 Hz is 3.93 cents above A4: tune the sample down by that much.
    return { "demo lead", 22050, 69, -3930, 2, encodeBlocks(pcm, 2) };
}

// A short noisy click for the rhythm: decaying filtered noise, no loop.
SampleSpec makeTick()
{
    std::vector<int16_t> pcm(10 * adpcmSamplesPerBlock);
    uint32_t seed = 0x1234567u;
    double lowpassed = 0.0;
    for (size_t i = 0; i < pcm.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double noise = double(int32_t(seed) >> 8) / double(1 << 23);
        lowpassed += 0.35 * (noise - lowpassed);
        pcm[i] = static_cast<int16_t>(std::lround(20000.0 * lowpassed * std::exp(-double(i) / 70.0)));
    }
    return { "demo tick", 44100, 60, 0, -1, encodeBlocks(pcm, -1) };
}

//==============================================================================
// Programs

VoiceData leadProgram()
{
    VoiceData d;
    Tone t;
    t.sample = 0;
    t.unison = 2;
    t.detune = 7.0f;
    t.spread = 0.6f;
    t.envelope.attackMs = 6.0;
    t.envelope.decayMs = 400.0;
    t.envelope.sustainLevel = 0.55;
    t.envelope.releaseMs = 350.0;
    d.program.tones = { t };
    d.program.lfo.pitchCents = 18.0f;
    d.program.lfo.delayMs = 180.0f;
    d.program.lfo.fadeMs = 300.0f;
    d.program.gain = 0.5f;
    return d;
}

VoiceData monoProgram()
{
    VoiceData d = leadProgram();
    d.program.tones[0].unison = 1;
    d.program.tones[0].envelope.sustainLevel = 0.9;
    d.program.mono = true;
    d.program.glideMs = 90.0f;
    d.program.gain = 0.7f;
    return d;
}

VoiceData tickProgram()
{
    VoiceData d;
    Tone t;
    t.sample = 1;
    t.envelope.attackMs = 0.0;
    t.envelope.releaseMs = 40.0;
    t.chokeGroup = 1;
    t.pan = 0.3f;
    d.program.tones = { t };
    d.program.gain = 1.5f;
    return d;
}

//==============================================================================
// WAV output (RIFF, PCM, 16-bit, little-endian)

bool writeWav(const std::string& path, const std::vector<float>& left, const std::vector<float>& right,
              std::string& error)
{
    const auto frames = static_cast<uint32_t>(left.size());
    const uint32_t dataBytes = frames * 4;
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    out.insert(out.end(), { 'R', 'I', 'F', 'F' });
    put32(out, 36 + dataBytes);
    out.insert(out.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put32(out, 16);                // fmt chunk size
    put16(out, 1);                 // PCM
    put16(out, 2);                 // channels
    put32(out, engineRate);        // sample rate
    put32(out, engineRate * 4);    // byte rate
    put16(out, 4);                 // block align
    put16(out, 16);                // bits per sample
    out.insert(out.end(), { 'd', 'a', 't', 'a' });
    put32(out, dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
    {
        // The engine's output lies on the 1/32768 grid within [-1, 32767/32768],
        // so this conversion is exact.
        for (float x : { left[i], right[i] })
            put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32768.0f))));
    }

    std::error_code ec;
    const std::filesystem::path target(path);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);
    std::ofstream file(target, std::ios::binary);
    if (!file)
    {
        error = "cannot open " + path + " for writing";
        return false;
    }
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    file.close();
    if (!file)
    {
        error = "could not write all of " + path;
        return false;
    }
    return true;
}

//==============================================================================
// A tiny sequencer: events at sample times; rendering is split at each event,
// the way the instrument splits its blocks at MIDI events.

struct Event
{
    int at;
    std::function<void(VoiceEngine&)> apply;
};

int ms(double milliseconds)
{
    return static_cast<int>(std::lround(milliseconds * engineRate / 1000.0));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]).empty() || std::string(argv[1]) == "--help")
    {
        std::fprintf(stderr, "usage: render_demo <out.wav>\n"
                             "Renders a short phrase and a chord through the voice engine as 16-bit stereo at 44100 Hz.\n");
        return 2;
    }
    const std::string outPath = argv[1];

    const std::vector<uint8_t> bytes = bankBytes({ makeLead(), makeTick() });
    SampleBank bank;
    if (!bank.parse(bytes.data(), bytes.size()))
    {
        std::fprintf(stderr, "render_demo: the synthetic sample bank did not parse\n");
        return 1;
    }

    const VoiceData lead = leadProgram();
    const VoiceData mono = monoProgram();
    const VoiceData tick = tickProgram();
    VoiceEngine engine;
    engine.setSampleBank(&bank);
    PerformanceSettings perf;
    perf.voices = 24;
    engine.setPerformance(perf);

    std::vector<Event> events;
    auto program = [&](int at, const VoiceData* p) { events.push_back({ at, [p](VoiceEngine& e) { e.setProgram(p); } }); };
    auto note = [&](int at, int length, int key, int velocity) {
        events.push_back({ at, [key, velocity](VoiceEngine& e) { e.noteOn(key, velocity); } });
        events.push_back({ at + length, [key](VoiceEngine& e) { e.noteOff(key); } });
    };

    // 1. A rising phrase, eighth notes at 120 bpm, with a tick on each beat.
    const int eighth = ms(250);
    const int phrase[] = { 72, 76, 79, 84, 83, 79, 76, 74 };
    program(0, &lead);
    for (int i = 0; i < 8; ++i)
        note(i * eighth, eighth - ms(30), phrase[i], 96 - 6 * (i % 2));

    // 2. A held chord with the mod wheel bringing in vibrato, and the pedal.
    const int chordAt = 8 * eighth + ms(100);
    events.push_back({ chordAt - 1, [](VoiceEngine& e) { e.setSustain(true); } });
    for (int key : { 48, 60, 64, 67, 71 })
        note(chordAt, ms(600), key, 88);
    events.push_back({ chordAt + ms(900), [](VoiceEngine& e) { e.setModWheel(1.0f); } });
    events.push_back({ chordAt + ms(2200), [](VoiceEngine& e) { e.setSustain(false); } });
    events.push_back({ chordAt + ms(2300), [](VoiceEngine& e) { e.setModWheel(0.0f); } });

    // 3. A mono line gliding between its notes, over a few ticks.
    const int monoAt = chordAt + ms(3000);
    program(monoAt, &mono);
    const int line[] = { 60, 67, 64, 72, 71, 67 };
    for (int i = 0; i < 6; ++i)
        note(monoAt + i * ms(300), ms(340), line[i], 100); // overlapping: legato
    program(monoAt + 6 * ms(300) + ms(400), &tick);
    for (int i = 0; i < 4; ++i)
        note(monoAt + 6 * ms(300) + ms(400) + i * ms(125) + 1, ms(60), 60 + 2 * i, 110);

    const int total = monoAt + 6 * ms(300) + ms(400) + 4 * ms(125) + ms(500);
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

    std::vector<float> left(static_cast<size_t>(total)), right(static_cast<size_t>(total));
    int pos = 0;
    size_t next = 0;
    while (pos < total)
    {
        while (next < events.size() && events[next].at <= pos)
            events[next++].apply(engine);
        const int end = next < events.size() ? std::min(total, events[next].at) : total;
        engine.render(left.data() + pos, right.data() + pos, end - pos);
        pos = end;
    }

    float peak = 0.0f;
    for (int i = 0; i < total; ++i)
        peak = std::max({ peak, std::fabs(left[static_cast<size_t>(i)]), std::fabs(right[static_cast<size_t>(i)]) });

    std::string error;
    if (!writeWav(outPath, left, right, error))
    {
        std::fprintf(stderr, "render_demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("render_demo: wrote %s (%.2f s, 44100 Hz, 16-bit stereo, peak %.1f dBFS)\n", outPath.c_str(),
                double(total) / engineRate, peak > 0.0f ? 20.0 * std::log10(double(peak)) : -120.0);
    return 0;
}

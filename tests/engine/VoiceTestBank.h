#pragma once
// Tiny in-memory sample banks for the voice tests, built as bank-file bytes and
// read back through SampleBank::parse like the embedded bank.

#include "AdpcmCodec.h"
#include "SampleBank.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace testbank
{
// A block of filter 0 whose 28 codes all equal `code`: every sample decodes to
// code << (12 - shift), whatever the history.
inline AdpcmBlock constantBlock(int code, int shift = 0, uint8_t flags = 0)
{
    AdpcmBlock b;
    b.header = static_cast<uint8_t>(shift & 15);
    b.flags = flags;
    const uint8_t nibble = static_cast<uint8_t>(code & 15);
    for (auto& d : b.data)
        d = static_cast<uint8_t>(nibble | (nibble << 4));
    return b;
}

// Encodes 16-bit samples into blocks with the codec's planner and encoder. The
// last block gets flags 3 (loop end and repeat) when loopStart >= 0, else 1.
inline std::vector<AdpcmBlock> encode(const std::vector<int16_t>& pcm, int loopStart = -1)
{
    std::vector<AdpcmBlock> blocks;
    int32_t history[2] = { 0, 0 };
    for (size_t start = 0; start < pcm.size(); start += adpcmSamplesPerBlock)
    {
        int16_t chunk[adpcmSamplesPerBlock] = {};
        for (int i = 0; i < adpcmSamplesPerBlock && start + i < pcm.size(); ++i)
            chunk[i] = pcm[start + i];
        const AdpcmPlan plan = planAdpcmBlock(chunk, adpcmSamplesPerBlock, history, 4, false, 31);
        AdpcmBlock b;
        b.header = static_cast<uint8_t>(plan.shift | (plan.filter << 4));
        for (int i = 0; i < adpcmSamplesPerBlock; ++i)
        {
            int code = 0;
            encodeAdpcmSampleCode(chunk[i], plan.filter, plan.shift, 4, history, code);
            const uint8_t nibble = static_cast<uint8_t>(code & 15);
            b.data[i / 2] |= static_cast<uint8_t>((i & 1) ? nibble << 4 : nibble);
        }
        blocks.push_back(b);
    }
    if (!blocks.empty())
        blocks.back().flags = loopStart >= 0 ? 3 : 1;
    return blocks;
}

// One period-aligned sine of `cycles` cycles over `length` samples.
inline std::vector<int16_t> sine(int length, int cycles, double amplitude = 20000.0)
{
    std::vector<int16_t> pcm(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        pcm[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(amplitude * std::sin(6.283185307179586 * cycles * i / length)));
    return pcm;
}

struct Sample
{
    std::string name = "s";
    uint32_t rate = 44100;
    int rootKey = 60;
    int32_t fineTune = 0; // thousandths of a cent
    int32_t loopStart = -1;
    std::vector<AdpcmBlock> blocks;
};

inline void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> bytes(const std::vector<Sample>& samples)
{
    std::vector<uint8_t> out = { 'N', 'U', 'V', 'O' };
    put32(out, 1);
    put32(out, static_cast<uint32_t>(samples.size()));
    for (const auto& s : samples)
    {
        out.push_back(static_cast<uint8_t>(s.name.size()));
        out.push_back(static_cast<uint8_t>(s.name.size() >> 8));
        out.insert(out.end(), s.name.begin(), s.name.end());
        put32(out, s.rate);
        out.push_back(static_cast<uint8_t>(s.rootKey));
        out.push_back(0);
        put32(out, static_cast<uint32_t>(s.fineTune));
        put32(out, static_cast<uint32_t>(s.loopStart));
        put32(out, static_cast<uint32_t>(s.blocks.size()));
        const auto* p = reinterpret_cast<const uint8_t*>(s.blocks.data());
        out.insert(out.end(), p, p + s.blocks.size() * sizeof(AdpcmBlock));
    }
    return out;
}

// Bank bytes plus the parsed bank pointing into them.
struct Bank
{
    std::vector<uint8_t> data;
    SampleBank bank;

    explicit Bank(const std::vector<Sample>& samples) : data(bytes(samples))
    {
        ok = bank.parse(data.data(), data.size());
    }
    Bank(const Bank&) = delete;
    Bank& operator=(const Bank&) = delete;
    bool ok = false;
};
} // namespace testbank

#include "VoiceEngine.h"

namespace testbank
{
// The usual three samples: 0 a looping constant 16384 (three blocks of code 4
// at shift 0), 1 a looping sine of 4 cycles over 4 blocks, 2 a one-shot of
// three constant blocks.
inline std::vector<Sample> standardSamples()
{
    Sample flat;
    flat.name = "flat";
    flat.loopStart = 0;
    flat.blocks = { constantBlock(4), constantBlock(4), constantBlock(4, 0, 3) };

    Sample wave;
    wave.name = "wave";
    wave.rate = 32000;
    wave.rootKey = 57;
    wave.fineTune = -7732;
    wave.loopStart = 0;
    wave.blocks = encode(sine(112, 4), 0);

    Sample once;
    once.name = "once";
    once.blocks = { constantBlock(2), constantBlock(2), constantBlock(2, 0, 1) };
    return { flat, wave, once };
}

// An engine playing a program over a small bank. Tests edit `data` in place;
// the engine reads it at every note and control update.
struct Rig
{
    Bank bank;
    VoiceData data;
    VoiceEngine engine;

    explicit Rig(const std::vector<Sample>& samples = standardSamples()) : bank(samples)
    {
        Tone t;
        t.sample = 0;
        t.envelope.attackMs = 0.0;
        data.program.tones = { t };
        engine.setSampleBank(&bank.bank);
        engine.setProgram(&data);
    }

    Tone& tone(size_t i = 0) { return data.program.tones[i]; }

    std::vector<int> activeSlots() const
    {
        std::vector<int> slots;
        for (int i = 0; i < VoiceEngine::numSlots; ++i)
            if (engine.getVoice(i).isActive())
                slots.push_back(i);
        return slots;
    }

    int countFading() const
    {
        int n = 0;
        for (int i = 0; i < VoiceEngine::numSlots; ++i)
            n += engine.getVoice(i).isActive() && engine.getVoice(i).fading;
        return n;
    }

    // Renders n samples, returns the left channel (right in `rightOut` if given).
    std::vector<float> render(int n, std::vector<float>* rightOut = nullptr)
    {
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        engine.render(l.data(), r.data(), n);
        if (rightOut != nullptr)
            *rightOut = r;
        return l;
    }
};
} // namespace testbank

// The engine's voice kernel against a plain one written sample by sample the
// way the console does it (window shifted one source sample at a time, every
// block decoded afresh, the envelope ticked every sample). Both run through
// the same engine (VoiceEngine::renderWith), over long passages of the shipped
// bank and of the small test bank: poly and mono programs with unison,
// detune and spread, legato glide, voice stealing, choke, pitch bend, the mod
// wheel, the pedal, LFO vibrato and tremolo, fast and slow envelopes, and
// every loop mode. Every output sample must match, whatever the call split.

#include "GaussianTable.h"
#include "VoiceTestBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace
{
// One voice's stretch, one output sample at a time.
void referenceVoice(Voice& v, float* left, float* right, int count)
{
    if (v.sample == nullptr || !v.isActive())
        return;
    const SampleInfo& info = *v.sample;
    const int16_t* G = gaussianTable;
    for (int i = 0; i < count; ++i)
    {
        const int idx = (v.pitchCounter >> 4) & 255;
        const int s = ((G[255 - idx] * v.window[0]) >> 15) + ((G[511 - idx] * v.window[1]) >> 15)
                      + ((G[256 + idx] * v.window[2]) >> 15) + ((G[idx] * v.window[3]) >> 15);
        const int level = v.envelope.tick();
        float x = static_cast<float>((s * level) >> 15) / 32768.0f;
        if (v.fading)
        {
            x = x * v.fadeGain;
            v.fadeGain -= 1.0f / 132.0f;
            if (v.fadeGain <= 0.0f)
            {
                v.envelope.reset();
                break;
            }
        }
        v.gainL += v.stepL;
        left[i] += x * v.gainL;
        v.gainR += v.stepR;
        right[i] += x * v.gainR;

        v.pitchCounter += v.pitchStep;
        bool stop = false;
        while (v.pitchCounter >= 4096)
        {
            if (!v.isActive())
            {
                stop = true;
                break;
            }
            ++v.sampleInBlock;
            v.pitchCounter -= 4096;
            if (v.sampleInBlock == adpcmSamplesPerBlock)
            {
                const uint8_t flags = info.blocks[v.blockIndex].flags;
                bool ended = false;
                if ((flags & 1) == 0)
                    ended = ++v.blockIndex >= info.blockCount;
                else if ((flags & 2) != 0 && info.loopStartBlock >= 0)
                    v.blockIndex = info.loopStartBlock;
                else
                    ended = true;
                if (ended)
                {
                    v.envelope.reset();
                    stop = true;
                    break;
                }
                decodeAdpcmBlock(info.blocks[v.blockIndex], v.decoded, v.adpcmHistory);
                v.sampleInBlock = 0;
            }
            v.window[0] = v.window[1];
            v.window[1] = v.window[2];
            v.window[2] = v.window[3];
            v.window[3] = v.decoded[v.sampleInBlock];
        }
        if (stop || !v.isActive())
            break;
    }
    v.samplesPlayed = static_cast<int>(std::min<int64_t>(int64_t(v.samplesPlayed) + count, INT_MAX));
}

struct Event
{
    int at;
    int kind; // 0 note on, 1 note off, 2 bend, 3 wheel, 4 pedal, 5 all notes off, 6 all sound off
    int a, b;
};

void apply(VoiceEngine& e, const Event& ev)
{
    switch (ev.kind)
    {
        case 0: e.noteOn(ev.a, ev.b); break;
        case 1: e.noteOff(ev.a); break;
        case 2: e.setPitchBend(static_cast<float>(ev.a) / 100.0f); break;
        case 3: e.setModWheel(static_cast<float>(ev.a) / 100.0f); break;
        case 4: e.setSustain(ev.a != 0); break;
        case 5: e.allNotesOff(); break;
        default: e.allSoundOff(); break;
    }
}

// A dense random passage: notes over the whole keyboard, bends, wheel moves
// and pedal presses.
std::vector<Event> passage(uint32_t seed, int total, int lowKey, int highKey)
{
    std::mt19937 rng(seed);
    std::vector<Event> events;
    std::vector<int> down;
    for (int t = 0; t < total; t += 1 + static_cast<int>(rng() % 1500))
    {
        const int r = static_cast<int>(rng() % 100);
        if (r < 45 || down.empty())
        {
            const int key = lowKey + static_cast<int>(rng() % static_cast<unsigned>(highKey - lowKey + 1));
            events.push_back({ t, 0, key, 1 + static_cast<int>(rng() % 127) });
            down.push_back(key);
        }
        else if (r < 80)
        {
            const size_t k = rng() % down.size();
            events.push_back({ t, 1, down[k], 0 });
            down.erase(down.begin() + static_cast<long>(k));
        }
        else if (r < 88)
            events.push_back({ t, 2, static_cast<int>(rng() % 201) - 100, 0 });
        else if (r < 94)
            events.push_back({ t, 3, static_cast<int>(rng() % 101), 0 });
        else
            events.push_back({ t, 4, static_cast<int>(rng() % 2), 0 });
    }
    return events;
}

enum class Path
{
    reference,   // the plain kernel, voice by voice
    engine,      // VoiceEngine::render
    voiceByVoice // the engine's kernel through renderVoice, straight into the caller's buffers
};

// Renders the passage in calls of random length (1..maxCall) cut at the events.
// Each call gets buffers of exactly its length, so that AddressSanitizer sees
// any access past their end.
std::vector<float> renderPassage(const SampleBank& bank, const VoiceData& data, const PerformanceSettings& perf,
                                 const std::vector<Event>& events, int total, Path path, uint32_t splitSeed,
                                 int maxCall)
{
    VoiceEngine engine;
    engine.setSampleBank(&bank);
    engine.setProgram(&data);
    engine.setPerformance(perf);
    std::vector<float> out(2 * static_cast<size_t>(total));
    float* left = out.data();
    float* right = out.data() + total;
    std::mt19937 rng(splitSeed);
    size_t next = 0;
    int pos = 0;
    while (pos < total)
    {
        while (next < events.size() && events[next].at <= pos)
            apply(engine, events[next++]);
        int end = std::min(total, pos + 1 + static_cast<int>(rng() % static_cast<unsigned>(maxCall)));
        if (next < events.size())
            end = std::min(end, events[next].at);
        const int n = end - pos;
        std::vector<float> callLeft(static_cast<size_t>(n)), callRight(static_cast<size_t>(n));
        if (path == Path::reference)
            engine.renderWith(callLeft.data(), callRight.data(), n, referenceVoice);
        else if (path == Path::engine)
            engine.render(callLeft.data(), callRight.data(), n);
        else
            engine.renderWith(callLeft.data(), callRight.data(), n, [&engine](Voice& v, float* l, float* r, int c) {
                engine.renderVoice(v, l, r, c);
            });
        std::copy(callLeft.begin(), callLeft.end(), left + pos);
        std::copy(callRight.begin(), callRight.end(), right + pos);
        pos = end;
    }
    return out;
}

void expectSame(const std::vector<float>& a, const std::vector<float>& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(0, std::memcmp(&a[i], &b[i], sizeof(float))) << what << " at " << i << ": " << a[i] << " vs " << b[i];
}

std::vector<uint8_t> readShippedBank()
{
    std::ifstream in(std::string(CHIRP_SOURCE_DIR) + "/resources/PixwickSamples.bin", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Tones over a spread of the bank's samples, each on its own key range, with
// envelopes from instant to slow, unison, detune and spread on some.
VoiceData programOver(const SampleBank& bank, const std::vector<int>& samples, bool mono)
{
    VoiceData data;
    Program& p = data.program;
    const int n = static_cast<int>(samples.size());
    for (int i = 0; i < n; ++i)
    {
        Tone t;
        t.sample = samples[static_cast<size_t>(i)];
        t.keyLow = 12 + i * 108 / n;
        t.keyHigh = 12 + (i + 1) * 108 / n + 6; // neighbours overlap: two tones per key
        const SampleInfo* info = bank.getSample(t.sample);
        t.tune = info != nullptr ? static_cast<float>((info->rootKey - 60) * 10) : 0.0f;
        t.envelope.attackMs = (i % 4 == 0) ? 0.0 : (i % 4 == 1) ? 5.0 : (i % 4 == 2) ? 80.0 : 400.0;
        t.envelope.attackExponential = i % 3 == 0;
        t.envelope.decayMs = (i % 2) ? 300.0 : 0.0;
        t.envelope.sustainLevel = (i % 2) ? 0.5 : 1.0;
        t.envelope.sustainMs = (i % 5 == 2) ? 2000.0 : 0.0;
        t.envelope.sustainIncrease = i % 10 == 7;
        t.envelope.releaseMs = (i % 3 == 1) ? 30.0 : 250.0;
        t.envelope.releaseExponential = i % 2 == 0;
        t.level = 0.35f;
        t.pan = static_cast<float>(i % 5) * 0.5f - 1.0f;
        t.unison = 1 + i % 3;
        t.detune = 12.0f;
        t.spread = 0.6f;
        t.chokeGroup = (i % 7 == 3) ? 1 : 0;
        t.ignoreNoteOff = i % 11 == 5;
        p.tones.push_back(t);
    }
    p.lfo = { 0, 6.3f, 120.0f, 300.0f, 35.0f, 0.4f, 45.0f };
    p.mono = mono;
    p.glideMs = mono ? 90.0f : 0.0f;
    return data;
}

// A one-shot named "open" whose last block has flags 0: it ends past the
// block count instead of on an end flag.
testbank::Sample openEnded(const std::vector<int16_t>& pcm)
{
    testbank::Sample open;
    open.name = "open";
    open.blocks = testbank::encode(pcm, -1);
    open.blocks.back().flags = 0;
    return open;
}

TEST(VoiceKernel, MatchesThePlainKernelOverLongPassagesOfTheShippedBank)
{
    const auto bytes = readShippedBank();
    SampleBank bank;
    ASSERT_TRUE(!bytes.empty() && bank.parse(bytes.data(), bytes.size()));

    // Every loop mode the bank holds: looping samples (from the start and from a
    // later block) and one-shots; a spread over the whole bank besides.
    std::vector<int> samples;
    bool haveLoop0 = false, haveLoopLater = false, haveOneShot = false;
    for (int i = 0; i < bank.getNumSamples(); ++i)
    {
        const SampleInfo* s = bank.getSample(i);
        const bool loop0 = s->loopStartBlock == 0, later = s->loopStartBlock > 0, once = s->loopStartBlock < 0;
        if ((loop0 && !haveLoop0) || (later && !haveLoopLater) || (once && !haveOneShot) || i % 9 == 0)
            samples.push_back(i);
        haveLoop0 = haveLoop0 || loop0;
        haveLoopLater = haveLoopLater || later;
        haveOneShot = haveOneShot || once;
    }
    ASSERT_TRUE(haveLoopLater && haveOneShot);

    struct Case
    {
        const char* name;
        bool mono;
        int voices;
        float bendRange;
    };
    const Case cases[] = {
        { "poly, stealing", false, 16, 12.0f },
        { "poly, full", false, 64, 2.0f },
        { "mono glide", true, 24, 7.0f },
    };
    constexpr int total = 44100 * 6;
    uint32_t seed = 7;
    for (const auto& c : cases)
    {
        const VoiceData data = programOver(bank, samples, c.mono);
        PerformanceSettings perf;
        perf.voices = c.voices;
        perf.bendRange = c.bendRange;
        perf.detuneScale = 1.5f;
        perf.releaseScale = 0.8f;
        const auto events = passage(++seed, total, 12, 120);
        const auto expected = renderPassage(bank, data, perf, events, total, Path::reference, seed, 700);
        bool sounded = false;
        for (float x : expected)
            sounded = sounded || x != 0.0f;
        ASSERT_TRUE(sounded) << c.name;
        expectSame(renderPassage(bank, data, perf, events, total, Path::engine, seed + 100, 700), expected, c.name);
        expectSame(renderPassage(bank, data, perf, events, total, Path::engine, seed + 200, 32), expected, c.name);
    }
}

TEST(VoiceKernel, MatchesThePlainKernelOnEveryBlockFlagCase)
{
    // The small bank adds a one-shot whose last block has flags 0 (it ends past
    // the block count) and a loop that ends on flags 1 (no repeat).
    auto samples = testbank::standardSamples();
    samples.push_back(openEnded(testbank::sine(28 * 5, 3)));
    testbank::Sample noRepeat;
    noRepeat.name = "norepeat";
    noRepeat.loopStart = 1;
    noRepeat.blocks = testbank::encode(testbank::sine(28 * 4, 2), 1);
    noRepeat.blocks.back().flags = 1;
    samples.push_back(noRepeat);
    testbank::Bank bank(samples);
    ASSERT_TRUE(bank.ok);

    const VoiceData data = programOver(bank.bank, { 0, 1, 2, 3, 4, 1, 3 }, false);
    PerformanceSettings perf;
    perf.voices = 10;
    perf.bendRange = 24.0f; // steps from the slowest up to the clamp at four samples
    constexpr int total = 44100 * 4;
    const auto events = passage(99, total, 0, 127);
    const auto expected = renderPassage(bank.bank, data, perf, events, total, Path::reference, 1, 300);
    expectSame(renderPassage(bank.bank, data, perf, events, total, Path::engine, 2, 300), expected, "small bank");
    expectSame(renderPassage(bank.bank, data, perf, events, total, Path::engine, 3, 5), expected,
               "small bank, tiny calls");
    expectSame(renderPassage(bank.bank, data, perf, events, total, Path::voiceByVoice, 4, 5), expected,
               "small bank, voice by voice into the caller's buffers");
}

// The fields of a voice that rendering moves, compared bit for bit.
void expectSameVoice(const Voice& a, const Voice& b, int slot, int at)
{
    ASSERT_EQ(a.isActive(), b.isActive()) << "slot " << slot << " at " << at;
    if (!a.isActive())
        return;
    auto bits = [](float x) {
        uint32_t u;
        std::memcpy(&u, &x, sizeof u);
        return u;
    };
    const int got[] = { a.fading, a.held, a.sustained, a.pitchStep, a.pitchCounter, a.sampleInBlock, a.blockIndex,
                        a.window[0], a.window[1], a.window[2], a.window[3], a.samplesPlayed, a.envelope.phase,
                        a.envelope.level, a.envelope.counter, a.envelope.period };
    const int want[] = { b.fading, b.held, b.sustained, b.pitchStep, b.pitchCounter, b.sampleInBlock, b.blockIndex,
                         b.window[0], b.window[1], b.window[2], b.window[3], b.samplesPlayed, b.envelope.phase,
                         b.envelope.level, b.envelope.counter, b.envelope.period };
    for (size_t i = 0; i < std::size(got); ++i)
        ASSERT_EQ(got[i], want[i]) << "field " << i << ", slot " << slot << " at " << at;
    const float gotF[] = { a.gainL, a.gainR, a.fadeGain, a.stepL, a.stepR, a.lfoPhase };
    const float wantF[] = { b.gainL, b.gainR, b.fadeGain, b.stepL, b.stepR, b.lfoPhase };
    for (size_t i = 0; i < std::size(gotF); ++i)
        ASSERT_EQ(bits(gotF[i]), bits(wantF[i])) << "float field " << i << ", slot " << slot << " at " << at;
}

// Renders a passage through the engine and, in step with it, through the
// plain kernel, in calls of 1 to 5 samples (every place in a control block and
// in a group of four), now and then longer ones, cut at the events, with the
// program's envelopes held after a sharp attack when `heldLevels` (so the
// voices mostly run on held levels, where samples are worked out ahead) and
// sparse resets added. Every call's output must match, and the voices are
// compared after some calls and not others, so events meet voices both freshly
// read and lagging behind.
void renderInStep(const SampleBank& bank, VoiceData data, const PerformanceSettings& perf, std::vector<Event> events,
                  int total, uint32_t seed, bool heldLevels, const char* name)
{
    SCOPED_TRACE(name);
    if (heldLevels)
    {
        for (auto& tone : data.program.tones)
        {
            tone.envelope.attackMs = 0.0;
            tone.envelope.decayMs = 0.0;
            tone.envelope.sustainLevel = 1.0;
            tone.envelope.sustainMs = 0.0;
        }
    }
    std::mt19937 rng(seed);
    for (int t = 2000; t < total; t += 3000 + static_cast<int>(rng() % 9000))
        events.push_back({ t, 5 + static_cast<int>(rng() % 2), 0, 0 });
    std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.at < y.at; });

    VoiceEngine engine, reference;
    for (VoiceEngine* e : { &engine, &reference })
    {
        e->setSampleBank(&bank);
        e->setProgram(&data);
        e->setPerformance(perf);
    }
    size_t next = 0;
    int pos = 0, calls = 0;
    bool sounded = false;
    while (pos < total)
    {
        while (next < events.size() && events[next].at <= pos)
        {
            apply(engine, events[next]);
            apply(reference, events[next++]);
        }
        const int maxCall = rng() % 8 == 0 ? 40 : 5;
        int end = std::min(total, pos + 1 + static_cast<int>(rng() % static_cast<unsigned>(maxCall)));
        if (next < events.size())
            end = std::min(end, events[next].at);
        const int n = end - pos;
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        std::vector<float> refL(static_cast<size_t>(n)), refR(static_cast<size_t>(n));
        engine.render(l.data(), r.data(), n);
        reference.renderWith(refL.data(), refR.data(), n, referenceVoice);
        l.insert(l.end(), r.begin(), r.end());
        refL.insert(refL.end(), refR.begin(), refR.end());
        expectSame(l, refL, name);
        for (float x : refL)
            sounded = sounded || x != 0.0f;
        if (rng() % 3 == 0)
        {
            for (int slot = 0; slot < VoiceEngine::numSlots; ++slot)
                expectSameVoice(engine.getVoice(slot), reference.getVoice(slot), slot, pos);
            ASSERT_EQ(engine.getNumActiveVoices(), reference.getNumActiveVoices()) << pos;
        }
        if (::testing::Test::HasFatalFailure())
            return;
        pos = end;
        ++calls;
    }
    EXPECT_TRUE(sounded);
    EXPECT_GT(calls, total / 6);
}

TEST(VoiceKernel, VoicesReadBetweenCallsAreWhereTheirCallsLeftThem)
{
    // The engine may work a voice's samples out ahead of the calls (up to the
    // control grid) and serve later calls from them; whatever it keeps, a voice
    // read between two calls, and what an event between them does to it, must
    // be as if it had been rendered sample by sample.
    const auto bytes = readShippedBank();
    SampleBank bank;
    ASSERT_TRUE(!bytes.empty() && bank.parse(bytes.data(), bytes.size()));
    std::vector<int> samples;
    for (int i = 0; i < bank.getNumSamples(); i += 5)
        samples.push_back(i);
    PerformanceSettings perf;
    perf.voices = 12; // steals often
    perf.bendRange = 5.0f;
    constexpr int total = 44100 * 2;
    renderInStep(bank, programOver(bank, samples, false), perf, passage(17, total, 24, 108), total, 5, false,
                 "poly, moving envelopes");
    renderInStep(bank, programOver(bank, samples, false), perf, passage(18, total, 24, 108), total, 6, true,
                 "poly, held levels");
    renderInStep(bank, programOver(bank, samples, true), perf, passage(19, total, 24, 108), total, 7, true,
                 "mono, held levels");

    // Short one-shots and loops at held levels, up to four source samples per
    // output sample: samples end inside the stretches worked out ahead.
    auto small = testbank::standardSamples();
    small.push_back(openEnded(testbank::sine(28 * 3, 2)));
    testbank::Bank smallBank(small);
    ASSERT_TRUE(smallBank.ok);
    PerformanceSettings wide;
    wide.voices = 24;
    wide.bendRange = 24.0f;
    const int smallTotal = 44100;
    renderInStep(smallBank.bank, programOver(smallBank.bank, { 0, 1, 2, 3, 2, 3 }, false), wide,
                 passage(20, smallTotal, 60, 127), smallTotal, 8, true, "short samples, held levels");
}
} // namespace

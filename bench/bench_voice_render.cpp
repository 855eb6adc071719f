// Voice rendering cost with every slot busy: 64 sounding voices and 16 fading
// out, on looping samples, at pitch steps 4096 (one source sample per output
// sample) and 16384 (four). Each iteration renders 10 s of engine audio, in
// calls of 512 samples or in calls of 1..32 samples (a host splitting its block
// at MIDI events). Every 128 samples or more (at call boundaries) sixteen new
// notes steal the sixteen oldest voices, which then fade out.
//
// The voices play 8 different samples (a typical multi-layer patch), or 80, one
// per voice, which defeats most reuse of decoded blocks: the worst case.
//
// Counters: ns_per_voice_sample (time per voice rendered per output sample,
// counted exactly), realtime_factor (seconds of audio rendered per second of
// wall time, shown as a rate) and busy_slots (average voices rendered).

#include "../tests/engine/VoiceTestBank.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr int engineRate = 44100;
constexpr int secondsPerIteration = 10;
constexpr int busySlots = 80;
constexpr int firstKey = 36;

struct Busy
{
    std::unique_ptr<testbank::Bank> bank;
    VoiceData data;
    VoiceEngine engine;
    int nextKey = 0;

    Busy(int pitchStep, int numSamples)
    {
        // 64-block loops of two partials; every sample differs.
        std::vector<testbank::Sample> samples;
        for (int k = 0; k < numSamples; ++k)
        {
            std::vector<int16_t> pcm(64 * 28);
            for (size_t i = 0; i < pcm.size(); ++i)
            {
                const double t = 6.283185307179586 * double(i) / double(pcm.size());
                pcm[i] = static_cast<int16_t>(12000.0 * std::sin((16.0 + k) * t) + 6000.0 * std::sin((53.0 + 3 * k) * t));
            }
            testbank::Sample s;
            char name[16];
            std::snprintf(name, sizeof name, "s%d", k);
            s.name = name;
            s.rootKey = 60;
            s.loopStart = 0;
            s.blocks = testbank::encode(pcm, 0);
            samples.push_back(std::move(s));
        }
        bank = std::make_unique<testbank::Bank>(samples);

        // One tone per key, tuned so every key plays at exactly the wanted step.
        const int octaves = pitchStep == 16384 ? 2 : 0;
        for (int i = 0; i < busySlots; ++i)
        {
            Tone t;
            t.sample = i % numSamples;
            t.keyLow = t.keyHigh = firstKey + i;
            t.tune = float((60 - (firstKey + i) + 12 * octaves) * 100);
            t.pan = float(i % 5) * 0.4f - 0.8f;
            t.envelope.attackMs = 0.0;
            data.program.tones.push_back(t);
        }
        data.program.lfo.tremolo = 0.3f; // gains ramp in every control block
        data.program.lfo.delayMs = 0.0f;

        PerformanceSettings perf;
        perf.voices = 64;
        engine.setPerformance(perf);
        engine.setSampleBank(&bank->bank);
        engine.setProgram(&data);
        for (int i = 0; i < busySlots; ++i)
            engine.noteOn(firstKey + nextKey++ % busySlots, 100);
    }

    void retrigger()
    {
        for (int i = 0; i < 16; ++i)
            engine.noteOn(firstKey + nextKey++ % busySlots, 100);
    }
};

// Renders `total` samples in calls of 512, or of 1..32 from a fixed pseudo-random
// sequence; before a call, when 128 or more samples have passed since the last
// retrigger, sixteen new notes steal the sixteen oldest voices. With 512-sample
// calls the stolen voices fade during the first 132 samples of the call, so
// slots are busy 64 + 16 x 132 / 512 on average; with small calls nearly all 80
// are busy all the time. `perSample` (an untimed count) renders one sample at a
// time, which gives the same output, and adds up the voices that were rendered.
double renderSchedule(Busy& busy, bool smallCalls, int total, bool perSample)
{
    std::vector<float> left(512), right(512);
    uint32_t rng = 12345;
    int done = 0, sinceRetrigger = 128;
    double voiceSamples = 0.0;
    while (done < total)
    {
        if (sinceRetrigger >= 128)
        {
            sinceRetrigger = 0;
            busy.retrigger();
        }
        int n = 512;
        if (smallCalls)
        {
            rng = rng * 1664525u + 1013904223u;
            n = 1 + static_cast<int>((rng >> 16) % 32);
        }
        n = std::min(n, total - done);
        if (perSample)
        {
            for (int k = 0; k < n; ++k)
            {
                for (int i = 0; i < VoiceEngine::numSlots; ++i)
                    voiceSamples += busy.engine.getVoice(i).isActive() ? 1.0 : 0.0;
                busy.engine.render(left.data(), right.data(), 1);
            }
        }
        else
        {
            busy.engine.render(left.data(), right.data(), n);
        }
        benchmark::DoNotOptimize(left.data());
        done += n;
        sinceRetrigger += n;
    }
    return voiceSamples;
}

void run(benchmark::State& state, bool smallCalls)
{
    const int pitchStep = static_cast<int>(state.range(0));
    const int numSamples = static_cast<int>(state.range(1));
    constexpr int total = engineRate * secondsPerIteration;

    // Count the voice-samples of one iteration in steady state, untimed.
    double voiceSamples = 0.0;
    {
        Busy counting(pitchStep, numSamples);
        renderSchedule(counting, smallCalls, total, false);
        voiceSamples = renderSchedule(counting, smallCalls, total, true);
    }

    Busy busy(pitchStep, numSamples);
    int active = 0;
    for (int i = 0; i < VoiceEngine::numSlots; ++i)
        active += busy.engine.getVoice(i).isActive();
    if (active != busySlots || busy.engine.getNumActiveVoices() != 64 || busy.engine.getVoice(0).pitchStep != pitchStep)
    {
        state.SkipWithError("set-up did not fill the slots as intended");
        return;
    }
    renderSchedule(busy, smallCalls, total, false); // reach the steady state

    for (auto _ : state)
    {
        renderSchedule(busy, smallCalls, total, false);
        benchmark::ClobberMemory();
    }

    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        voiceSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter(double(secondsPerIteration),
                                                           benchmark::Counter::kIsIterationInvariantRate);
    state.counters["busy_slots"] = voiceSamples / total;
}

void BM_VoiceRender512(benchmark::State& state)
{
    run(state, false);
}

void BM_VoiceRenderSmallCalls(benchmark::State& state)
{
    run(state, true);
}
} // namespace

// Arguments: pitch step, number of different samples.
BENCHMARK(BM_VoiceRender512)
    ->ArgNames({ "step", "samples" })
    ->ArgsProduct({ { 4096, 16384 }, { 8, 80 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_VoiceRenderSmallCalls)
    ->ArgNames({ "step", "samples" })
    ->ArgsProduct({ { 4096, 16384 }, { 8, 80 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

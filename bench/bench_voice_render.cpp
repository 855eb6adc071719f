// Voice rendering cost with every slot busy: 64 sounding voices and 16 fading
// out, on looping samples, at pitch steps 4096 (one source sample per output
// sample) and 16384 (four). Each iteration renders 10 s of engine audio, in
// calls of 512 samples or in calls of 1..32 samples (a host splitting its block
// at MIDI events). Every 128 samples or more (at call boundaries) sixteen new
// notes steal the sixteen oldest voices, which then fade out: every call of
// 512, every 128 samples in small calls. The small calls also run with the
// 512-sample case's notes (sixteen every 512 samples), which sets the cost of
// the calls alone apart from that of four times the note-ons and fades.
//
// The voices play 8 different samples (a typical multi-layer patch), or 80, one
// per voice, which defeats most reuse of decoded blocks: the worst case.
//
// Counters: ns_per_voice_sample (time per voice rendered per output sample,
// counted exactly), realtime_factor (seconds of audio rendered per second of
// wall time, shown as a rate) and busy_slots (average voices rendered).
//
// BM_BareInterpolation is the floor the voices are measured against: the bare
// 4-tap Gaussian interpolation of 16-bit samples with the same per-tap shifts,
// one voice after another over already decoded looping samples, summed into an
// integer mix: no decoding, no envelope, no gains. After the run a table gives
// every case's ns_per_voice_sample as a ratio to the floor at the same step
// and sample count, and each small-call case as a ratio to its 512-sample case
// (with --benchmark_repetitions, from the fastest repetition of each case).

#include "../tests/engine/VoiceTestBank.h"
#include "GaussianTable.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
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
double renderSchedule(Busy& busy, bool smallCalls, int total, bool perSample, int retriggerEvery = 128)
{
    std::vector<float> left(512), right(512);
    uint32_t rng = 12345;
    int done = 0, sinceRetrigger = retriggerEvery;
    double voiceSamples = 0.0;
    while (done < total)
    {
        if (sinceRetrigger >= retriggerEvery)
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

void run(benchmark::State& state, bool smallCalls, int retriggerEvery = 128)
{
    const int pitchStep = static_cast<int>(state.range(0));
    const int numSamples = static_cast<int>(state.range(1));
    constexpr int total = engineRate * secondsPerIteration;

    // Count the voice-samples of one iteration in steady state, untimed.
    double voiceSamples = 0.0;
    {
        Busy counting(pitchStep, numSamples);
        renderSchedule(counting, smallCalls, total, false, retriggerEvery);
        voiceSamples = renderSchedule(counting, smallCalls, total, true, retriggerEvery);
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
    renderSchedule(busy, smallCalls, total, false, retriggerEvery); // reach the steady state

    for (auto _ : state)
    {
        renderSchedule(busy, smallCalls, total, false, retriggerEvery);
        benchmark::ClobberMemory();
    }

    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        voiceSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter(double(secondsPerIteration),
                                                           benchmark::Counter::kIsIterationInvariantRate);
    state.counters["busy_slots"] = voiceSamples / total;
}

// The same looping material as Busy, decoded once into plain 16-bit arrays with
// the loop's first samples repeated past the end, so a window never wraps.
struct BareVoices
{
    static constexpr int pad = 8;
    std::vector<std::vector<int16_t>> pcm;
    struct V
    {
        const int16_t* src;
        int length, pos, counter;
    };
    std::vector<V> voices;

    BareVoices(int numSamples)
    {
        for (int k = 0; k < numSamples; ++k)
        {
            std::vector<int16_t> p(64 * 28);
            for (size_t i = 0; i < p.size(); ++i)
            {
                const double t = 6.283185307179586 * double(i) / double(p.size());
                p[i] = static_cast<int16_t>(12000.0 * std::sin((16.0 + k) * t) + 6000.0 * std::sin((53.0 + 3 * k) * t));
            }
            for (int i = 0; i < pad; ++i)
                p.push_back(p[static_cast<size_t>(i)]);
            pcm.push_back(std::move(p));
        }
        for (int i = 0; i < busySlots; ++i)
        {
            const auto& p = pcm[static_cast<size_t>(i % numSamples)];
            voices.push_back({ p.data(), static_cast<int>(p.size()) - pad, (i * 97) % 1000, 0 });
        }
    }
};

void BM_BareInterpolation(benchmark::State& state)
{
    const int step = static_cast<int>(state.range(0));
    BareVoices bare(static_cast<int>(state.range(1)));
    const int16_t* G = gaussianTable;
    std::vector<int32_t> mix(512);
    constexpr int total = engineRate * secondsPerIteration;
    for (auto _ : state)
    {
        for (int done = 0; done < total; done += 512)
        {
            std::fill(mix.begin(), mix.end(), 0);
            for (auto& v : bare.voices)
            {
                int pos = v.pos, counter = v.counter;
                for (int k = 0; k < 512; ++k)
                {
                    const int i = (counter >> 4) & 255;
                    const int16_t* w = v.src + pos;
                    mix[static_cast<size_t>(k)] += ((G[255 - i] * w[0]) >> 15) + ((G[511 - i] * w[1]) >> 15)
                                                   + ((G[256 + i] * w[2]) >> 15) + ((G[i] * w[3]) >> 15);
                    counter += step;
                    pos += counter >> 12;
                    counter &= 4095;
                    if (pos >= v.length)
                        pos -= v.length;
                }
                v.pos = pos;
                v.counter = counter;
            }
            benchmark::DoNotOptimize(mix.data());
        }
        benchmark::ClobberMemory();
    }
    const double voiceSamples = double(total) * busySlots;
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        voiceSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["busy_slots"] = busySlots;
}

void BM_VoiceRender512(benchmark::State& state)
{
    run(state, false);
}

void BM_VoiceRenderSmallCalls(benchmark::State& state)
{
    run(state, true);
}

void BM_VoiceRenderSmallCallsSameNotes(benchmark::State& state)
{
    run(state, true, 512);
}
} // namespace

// Collects ns_per_voice_sample of every run and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            const auto found = run.counters.find("ns_per_voice_sample");
            if (found == run.counters.end() || run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            // With repetitions, the fastest of each case: the one least
            // disturbed by whatever else the machine runs.
            const auto name = run.run_name.str();
            const auto old = values.find(name);
            values[name] = old == values.end() ? found->second.value : std::min(old->second, found->second.value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nns per voice-sample as a ratio to the bare interpolation loop (same run):\n");
        for (const char* step : { "4096", "16384" })
            for (const char* samples : { "8", "80" })
            {
                const std::string args = std::string("/step:") + step + "/samples:" + samples + "/real_time";
                const double floor = get("BM_BareInterpolation" + args);
                const double big = get("BM_VoiceRender512" + args);
                const double small = get("BM_VoiceRenderSmallCalls" + args);
                const double sameNotes = get("BM_VoiceRenderSmallCallsSameNotes" + args);
                std::printf("  step %5s, %2s samples: floor %.2f ns, 512-sample calls %.2fx, 1-32-sample calls %.2fx"
                            " (%.2fx the 512-sample calls; with their notes %.2fx)\n",
                            step, samples, floor * 1e9, big / floor, small / floor, small / big, sameNotes / big);
            }
    }

private:
    double get(const std::string& name) const
    {
        const auto found = values.find(name);
        return found != values.end() ? found->second : 0.0;
    }
    std::map<std::string, double> values;
};

// Arguments: pitch step, number of different samples.
BENCHMARK(BM_BareInterpolation)
    ->ArgNames({ "step", "samples" })
    ->ArgsProduct({ { 4096, 16384 }, { 8, 80 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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
BENCHMARK(BM_VoiceRenderSmallCallsSameNotes)
    ->ArgNames({ "step", "samples" })
    ->ArgsProduct({ { 4096, 16384 }, { 8, 80 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

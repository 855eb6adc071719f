// The instrument's processor called directly, without a VST3 layer in
// between: the part of a host block's cost that is our code.
//
// BM_InstrumentBlocks plays the test host's dense passage (sixteen notes every
// 8192 samples, each released 24576 samples later: about 64 sounding) at
// 48 kHz in host blocks of 512 or 32 samples. The passage repeats every 12
// groups, so each iteration plays exactly one period (98304 samples, about
// 2 s) after one period of warm-up, and both block sizes do the same work.
//
// BM_EngineBlocks drives the same passage through the engine alone, split as
// the processor splits it (voices rendered up to each event, the chain, the
// resampler to the host rate), so the difference between the two is the
// processor's own per-block work: MIDI handling, parameter reads, settings,
// output gain, meter and the safety pass.
//
// BM_SecondInstance creates and prepares a processor while another one lives
// (the library is shared), as a host stacking instances does, and reports the
// constructor and prepareToPlay separately.
//
// After the run a table gives the real-time factor of 32-sample blocks as a
// share of the 512-sample one, for the processor and for the engine alone, and
// the processor's own cost per block (with --benchmark_repetitions, from the
// fastest repetition of each case).
#include "NuboInstrumentProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
constexpr double hostRate = 48000.0;
constexpr int period = 12 * 8192;

// The events of the dense passage in [start, start + n), at their positions
// inside the block.
void passageEvents(long long start, int n, juce::MidiBuffer& midi)
{
    midi.clear();
    const long long end = start + n;
    for (long long group = std::max(0LL, (start - 24576 - 64) / 8192); group * 8192 < end; ++group)
        for (int k = 0; k < 16; ++k)
        {
            const int key = 36 + ((int) group * 5 + k * 3) % 60;
            const long long on = group * 8192 + k, off = on + 20 + 24576;
            if (on >= start && on < end)
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), (int) (on - start));
            if (off >= start && off < end)
                midi.addEvent(juce::MidiMessage::noteOff(1, key), (int) (off - start));
        }
}

std::unique_ptr<NuboInstrumentProcessor> makePrepared(int block)
{
    auto processor = std::make_unique<NuboInstrumentProcessor>();
    if (auto* voices = processor->valueTreeState.getParameter("voices"))
        voices->setValueNotifyingHost(1.0f); // the full 64-voice limit
    processor->setRateAndBufferSizeDetails(hostRate, block);
    processor->prepareToPlay(hostRate, block);
    return processor;
}

void setCounters(benchmark::State& state, int block)
{
    const double samples = (double) state.iterations() * period;
    state.counters["realtime_factor"] = benchmark::Counter(samples / hostRate, benchmark::Counter::kIsRate);
    state.counters["us_per_block"] =
        benchmark::Counter(samples / block * 1.0e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Plays the passage in blocks through processBlock(buffer, midi), once to warm
// up (the passage reaches its steady voice count), then once per iteration.
template <typename ProcessBlock>
void playPassage(benchmark::State& state, int block, ProcessBlock&& processBlock)
{
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    long long position = 0;
    auto play = [&] {
        for (int b = 0; b < period / block; ++b, position += block)
        {
            passageEvents(position, block, midi);
            processBlock(buffer, midi);
        }
    };
    play();
    for (auto _ : state)
    {
        play();
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    setCounters(state, block);
}

void BM_InstrumentBlocks(benchmark::State& state)
{
    const int block = (int) state.range(0);
    auto processor = makePrepared(block);
    playPassage(state, block, [&](juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
        buffer.clear();
        processor->processBlock(buffer, midi);
    });
}

// The engine's share of a block, split exactly as the processor splits it.
struct EngineOnly
{
    std::shared_ptr<NuboLibrary> library = getSharedLibrary(true);
    std::unique_ptr<VoiceData> program = library->compileProgram(library->factoryPresets.front());
    VoiceEngine voices;
    FxChain chain;
    PolyphaseResampler resampler;
    std::vector<float> internalL, internalR;

    EngineOnly(int block, const FxSettings& settings)
    {
        const int internalSize = NuboProcessorBase::engineBlockSize(block, (int) hostRate);
        internalL.assign((size_t) internalSize, 0.0f);
        internalR.assign((size_t) internalSize, 0.0f);
        resampler.prepare(44100, (int) hostRate, internalSize, 2);
        voices.setSampleBank(&library->sampleBank);
        voices.setProgram(program.get());
        PerformanceSettings performance;
        performance.voices = 64;
        voices.setPerformance(performance);
        chain.setFxSettings(settings);
        chain.prepare(internalSize);
    }

    void block(float* left, float* right, int n, const juce::MidiBuffer& midi)
    {
        const int d = resampler.inputNeeded(n);
        int rendered = 0;
        for (const auto meta : midi)
        {
            const int t = (int) std::clamp<long long>((long long) meta.samplePosition * d / n, 0, d);
            if (t > rendered)
            {
                voices.render(internalL.data() + rendered, internalR.data() + rendered, t - rendered);
                rendered = t;
            }
            const auto message = meta.getMessage();
            if (message.isNoteOn())
                voices.noteOn(message.getNoteNumber(), message.getVelocity());
            else if (message.isNoteOff())
                voices.noteOff(message.getNoteNumber());
        }
        if (rendered < d)
            voices.render(internalL.data() + rendered, internalR.data() + rendered, d - rendered);
        chain.process(internalL.data(), internalR.data(), d);
        const float* inputs[] = { internalL.data(), internalR.data() };
        resampler.push(inputs, d);
        float* outputs[] = { left, right };
        resampler.pull(outputs, n);
    }
};

void BM_EngineBlocks(benchmark::State& state)
{
    const int block = (int) state.range(0);
    // The settings the processor builds from its default parameters and first preset.
    auto reference = makePrepared(block);
    const auto settings = reference->buildFxSettings(reference->acquireProgram(), 0.0f);
    EngineOnly engine(block, settings);
    playPassage(state, block, [&](juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
        engine.block(buffer.getWritePointer(0), buffer.getWritePointer(1), block, midi);
    });
}

void BM_SecondInstance(benchmark::State& state)
{
    const auto first = makePrepared(512);
    std::chrono::duration<double> constructing {}, preparing {};
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        auto second = std::make_unique<NuboInstrumentProcessor>();
        const auto t1 = std::chrono::steady_clock::now();
        second->setRateAndBufferSizeDetails(hostRate, 512);
        second->prepareToPlay(hostRate, 512);
        const auto t2 = std::chrono::steady_clock::now();
        constructing += t1 - t0;
        preparing += t2 - t1;
        benchmark::DoNotOptimize(second.get());
        state.PauseTiming();
        second.reset();
        state.ResumeTiming();
    }
    const double n = (double) state.iterations();
    state.counters["construct_ms"] = constructing.count() * 1.0e3 / n;
    state.counters["prepare_ms"] = preparing.count() * 1.0e3 / n;
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            for (const char* counter : { "realtime_factor", "us_per_block" })
            {
                const auto found = run.counters.find(counter);
                if (found == run.counters.end())
                    continue;
                // With repetitions, the fastest of each case.
                const auto key = run.run_name.str() + " " + counter;
                const bool better = std::string(counter) == "realtime_factor" ? found->second.value > get(key)
                                                                               : found->second.value < get(key, 1.0e300);
                if (values.count(key) == 0 || better)
                    values[key] = found->second.value;
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double processor = share("BM_InstrumentBlocks"), engine = share("BM_EngineBlocks");
        if (processor > 0.0)
            std::printf("\nprocessor: 32-sample blocks keep %.1f %% of the 512-sample real-time factor\n", 100.0 * processor);
        if (engine > 0.0)
            std::printf("engine alone: 32-sample blocks keep %.1f %% of the 512-sample real-time factor\n", 100.0 * engine);
        for (const char* block : { "32", "512" })
        {
            const double whole = get(std::string("BM_InstrumentBlocks/block:") + block + "/real_time us_per_block");
            const double part = get(std::string("BM_EngineBlocks/block:") + block + "/real_time us_per_block");
            if (whole > 0.0 && part > 0.0)
                std::printf("%s-sample blocks: %.3f us per block, of which %.3f us (%.1f %%) outside the engine\n", block,
                            whole, whole - part, 100.0 * (whole - part) / whole);
        }
    }

private:
    double share(const std::string& name) const
    {
        const double small = get(name + "/block:32/real_time realtime_factor");
        const double big = get(name + "/block:512/real_time realtime_factor");
        return small > 0.0 && big > 0.0 ? small / big : 0.0;
    }
    double get(const std::string& key, double fallback = 0.0) const
    {
        const auto found = values.find(key);
        return found != values.end() ? found->second : fallback;
    }
    std::map<std::string, double> values;
};
} // namespace

BENCHMARK(BM_InstrumentBlocks)->ArgName("block")->Arg(512)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineBlocks)->ArgName("block")->Arg(512)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SecondInstance)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

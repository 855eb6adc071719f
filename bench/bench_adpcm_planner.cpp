// ADPCM block planner throughput: blocks of 28 samples planned per second, as
// the crush stage plans them (all five filters), smart and full search, at 2-,
// 4- and 8-bit code widths. The crush stage plans one block per 28 decimated
// samples per channel, and again on a clip, so this bounds its ADPCM cost.
// BM_PlanSmartBaseline is the smart search with AVX2 turned off.

#include "AdpcmCodec.h"
#include "CpuFeatures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// Deterministic music-like material: two detuned partials plus a little noise,
// so the planner sees both predictable and unpredictable blocks.
std::vector<int16_t> makeSignal(size_t blocks)
{
    std::vector<int16_t> s(blocks * 28);
    uint32_t noise = 22222;
    for (size_t i = 0; i < s.size(); ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const double t = double(i);
        const double v = 9000.0 * std::sin(t * 0.031) + 5000.0 * std::sin(t * 0.2173)
                         + double(int32_t(noise >> 16) - 32768) * 0.05;
        s[i] = static_cast<int16_t>(std::lround(v));
    }
    return s;
}

void planBlocks(benchmark::State& state, bool smart)
{
    const int bits = static_cast<int>(state.range(0));
    constexpr size_t blockCount = 1024;
    const std::vector<int16_t> signal = makeSignal(blockCount);
    int32_t history[2] = { 0, 0 };
    size_t block = 0;
    for (auto _ : state)
    {
        const int16_t* x = signal.data() + block * 28;
        const AdpcmPlan plan = planAdpcmBlock(x, 28, history, bits, smart, 31);
        benchmark::DoNotOptimize(plan);
        // Carry the history on as the crush stage does, so every block starts
        // from a realistic state.
        for (int i = 0; i < 28; ++i)
            encodeAdpcmSample(x[i], plan.filter, plan.shift, bits, history);
        block = (block + 1) % blockCount;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["blocks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlanSmart(benchmark::State& state) { planBlocks(state, true); }
void BM_PlanFull(benchmark::State& state) { planBlocks(state, false); }
void BM_PlanSmartBaseline(benchmark::State& state)
{
    cpu::allowAvx2(false);
    planBlocks(state, true);
    cpu::allowAvx2(true);
}
}  // namespace

BENCHMARK(BM_PlanSmart)->ArgName("bits")->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(BM_PlanFull)->ArgName("bits")->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(BM_PlanSmartBaseline)->ArgName("bits")->Arg(2)->Arg(4)->Arg(8);

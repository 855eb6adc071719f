// Resampler throughput: seconds of stereo audio converted per CPU second
// ("x_realtime"), single thread, denormals flushed, noise input in 512-sample
// blocks at the input rate.

#include "PolyphaseResampler.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <random>
#include <vector>

namespace
{
void flushDenormals()
{
    _mm_setcsr(_mm_getcsr() | 0x8040); // FTZ and DAZ
}

void BM_Resampler(benchmark::State& state)
{
    flushDenormals();
    const int inRate = static_cast<int>(state.range(0));
    const int outRate = static_cast<int>(state.range(1));
    constexpr int block = 512;

    PolyphaseResampler rs;
    rs.prepare(inRate, outRate, block, 2);

    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> inL(block), inR(block);
    for (int i = 0; i < block; ++i)
    {
        inL[static_cast<size_t>(i)] = d(rng);
        inR[static_cast<size_t>(i)] = d(rng);
    }
    std::vector<float> outL(block * 16), outR(block * 16);
    const float* in[2] = { inL.data(), inR.data() };
    float* out[2] = { outL.data(), outR.data() };

    for (auto _ : state)
    {
        rs.push(in, block);
        rs.pull(out, rs.availableOutput());
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * block / inRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_Resampler)->Args({ 44100, 48000 })->Args({ 48000, 44100 })->Args({ 96000, 44100 });

// Console reverb throughput: stereo samples per second at 44100 Hz through the
// half-band filters and one 22050 Hz tick per sample, for a short ("Room") and
// the largest ("Space") ring. Real time needs 44100 samples per second.

#include "ConsoleReverb.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
void processBlocks(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    constexpr int block = 512;
    std::vector<float> inL(block), inR(block), wetL(block), wetR(block);
    uint32_t noise = 12345;
    for (int i = 0; i < block; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        inL[static_cast<size_t>(i)] = 0.4f * static_cast<float>(std::sin(i * 0.05)) + float(int32_t(noise >> 16) - 32768) * 1.0e-6f;
        inR[static_cast<size_t>(i)] = 0.4f * static_cast<float>(std::cos(i * 0.031));
    }

    ConsoleReverb reverb;
    reverb.requestMode(mode);
    reverb.reset();
    for (auto _ : state)
    {
        reverb.process(inL.data(), inR.data(), wetL.data(), wetR.data(), block);
        benchmark::DoNotOptimize(wetL.data());
        benchmark::DoNotOptimize(wetR.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.SetLabel(ConsoleReverb::getPreset(mode).name);
}
} // namespace

BENCHMARK(processBlocks)->Arg(0)->Arg(5);

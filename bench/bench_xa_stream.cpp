// Disc-stream stage throughput: stereo samples per second at 44100 Hz through
// decimation, unit coding (exhaustive search with early exit), decoding and
// zigzag interpolation, per mode. Off is the plain 160-sample delay. Real time
// needs 44100 samples per second. A second benchmark times the unit coder alone,
// in the form this processor runs and in the portable one-by-one form.

#include "XaStreamStage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
std::vector<float> makeSignal(size_t n, double rate)
{
    std::vector<float> s(n);
    uint32_t noise = 777;
    for (size_t i = 0; i < n; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i);
        s[i] = static_cast<float>(0.3 * std::sin(t * rate) + 0.2 * std::sin(t * rate * 7.3)
                                  + double(int32_t(noise >> 16) - 32768) * 1.0e-6);
    }
    return s;
}

void streamBlocks(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    constexpr int block = 512;
    const std::vector<float> srcL = makeSignal(block, 0.013), srcR = makeSignal(block, 0.021);
    std::vector<float> l(block), r(block);

    XaStreamStage stage;
    stage.setMode(mode);
    stage.reset();
    for (auto _ : state)
    {
        l = srcL;
        r = srcR;
        stage.process(l.data(), r.data(), block);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void codeUnits(benchmark::State& state, XaUnit (*encode)(const int16_t*, int, const int32_t*))
{
    const int bits = static_cast<int>(state.range(0));
    constexpr size_t units = 256;
    const std::vector<float> src = makeSignal(units * xaUnitSamples, 0.017);
    std::vector<int16_t> samples(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        samples[i] = static_cast<int16_t>(std::lround(src[i] * 32767.0f));

    int32_t history[2] = { 0, 0 };
    size_t u = 0;
    for (auto _ : state)
    {
        const XaUnit unit = encode(samples.data() + u * xaUnitSamples, bits, history);
        int16_t out[xaUnitSamples];
        decodeXaUnit(unit, bits, history, out);
        benchmark::DoNotOptimize(out);
        u = (u + 1) % units;
    }
    state.SetItemsProcessed(state.iterations());
}

void encodeUnits(benchmark::State& state) { codeUnits(state, encodeXaUnit); }
void encodeUnitsPortable(benchmark::State& state) { codeUnits(state, encodeXaUnitPortable); }
} // namespace

BENCHMARK(streamBlocks)->DenseRange(0, 4);
BENCHMARK(encodeUnits)->Arg(4)->Arg(8);
BENCHMARK(encodeUnitsPortable)->Arg(4)->Arg(8);

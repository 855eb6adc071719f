// Effect chain throughput: seconds of stereo audio per CPU second
// ("x_realtime"), single thread, denormals flushed, noise input.
//   BM_FxChain/0           neutral settings at 44100 Hz
//   BM_FxChain/1           every stage at its most expensive
//   BM_EffectPath48k/0..1  the effect's whole wet path at a 48 kHz host rate:
//                          48 -> 44.1 kHz, the chain, 44.1 -> 48 kHz, in
//                          512-sample host blocks (neutral, worst case)

#include "FxChain.h"
#include "PolyphaseResampler.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kBlock = 512;

void flushDenormals()
{
    _mm_setcsr(_mm_getcsr() | 0x8040); // FTZ and DAZ
}

FxSettings settingsFor(int which)
{
    FxSettings s;
    if (which == 1)
    {
        s.driveDb = 12.0f;
        s.rateHz = 42000.0f;
        s.antiAlias = true;
        s.adpcmMode = adpcm2Bit;
        s.bits = 8.0f;
        s.tone = 1.0f;
        s.reverbMode = 5; // "Space"
        s.reverbMix = 1.0f;
        s.xaStreamMode = xaStream37k4Bit;
    }
    return s;
}

// A few seconds of noise, so the input does not repeat every block.
struct Noise
{
    std::vector<float> l, r;
    size_t pos = 0;
    explicit Noise(size_t n) : l(n), r(n)
    {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (size_t i = 0; i < n; ++i)
        {
            l[i] = d(rng);
            r[i] = d(rng);
        }
    }
    void fill(float* dl, float* dr, int n)
    {
        if (pos + static_cast<size_t>(n) > l.size())
            pos = 0;
        std::copy_n(l.data() + pos, n, dl);
        std::copy_n(r.data() + pos, n, dr);
        pos += static_cast<size_t>(n);
    }
};

void BM_FxChain(benchmark::State& state)
{
    flushDenormals();
    auto chain = std::make_unique<FxChain>();
    chain->setFxSettings(settingsFor(static_cast<int>(state.range(0))));
    chain->prepare(kBlock);

    Noise noise(44100 * 4);
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state)
    {
        noise.fill(l.data(), r.data(), kBlock); // a copy: negligible next to the chain
        chain->process(l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / 44100.0, benchmark::Counter::kIsRate);
}

void BM_EffectPath48k(benchmark::State& state)
{
    flushDenormals();
    constexpr int hostRate = 48000;
    const int internalSize = static_cast<int>(std::ceil(kBlock * 44100.0 / hostRate)) + 64;

    PolyphaseResampler down, up;
    down.prepare(hostRate, 44100, kBlock, 2);
    up.prepare(44100, hostRate, internalSize, 2);
    up.pushSilence(4);

    auto chain = std::make_unique<FxChain>();
    chain->setFxSettings(settingsFor(static_cast<int>(state.range(0))));
    chain->prepare(internalSize);

    Noise noise(static_cast<size_t>(hostRate) * 4);
    std::vector<float> l(kBlock), r(kBlock), il(static_cast<size_t>(internalSize)), ir(il.size());
    float* host[2] = { l.data(), r.data() };
    float* internal[2] = { il.data(), ir.data() };
    for (auto _ : state)
    {
        noise.fill(l.data(), r.data(), kBlock); // a copy: negligible next to the chain

        down.push(host, kBlock);
        const int m = std::min(down.availableOutput(), internalSize);
        down.pull(internal, m);
        chain->process(il.data(), ir.data(), m);
        up.push(internal, m);
        const int a = std::min(up.availableOutput(), kBlock);
        up.pull(host, a);
        std::fill(l.begin() + a, l.end(), 0.0f);
        std::fill(r.begin() + a, r.end(), 0.0f);

        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / hostRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_FxChain)->Arg(0)->Arg(1);
BENCHMARK(BM_EffectPath48k)->Arg(0)->Arg(1);

// The crush stage alone on a stereo block at 44100 Hz.
#include "CrushStage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
void fill(std::vector<float>& l, std::vector<float>& r)
{
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = 0.8f * std::sin(0.031f * static_cast<float>(i));
        r[i] = 0.8f * std::sin(0.047f * static_cast<float>(i));
    }
}

void runCrush(benchmark::State& state, const FxSettings& s, bool sweepRate)
{
    const int block = static_cast<int>(state.range(0));
    std::vector<float> l(block), r(block), srcL(block), srcR(block);
    fill(srcL, srcR);
    CrushStage stage;
    stage.setParameters(s);
    stage.reset();
    FxSettings moving = s;
    int blocks = 0;
    for (auto _ : state)
    {
        if (sweepRate && ++blocks % 8 == 0)
        {
            // Keep the rate gliding so the anti-alias redesign runs too.
            moving.rateHz = moving.rateHz > 20000.0f ? 6000.0f : 30000.0f;
            stage.setParameters(moving);
        }
        l = srcL;
        r = srcR;
        stage.process(l.data(), r.data(), block);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_CrushNeutral(benchmark::State& state) { runCrush(state, FxSettings{}, false); }

// Worst case: every stage active, 2-bit codes (the widest planner search per
// block and the most short-block replans), Gaussian tone, a gliding rate.
void BM_CrushWorstCase(benchmark::State& state)
{
    FxSettings s;
    s.driveDb = 18.0f;
    s.bits = 6.5f;
    s.rateHz = 30000.0f;
    s.adpcmMode = 3;
    s.tone = 0.7f;
    s.antiAlias = true;
    s.postFilter = true;
    runCrush(state, s, true);
}

// 2-bit codes at full rate: one planner run per 28 samples per channel.
void BM_CrushAdpcmFullRate(benchmark::State& state)
{
    FxSettings s;
    s.adpcmMode = 3;
    runCrush(state, s, false);
}
} // namespace

BENCHMARK(BM_CrushNeutral)->Arg(512);
BENCHMARK(BM_CrushWorstCase)->Arg(512);
BENCHMARK(BM_CrushAdpcmFullRate)->Arg(512);

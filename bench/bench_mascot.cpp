// The mascot's load-time and per-frame work on the shipped model. Each case
// also reports its time as a fraction of its budget ("of_budget"): building
// the shared assets within 50 ms, skinning the whole figure within 0.3 ms.
#include "MascotAssets.h"
#include "MascotSkinning.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
// Runs the loop body and sets the budget counter from the measured mean.
template <typename Body>
void timedAgainstBudget(benchmark::State& state, double budgetSeconds, Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["of_budget"] = elapsed.count() / static_cast<double>(state.iterations()) / budgetSeconds;
}

void BM_MascotAssetsConstruction(benchmark::State& state)
{
    timedAgainstBudget(state, 0.050, [] {
        MascotAssets assets;
        benchmark::DoNotOptimize(assets.viewBox);
        if (assets.model == nullptr)
            std::abort();
    });
}
BENCHMARK(BM_MascotAssetsConstruction)->Unit(benchmark::kMillisecond);

void BM_MascotSkinning(benchmark::State& state)
{
    MascotAssets assets;
    if (assets.model == nullptr)
    {
        state.SkipWithError("the shipped model does not load");
        return;
    }
    auto& model = *assets.model;
    SkinnedPositions skinned;
    float time = 0.0f;
    timedAgainstBudget(state, 0.0003, [&] {
        // A frame's pose as the stage builds it: Idle with a one-shot over it.
        auto pose = restPose(model);
        sampleClip(model, 0, time, 1.0f, pose);
        sampleClip(model, 2, time, 0.5f, pose);
        skinVertices(model, pose, skinned);
        benchmark::DoNotOptimize(skinned.data());
        time += 1.0f / 24.0f;
        if (time > 2.5f)
            time = 0.0f;
    });
    state.counters["vertices"] = static_cast<double>(model.vertices.size());
}
BENCHMARK(BM_MascotSkinning)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

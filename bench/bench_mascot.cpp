// The mascot's load-time and per-frame work on the shipped model. Each case
// also reports its time as a fraction of its budget ("of_budget"): building
// the shared assets within 50 ms, skinning the whole figure within 0.3 ms, a
// frame of the Play page's stage at display scale 1 within 1 ms (2 ms with the
// reverb's echoes). The frame cases also count the allocations of a steady
// frame ("allocations", per frame after warming up). The rasteriser's passes
// are timed on their own as well, to show where a frame's time goes.
#include "CpuFeatures.h"
#include "MascotAssets.h"
#include "MascotSkinning.h"
#include "MascotStage.h"
#include "NuboFxProcessor.h"

#include "AllocationCounter.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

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

// The shipped model of the assets, or null (the case skipped with a reason) when it does not load.
auto* shippedModel(benchmark::State& state, MascotAssets& assets)
{
    if (assets.model == nullptr)
        state.SkipWithError("the shipped model does not load");
    return assets.model.get();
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
    auto* shipped = shippedModel(state, assets);
    if (shipped == nullptr)
        return;
    auto& model = *shipped;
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

// One pass of the rasteriser over the shipped figure at rest, at the Play
// page's image size at display scale 1: the figure's pass at 1 and 2 samples
// per pixel along each axis, and an echo's silhouette pass at half that size,
// with and without passing over triangles that cannot add to it ("skip").
// The figure's pass at 2 also with textured steps of at most eight lanes
// ("lanes" 8; 16 lets the processor's widest steps be used). "kept" 1 keeps
// every sample in the buffers after the pass, 0 only a band of rows at a time
// (an echo then goes from its coverage straight into the image; see
// RasterBuffers::keepAllSamples). "pause" 41 sleeps the stage timer's
// period before each pass and times the pass alone, which then starts with
// cold caches as in a host. Shows where a frame's time goes and what each
// sample costs.
void BM_MascotRasterPass(benchmark::State& state)
{
    MascotAssets assets;
    auto* shipped = shippedModel(state, assets);
    if (shipped == nullptr)
        return;
    auto& model = *shipped;
    SkinnedPositions skinned;
    skinVertices(model, restPose(model), skinned);
    const bool echo = state.range(1) != 0;
    juce::Image image(juce::Image::ARGB, echo ? 123 : 246, echo ? 204 : 408, true);
    RasterOptions options;
    options.supersample = (int) state.range(0);
    options.silhouette = echo;
    RasterBuffers buffers;
    buffers.keepAllSamples = state.range(4) != 0;
    allowCoveredTriangleSkip(state.range(2) != 0);
    cpu::allowAvx512(state.range(3) > 8);
    const auto pause = std::chrono::milliseconds(state.range(5));
    for (auto _ : state)
    {
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
        const auto start = std::chrono::steady_clock::now();
        rasterizeModel(buffers, model, model.texture, skinned, assets.camera, assets.viewBox, image, options);
        benchmark::DoNotOptimize(buffers.colour.data());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    allowCoveredTriangleSkip(true);
    cpu::allowAvx512(true);
    state.counters["samples"] = (double) image.getWidth() * image.getHeight() * options.supersample * options.supersample;
}
BENCHMARK(BM_MascotRasterPass)
    ->ArgNames({ "supersample", "echo", "skip", "lanes", "kept", "pause" })
    ->Args({ 2, 0, 1, 16, 1, 0 }) // the smooth figure at display scale 1
    ->Args({ 2, 0, 1, 16, 0, 0 }) // the same, a band of samples at a time
    ->Args({ 2, 0, 1, 8, 1, 0 })  // eight lanes a step
    ->Args({ 2, 0, 1, 8, 0, 0 })  // eight lanes a step, a band at a time
    ->Args({ 1, 0, 1, 16, 1, 0 }) // the same image without supersampling
    ->Args({ 1, 0, 1, 16, 0, 0 }) // the same, a band at a time
    ->Args({ 1, 1, 1, 16, 1, 0 }) // one echo
    ->Args({ 1, 1, 0, 16, 1, 0 }) // one echo, every triangle drawn
    ->Args({ 1, 1, 1, 16, 0, 0 }) // one echo, straight from its coverage into the image
    ->Args({ 1, 1, 0, 16, 0, 0 }) // the same, every triangle drawn
    ->Args({ 2, 0, 1, 16, 0, 41 }) // the figure as the stage draws it, after the timer's pause
    ->Args({ 2, 0, 1, 8, 0, 41 })  // the same, eight lanes a step
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void setParameter(NuboProcessorBase& processor, const char* id, float plainValue)
{
    auto* parameter = processor.valueTreeState.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

// A stage on an effect processor with its timer stopped, as the benchmarks
// drive it by hand.
struct StageOnEffect
{
    NuboFxProcessor processor;
    MascotStage stage { processor };

    // Sizes the stage and sets the reverb mix (in percent); false, with the
    // benchmark marked as failed, when the shipped model does not load.
    bool ready(benchmark::State& state, int width, int height, float reverbMix)
    {
        stage.stopTimer();
        if (stage.assets->model == nullptr)
        {
            state.SkipWithError("the shipped model does not load");
            return false;
        }
        stage.setSize(width, height);
        setParameter(processor, "reverbMix", reverbMix);
        return true;
    }
};

// One frame of a stage: the next 24 fps frame time rendered at display scale 1
// (twice supersampled), as paint asks for it. Arguments: stage width and
// height, reverb mix in percent (60 draws echoes, 0 none), crush in percent,
// and whether the stage's buffers keep every sample ("kept" 1) or only a band
// of rows at a time (0; see RasterBuffers::keepAllSamples).
void BM_MascotStageFrame(benchmark::State& state)
{
    StageOnEffect fixture;
    if (!fixture.ready(state, (int) state.range(0), (int) state.range(1), (float) state.range(2)))
        return;
    auto& [processor, stage] = fixture;
    stage.rasterBuffers.keepAllSamples = state.range(4) != 0;
    setParameter(processor, "crushMacro", (float) state.range(3));
    const bool echoes = state.range(2) > 15;

    bool warm = false;
    auto frame = [&]
    {
        stage.currentTime += 1.0 / 24.0;
        allocation_counter::counting = warm;
        stage.renderMascotImage(1.0f);
        allocation_counter::counting = false;
    };
    for (int i = 0; i < 48; ++i)
        frame();

    allocation_counter::counted = 0;
    warm = true;
    timedAgainstBudget(state, echoes ? 0.002 : 0.001, frame);
    if (state.iterations() > 0)
        state.counters["allocations"] = (double) allocation_counter::counted / (double) state.iterations();
    state.counters["image_w"] = stage.image.getWidth();
    state.counters["image_h"] = stage.image.getHeight();
}
BENCHMARK(BM_MascotStageFrame)
    ->ArgNames({ "w", "h", "reverb", "crush", "kept" })
    ->Args({ 290, 492, 60, 0, 1 })   // the Play page's stage, echoes
    ->Args({ 290, 492, 60, 0, 0 })   // the same, a band of samples at a time
    ->Args({ 290, 492, 0, 0, 1 })    // the Play page's stage, no echoes
    ->Args({ 290, 492, 0, 0, 0 })    // the same, a band at a time
    ->Args({ 230, 460, 60, 0, 1 })   // a tall stage, echoes
    ->Args({ 230, 460, 60, 0, 0 })   // the same, a band at a time
    ->Args({ 230, 460, 0, 0, 1 })    // a tall stage, no echoes
    ->Args({ 230, 460, 0, 0, 0 })    // the same, a band at a time
    ->Args({ 290, 492, 60, 100, 1 }) // crushed to blocks of 3, echoes
    ->Unit(benchmark::kMillisecond);

// The whole paint of the Play page's stage into an image at scale 1: panel,
// spotlight, floor, the frame's render, echoes, figure and bubble. With
// "advance" 0 every paint falls within one frame time, so nothing is rendered
// and only the drawing of the cached images is timed; with "advance" 2 the
// reverb moves between paints within one frame time, so the echoes are laid
// out afresh at their new strength without a render.
void BM_MascotStagePaint(benchmark::State& state)
{
    StageOnEffect fixture;
    if (!fixture.ready(state, 290, 492, (float) state.range(0)))
        return;
    auto& [processor, stage] = fixture;
    const double step = state.range(1) == 1 ? 1.0 / 24.0 : 0.0;
    const bool moveReverb = state.range(1) == 2;
    juce::Image canvas(juce::Image::ARGB, 290, 492, true);
    int paints = 0;
    for (auto _ : state)
    {
        stage.currentTime += step;
        if (moveReverb)
            setParameter(processor, "reverbMix", (float) state.range(0) + (float) (++paints % 2));
        juce::Graphics g(canvas);
        stage.paint(g);
    }
}
BENCHMARK(BM_MascotStagePaint)
    ->ArgNames({ "reverb", "advance" })
    ->Args({ 60, 1 })
    ->Args({ 0, 1 })
    ->Args({ 60, 0 })
    ->Args({ 0, 0 })
    ->Args({ 60, 2 })
    ->Unit(benchmark::kMillisecond);

// What the open editor spends on the Play page's stage per frame: the timer's
// step (the frame's render, its echoes and the area it changed) and the paint
// of that area alone, at display scale 1 and 1.5, echoing (reverb 60) or not,
// back to back or with the timer's pause before each step. "kept" 1 restores
// the Idle loop's frames once rendered (the stage's default), 0 renders every
// frame afresh; the steps run over whole loops of the figure idling.
void BM_MascotStageStep(benchmark::State& state)
{
    StageOnEffect fixture;
    if (!fixture.ready(state, 290, 492, (float) state.range(0)))
        return;
    auto& [processor, stage] = fixture;
    const float scale = (float) state.range(1) / 100.0f;
    const auto pause = std::chrono::milliseconds(state.range(2));
    stage.idleFrames.enabled = state.range(3) != 0;
    juce::Image canvas(juce::Image::ARGB, (int) std::ceil(290.0f * scale), (int) std::ceil(492.0f * scale), true);
    auto paint = [&](const juce::RectangleList<int>& area)
    {
        juce::Graphics g(canvas);
        g.addTransform(juce::AffineTransform::scale(scale));
        g.reduceClipRegion(area);
        stage.paint(g);
    };
    paint(juce::RectangleList<int>(stage.getLocalBounds()));
    double t = 0.0;
    for (auto _ : state)
    {
        // With a pause the thread sleeps between steps as it does between
        // the timer's ticks in a host, and each step starts with cold caches.
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
        const auto start = std::chrono::steady_clock::now();
        t += 1.0 / 24.0;
        stage.advance(t);
        paint(stage.changedArea());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["kept_kb"] = (double) stage.idleFrames.bytes() / 1024.0;
    state.counters["restored"] = (double) stage.idleFrames.restored();
}
BENCHMARK(BM_MascotStageStep)
    ->ArgNames({ "reverb", "scale%", "pause", "kept" })
    ->Args({ 60, 100, 0, 1 })
    ->Args({ 60, 100, 0, 0 })
    ->Args({ 0, 100, 0, 1 })
    ->Args({ 0, 100, 0, 0 })
    ->Args({ 60, 150, 0, 1 })
    ->Args({ 60, 150, 0, 0 })
    ->Args({ 60, 100, 41, 1 }) // the timer's period: as in a host
    ->Args({ 60, 100, 41, 0 })
    ->Args({ 0, 100, 41, 1 })
    ->Args({ 0, 100, 41, 0 })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace

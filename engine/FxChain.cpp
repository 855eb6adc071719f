#include "FxChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double kEngineRate = 44100.0;
constexpr double kRampSeconds = 0.02;
// The reverb's output volume is a signed Q14 register word: -2.0 .. 32767/16384.
constexpr float kLowestVolume = -2.0f;
constexpr float kHighestVolume = 1.99993896484375f;

// Clamp that takes NaN to 0, so a damaged setting can never reach a ramp as
// NaN (0 is inside both ranges used here).
float clampOrZero(float v, float lo, float hi)
{
    if (std::isnan(v))
        return 0.0f;
    return std::clamp(v, lo, hi);
}

// A NaN or infinite sample would stay in the recursive filters of every stage
// for good; silence takes its place. Finite samples pass bit for bit.
void silenceNonFinite(float* x, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            x[i] = 0.0f;
}

bool hasNegativeZero(const float* x, int n)
{
    bool found = false;
    for (int i = 0; i < n; ++i)
        found |= x[i] == 0.0f && std::signbit(x[i]);
    return found;
}

// Share m of the crushed sample, the rest dry. The interpolation cancels for
// large samples (1e8 - 1e8 + c rounds to 0), so the two ends of the mix give
// their own sample exactly.
inline float crushMixSample(float dry, float crushed, float m)
{
    if (m == 1.0f)
        return crushed;
    if (m == 0.0f)
        return dry;
    return dry + (crushed - dry) * m;
}
} // namespace

FxChain::FxChain() = default;

void FxChain::prepare(int maxBlock)
{
    const size_t n = static_cast<size_t>(std::max(maxBlock, 1));
    for (auto* v : { &crushL, &crushR, &wetL, &wetR })
        v->assign(n, 0.0f);

    for (auto* s : { &crushMixSmoother, &reverbMixSmoother, &reverbVolumeSmoothers[0], &reverbVolumeSmoothers[1] })
        s->setSteps(kRampSeconds, kEngineRate); // 882

    crushStage.reset();
    reverbStage.reset();
    streamStage.reset();

    std::memset(dryDelay, 0, sizeof(dryDelay));
    dryDelayPosition = 0;

    // The stored mixes are kept as they came; the ramps run on the clamped values.
    crushMixSmoother.reset(clampOrZero(settings.crushMix, 0.0f, 1.0f));
    reverbMixSmoother.reset(clampOrZero(settings.reverbMix, 0.0f, 1.0f));
    reverbVolumeSmoothers[0].reset(settings.reverbVolumeL);
    reverbVolumeSmoothers[1].reset(settings.reverbVolumeR);
}

void FxChain::setFxSettings(const FxSettings& s)
{
    settings = s;
    settings.adpcmMode = validAdpcmMode(s.adpcmMode);
    settings.xaStreamMode = validXaStreamMode(s.xaStreamMode);

    crushStage.setParameters(settings);
    reverbStage.requestMode(s.reverbMode);
    streamStage.setMode(settings.xaStreamMode);

    crushMixSmoother.setTarget(clampOrZero(s.crushMix, 0.0f, 1.0f));
    reverbMixSmoother.setTarget(clampOrZero(s.reverbMix, 0.0f, 1.0f));

    settings.reverbVolumeL = clampOrZero(s.reverbVolumeL, kLowestVolume, kHighestVolume);
    reverbVolumeSmoothers[0].setTarget(settings.reverbVolumeL);
    settings.reverbVolumeR = clampOrZero(s.reverbVolumeR, kLowestVolume, kHighestVolume);
    reverbVolumeSmoothers[1].setTarget(settings.reverbVolumeR);
}

void FxChain::process(float* left, float* right, int n)
{
    if (n <= 0 || left == nullptr || right == nullptr)
        return;

    const int chunk = static_cast<int>(crushL.size());
    if (chunk == 0)
    {
        // Not prepared: there are no work buffers to run the stages in.
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return;
    }

    for (int done = 0; done < n;)
    {
        const int k = std::min(chunk, n - done);
        float* l = left + done;
        float* r = right + done;
        silenceNonFinite(l, k);
        silenceNonFinite(r, k);

        if (settings.crushAfterReverb)
        {
            processReverb(l, r, k);
            processCrush(l, r, k);
        }
        else
        {
            processCrush(l, r, k);
            processReverb(l, r, k);
        }
        streamStage.process(l, r, k); // always last

        done += k;
    }
}

void FxChain::processCrush(float* left, float* right, int k)
{
    // The stage works on copies; the chunk itself stays the dry signal.
    std::memcpy(crushL.data(), left, static_cast<size_t>(k) * sizeof(float));
    std::memcpy(crushR.data(), right, static_cast<size_t>(k) * sizeof(float));
    crushStage.process(crushL.data(), crushR.data(), k);

    // The dry path is delayed by the stage's own 30 samples, so the two stay
    // aligned at every mix.
    float* dryLeft = dryDelay[0];
    float* dryRight = dryDelay[1];
    int pos = dryDelayPosition;
    for (int i = 0; i < k; ++i)
    {
        const float dl = dryLeft[pos];
        const float dr = dryRight[pos];
        dryLeft[pos] = left[i];
        dryRight[pos] = right[i];
        pos = pos + 1 == dryDelayLength ? 0 : pos + 1;
        const float m = crushMixSmoother.next();
        left[i] = crushMixSample(dl, crushL[static_cast<size_t>(i)], m);
        right[i] = crushMixSample(dr, crushR[static_cast<size_t>(i)], m);
    }
    dryDelayPosition = pos;
}

void FxChain::processReverb(float* left, float* right, int k)
{
    // With the mix resting at 0 every wet term below is a zero, and adding a
    // zero returns the sample itself unless the sample is -0 (then the sign of
    // the zero decides). Such chunks only feed the reverb, which keeps running
    // so that it sounds as it should when its mix rises again.
    if (!reverbMixSmoother.isRamping() && reverbMixSmoother.current == 0.0f
        && !reverbVolumeSmoothers[0].isRamping() && !reverbVolumeSmoothers[1].isRamping()
        && !hasNegativeZero(left, k) && !hasNegativeZero(right, k))
    {
        reverbStage.advance(left, right, k);
        return;
    }

    reverbStage.process(left, right, wetL.data(), wetR.data(), k);

    // The dry signal passes at full level; the mix and the volumes only scale
    // what the reverb adds.
    for (int i = 0; i < k; ++i)
    {
        const float mix = reverbMixSmoother.next();
        const float vl = reverbVolumeSmoothers[0].next();
        left[i] = left[i] + wetL[static_cast<size_t>(i)] * mix * vl;
        const float vr = reverbVolumeSmoothers[1].next();
        right[i] = right[i] + wetR[static_cast<size_t>(i)] * mix * vr;
    }
}

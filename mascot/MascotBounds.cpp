#include "MascotBounds.h"

#include "MascotSkinning.h"

#include <limits>

namespace
{
// Samples per clip at most: 100 s of motion at the sweep's 12 steps per
// second. A clip claiming to last longer is swept over its first 100 s only,
// so absurd key times cannot keep the sweep going for ever.
constexpr int maxSweepSamples = 1201;

void growBounds(MascotModel& model, const MascotCamera& camera, const Pose& pose, SkinnedPositions& skinned, ViewBox& box)
{
    skinVertices(model, pose, skinned);
    for (auto& p : skinned)
    {
        const float x = camera.right[0] * p[0] + camera.right[1] * p[1] + camera.right[2] * p[2];
        const float y = camera.up[0] * p[0] + camera.up[1] * p[1] + camera.up[2] * p[2];
        box.minX = std::min(box.minX, x);
        box.maxX = std::max(box.maxX, x);
        box.minY = std::min(box.minY, y);
        box.maxY = std::max(box.maxY, y);
    }
}
} // namespace

ViewBox animatedBounds(MascotModel& model, const MascotCamera& camera)
{
    constexpr float largest = std::numeric_limits<float>::max();
    ViewBox box { largest, largest, -largest, -largest };
    if (model.vertices.empty())
        return box;

    SkinnedPositions skinned;
    growBounds(model, camera, restPose(model), skinned, box);

    for (int c = 0; c < 3; ++c)
    {
        const auto& clip = model.clips[c];
        const float limit = (clip.valid ? clip.end - clip.start : 0.0f) + 0.01f;
        int samples = 0;
        for (float s = 0.0f; s <= limit && samples < maxSweepSamples; s += 1.0f / 12.0f, ++samples)
        {
            auto pose = restPose(model);
            sampleClip(model, c, s, 1.0f, pose);
            growBounds(model, camera, pose, skinned, box);
        }
    }
    return box;
}

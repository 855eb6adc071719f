/*
 * Builds the assets every mascot stage shares and hands them out through a process-wide cache. The
 * camera is a fixed orthonormal basis derived from one view direction. The model is loaded from
 * bytes, and the eyes-closed texture is replaced by the model's own texture when it is missing,
 * fails its check or differs in size. The view box is the animated bounds padded by 3% of the
 * width and height on each side. The default constructor finds both inputs among the module's
 * embedded resources by file name. A missing model resource passes null and zero, which the loader
 * turns into a null model, leaving the other fields at their defaults.
 */
#include "MascotAssets.h"

#include "EmbeddedResources.h"
#include "MascotBounds.h"
#include "PngCheck.h"
#include "SharedCache.h"

#include <cmath>

namespace
{
// A zero vector is left as it is rather than divided by zero.
void normalise(float* v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

// The first resource with a matching name, or null.
const EmbeddedResource* findResource(const std::vector<EmbeddedResource>& resources, const char* fileName)
{
    for (auto& resource : resources)
        if (resource.fileName == fileName)
            return &resource;
    return nullptr;
}
} // namespace

MascotCamera::MascotCamera()
{
    view[0] = 3.5f;
    view[1] = -1.47f;
    view[2] = -9.0f;
    normalise(view);

    // right = view x (0, 1, 0)
    right[0] = -view[2];
    right[1] = 0.0f;
    right[2] = view[0];
    // The view has a vertical part, so its horizontal perpendicular is shorter than one; the
    // unnormalised view (3.5, -1.47, -9) gives right along (9, 0, 3.5).
    normalise(right);

    // up = right x view, left as it comes out
    up[0] = right[1] * view[2] - right[2] * view[1];
    up[1] = right[2] * view[0] - right[0] * view[2];
    up[2] = right[0] * view[1] - right[1] * view[0];
}

MascotAssets::MascotAssets(const void* modelBytes, size_t modelSize, const void* blinkBytes, size_t blinkSize)
{
    build(modelBytes, modelSize, blinkBytes, blinkSize);
}

void MascotAssets::build(const void* modelBytes, size_t modelSize, const void* blinkBytes, size_t blinkSize)
{
    juce::String ignored;
    // The error text is dropped; a null model leaves everything but the camera at its defaults.
    model = loadMascotModel(modelBytes, modelSize, ignored);
    if (model == nullptr)
        return;

    // Decoded only when the decoder will read it without error (see PngCheck);
    // anything else is undecodable and falls back below.
    if (blinkBytes != nullptr && blinkSize > 0
        && checkPng(static_cast<const uint8_t*>(blinkBytes), blinkSize, maxTextureSide) == PngCheck::wellFormed)
        blinkTexture = imageToTexture(juce::ImageFileFormat::loadFrom(blinkBytes, blinkSize));
    if (blinkTexture.width != model->texture.width || blinkTexture.height != model->texture.height)
        blinkTexture = model->texture;

    viewBox = animatedBounds(*model, camera);
    // Each side grows by 3% of the extent: a box 2.0 wide gains 0.06 on either side and ends up
    // 2.12 wide.
    const float dx = (viewBox.maxX - viewBox.minX) * 0.03f;
    const float dy = (viewBox.maxY - viewBox.minY) * 0.03f;
    viewBox.minX -= dx;
    viewBox.minY -= dy;
    viewBox.maxX += dx;
    viewBox.maxY += dy;
}

MascotAssets::MascotAssets()
{
    // The pointers found below point into this local vector and are used only by build before it
    // goes out of scope.
    const auto resources = moduleResources();
    const auto* modelResource = findResource(resources, "PixwickMascot.glb");
    const auto* blinkResource = findResource(resources, "PixwickMascotBlink.png");
    build(modelResource != nullptr ? modelResource->data : nullptr, modelResource != nullptr ? modelResource->size : 0,
          blinkResource != nullptr ? blinkResource->data : nullptr, blinkResource != nullptr ? blinkResource->size : 0);
}

MascotAssets::~MascotAssets()
{
    blinkTexture = {};
    model.reset();
}

std::shared_ptr<MascotAssets> getSharedMascotAssets()
{
    // A function-local static, created on the first call; the language makes that initialisation
    // happen once even with concurrent callers.
    static SharedCache<MascotAssets> cache;
    return cache.getOrCreate();
}

#pragma once
// What every mascot stage of the process shares: the model, its eyes-closed
// texture, the fixed camera and the projected extent of the figure over all of
// its motion. Built once while any stage holds it.

#include "MascotModel.h"

#include <cstddef>
#include <memory>

// Fixed viewing axes: screen x = dot(right, p), screen y = dot(up, p) (upwards),
// depth = dot(view, p) (smaller is nearer).
struct MascotCamera
{
    float right[3] {};
    float up[3] {};
    float view[3] {};

    MascotCamera();
};

// Projected extent in camera units, y upwards.
struct ViewBox
{
    float minX = 0.0f;
    float minY = 0.0f;
    float maxX = 0.0f;
    float maxY = 0.0f;
};

struct MascotAssets
{
    std::unique_ptr<MascotModel> model; // null when the model does not read
    MascotTexture blinkTexture;
    MascotCamera camera;
    ViewBox viewBox;

    // From this module's embedded "PixwickMascot.glb" and "PixwickMascotBlink.png".
    MascotAssets();

    // From the given bytes (tests inject their own). The bytes are only read
    // during construction.
    MascotAssets(const void* modelBytes, size_t modelSize, const void* blinkBytes, size_t blinkSize);

    ~MascotAssets();

    MascotAssets(const MascotAssets&) = delete;
    MascotAssets& operator=(const MascotAssets&) = delete;

private:
    void build(const void* modelBytes, size_t modelSize, const void* blinkBytes, size_t blinkSize);
};

// The live shared assets, or new ones when no holder is left. Never null.
std::shared_ptr<MascotAssets> getSharedMascotAssets();

#pragma once
// A small stand-in for the shipped figure: three nodes (root, chest, head), one
// joint, a square of two triangles, and the three clips, each moving the root
// to a known place so that poses show which clip played with what weight.

#include "MascotAssets.h"
#include "MascotModel.h"
#include "MascotSkinning.h"

#include <memory>

namespace stagefixture
{
inline AnimationChannel rootTranslation(float duration, float x)
{
    AnimationChannel channel;
    channel.node = 0;
    channel.path = 0;
    channel.times = { 0.0f, duration };
    channel.values = { x, 0.0f, 0.0f, x, 0.0f, 0.0f };
    return channel;
}

// Idle holds the root at x = 0; Listen and Wave hold it at x = 1, so the root's
// x is the one-shot's weight.
inline std::unique_ptr<MascotModel> makeModel(float idle = 4.0f, float listen = 3.0f, float wave = 2.5f)
{
    auto model = std::make_unique<MascotModel>();
    const char* names[] = { "root", "chest", "head" };
    for (int i = 0; i < 3; ++i)
    {
        ModelNode node;
        node.name = names[i];
        node.parent = i - 1;
        model->nodes.push_back(node);
        model->nodeOrder.push_back(i);
    }
    model->joints = { 0 };
    Matrix4 identity;
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    model->inverseBind = { identity };

    const float corners[4][2] = { { -0.5f, 0.0f }, { 0.5f, 0.0f }, { 0.5f, 2.0f }, { -0.5f, 2.0f } };
    for (const auto& c : corners)
    {
        ModelVertex v;
        v.position[0] = c[0];
        v.position[1] = c[1];
        v.uv[0] = 0.5f;
        v.uv[1] = 0.5f;
        v.weights[0] = 1.0f;
        model->vertices.push_back(v);
    }
    model->indices = { 0, 1, 2, 0, 2, 3 };
    model->openTriangles = { true, true };
    model->texture.width = 2;
    model->texture.height = 2;
    model->texture.pixels.assign(4, 0xFFE08030u);

    const float durations[3] = { idle, listen, wave };
    for (int c = 0; c < 3; ++c)
    {
        if (durations[c] <= 0.0f)
            continue;
        auto& clip = model->clips[c];
        clip.valid = true;
        clip.start = 0.0f;
        clip.end = durations[c];
        clip.channels.push_back(rootTranslation(durations[c], c == 0 ? 0.0f : 1.0f));
    }
    return model;
}

// Assets around the fixture model with the real camera and a view box twice as
// tall as wide.
inline std::shared_ptr<MascotAssets> makeAssets(std::unique_ptr<MascotModel> model = makeModel())
{
    auto assets = std::make_shared<MascotAssets>(nullptr, 0, nullptr, 0);
    assets->model = std::move(model);
    if (assets->model != nullptr)
    {
        assets->blinkTexture = assets->model->texture;
        assets->blinkTexture.pixels.assign(assets->blinkTexture.pixels.size(), 0xFF202020u);
    }
    assets->viewBox = { -1.0f, -0.5f, 1.0f, 3.5f };
    return assets;
}
} // namespace stagefixture

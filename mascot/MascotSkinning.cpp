#include "MascotSkinning.h"

#include <cmath>
#include <map>
#include <utility>

namespace
{
int findComponentRoot(std::vector<int>& parent, int x)
{
    while (parent[(size_t) x] != x)
    {
        parent[(size_t) x] = parent[(size_t) parent[(size_t) x]];
        x = parent[(size_t) x];
    }
    return x;
}

Matrix4 localMatrix(const NodeTransform& t)
{
    const float x = t.rotation[0], y = t.rotation[1], z = t.rotation[2], w = t.rotation[3];
    const float sx = t.scale[0], sy = t.scale[1], sz = t.scale[2];
    Matrix4 m;
    m.m[0] = (1.0f - 2.0f * (y * y + z * z)) * sx;
    m.m[1] = 2.0f * (x * y + w * z) * sx;
    m.m[2] = 2.0f * (x * z - w * y) * sx;
    m.m[3] = 0.0f;
    m.m[4] = 2.0f * (x * y - w * z) * sy;
    m.m[5] = (1.0f - 2.0f * (x * x + z * z)) * sy;
    m.m[6] = 2.0f * (y * z + w * x) * sy;
    m.m[7] = 0.0f;
    m.m[8] = 2.0f * (x * z + w * y) * sz;
    m.m[9] = 2.0f * (y * z - w * x) * sz;
    m.m[10] = (1.0f - 2.0f * (x * x + y * y)) * sz;
    m.m[11] = 0.0f;
    m.m[12] = t.translation[0];
    m.m[13] = t.translation[1];
    m.m[14] = t.translation[2];
    m.m[15] = 1.0f;
    return m;
}

// Index of the first key time above t (key times ascend; a file whose times do
// not still gets an index within the keys).
size_t upperBound(const std::vector<float>& times, float t)
{
    size_t low = 0, high = times.size();
    while (low < high)
    {
        const size_t mid = low + (high - low) / 2;
        if (t < times[mid])
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}
} // namespace

void markOpenSurfaces(MascotModel& model)
{
    // Weld equal positions (to a tenth of a thousandth of a model unit).
    std::map<std::array<long long, 3>, int> weldIds;
    std::vector<int> weld(model.vertices.size());
    for (size_t v = 0; v < model.vertices.size(); ++v)
    {
        std::array<long long, 3> key;
        for (int k = 0; k < 3; ++k)
            key[(size_t) k] = std::llround(static_cast<double>(model.vertices[v].position[k]) * 10000.0);
        const auto inserted = weldIds.emplace(key, static_cast<int>(weldIds.size()));
        weld[v] = inserted.first->second;
    }

    const size_t triangleCount = model.indices.size() / 3;
    std::vector<int> parent(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t)
        parent[t] = static_cast<int>(t);

    struct EdgeUse
    {
        int count = 0;
        int triangle = 0;
    };
    std::map<std::pair<int, int>, EdgeUse> edges;
    for (size_t t = 0; t < triangleCount; ++t)
        for (size_t j = 0; j < 3; ++j)
        {
            const int a = weld[model.indices[3 * t + j]];
            const int b = weld[model.indices[3 * t + (j + 1) % 3]];
            auto [it, first] = edges.try_emplace({ std::min(a, b), std::max(a, b) });
            if (first)
            {
                it->second = { 1, static_cast<int>(t) };
                continue;
            }
            ++it->second.count;
            const int r = findComponentRoot(parent, it->second.triangle);
            const int s = findComponentRoot(parent, static_cast<int>(t));
            parent[(size_t) s] = r;
        }

    std::vector<bool> openComponent(triangleCount, false);
    for (auto& [key, use] : edges)
        if (use.count != 2)
            openComponent[(size_t) findComponentRoot(parent, use.triangle)] = true;

    model.openTriangles.assign(triangleCount, false);
    for (size_t t = 0; t < triangleCount; ++t)
        model.openTriangles[t] = openComponent[(size_t) findComponentRoot(parent, static_cast<int>(t))];
}

void appendNodeSubtree(int n, MascotModel& model)
{
    // Depth first, parents before children, children in index order; kept on an
    // explicit stack so a long chain of nodes cannot exhaust the call stack.
    const int nodeCount = static_cast<int>(model.nodes.size());
    std::vector<std::pair<int, int>> stack; // node, next child candidate
    model.nodeOrder.push_back(n);
    stack.push_back({ n, 0 });
    while (! stack.empty())
    {
        auto& [node, next] = stack.back();
        while (next < nodeCount && model.nodes[(size_t) next].parent != node)
            ++next;
        if (next >= nodeCount)
        {
            stack.pop_back();
            continue;
        }
        const int child = next++;
        model.nodeOrder.push_back(child);
        stack.push_back({ child, 0 });
    }
}

Pose restPose(const MascotModel& model)
{
    Pose pose;
    pose.reserve(model.nodes.size());
    for (auto& node : model.nodes)
        pose.push_back(node.transform);
    return pose;
}

void sampleClip(const MascotModel& model, int clip, float time, float weight, Pose& pose)
{
    if (clip < 0 || clip > 2)
        return;
    const auto& c = model.clips[clip];
    if (! c.valid || ! (weight > 0.0f) || pose.size() != model.nodes.size())
        return;

    const float local = time < 0.0f ? 0.0f : std::min(time, c.end - c.start);
    const float t = c.start + local;

    for (auto& channel : c.channels)
    {
        const size_t last = channel.times.size() - 1;
        size_t k1 = upperBound(channel.times, t);
        const size_t k0 = k1 == 0 ? 0 : k1 - 1;
        k1 = std::min(k1, last);

        float f = 0.0f;
        if (! channel.step)
        {
            const float span = channel.times[k1] - channel.times[k0];
            if (span > 0.0f)
            {
                f = (t - channel.times[k0]) / span;
                if (f < 0.0f)
                    f = 0.0f;
                if (f > 1.0f)
                    f = 1.0f;
            }
        }

        auto& target = pose[(size_t) channel.node];
        if (channel.path == 1)
        {
            const auto key = nlerpQuaternion(&channel.values[4 * k0], &channel.values[4 * k1], f);
            const auto blended = nlerpQuaternion(target.rotation, key.data(), weight);
            std::copy(blended.begin(), blended.end(), target.rotation);
        }
        else
        {
            float* current = channel.path == 0 ? target.translation : target.scale;
            for (size_t k = 0; k < 3; ++k)
            {
                const float p = channel.values[3 * k0 + k];
                const float q = channel.values[3 * k1 + k];
                const float sampled = p + (q - p) * f;
                current[k] = current[k] + (sampled - current[k]) * weight;
            }
        }
    }
}

void skinVertices(MascotModel& model, const Pose& pose, SkinnedPositions& out)
{
    model.nodeMatrices.resize(model.nodes.size());
    for (int n : model.nodeOrder)
    {
        const auto local = localMatrix(pose[(size_t) n]);
        const int parent = model.nodes[(size_t) n].parent;
        model.nodeMatrices[(size_t) n] = parent < 0 ? local : multiplyMatrices(model.nodeMatrices[(size_t) parent], local);
    }

    model.jointMatrices.resize(model.joints.size());
    for (size_t i = 0; i < model.joints.size(); ++i)
        model.jointMatrices[i] = multiplyMatrices(model.nodeMatrices[(size_t) model.joints[i]], model.inverseBind[i]);

    out.resize(model.vertices.size());
    for (size_t v = 0; v < model.vertices.size(); ++v)
    {
        const auto& vertex = model.vertices[v];
        const float x = vertex.position[0], y = vertex.position[1], z = vertex.position[2];
        float r[3] = { 0.0f, 0.0f, 0.0f };
        for (int k = 0; k < 4; ++k)
        {
            const float w = vertex.weights[k];
            if (! (w > 0.0f))
                continue;
            const float* m = model.jointMatrices[vertex.joints[k]].m;
            for (int row = 0; row < 3; ++row)
                r[row] += w * (m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row]);
        }
        out[v] = { r[0], r[1], r[2] };
    }
}

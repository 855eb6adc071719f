/*
 * Poses and skins the mascot model. restPose copies the nodes' transforms, and sampleClip blends
 * one clip's channels into such a pose by a weight. skinVertices then walks nodeOrder to build
 * global node matrices, combines them with the inverse bind matrices, and blends each vertex
 * position by its joint weights; it uses the packed influences when prepareSkinning has built them
 * for the current vertex count. The node and joint matrices are scratch kept in the model, so
 * skinning writes to the model. markOpenSurfaces separately groups triangles into edge-connected
 * pieces and flags every triangle of a piece that is not closed.
 */
#include "MascotSkinning.h"

#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace
{
// Four floats that the compiler adds and multiplies lane by lane (a GCC and Clang vector
// extension).
typedef float Floats4 __attribute__((vector_size(16)));

inline Floats4 splat(float v) noexcept
{
    return Floats4 { v, v, v, v };
}

// Column c of a column-major matrix: its rows 0 to 3.
inline Floats4 column(const float* m, int c) noexcept
{
    Floats4 column;
    // memcpy reads the four floats without needing the 16-byte alignment a Floats4 variable has.
    std::memcpy(&column, m + 4 * c, sizeof(column));
    return column;
}

// Union-find root lookup with path halving: each step points the entry at its grandparent. For the
// chain 3 -> 2 -> 1 -> 1, parent[3] becomes 1 and the lookup returns 1.
int findComponentRoot(std::vector<int>& parent, int x)
{
    while (parent[(size_t) x] != x)
    {
        parent[(size_t) x] = parent[(size_t) parent[(size_t) x]];
        x = parent[(size_t) x];
    }
    return x;
}

// Translation times rotation times scale: the rotation matrix's columns are scaled by sx, sy and
// sz. An identity rotation (0, 0, 0, 1) with unit scale gives the identity plus the translation.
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
size_t upperBound(const KeyFloats& times, float t)
{
    // For times {0, 1, 2}: t = 1 returns 2, t = 5 returns 3 and t = -1 returns 0.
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

// The skinned position accumulated so far plus weight times the joint's matrix
// applied to (x, y, z, 1). Lane r computes m[r] x + m[4 + r] y + m[8 + r] z +
// m[12 + r] and adds its weighted value: the operations of the row-by-row
// formula, in the same order, for four rows at once.
inline Floats4 addInfluence(Floats4 sum, const Matrix4& joint, Floats4 x, Floats4 y, Floats4 z, float weight) noexcept
{
    const float* m = joint.m;
    // The terms are summed x, then y, then z, then translation, so the float results match the
    // row-by-row formula exactly.
    Floats4 t = column(m, 0) * x + column(m, 1) * y;
    t = t + column(m, 2) * z;
    t = t + column(m, 3);
    return sum + splat(weight) * t;
}

// Writes position v of count; all but the last are written with a fourth lane
// that the next one overwrites.
inline void storePosition(SkinnedPositions& out, size_t v, size_t count, Floats4 r) noexcept
{
    static_assert(sizeof(SkinnedPositions::value_type) == 3 * sizeof(float));
    // A 16-byte write spills into the first float of the next slot. This works only because
    // positions are written in ascending order; the last one writes 12 bytes so it stays inside
    // the buffer.
    char* to = reinterpret_cast<char*>(out.data()) + 3 * sizeof(float) * v;
    if (v + 1 < count)
        std::memcpy(to, &r, sizeof(r));
    else
        std::memcpy(to, &r, 3 * sizeof(float));
}

void skinWholeVertices(const Matrix4* joints, const std::vector<ModelVertex>& vertices, SkinnedPositions& out)
{
    const size_t count = vertices.size();
    for (size_t v = 0; v < count; ++v)
    {
        const auto& vertex = vertices[v];
        const Floats4 x = splat(vertex.position[0]), y = splat(vertex.position[1]), z = splat(vertex.position[2]);
        // A vertex with no positive weight ends at the origin.
        Floats4 r {};
        for (int k = 0; k < 4; ++k)
            if (vertex.weights[k] > 0.0f)
                r = addInfluence(r, joints[vertex.joints[k]], x, y, z, vertex.weights[k]);
        storePosition(out, v, count, r);
    }
}

void skinPacked(const Matrix4* joints, const PackedInfluences& packed, SkinnedPositions& out)
{
    const size_t count = packed.counts.size();
    const float* vertex = packed.positionsAndFirstWeight.data();
    const uint8_t* joint = packed.joints.data();
    const float* weight = packed.laterWeights.data();
    // joint and weight advance across vertices and are not reset, so they stay in step with the
    // packing order written by prepareSkinning.
    for (size_t v = 0; v < count; ++v, vertex += 4)
    {
        const int influences = packed.counts[v];
        Floats4 r {};
        if (influences > 0)
        {
            const Floats4 x = splat(vertex[0]), y = splat(vertex[1]), z = splat(vertex[2]);
            r = addInfluence(r, joints[*joint++], x, y, z, vertex[3]);
            for (int k = 1; k < influences; ++k)
                r = addInfluence(r, joints[*joint++], x, y, z, *weight++);
        }
        storePosition(out, v, count, r);
    }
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
        // A new key gets the next id, which is the map size before insertion; a key already
        // present keeps its existing id.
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
            // The edge is keyed by the unordered pair of welded ids, so both windings of a shared
            // edge meet in one entry.
            auto [it, first] = edges.try_emplace({ std::min(a, b), std::max(a, b) });
            if (first)
            {
                it->second = { 1, static_cast<int>(t) };
                continue;
            }
            // Each later user of an edge joins its component to that of the triangle that first
            // used it.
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
    // next resumes the child scan just past the last child found, so each child is taken once, in
    // index order. Nodes are appended to nodeOrder without clearing it.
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

    // Time is clamped to the clip's length: with start 1, end 3 and time 5, local is 2 and t is 3,
    // which holds the last pose.
    const float local = time < 0.0f ? 0.0f : std::min(time, c.end - c.start);
    const float t = c.start + local;

    for (auto& channel : c.channels)
    {
        const size_t last = channel.times.size() - 1;
        size_t k1 = upperBound(channel.times, t);
        // k0 is the last key at or before t. Before the first key, or past the last, k0 equals k1,
        // the span is 0 and f stays 0. For example, times {0, 1, 2} with t = 1.5 gives k0 = 1, k1
        // = 2 and f = 0.5.
        const size_t k0 = k1 == 0 ? 0 : k1 - 1;
        k1 = std::min(k1, last);

        float f = 0.0f;
        // Step channels keep f at 0 and so take key k0's value until the next key.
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
            // The current rotation is moved toward the sampled key by weight, so clips sampled one
            // after another blend on top of each other.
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
                // With current 0, sampled 2 and weight 0.25, the result is 0.5; weight 1 replaces
                // the current value outright.
                current[k] = current[k] + (sampled - current[k]) * weight;
            }
        }
    }
}

void skinVertices(MascotModel& model, const Pose& pose, SkinnedPositions& out)
{
    model.nodeMatrices.resize(model.nodes.size());
    // nodeOrder must list each parent before its children, or a child reads its parent's matrix
    // from the previous call. A node missing from nodeOrder keeps whatever the scratch held.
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
    const auto& packed = model.packedInfluences;
    // Only sizes are checked, so prepareSkinning must be rerun after the vertices change even when
    // their count does not.
    if (packed.counts.size() == model.vertices.size()
        && packed.positionsAndFirstWeight.size() == 4 * model.vertices.size())
        skinPacked(model.jointMatrices.data(), packed, out);
    else
        skinWholeVertices(model.jointMatrices.data(), model.vertices, out);
}

void prepareSkinning(MascotModel& model)
{
    auto& packed = model.packedInfluences;
    // The packing is reset first, so calling prepareSkinning again does not append to old data.
    packed = {};
    packed.positionsAndFirstWeight.reserve(4 * model.vertices.size());
    packed.counts.reserve(model.vertices.size());
    for (const auto& vertex : model.vertices)
    {
        uint8_t count = 0;
        float first = 0.0f;
        for (int k = 0; k < 4; ++k)
        {
            const float w = vertex.weights[k];
            // The negated test also skips NaN weights. For weights {0, 0.6, 0, 0.4}: count is 2,
            // first is 0.6, laterWeights gets 0.4, and joints gets the vertex's joints[1] and
            // joints[3].
            if (! (w > 0.0f))
                continue;
            if (count == 0)
                first = w;
            else
                packed.laterWeights.push_back(w);
            packed.joints.push_back(vertex.joints[k]);
            ++count;
        }
        packed.positionsAndFirstWeight.insert(packed.positionsAndFirstWeight.end(),
                                              { vertex.position[0], vertex.position[1], vertex.position[2], first });
        packed.counts.push_back(count);
    }
}

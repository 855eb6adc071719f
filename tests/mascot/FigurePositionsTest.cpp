// Skinned and projected positions against the plain formulas, bit for bit:
// node and joint matrices, skinned positions and projected vertices of the
// shipped figure over every clip, and the signs of zeros in the projection.
#include "MascotAssets.h"
#include "MascotSkinning.h"
#include "SoftwareRasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
// The formulas one element at a time, in the order they are written.
Matrix4 plainProduct(const Matrix4& a, const Matrix4& b)
{
    // Matrices are column-major: element (row, column) sits at m[4 * column + row]. For example,
    // r.m[0] = a.m[0]*b.m[0] + a.m[4]*b.m[1] + a.m[8]*b.m[2] + a.m[12]*b.m[3], summed in that
    // order so the float rounding matches exactly.
    Matrix4 r;
    for (int k = 0; k < 4; ++k)
        for (int row = 0; row < 4; ++row)
        {
            float sum = 0.0f;
            for (int j = 0; j < 4; ++j)
                sum += a.m[4 * j + row] * b.m[4 * k + j];
            r.m[4 * k + row] = sum;
        }
    return r;
}

Matrix4 plainLocal(const NodeTransform& t)
{
    // Turns the quaternion (x, y, z, w) into rotation columns, scales column 0 by sx, column 1 by
    // sy and column 2 by sz, and puts the translation in the last column. With rotation (0, 0, 0,
    // 1) and unit scale the result is the identity plus that translation.
    const float x = t.rotation[0], y = t.rotation[1], z = t.rotation[2], w = t.rotation[3];
    const float sx = t.scale[0], sy = t.scale[1], sz = t.scale[2];
    return { { (1.0f - 2.0f * (y * y + z * z)) * sx, 2.0f * (x * y + w * z) * sx, 2.0f * (x * z - w * y) * sx, 0.0f,
               2.0f * (x * y - w * z) * sy, (1.0f - 2.0f * (x * x + z * z)) * sy, 2.0f * (y * z + w * x) * sy, 0.0f,
               2.0f * (x * z + w * y) * sz, 2.0f * (y * z - w * x) * sz, (1.0f - 2.0f * (x * x + y * y)) * sz, 0.0f,
               t.translation[0], t.translation[1], t.translation[2], 1.0f } };
}

struct PlainSkin
{
    std::vector<Matrix4> nodes, joints;
    SkinnedPositions positions;

    // World matrices are built in nodeOrder, which must list each parent before its children
    // because nodes[parent] is read. A node with a negative parent is a root and takes its local
    // matrix as is.
    PlainSkin(const MascotModel& model, const Pose& pose) : nodes(model.nodes.size())
    {
        for (int n : model.nodeOrder)
        {
            const int parent = model.nodes[(size_t) n].parent;
            nodes[(size_t) n] = parent < 0 ? plainLocal(pose[(size_t) n])
                                           : plainProduct(nodes[(size_t) parent], plainLocal(pose[(size_t) n]));
        }
        for (size_t i = 0; i < model.joints.size(); ++i)
            joints.push_back(plainProduct(nodes[(size_t) model.joints[i]], model.inverseBind[i]));
        for (const auto& vertex : model.vertices)
        {
            const float x = vertex.position[0], y = vertex.position[1], z = vertex.position[2];
            float r[3] = { 0.0f, 0.0f, 0.0f };
            for (int k = 0; k < 4; ++k)
            {
                const float w = vertex.weights[k];
                // Weights that are not greater than zero are skipped, and so is NaN, since the
                // comparison is false for it. The weighted sum is not divided by the weights'
                // total.
                if (!(w > 0.0f))
                    continue;
                const float* m = joints[vertex.joints[k]].m;
                for (int row = 0; row < 3; ++row)
                    r[row] += w * (m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row]);
            }
            positions.push_back({ r[0], r[1], r[2] });
        }
    }
};

float plainDot(const float (&axis)[3], const std::array<float, 3>& p)
{
    return axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
}

std::vector<std::array<float, 3>> plainProjection(const SkinnedPositions& positions, const MascotCamera& camera,
                                                  const ViewBox& box, int W, int H, const RasterOptions& options)
{
    // Maps the box onto W x H pixels. For example, a box from -1 to 1 across with W = 100 gives
    // scaleX 50, so right-axis 0 lands at x 50. Y is measured down from the box's top edge, maxY.
    const float scaleX = (float) W / (box.maxX - box.minX), scaleY = (float) H / (box.maxY - box.minY);
    std::vector<std::array<float, 3>> projected;
    for (const auto& p : positions)
    {
        float px = (plainDot(camera.right, p) - box.minX) * scaleX;
        float py = (box.maxY - plainDot(camera.up, p)) * scaleY;
        if (options.pixelSnap)
        {
            px = std::round(px);
            py = std::round(py);
        }
        // Depth is the position along the view axis, or +0 for every vertex when drawing a
        // silhouette.
        projected.push_back({ px, py, options.silhouette ? 0.0f : plainDot(camera.view, p) });
    }
    return projected;
}

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    // memcmp compares bit patterns, so -0 against +0, or differing NaN patterns, count as
    // different where == would not.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

bool sameBits(const std::vector<Matrix4>& a, const std::vector<Matrix4>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Matrix4)) == 0;
}

// Projects through rasterizeModel on a 1 x 1 texture into an image of the given size.
const std::vector<std::array<float, 3>>& projectThroughRasterizer(RasterBuffers& buffers, const MascotModel& model,
                                                                 const SkinnedPositions& positions,
                                                                 const MascotCamera& camera, const ViewBox& box,
                                                                 juce::Image& image, const RasterOptions& options)
{
    // A single grey texel is enough because only the projected positions are read back. The
    // returned reference stays valid until `buffers` is used again.
    static const MascotTexture texel { 1, 1, { 0xFF808080u } };
    rasterizeModel(buffers, model, texel, positions, camera, box, image, options);
    return buffers.projected;
}
} // namespace

TEST(FigurePositions, EveryClipSkinsAndProjectsExactlyAsThePlainFormulas)
{
    auto assets = getSharedMascotAssets();
    ASSERT_NE(assets->model, nullptr);
    auto& model = *assets->model;
    SkinnedPositions skinned;
    RasterBuffers buffers;
    juce::Image image(juce::Image::ARGB, 97, 131, true);
    int frame = 0;
    // Clips 0 to 2. Clip 0 is sampled twice per frame, once as the Idle base and once as the clip
    // under test.
    for (int clip = 0; clip < 3; ++clip)
    {
        const auto& c = model.clips[clip];
        // From before the clip to past its end, over an Idle pose, with the
        // one-shot's fade weights.
        for (float t = -0.1f; t < c.end - c.start + 0.2f; t += 0.037f, ++frame)
        {
            Pose pose = restPose(model);
            sampleClip(model, 0, t * 0.7f, 1.0f, pose);
            // The clip's weight cycles through 0.25, 0.625 and 1.0 as frame % 3 goes 0, 1, 2.
            sampleClip(model, clip, t, 0.25f + 0.375f * (float) (frame % 3), pose);
            skinVertices(model, pose, skinned);
            const PlainSkin plain(model, pose);
            const std::string where = "clip " + std::to_string(clip) + " at " + std::to_string(t);
            ASSERT_TRUE(sameBits(model.nodeMatrices, plain.nodes)) << where;
            ASSERT_TRUE(sameBits(model.jointMatrices, plain.joints)) << where;
            ASSERT_TRUE(sameBits(skinned, plain.positions)) << where;

            RasterOptions options;
            // Supersampling cycles through 1 to 3 and the rasterizer projects into the enlarged
            // image. For example, s = 2 compares against a 194 x 262 projection.
            options.supersample = 1 + frame % 3;
            options.pixelSnap = frame % 4 == 1;
            options.silhouette = frame % 5 == 2;
            const int s = options.supersample;
            const auto& projected = projectThroughRasterizer(buffers, model, skinned, assets->camera, assets->viewBox,
                                                             image, options);
            ASSERT_TRUE(sameBits(projected, plainProjection(skinned, assets->camera, assets->viewBox, 97 * s, 131 * s,
                                                            options)))
                << where << ", supersample " << s << (options.pixelSnap ? ", snapped" : "")
                << (options.silhouette ? ", silhouette" : "");
        }
    }
    // More than 100 frames shows the three loops actually ran.
    EXPECT_GT(frame, 100);
}

TEST(FigurePositions, ProjectionKeepsTheSignsOfZeros)
{
    // A vertex exactly on the box's left and top edges projects to +0, not -0;
    // signed zero positions project as the formulas say; silhouettes get
    // depth +0.
    auto assets = getSharedMascotAssets();
    ASSERT_NE(assets->model, nullptr);
    const MascotCamera& camera = assets->camera;
    const SkinnedPositions positions = { { 0.25f, 1.5f, -0.75f }, { 0.0f, 0.0f, 0.0f }, { -0.0f, -0.0f, -0.0f },
                                         { -0.5f, 0.5f, 2.0f } };
    MascotModel model;
    model.vertices.resize(positions.size());
    model.indices = { 0, 1, 3 };
    // The box's left edge is vertex 0's right-axis coordinate and its top edge is vertex 0's
    // up-axis coordinate. Vertex 0 therefore projects to exactly 0 in x and y, before and after
    // snapping.
    ViewBox box { plainDot(camera.right, positions[0]), -3.0f, 3.0f, plainDot(camera.up, positions[0]) };
    juce::Image image(juce::Image::ARGB, 8, 8, true);
    RasterBuffers buffers;
    for (const bool silhouette : { false, true })
        for (const bool snap : { false, true })
        {
            RasterOptions options;
            options.silhouette = silhouette;
            options.pixelSnap = snap;
            options.supersample = 2;
            const auto& projected = projectThroughRasterizer(buffers, model, positions, camera, box, image, options);
            // 16 pixels per side is the 8 x 8 image times supersample 2.
            const auto plain = plainProjection(positions, camera, box, 16, 16, options);
            ASSERT_EQ(projected.size(), positions.size());
            EXPECT_FALSE(std::signbit(projected[0][0]) || std::signbit(projected[0][1]));
            EXPECT_EQ(projected[0][0], 0.0f);
            EXPECT_TRUE(sameBits(projected, plain)) << "silhouette " << silhouette << ", snap " << snap;
        }
}

TEST(FigurePositions, SnappedVerticesRoundHalvesAwayFromZeroAtAnyMagnitude)
{
    // One model unit per pixel from the box's corner at 0: x and y project to
    // themselves (y negated), so each value meets the rounding as it stands.
    MascotCamera camera;
    camera.right[0] = 1.0f;
    camera.up[0] = 0.0f;
    camera.up[1] = -1.0f;
    camera.view[2] = 1.0f;
    const ViewBox box { 0.0f, -4.0f, 4.0f, 0.0f };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // 0.49999997 is the largest float below one half, so it must round to 0. 8388607.5 is the
    // largest float with a fraction; from 8388608 upward every float is a whole number. Infinities
    // and NaN must pass through as the formula gives them.
    const float values[] = { 0.5f, -0.5f, 1.5f, -2.5f, 2.4999998f, -0.3f, -0.0f, 0.49999997f, -0.49999997f,
                             8388607.5f, -8388606.5f, 8388608.0f, 16777218.0f, -3.0e9f, 1.0e30f, inf, -inf, nan };
    SkinnedPositions positions;
    for (float v : values)
        positions.push_back({ v, v, 0.25f });
    MascotModel model;
    model.vertices.resize(positions.size());
    model.indices = { 0, 1, 2 };
    juce::Image image(juce::Image::ARGB, 4, 4, true);
    RasterBuffers buffers;
    RasterOptions options;
    options.pixelSnap = true;
    const auto& projected = projectThroughRasterizer(buffers, model, positions, camera, box, image, options);
    const auto plain = plainProjection(positions, camera, box, 4, 4, options);
    ASSERT_EQ(projected.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(0, std::memcmp(&projected[i], &plain[i], sizeof(plain[i])))
            << values[i] << " snaps to " << projected[i][0] << ", " << projected[i][1] << ", not " << plain[i][0]
            << ", " << plain[i][1];
}

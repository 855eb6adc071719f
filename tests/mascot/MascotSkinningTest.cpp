// Model processing on hand-built models: open surfaces after welding, the node
// order, clip sampling and blending, linear-blend skinning, and the math
// helpers they rest on.
#include "MascotSkinning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// A closed cube as a modeller writes it: four vertices per face (corners
// repeated), two counter-clockwise triangles per face.
void appendCube(MascotModel& model, float lo, float hi)
{
    const float faces[6][4][3] = {
        { { lo, lo, hi }, { hi, lo, hi }, { hi, hi, hi }, { lo, hi, hi } }, // +z
        { { hi, lo, lo }, { lo, lo, lo }, { lo, hi, lo }, { hi, hi, lo } }, // -z
        { { hi, lo, hi }, { hi, lo, lo }, { hi, hi, lo }, { hi, hi, hi } }, // +x
        { { lo, lo, lo }, { lo, lo, hi }, { lo, hi, hi }, { lo, hi, lo } }, // -x
        { { lo, hi, hi }, { hi, hi, hi }, { hi, hi, lo }, { lo, hi, lo } }, // +y
        { { lo, lo, lo }, { hi, lo, lo }, { hi, lo, hi }, { lo, lo, hi } }, // -y
    };
    for (auto& face : faces)
    {
        const auto base = static_cast<uint32_t>(model.vertices.size());
        for (auto& corner : face)
        {
            ModelVertex v;
            std::copy(corner, corner + 3, v.position);
            model.vertices.push_back(v);
        }
        for (uint32_t i : { 0u, 1u, 2u, 0u, 2u, 3u })
            model.indices.push_back(base + i);
    }
}

void appendTriangle(MascotModel& model, std::initializer_list<std::array<float, 3>> corners)
{
    for (auto& c : corners)
    {
        ModelVertex v;
        std::copy(c.begin(), c.end(), v.position);
        model.indices.push_back(static_cast<uint32_t>(model.vertices.size()));
        model.vertices.push_back(v);
    }
}

size_t countOpen(const MascotModel& model)
{
    size_t n = 0;
    for (bool b : model.openTriangles)
        n += b ? 1 : 0;
    return n;
}

NodeTransform translated(float x, float y, float z)
{
    NodeTransform t;
    t.translation[0] = x;
    t.translation[1] = y;
    t.translation[2] = z;
    return t;
}

// One node, one clip (Idle) holding the given channels.
MascotModel modelWithClip(std::vector<AnimationChannel> channels)
{
    MascotModel model;
    model.nodes.push_back({ "node", -1, {} });
    auto& clip = model.clips[0];
    clip.valid = true;
    clip.start = channels.front().times.front();
    clip.end = channels.front().times.back();
    clip.channels = std::move(channels);
    return model;
}

AnimationChannel translationChannel(std::vector<float> times, std::vector<float> xs, bool step = false)
{
    AnimationChannel c;
    c.path = 0;
    c.step = step;
    c.times = std::move(times);
    std::vector<float> values;
    for (float x : xs)
        values.insert(values.end(), { x, 0.0f, 0.0f });
    c.values = std::move(values);
    return c;
}

std::array<float, 4> aboutZ(float degrees)
{
    const float h = degrees * 3.14159265f / 360.0f;
    return { 0.0f, 0.0f, std::sin(h), std::cos(h) };
}

void expectQuaternion(const float* q, std::array<float, 4> expected, const char* what)
{
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(q[i], expected[i], 1e-5f) << what << " component " << i;
}
} // namespace

TEST(MascotWeld, ClosedPartsAreClosedAndAnyGapOpensTheWholePart)
{
    MascotModel cube;
    appendCube(cube, 0.0f, 1.0f);
    markOpenSurfaces(cube);
    EXPECT_EQ(cube.openTriangles.size(), 12u);
    EXPECT_EQ(countOpen(cube), 0u) << "welded repeated corners make a closed cube";

    MascotModel holed;
    appendCube(holed, 0.0f, 1.0f);
    holed.indices.resize(holed.indices.size() - 3);
    markOpenSurfaces(holed);
    EXPECT_EQ(countOpen(holed), 11u) << "without one triangle every remaining one is open";

    MascotModel fin;
    appendTriangle(fin, { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
    appendTriangle(fin, { { 1, 0, 0 }, { 0, 0, 0 }, { 0, 0, 1 } });
    appendTriangle(fin, { { 0, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 } });
    markOpenSurfaces(fin);
    EXPECT_EQ(countOpen(fin), 3u) << "an edge shared by three triangles is not closed";

    // Parts are judged apart: a closed cube beside an open triangle.
    MascotModel mixed;
    appendCube(mixed, 0.0f, 1.0f);
    appendTriangle(mixed, { { 5, 0, 0 }, { 6, 0, 0 }, { 5, 1, 0 } });
    markOpenSurfaces(mixed);
    EXPECT_EQ(countOpen(mixed), 1u);
    EXPECT_TRUE(mixed.openTriangles[12]);

    // A trailing incomplete triangle is ignored.
    MascotModel seven;
    appendTriangle(seven, { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
    appendTriangle(seven, { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 } });
    seven.indices.push_back(0);
    markOpenSurfaces(seven);
    EXPECT_EQ(seven.openTriangles.size(), 2u);
    EXPECT_EQ(countOpen(seven), 0u) << "two triangles back to back enclose nothing but share every edge twice";
}

TEST(MascotWeld, PositionsWeldToATenThousandthOfAUnit)
{
    struct Case
    {
        float x;
        bool closed;
    } cases[] = { { 0.1f, true }, { 0.10004f, true }, { 0.09996f, true }, { 0.10006f, false }, { 0.09994f, false } };
    for (auto& c : cases)
    {
        // A cube from 0.1 to 1 with one repeated copy of the corner at x = 0.1 moved.
        MascotModel cube;
        appendCube(cube, 0.1f, 1.0f);
        cube.vertices[0].position[0] = c.x; // first corner of the +z face
        markOpenSurfaces(cube);
        EXPECT_EQ(countOpen(cube) == 0, c.closed) << c.x;
    }
}

TEST(MascotNodes, OrderPutsParentsFirstAndLeavesCyclesOut)
{
    MascotModel model;
    // 0 is a child of 2, 2 of 1; 3 and 4 are each other's parent; 5 is a second root.
    model.nodes = { { "a", 2, {} }, { "root", -1, {} }, { "b", 1, {} }, { "c", 4, {} }, { "d", 3, {} }, { "e", -1, {} } };
    for (int i = 0; i < 6; ++i)
        if (model.nodes[(size_t) i].parent < 0)
            appendNodeSubtree(i, model);
    EXPECT_EQ(model.nodeOrder, (std::vector<int> { 1, 2, 0, 5 }));
}

TEST(MascotClip, LinearAndStepSamplingClampToTheKeys)
{
    // Keys at 1 s and 3 s: the clip starts at 1 s, times are relative to it.
    struct Case
    {
        bool step;
        float time;
        float x;
    } cases[] = {
        { false, -1.0f, 0.0f },  { false, 0.0f, 0.0f },    { false, 1.0f, 5.0f }, { false, 1.5f, 7.5f },
        { false, 2.0f, 10.0f },  { false, 50.0f, 10.0f },  { true, -1.0f, 0.0f }, { true, 1.0f, 0.0f },
        { true, 1.999f, 0.0f },  { true, 2.0f, 10.0f },    { true, 9.0f, 10.0f },
    };
    for (auto& c : cases)
    {
        auto model = modelWithClip({ translationChannel({ 1.0f, 3.0f }, { 0.0f, 10.0f }, c.step) });
        auto pose = restPose(model);
        sampleClip(model, 0, c.time, 1.0f, pose);
        EXPECT_FLOAT_EQ(pose[0].translation[0], c.x) << (c.step ? "step" : "linear") << " at " << c.time;
    }

    // Keys sharing a time: sampling exactly there takes the later pair with factor 0.
    auto model = modelWithClip({ translationChannel({ 0.0f, 2.0f, 2.0f, 4.0f }, { 0.0f, 10.0f, 20.0f, 30.0f }) });
    for (auto [time, x] : { std::pair { 1.0f, 5.0f }, { 2.0f, 20.0f }, { 3.0f, 25.0f } })
    {
        auto pose = restPose(model);
        sampleClip(model, 0, time, 1.0f, pose);
        EXPECT_FLOAT_EQ(pose[0].translation[0], x) << time;
    }

    // A single key holds at every time.
    auto single = modelWithClip({ translationChannel({ 0.5f }, { 7.0f }) });
    for (float time : { -1.0f, 0.0f, 3.0f })
    {
        auto pose = restPose(single);
        sampleClip(single, 0, time, 1.0f, pose);
        EXPECT_EQ(pose[0].translation[0], 7.0f) << time;
    }
}

TEST(MascotClip, WeightBlendsFromThePoseAndChannelsApplyInTurn)
{
    auto model = modelWithClip({ translationChannel({ 0.0f, 1.0f }, { 10.0f, 10.0f }) });
    model.nodes[0].transform = translated(2.0f, 4.0f, 0.0f);
    struct Case
    {
        float weight;
        float x, y;
    } cases[] = { { 1.0f, 10.0f, 0.0f }, { 0.5f, 6.0f, 2.0f }, { 0.0f, 2.0f, 4.0f }, { -1.0f, 2.0f, 4.0f } };
    for (auto& c : cases)
    {
        auto pose = restPose(model);
        sampleClip(model, 0, 0.5f, c.weight, pose);
        EXPECT_FLOAT_EQ(pose[0].translation[0], c.x) << c.weight;
        EXPECT_FLOAT_EQ(pose[0].translation[1], c.y) << c.weight;
    }

    // Untouched: an invalid clip, another clip index, a pose of the wrong length.
    auto pose = restPose(model);
    sampleClip(model, 1, 0.5f, 1.0f, pose);
    sampleClip(model, 7, 0.5f, 1.0f, pose);
    EXPECT_EQ(pose[0].translation[0], 2.0f);
    Pose longer(2);
    sampleClip(model, 0, 0.5f, 1.0f, longer);
    EXPECT_EQ(longer[0].translation[0], 0.0f);

    // Two channels on one node and path: the second starts where the first left.
    auto twice = modelWithClip({ translationChannel({ 0.0f, 1.0f }, { 10.0f, 10.0f }),
                                 translationChannel({ 0.0f, 1.0f }, { 20.0f, 20.0f }) });
    pose = restPose(twice);
    sampleClip(twice, 0, 0.0f, 0.5f, pose);
    EXPECT_FLOAT_EQ(pose[0].translation[0], 12.5f);
}

TEST(MascotClip, RotationsTakeTheShorterArc)
{
    AnimationChannel turn;
    turn.path = 1;
    turn.times = { 0.0f, 1.0f };
    const auto quarter = aboutZ(90.0f);
    // The second key is the quarter turn written with all signs flipped.
    turn.values = { 0, 0, 0, 1, -quarter[0], -quarter[1], -quarter[2], -quarter[3] };
    auto model = modelWithClip({ turn });

    auto pose = restPose(model);
    sampleClip(model, 0, 0.5f, 1.0f, pose);
    expectQuaternion(pose[0].rotation, aboutZ(45.0f), "halfway between the keys");

    pose = restPose(model);
    sampleClip(model, 0, 1.0f, 0.5f, pose);
    expectQuaternion(pose[0].rotation, aboutZ(45.0f), "half weight of the last key");

    const float zero[4] = { 0, 0, 0, 0 };
    const auto identity = nlerpQuaternion(zero, zero, 0.5f);
    expectQuaternion(identity.data(), { 0, 0, 0, 1 }, "zero length becomes the identity");
}

TEST(MascotMath, ProductsFollowColumnMajorAndHamiltonOrder)
{
    // Hamilton product: a quarter turn about X then Y, against known values.
    const float h = std::sqrt(0.5f);
    const float qx[4] = { h, 0, 0, h }, qy[4] = { 0, h, 0, h };
    expectQuaternion(multiplyQuaternions(qy, qx).data(), { 0.5f, 0.5f, -0.5f, 0.5f }, "qy * qx");
    expectQuaternion(multiplyQuaternions(qx, qy).data(), { 0.5f, 0.5f, 0.5f, 0.5f }, "qx * qy");

    // Translation (1, 2, 3) times a uniform scale of 2: scale first, then move.
    Matrix4 t, s;
    for (int i = 0; i < 4; ++i)
        t.m[5 * i] = 1.0f, s.m[5 * i] = i < 3 ? 2.0f : 1.0f;
    t.m[12] = 1, t.m[13] = 2, t.m[14] = 3;
    const auto ts = multiplyMatrices(t, s);
    const auto st = multiplyMatrices(s, t);
    EXPECT_EQ(ts.m[0], 2.0f);
    EXPECT_EQ(ts.m[12], 1.0f);
    EXPECT_EQ(ts.m[14], 3.0f);
    EXPECT_EQ(st.m[12], 2.0f);
    EXPECT_EQ(st.m[14], 6.0f);
}

TEST(MascotSkin, TwoJointsBlendAndZeroWeightsCollapse)
{
    MascotModel model;
    // "arm" (index 0) hangs from "root" (index 1) one unit along x; node 2 is
    // its own parent, reachable from no root.
    model.nodes = { { "arm", 1, translated(1, 0, 0) }, { "root", -1, {} }, { "lost", 2, {} } };
    appendNodeSubtree(1, model);
    model.joints = { 1, 0 };
    Matrix4 identity, unbindArm;
    for (int i = 0; i < 4; ++i)
        identity.m[5 * i] = unbindArm.m[5 * i] = 1.0f;
    unbindArm.m[12] = -1.0f;
    model.inverseBind = { identity, unbindArm };

    auto vertex = [](float x, std::array<float, 4> w) {
        ModelVertex v;
        v.position[0] = x;
        v.joints[0] = 0;
        v.joints[1] = 1;
        std::copy(w.begin(), w.end(), v.weights);
        return v;
    };
    model.vertices = { vertex(0.0f, { 1, 0, 0, 0 }), vertex(2.0f, { 0, 1, 0, 0 }), vertex(1.5f, { 0.5f, 0.5f, 0, 0 }),
                       vertex(5.0f, { 0, 0, 0, 0 }), vertex(2.0f, { 0, 1, -1, 0 }) };

    SkinnedPositions out;
    skinVertices(model, restPose(model), out);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_FLOAT_EQ(out[1][0], 2.0f) << "the rest pose leaves bound vertices in place";
    EXPECT_FLOAT_EQ(out[2][0], 1.5f);

    // Lift the root by 2 and turn the arm a quarter about z.
    auto pose = restPose(model);
    pose[1].translation[1] = 2.0f;
    const auto quarter = aboutZ(90.0f);
    std::copy(quarter.begin(), quarter.end(), pose[0].rotation);
    skinVertices(model, pose, out);
    const float expected[5][3] = { { 0, 2, 0 }, { 1, 3, 0 }, { 1.25f, 2.25f, 0 }, { 0, 0, 0 }, { 1, 3, 0 } };
    for (size_t v = 0; v < 5; ++v)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(out[v][k], expected[v][k], 1e-5f) << "vertex " << v << " axis " << k;

    for (float e : model.nodeMatrices[2].m)
        EXPECT_EQ(e, 0.0f) << "a node outside the node order keeps its zeroed matrix";
    EXPECT_EQ(model.jointMatrices.size(), 2u);
}

TEST(MascotSkin, PreparedVerticesSkinBitForBitAsWholeOnes)
{
    // Three joints with different matrices; vertices with one to four
    // influences, weights 0, negative or not a number (all skipped), and none.
    MascotModel model;
    model.nodes = { { "root", -1, translated(0.5f, -2.0f, 0.25f) }, { "a", 0, translated(1, 0, 0) },
                    { "b", 1, translated(0, 3, -1) } };
    model.nodes[1].transform.rotation[2] = 0.38268343f;
    model.nodes[1].transform.rotation[3] = 0.92387953f;
    model.nodes[2].transform.scale[1] = 1.5f;
    appendNodeSubtree(0, model);
    model.joints = { 0, 1, 2 };
    model.inverseBind.resize(3);
    for (auto& m : model.inverseBind)
        for (int i = 0; i < 4; ++i)
            m.m[5 * i] = 1.0f;
    model.inverseBind[2].m[13] = -0.7f;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 4> weightSets[] = { { 1, 0, 0, 0 },        { 0, 0, 0, 1 },     { 0.3f, 0.7f, 0, 0 },
                                                { 0.1f, 0.2f, 0.3f, 0.4f }, { 0, 0, 0, 0 },  { 0, 1, -1, 0 },
                                                { nan, 0.5f, 0, 0.5f },  { -0.0f, 0, 0.6f, 0.4f } };
    for (size_t i = 0; i < 40; ++i)
    {
        ModelVertex v;
        v.position[0] = 0.37f * (float) i - 3.0f;
        v.position[1] = (float) (i % 7) * -0.9f;
        v.position[2] = i % 5 == 0 ? -0.0f : 0.11f * (float) i;
        const auto& w = weightSets[i % std::size(weightSets)];
        std::copy(w.begin(), w.end(), v.weights);
        for (size_t k = 0; k < 4; ++k)
            v.joints[k] = (uint8_t) ((i + k) % 3);
        model.vertices.push_back(v);
    }

    auto pose = restPose(model);
    pose[2].rotation[0] = 0.5f;
    pose[2].rotation[3] = 0.8660254f;
    SkinnedPositions whole, prepared, stale;
    skinVertices(model, pose, whole);
    prepareSkinning(model);
    skinVertices(model, pose, prepared);
    ASSERT_EQ(prepared.size(), whole.size());
    EXPECT_EQ(0, std::memcmp(prepared.data(), whole.data(), whole.size() * sizeof(whole[0])));
    EXPECT_EQ(whole[4], (std::array<float, 3> { 0.0f, 0.0f, 0.0f })) << "no weight above 0 skins to the origin";
    EXPECT_NE(whole[1], whole[0]);

    // A vertex added after preparing: the model is skinned from its vertices.
    model.vertices.push_back(model.vertices[3]);
    skinVertices(model, pose, stale);
    ASSERT_EQ(stale.size(), whole.size() + 1);
    EXPECT_EQ(0, std::memcmp(stale.data(), whole.data(), whole.size() * sizeof(whole[0])));
    EXPECT_EQ(stale.back(), whole[3]);
}

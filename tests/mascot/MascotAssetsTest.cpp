// The shipped figure and the shared assets built from it.
#include "EmbeddedResources.h"
#include "MascotAssets.h"
#include "MascotBounds.h"
#include "MascotSkinning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

namespace
{
const EmbeddedResource& shipped(const char* fileName)
{
    // The resource list is fetched once and kept in a static for all later calls.
    static const auto resources = moduleResources();
    for (auto& r : resources)
        if (r.fileName == fileName)
            return r;
    static const EmbeddedResource none;
    // A missing file records a failure but returns a static empty resource, so the caller carries
    // on instead of crashing.
    ADD_FAILURE() << fileName << " is not embedded";
    return none;
}

std::unique_ptr<MascotModel> loadShipped()
{
    const auto& glb = shipped("PixwickMascot.glb");
    juce::String error;
    auto model = loadMascotModel(glb.data, glb.size, error);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. Callers ASSERT on the null pointer themselves.
    EXPECT_NE(model, nullptr) << error;
    return model;
}

int findNode(const MascotModel& model, const char* name)
{
    for (size_t i = 0; i < model.nodes.size(); ++i)
        if (model.nodes[i].name == name)
            return static_cast<int>(i);
    // -1 when no node has the name. With repeated names the first one is returned.
    return -1;
}

// The node of the joint with the largest weight on a vertex.
const juce::String& dominantJointName(const MascotModel& model, const ModelVertex& v)
{
    int best = 0;
    // The strict comparison keeps the lower slot on a tie. Equal weights on slots 0 and 2, for
    // example, pick slot 0.
    for (int k = 1; k < 4; ++k)
        if (v.weights[k] > v.weights[best])
            best = k;
    return model.nodes[(size_t) model.joints[v.joints[best]]].name;
}

juce::Image pngOfSize(int w, int h)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    // One red pixel gives the PNG real content; its size still differs from the model texture.
    image.setPixelAt(0, 0, juce::Colours::red);
    return image;
}

juce::MemoryBlock pngBytes(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}
} // namespace

TEST(ShippedMascot, LoadsWithRigClipsAndTexture)
{
    auto model = loadShipped();
    ASSERT_NE(model, nullptr);

    for (const char* name : { "head", "chest" })
    {
        const int node = findNode(*model, name);
        ASSERT_GE(node, 0) << name;
        EXPECT_NE(std::find(model->joints.begin(), model->joints.end(), node), model->joints.end()) << name << " is a joint";
    }
    EXPECT_LE(model->joints.size(), 256u);

    // Expected lengths in seconds of clips 0, 1 and 2, each starting at 0.
    const float durations[3] = { 4.0f, 3.0f, 2.5f };
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_TRUE(model->clips[c].valid) << c;
        EXPECT_FLOAT_EQ(model->clips[c].start, 0.0f) << c;
        EXPECT_FLOAT_EQ(model->clips[c].end - model->clips[c].start, durations[c]) << c;
    }

    EXPECT_EQ(model->texture.width, 256);
    EXPECT_EQ(model->texture.height, 256);
    EXPECT_EQ(model->texture.pixels.size(), 256u * 256u);
    EXPECT_EQ(model->indices.size() % 3, 0u);
    // One open-or-closed flag for each triangle, that is, for each three indices.
    EXPECT_EQ(model->openTriangles.size(), model->indices.size() / 3);
}

TEST(ShippedMascot, EveryPartIsClosedSoBackFacesCull)
{
    auto model = loadShipped();
    ASSERT_NE(model, nullptr);
    size_t open = 0;
    for (bool b : model->openTriangles)
        open += b ? 1 : 0;
    EXPECT_EQ(open, 0u);
}

TEST(ShippedMascot, IdleLoopsSeamlessly)
{
    auto model = loadShipped();
    ASSERT_NE(model, nullptr);
    const auto& idle = model->clips[0];
    auto first = restPose(*model), last = restPose(*model);
    sampleClip(*model, 0, 0.0f, 1.0f, first);
    // The last sample is taken at exactly the clip's duration and must match the first sample bit
    // for bit.
    sampleClip(*model, 0, idle.end - idle.start, 1.0f, last);
    for (size_t n = 0; n < first.size(); ++n)
    {
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(first[n].translation[k], last[n].translation[k]) << n;
            EXPECT_EQ(first[n].scale[k], last[n].scale[k]) << n;
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(first[n].rotation[k], last[n].rotation[k]) << n;
    }
}

TEST(ShippedMascot, FeetAreLowestInEveryFrameOfEveryClip)
{
    auto model = loadShipped();
    ASSERT_NE(model, nullptr);
    SkinnedPositions skinned;
    for (int c = 0; c < 3; ++c)
    {
        const float length = model->clips[c].end - model->clips[c].start;
        // 1/24 s steps. The extra 0.01 keeps a frame at the clip's end from being lost to
        // accumulated float error.
        for (float t = 0.0f; t <= length + 0.01f; t += 1.0f / 24.0f)
        {
            auto pose = restPose(*model);
            sampleClip(*model, c, t, 1.0f, pose);
            skinVertices(*model, pose, skinned);
            size_t lowest = 0;
            // The lowest vertex is the one with the smallest skinned y.
            for (size_t v = 1; v < skinned.size(); ++v)
                if (skinned[v][1] < skinned[lowest][1])
                    lowest = v;
            EXPECT_TRUE(dominantJointName(*model, model->vertices[lowest]).startsWith("foot"))
                << "clip " << c << " at " << t << " s: lowest vertex belongs to "
                << dominantJointName(*model, model->vertices[lowest]);
        }
    }
}

TEST(ShippedMascot, BlinkImageClosesOnlyTheEyes)
{
    auto model = loadShipped();
    ASSERT_NE(model, nullptr);
    const auto& png = shipped("PixwickMascotBlink.png");
    const auto blink = imageToTexture(juce::ImageFileFormat::loadFrom(png.data, png.size));
    ASSERT_EQ(blink.width, model->texture.width);
    ASSERT_EQ(blink.height, model->texture.height);

    // The differing texels are few and lie in two small clusters (the eyes).
    std::vector<int> xs;
    int minY = blink.height, maxY = -1;
    for (int y = 0; y < blink.height; ++y)
        for (int x = 0; x < blink.width; ++x)
            if (blink.pixels[(size_t) (x + y * blink.width)] != model->texture.pixels[(size_t) (x + y * blink.width)])
            {
                xs.push_back(x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    ASSERT_FALSE(xs.empty());
    // Fewer than 2% of texels may differ: 256 x 256 / 50 is 1310.
    EXPECT_LT(xs.size(), (size_t) (blink.width * blink.height / 50));
    // All differing texels must fall within 32 rows, an eighth of the 256-row height.
    EXPECT_LT(maxY - minY, blink.height / 8);
}

TEST(ShippedMascot, AssetsHaveAFiniteViewBoxAroundTheFigure)
{
    const auto assets = std::make_shared<MascotAssets>();
    ASSERT_NE(assets->model, nullptr);
    const auto& box = assets->viewBox;
    for (float v : { box.minX, box.minY, box.maxX, box.maxY })
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(box.maxX - box.minX, 0.5f);
    EXPECT_GT(box.maxY - box.minY, box.maxX - box.minX) << "a standing figure is taller than wide";
    // The blink texture must not be the plain model texture, which is what it falls back to.
    EXPECT_NE(assets->blinkTexture.pixels, assets->model->texture.pixels);
}

TEST(MascotAssets, SharedWhileHeldAndRebuiltAfterTheLastHolderGoes)
{
    auto first = getSharedMascotAssets();
    auto second = getSharedMascotAssets();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.get(), second.get());
    const MascotModel* model = first->model.get();
    EXPECT_NE(model, nullptr);

    // The weak pointer observes the assets without keeping them alive, so expired() shows that
    // dropping both holders released them.
    std::weak_ptr<MascotAssets> watch = first;
    first.reset();
    second.reset();
    EXPECT_TRUE(watch.expired());
    auto third = getSharedMascotAssets();
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third->model, nullptr);
}

TEST(MascotAssets, CallersArrivingTogetherShareOneBuild)
{
    constexpr int callers = 4;
    std::atomic<int> waiting { callers };
    std::shared_ptr<MascotAssets> got[callers];
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            // Each thread announces itself, then spins until all four have arrived, so the four
            // calls to getSharedMascotAssets start as close together as possible.
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            got[i] = getSharedMascotAssets();
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < callers; ++i)
    {
        ASSERT_NE(got[i], nullptr) << i;
        EXPECT_EQ(got[i].get(), got[0].get()) << "caller " << i << " got assets of its own";
    }
}

TEST(MascotAssets, ViewBoxIsTheSweptExtentWidenedByThreePercentOnEachSide)
{
    const auto& glb = shipped("PixwickMascot.glb");
    // Built directly, with no blink image, so the view box can be checked against a model loaded
    // separately.
    MascotAssets assets(glb.data, glb.size, nullptr, 0);
    ASSERT_NE(assets.model, nullptr);
    auto model = loadShipped();
    ASSERT_NE(model, nullptr);
    const auto swept = animatedBounds(*model, assets.camera);
    const float dx = (swept.maxX - swept.minX) * 0.03f;
    const float dy = (swept.maxY - swept.minY) * 0.03f;
    // Exact float equality: the box must be computed as the swept extent plus or minus 3% of its
    // span, in the same float operations.
    EXPECT_EQ(assets.viewBox.minX, swept.minX - dx);
    EXPECT_EQ(assets.viewBox.maxX, swept.maxX + dx);
    EXPECT_EQ(assets.viewBox.minY, swept.minY - dy);
    EXPECT_EQ(assets.viewBox.maxY, swept.maxY + dy);
}

TEST(MascotAssets, BlinkTextureFallsBackToTheModelTexture)
{
    const auto& glb = shipped("PixwickMascot.glb");
    const auto small = pngBytes(pngOfSize(128, 128));
    const char garbage[] = "not an image at all";
    struct Case
    {
        const char* what;
        const void* data;
        size_t size;
    } cases[] = {
        { "128 x 128 PNG", small.getData(), small.getSize() },
        { "undecodable bytes", garbage, sizeof garbage },
        { "no blink resource", nullptr, 0 },
    };
    for (auto& c : cases)
    {
        MascotAssets assets(glb.data, glb.size, c.data, c.size);
        ASSERT_NE(assets.model, nullptr) << c.what;
        EXPECT_EQ(assets.blinkTexture.width, assets.model->texture.width) << c.what;
        EXPECT_EQ(assets.blinkTexture.height, assets.model->texture.height) << c.what;
        EXPECT_EQ(assets.blinkTexture.pixels, assets.model->texture.pixels) << c.what;
    }
}

TEST(MascotAssets, UnreadableModelLeavesNoModelAndAnEmptyViewBox)
{
    const auto& png = shipped("PixwickMascotBlink.png");
    const char notGlb[] = "this is not a glTF 2 binary container";
    MascotAssets assets(notGlb, sizeof notGlb, png.data, png.size);
    EXPECT_EQ(assets.model, nullptr);
    // Even though the blink PNG is valid, no model means no blink texture and a box of all zeros.
    EXPECT_EQ(assets.blinkTexture.width, 0);
    EXPECT_TRUE(assets.blinkTexture.pixels.empty());
    EXPECT_EQ(assets.viewBox.minX, 0.0f);
    EXPECT_EQ(assets.viewBox.minY, 0.0f);
    EXPECT_EQ(assets.viewBox.maxX, 0.0f);
    EXPECT_EQ(assets.viewBox.maxY, 0.0f);
}

// What the host says about time (tempo, position) and the figure it drives:
// values that are not finite are ignored, so the beat and the pose stay
// finite, and the rasteriser skips any triangle with a corner that is not.
#include "../mascot/StageFixture.h"

#include "MascotStage.h"
#include "NuboFxProcessor.h"
#include "SoftwareRasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double infinite = std::numeric_limits<double>::infinity();
constexpr double quietNaN = std::numeric_limits<double>::quiet_NaN();

struct ScriptedHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

juce::AudioPlayHead::PositionInfo position(double bpm, double ppq, bool playing)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm(bpm);
    info.setPpqPosition(ppq);
    info.setIsPlaying(playing);
    return info;
}

// A stage on the small fixture figure, nodding (audible level), fed by a
// processor whose play head the test scripts.
struct HostedStage
{
    HostedStage()
    {
        stage.assets = stagefixture::makeAssets();
        stage.stopTimer();
        stage.level = 0.7f;
        processor.setPlayHead(&head);
    }
    ~HostedStage() { processor.setPlayHead(nullptr); }

    // One audio block with the host saying `info`, then a stage step.
    void block(const juce::AudioPlayHead::PositionInfo& info)
    {
        head.info = info;
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        processor.captureMeterAndTransport(buffer);
        t += 0.1;
        stage.advance(t);
    }

    bool poseIsFinite()
    {
        for (const auto& node : stage.computePose(stage.currentTime))
            for (float q : node.rotation)
                if (!std::isfinite(q))
                    return false;
        return true;
    }

    NuboFxProcessor processor;
    ScriptedHead head;
    MascotStage stage { processor };
    double t = 0.0;
};
} // namespace

TEST(HostTiming, NonFiniteTempoOrPositionIsIgnored)
{
    struct Case
    {
        const char* what;
        juce::AudioPlayHead::PositionInfo bad;
    } cases[] = {
        { "tempo +inf while playing", position(infinite, 1.0, true) },
        { "tempo -inf while playing", position(-infinite, 1.0, true) },
        { "tempo NaN while stopped", position(quietNaN, 1.0, false) },
        { "position NaN while playing", position(120.0, quietNaN, true) },
        { "position +inf while playing", position(120.0, infinite, true) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HostedStage h;
        h.block(position(90.0, 0.0, false));
        for (int i = 0; i < 5; ++i)
        {
            h.block(c.bad);
            EXPECT_TRUE(std::isfinite(h.processor.hostBpm.load()));
            EXPECT_TRUE(std::isfinite(h.processor.hostPpq.load()));
            ASSERT_TRUE(std::isfinite(h.stage.beatPhase));
            EXPECT_TRUE(h.poseIsFinite());
        }

        // Back to 120 BPM, stopped: the beat runs on at 120 from where it is.
        h.block(position(120.0, 0.0, false));
        const double before = h.stage.beatPhase;
        h.block(position(120.0, 0.0, false));
        ASSERT_TRUE(std::isfinite(h.stage.beatPhase));
        EXPECT_NEAR(h.stage.beatPhase, std::fmod(before + 0.1 * 120.0 / 60.0, 1.0), 1e-9);
        EXPECT_TRUE(h.poseIsFinite());
    }
}

// Values that reach the stage without passing the processor (written straight
// into its fields) do not poison the beat either.
TEST(HostTiming, TheStageKeepsItsBeatFiniteWhateverTheFieldsHold)
{
    NuboFxProcessor processor;
    MascotStage stage(processor);
    stage.assets = stagefixture::makeAssets();
    stage.stopTimer();
    stage.level = 0.7f;

    struct Fields
    {
        double bpm, ppq;
        bool playing;
    } fields[] = { { infinite, 1.0, true }, { quietNaN, 1.0, false }, { 120.0, quietNaN, true }, { 1e308, 1e308, true }, { infinite, 0.0, false } };
    double t = 0.0;
    for (const auto& f : fields)
    {
        processor.hostBpm = f.bpm;
        processor.hostPpq = f.ppq;
        processor.hostPlaying = f.playing;
        processor.hostPpqTimeMs = juce::Time::getMillisecondCounterHiRes() - 100.0;
        stage.advance(t += 0.1);
        EXPECT_TRUE(std::isfinite(stage.beatPhase)) << f.bpm << " " << f.ppq;
        EXPECT_GE(stage.beatPhase, 0.0);
        EXPECT_LT(stage.beatPhase, 1.0);
    }

    // A phase already lost is found again at the next step.
    processor.hostBpm = 120.0;
    processor.hostPlaying = false;
    stage.beatPhase = quietNaN;
    stage.advance(t += 0.1);
    EXPECT_TRUE(std::isfinite(stage.beatPhase));
}

// Corners that are not finite would be turned into sample indices; such a
// triangle is left out, and the rest draw as they would without it.
TEST(HostTiming, TrianglesWithNonFiniteCornersAreSkipped)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    MascotCamera camera;
    camera.right[0] = 1.0f;
    camera.up[1] = 1.0f;
    camera.view[2] = 1.0f;
    const ViewBox box { 0.0f, 0.0f, 16.0f, 16.0f };

    // Two triangles: a good one filling the lower left, and one whose corner
    // `which` of coordinate `axis` is replaced.
    const auto render = [&](bool withSecond, float value, int which, int axis, RasterOptions options) {
        MascotModel model;
        SkinnedPositions positions;
        const float corners[6][3] = { { 1, 1, 0 }, { 9, 1, 0 }, { 1, 9, 0 }, { 6, 6, 0 }, { 15, 6, 0 }, { 6, 15, 0 } };
        const int count = withSecond ? 6 : 3;
        for (int i = 0; i < count; ++i)
        {
            ModelVertex v;
            std::copy(corners[i], corners[i] + 3, v.position);
            model.vertices.push_back(v);
            positions.push_back({ corners[i][0], corners[i][1], corners[i][2] });
            model.indices.push_back((uint32_t) i);
        }
        model.openTriangles.assign((size_t) count / 3, true);
        if (withSecond)
            positions[(size_t) (3 + which)][(size_t) axis] = value;
        MascotTexture texture;
        texture.width = texture.height = 1;
        texture.pixels = { 0xFF3080E0u };
        juce::Image image(juce::Image::ARGB, 16, 16, true);
        RasterBuffers buffers;
        rasterizeModel(buffers, model, texture, positions, camera, box, image, options);
        std::vector<juce::uint32> pixels;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                pixels.push_back(image.getPixelAt(x, y).getARGB());
        return pixels;
    };

    for (const bool silhouette : { false, true })
        for (const int supersample : { 1, 3 })
        {
            RasterOptions options;
            options.silhouette = silhouette;
            options.supersample = supersample;
            options.pixelSnap = supersample == 3;
            const auto expected = render(false, 0.0f, 0, 0, options);
            for (float value : bad)
                for (int which = 0; which < 3; ++which)
                    for (int axis = 0; axis < 3; ++axis)
                        EXPECT_EQ(render(true, value, which, axis, options), expected)
                            << value << " at corner " << which << " axis " << axis << (silhouette ? " silhouette" : "")
                            << " supersample " << supersample;
        }
}

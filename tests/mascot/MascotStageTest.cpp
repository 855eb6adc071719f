// The mascot stage's behaviour over time, driven through advance and the
// timer's tick with chosen clock readings: one-shots, the fidget, the level
// follower, the beat, and what the stage renders for which look.
#include "MascotStage.h"
#include "NuboFxProcessor.h"
#include "Palette.h"
#include "PixelFont.h"
#include "StageFixture.h"
#include "UiSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace
{
void setParameter(NuboProcessorBase& p, const char* id, float plainValue)
{
    auto* parameter = p.valueTreeState.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

void changePreset(NuboProcessorBase& p, const char* id, const char* name)
{
    Preset preset = p.getCurrentPreset();
    preset.id = id;
    preset.name = name;
    p.applyPresetProgram(preset);
}

// A stage on the fixture figure, with its clock readings relative to its start.
struct StageTest : ::testing::Test
{
    StageTest()
    {
        stage.assets = stagefixture::makeAssets();
        stage.stopTimer();
    }

    float rootX(double time) { return stage.computePose(stage.clockBase + time)[0].translation[0]; }

    // Steps from the stage's last step to t in ticks of at most 0.1 s.
    void runTo(double t)
    {
        for (double at = stage.lastUpdate - stage.clockBase; at < t;)
        {
            at = std::min(at + 0.1, t);
            stage.advance(at);
        }
    }

    NuboFxProcessor processor;
    MascotStage stage { processor };
};

// Pixels of two images of one size that differ by more than `tolerance` in
// any channel. JUCE's renderer may round the fills of the pixels on the right
// edge of a clipped area a level or two apart; a pixel left unpainted or a
// misplaced block differs by far more.
int differingPixels(const juce::Image& a, const juce::Image& b, int tolerance = 2)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int d = std::max({ std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                     std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha()) });
            count += d > tolerance ? 1 : 0;
        }
    return count;
}
// Whether two images of one size hold the same bytes, row by row.
bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData p(a, juce::Image::BitmapData::readOnly), q(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(p.getLinePointer(y), q.getLinePointer(y), (size_t) (a.getWidth() * p.pixelStride)) != 0)
            return false;
    return true;
}
} // namespace

TEST_F(StageTest, StartsWavingAndGreeting)
{
    EXPECT_TRUE(stage.oneShotActive);
    EXPECT_EQ(stage.oneShotClip, 2);
    EXPECT_EQ(stage.bubbleText, "hi!");
    EXPECT_DOUBLE_EQ(stage.bubbleExpiry, stage.clockBase + 2.0);
    EXPECT_DOUBLE_EQ(stage.nextBlink, stage.clockBase + 2.0);
    bool self = true, children = true;
    stage.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children);
}

TEST_F(StageTest, AStallAdvancesTheFollowerAndTheBeatByAQuarterSecondAtMost)
{
    stage.smoothedLevel = 1.0f;
    stage.advance(3.0);
    // Decay at 1.2 per second over 0.25 s, and 112 BPM over 0.25 s.
    EXPECT_FLOAT_EQ(stage.smoothedLevel, 0.7f);
    EXPECT_NEAR(stage.beatPhase, 0.25 * 112.0 / 60.0, 1e-12);
    EXPECT_DOUBLE_EQ(stage.lastUpdate, stage.clockBase + 3.0);

    // Time running backwards counts as no time at all.
    const double phase = stage.beatPhase;
    stage.advance(2.0);
    EXPECT_DOUBLE_EQ(stage.beatPhase, phase);
}

TEST_F(StageTest, APresetChangeStartsListeningAndSaysTheName)
{
    stage.advance(0.5);
    ASSERT_EQ(stage.oneShotClip, 2);

    changePreset(processor, "fx.one", "Glass Halo");
    stage.advance(0.6);
    EXPECT_EQ(stage.oneShotClip, 1);
    EXPECT_TRUE(stage.oneShotActive);
    EXPECT_DOUBLE_EQ(stage.oneShotStart, stage.clockBase + 0.6);
    EXPECT_EQ(stage.bubbleText, "Glass Halo");
    EXPECT_DOUBLE_EQ(stage.bubbleExpiry, stage.clockBase + 0.6 + 2.6);

    // Same name under another id still counts; the same id again does not.
    changePreset(processor, "fx.two", "Glass Halo");
    stage.advance(1.0);
    EXPECT_DOUBLE_EQ(stage.oneShotStart, stage.clockBase + 1.0);
    changePreset(processor, "fx.two", "Renamed");
    stage.advance(1.4);
    EXPECT_DOUBLE_EQ(stage.oneShotStart, stage.clockBase + 1.0);
    EXPECT_EQ(stage.bubbleText, "Glass Halo");
}

TEST_F(StageTest, LevelFollowerThresholds)
{
    struct Case
    {
        float level;
        float target;
    };
    for (const auto c : { Case { 0.04f, 0.0f }, Case { 0.05f, 0.55f }, Case { 0.7f, 1.0f } })
    {
        NuboFxProcessor p;
        MascotStage s(p);
        s.assets = stagefixture::makeAssets();
        s.level = c.level;
        s.advance(0.25); // 0.25 s at 5 per second reaches the target in one step
        EXPECT_FLOAT_EQ(s.smoothedLevel, c.target) << "level " << c.level;
    }
}

TEST_F(StageTest, FidgetsAfterTwentySilentSecondsButNotWhileSounding)
{
    runTo(19.9);
    EXPECT_FALSE(stage.oneShotActive); // the greeting wave ended long ago
    stage.advance(20.05);
    EXPECT_TRUE(stage.oneShotActive);
    EXPECT_EQ(stage.oneShotClip, 1);
    EXPECT_DOUBLE_EQ(stage.oneShotStart, stage.clockBase + 20.05);
    EXPECT_EQ(stage.bubbleText, "hi!"); // no bubble for a fidget

    NuboFxProcessor p;
    MascotStage sounding(p);
    sounding.assets = stagefixture::makeAssets();
    sounding.level = 0.3f;
    for (double t = 0.1; t <= 45.0; t += 0.1)
    {
        sounding.advance(t);
        ASSERT_FALSE(sounding.oneShotActive && sounding.oneShotClip == 1) << "fidgeted at " << t;
    }
}

TEST_F(StageTest, BeatFollowsTheHostsPositionOrFreeRuns)
{
    // Playing at 120 BPM, quarter note 3.5 taken 250 ms ago: on the beat.
    processor.hostBpm = 120.0;
    processor.hostPpq = 3.5;
    processor.hostPlaying = true;
    const double stamped = juce::Time::getMillisecondCounterHiRes();
    processor.hostPpqTimeMs = stamped - 250.0;
    stage.advance(0.1);
    // The stage reads the clock itself: allow for the time this test took.
    const double late = (juce::Time::getMillisecondCounterHiRes() - stamped) / 500.0;
    EXPECT_LE(std::min(stage.beatPhase, 1.0 - stage.beatPhase), late + 1e-6);

    // Stopped after reporting 90 BPM: keeps nodding at 90.
    processor.hostPlaying = false;
    processor.hostBpm = 90.0;
    stage.beatPhase = 0.0;
    stage.advance(0.3);
    EXPECT_NEAR(stage.beatPhase, 0.2 * 90.0 / 60.0, 1e-9);

    // Never reported: 112.
    processor.hostBpm = 0.0;
    stage.beatPhase = 0.5;
    stage.advance(0.5);
    EXPECT_NEAR(stage.beatPhase, std::fmod(0.2 * 112.0 / 60.0 + 0.5, 1.0), 1e-9);
}

TEST_F(StageTest, WavesWhenShownAgainButNotOnQuickPageSwitches)
{
    const double t0 = stage.clockBase;
    stage.tick(false, t0 + 5.0);
    EXPECT_DOUBLE_EQ(stage.lastUpdate, t0 + 5.0);
    EXPECT_DOUBLE_EQ(stage.currentTime, t0); // hidden: nothing advances

    // First shown 10 s after opening: waves.
    stage.tick(true, t0 + 10.0);
    EXPECT_EQ(stage.oneShotClip, 2);
    EXPECT_DOUBLE_EQ(stage.oneShotStart, t0 + 10.0);

    // Hidden and shown again within a second of that: no new wave.
    stage.tick(false, t0 + 10.3);
    stage.tick(true, t0 + 10.6);
    EXPECT_DOUBLE_EQ(stage.oneShotStart, t0 + 10.0);

    // Shown again more than 20 s after the last activity: the fidget wins.
    stage.tick(false, t0 + 11.0);
    stage.tick(true, t0 + 40.0);
    EXPECT_EQ(stage.oneShotClip, 1);
    EXPECT_DOUBLE_EQ(stage.oneShotStart, t0 + 40.0);
}

TEST_F(StageTest, OneShotFadesInAndOut)
{
    // Wave (2.5 s) started at construction; the root's x is its weight.
    struct Case
    {
        double at;
        float weight;
    };
    for (const auto c : { Case { 0.0, 0.0f }, Case { 0.15, 0.5f }, Case { 0.3, 1.0f }, Case { 1.5, 1.0f },
                          Case { 2.5 - 0.225, 0.5f }, Case { 2.5, 0.0f } })
        EXPECT_NEAR(rootX(c.at), c.weight, 1e-5f) << "at " << c.at;

    // A one-shot shorter than 0.75 s never reaches full weight.
    stage.assets = stagefixture::makeAssets(stagefixture::makeModel(4.0f, 3.0f, 0.6f));
    float peak = 0.0f;
    for (double t = 0.0; t <= 0.6; t += 0.01)
        peak = std::max(peak, rootX(t));
    EXPECT_NEAR(peak, 0.8f, 0.02f);
    EXPECT_LT(peak, 0.81f);
}

TEST_F(StageTest, NodsHeadAndChestWithTheSmoothedLevel)
{
    stage.oneShotActive = false;
    stage.smoothedLevel = 1.0f;
    stage.beatPhase = 0.1;
    const Pose pose = stage.computePose(stage.clockBase + 1.0);
    const float angle = 0.81f * 0.24f;
    EXPECT_NEAR(pose[2].rotation[0], std::sin(angle / 2.0f), 1e-5f);         // head
    EXPECT_NEAR(pose[1].rotation[0], std::sin(0.35f * angle / 2.0f), 1e-5f); // chest
    EXPECT_EQ(pose[0].rotation[0], 0.0f);

    stage.smoothedLevel = 0.0f;
    EXPECT_EQ(stage.computePose(stage.clockBase + 1.0)[2].rotation[0], 0.0f);
}

TEST_F(StageTest, WithoutAModelNothingAnimates)
{
    stage.assets = stagefixture::makeAssets(nullptr);
    changePreset(processor, "fx.other", "Other");
    stage.advance(1.0);
    EXPECT_DOUBLE_EQ(stage.lastUpdate, stage.clockBase + 1.0);
    EXPECT_DOUBLE_EQ(stage.currentTime, stage.clockBase);
    EXPECT_EQ(stage.bubbleText, "hi!");
}

// ---------------------------------------------------------------------------
// Drawing

TEST_F(StageTest, ViewportKeepsTheFigureOnTheFloorBelowTheBubble)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<float> expected;
    };
    const Case cases[] = {
        { 300, 262, { 93.0f, 12.0f, 111.0f, 222.0f } },
        { 300, 500, { 44.5f, 56.0f, 208.0f, 416.0f } }, // 44 px kept for the bubble
        { 290, 492, { 41.5f, 56.0f, 204.0f, 408.0f } },
        { 26, 262, {} },
        { 300, 40, {} },
    };
    for (const auto& c : cases)
    {
        stage.setSize(c.w, c.h);
        EXPECT_EQ(stage.modelViewport(), c.expected) << c.w << " x " << c.h;
    }
}

TEST_F(StageTest, LookFollowsCrushAndReverb)
{
    stage.setSize(300, 262); // viewport 111 x 222
    struct Case
    {
        float crush;
        float scale;
        int block, width, height, supersample, bits;
        bool snap;
    };
    const Case cases[] = {
        { 50.0f, 1.0f, 0, 111, 222, 2, 8, false },  { 50.0f, 0.75f, 0, 111, 222, 2, 8, false },
        { 50.0f, 1.5f, 0, 166, 333, 1, 8, false },  { 0.0f, 3.0f, 0, 222, 444, 1, 8, false },
        { 60.0f, 1.0f, 1, 111, 222, 1, 8, true },   { 75.0f, 2.0f, 2, 56, 111, 1, 7, true },
        { 100.0f, 1.0f, 3, 37, 74, 1, 6, true },
    };
    for (const auto& c : cases)
    {
        setParameter(processor, "crushMacro", c.crush);
        const auto plan = stage.planRender(c.scale);
        EXPECT_EQ(plan.key.block, c.block) << "crush " << c.crush;
        EXPECT_EQ(plan.width, c.width) << "crush " << c.crush << " scale " << c.scale;
        EXPECT_EQ(plan.height, c.height) << "crush " << c.crush << " scale " << c.scale;
        EXPECT_EQ(plan.options.supersample, c.supersample) << "crush " << c.crush << " scale " << c.scale;
        EXPECT_EQ(plan.options.bitsPerChannel, c.bits) << "crush " << c.crush;
        EXPECT_EQ(plan.options.pixelSnap, c.snap) << "crush " << c.crush;
    }

    setParameter(processor, "reverbMix", 15.0f);
    EXPECT_FALSE(stage.planRender(1.0f).key.echoes);
    setParameter(processor, "reverbMix", 17.0f);
    EXPECT_TRUE(stage.planRender(1.0f).key.echoes);
    EXPECT_NEAR(stage.reverbGlow(), 0.02f / 0.85f, 1e-5f);

    // The settings page's stage ignores the parameters.
    setParameter(processor, "crushMacro", 100.0f);
    setParameter(processor, "reverbMix", 100.0f);
    stage.followsParameters = false;
    EXPECT_EQ(stage.planRender(1.0f).key.block, 0);
    EXPECT_FALSE(stage.planRender(1.0f).key.echoes);
    EXPECT_EQ(stage.reverbGlow(), 0.0f);
}

TEST(MascotDrawing, EchoAlphaFadesWithDistance)
{
    struct Case
    {
        float glow;
        int n;
        int alpha;
    };
    for (const auto c : { Case { 1.0f, 1, 128 }, Case { 1.0f, 2, 64 }, Case { 1.0f, 3, 42 }, Case { 0.0f, 1, 0 },
                          Case { 0.02f / 0.85f, 1, 3 }, Case { 0.02f / 0.85f, 3, 1 }, Case { 4.0f, 1, 255 } })
        EXPECT_EQ((int) MascotStage::echoAlpha(c.glow, c.n), c.alpha) << c.glow << " n " << c.n;
}

TEST_F(StageTest, RendersOncePerFrameTimeAndLook)
{
    stage.setSize(300, 262);
    setParameter(processor, "reverbMix", 60.0f);
    stage.renderMascotImage(1.0f);
    ASSERT_TRUE(stage.image.isValid());
    EXPECT_EQ(stage.image.getWidth(), 111);
    EXPECT_EQ(stage.echoImage(0).getWidth(), 55);
    EXPECT_EQ(stage.echoImage(2).getHeight(), 111);

    auto covered = [](const juce::Image& image)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
        return n;
    };
    ASSERT_GT(covered(stage.image), 1000);
    ASSERT_GT(covered(stage.echoImage(1)), 100);

    // Same frame time and look: the cached image is kept as it is.
    stage.image.clear(stage.image.getBounds());
    stage.renderMascotImage(1.0f);
    EXPECT_EQ(covered(stage.image), 0);

    // The next frame time renders again; so does a new look.
    stage.currentTime += 1.0 / 24.0;
    stage.renderMascotImage(1.0f);
    EXPECT_GT(covered(stage.image), 1000);
    stage.image.clear(stage.image.getBounds());
    setParameter(processor, "crushMacro", 100.0f);
    stage.renderMascotImage(1.0f);
    EXPECT_EQ(stage.image.getWidth(), 37);
    EXPECT_GT(covered(stage.image), 100);
}

TEST(MascotDrawing, SpeechBubbleStaysInsideTheStage)
{
    const juce::Rectangle<float> centre { 93.0f, 60.0f, 111.0f, 180.0f };
    {
        // A short text at the largest scale, centred over the figure.
        const auto l = MascotStage::layoutSpeechBubble("hi!", 300.0f, 262.0f, centre);
        EXPECT_EQ(l.textScale, 2.0f);
        EXPECT_EQ(l.bubble.getWidth(), pixelTextWidth("hi!", 2.0f, findTextGlyph) + 20.0f);
        EXPECT_EQ(l.bubble.getCentreX(), 148.5f);
        EXPECT_EQ(l.bubble.getY(), 18.0f);
        EXPECT_EQ(l.bubble.getHeight(), 30.0f);
    }
    {
        // A long name that fits at no scale: scale 1 in the widest bubble.
        const auto l = MascotStage::layoutSpeechBubble("a very long preset name indeed, far too long for any stage at all", 300.0f, 262.0f,
                                                       centre);
        EXPECT_EQ(l.textScale, 1.0f);
        EXPECT_EQ(l.maxText, 252.0f);
        EXPECT_EQ(l.bubble.getWidth(), 272.0f);
        EXPECT_EQ(l.bubble.getX(), 12.5f); // centred over the figure, inside the panel
    }
    {
        // Figure at the left edge: the bubble keeps 10 px, the tail 14 px inside it.
        const auto l = MascotStage::layoutSpeechBubble("hello", 300.0f, 262.0f, { 0.0f, 60.0f, 20.0f, 100.0f });
        EXPECT_EQ(l.bubble.getX(), 10.0f);
        EXPECT_EQ(l.tailX, 24.0f);
    }
    {
        // Narrower than the margins: no room for text, but never a negative amount.
        for (const float w : { 0.0f, 20.0f, 40.0f, 47.0f })
        {
            const auto l = MascotStage::layoutSpeechBubble("hi!", w, 100.0f, { 0.0f, 0.0f, 0.0f, 0.0f });
            EXPECT_EQ(l.maxText, 0.0f) << w;
            EXPECT_GE(l.bubble.getWidth(), 0.0f) << w;
            EXPECT_GE(l.bubble.getHeight(), 0.0f) << w;
            EXPECT_GE(l.bubble.getX(), 0.0f) << w;
        }
    }
}

TEST_F(StageTest, PaintsWithAndWithoutAModel)
{
    stage.setSize(290, 492);
    setParameter(processor, "reverbMix", 80.0f);
    for (const bool withModel : { true, false })
    {
        if (!withModel)
            stage.assets = stagefixture::makeAssets(nullptr);
        juce::Image canvas(juce::Image::ARGB, 290, 492, true);
        juce::Graphics g(canvas);
        stage.paint(g);
        EXPECT_EQ(canvas.getPixelAt(150, 5).getAlpha(), 255); // the panel
    }
}

TEST_F(StageTest, PaintsAfterEachChangeWhatAFirstPaintShows)
{
    // The stage keeps its backdrop and echo tints between paints; after each
    // change of time, look, size, scale or scheme a stage that has painted
    // before must paint exactly what a new stage at the same moment paints.
    const int savedScheme = uiSettings().scheme;
    const auto paintAt = [](MascotStage& s, float scale) {
        juce::Image canvas(juce::Image::ARGB, (int) std::ceil((float) s.getWidth() * scale),
                           (int) std::ceil((float) s.getHeight() * scale), true);
        juce::Graphics g(canvas);
        g.addTransform(juce::AffineTransform::scale(scale));
        s.paint(g);
        return canvas;
    };

    struct Step
    {
        const char* what;
        std::function<void()> change;
        float scale;
    };
    const Step steps[] = {
        { "first paint", [] {}, 1.0f },
        { "echoes on", [&] { setParameter(processor, "reverbMix", 80.0f); }, 1.0f },
        { "next frame", [&] { stage.advance(stage.currentTime - stage.clockBase + 0.2); }, 1.0f },
        { "other scheme", [&] { uiSettings().scheme = 1 - savedScheme; }, 1.0f },
        { "smaller stage", [&] { stage.setSize(230, 460); }, 1.0f },
        { "display scale 1.5", [] {}, 1.5f },
        { "stronger echoes", [&] { setParameter(processor, "reverbMix", 100.0f); }, 1.5f },
        { "crushed", [&] { setParameter(processor, "crushMacro", 100.0f); }, 1.5f },
        { "display scale 0.75", [] {}, 0.75f },
    };

    stage.setSize(290, 492);
    setParameter(processor, "reverbMix", 0.0f);
    for (const auto& step : steps)
    {
        step.change();
        const auto warm = paintAt(stage, step.scale);

        MascotStage fresh(processor);
        fresh.stopTimer();
        fresh.assets = stage.assets;
        fresh.setSize(stage.getWidth(), stage.getHeight());
        fresh.clockBase = stage.clockBase;
        fresh.currentTime = stage.currentTime;
        fresh.lastUpdate = stage.lastUpdate;
        fresh.oneShotStart = stage.oneShotStart;
        fresh.lastActivity = stage.lastActivity;
        fresh.oneShotActive = stage.oneShotActive;
        fresh.oneShotClip = stage.oneShotClip;
        fresh.blinkUntil = stage.blinkUntil;
        fresh.nextBlink = stage.nextBlink;
        fresh.bubbleText = stage.bubbleText;
        fresh.bubbleExpiry = stage.bubbleExpiry;
        const auto first = paintAt(fresh, step.scale);
        EXPECT_EQ(differingPixels(warm, first, 0), 0) << step.what;
    }
    uiSettings().scheme = savedScheme;
}

TEST_F(StageTest, RepaintsOnlyWhatAStepChanges)
{
    // A step asks for a repaint of part of the stage only. Painting just that
    // part over the previous picture, on the parent's background as a window
    // does, must give exactly what painting all of the stage gives.
    const auto background = juce::Colours::darkslateblue;
    // As a window repaints: the region's device pixels painted into an image
    // of their bounds, cleared, then copied into place.
    const auto paintInto = [&](MascotStage& s, juce::Image& canvas, float scale, const juce::RectangleList<int>& area) {
        juce::RectangleList<int> device;
        for (const auto& r : area)
            device.add(r.toFloat().transformedBy(juce::AffineTransform::scale(scale)).getSmallestIntegerContainer()
                           .getIntersection(canvas.getBounds()));
        const auto bounds = device.getBounds();
        if (bounds.isEmpty())
            return;
        juce::Image part(juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        device.offsetAll(-bounds.getPosition());
        {
            juce::LowLevelGraphicsSoftwareRenderer context(part, -bounds.getPosition(), device);
            juce::Graphics g(context);
            g.addTransform(juce::AffineTransform::scale(scale));
            g.fillAll(background);
            s.paint(g);
        }
        juce::Graphics g(canvas);
        for (const auto& r : device)
            g.drawImage(part.getClippedImage(r), r.getX() + bounds.getX(), r.getY() + bounds.getY(), r.getWidth(), r.getHeight(),
                        0, 0, r.getWidth(), r.getHeight());
    };

    struct Step
    {
        const char* what;
        std::function<void(MascotStage&)> change;
        double time; // the step's clock reading, seconds after construction; < 0: later within the same frame
    };
    const Step steps[] = {
        { "fading in", [](MascotStage&) {}, 0.1 },
        { "fading in further", [](MascotStage&) {}, 0.2 },
        { "echoes appear", [&](MascotStage&) { setParameter(processor, "reverbMix", 80.0f); }, 0.25 },
        { "echoes stronger, same frame", [&](MascotStage&) { setParameter(processor, "reverbMix", 100.0f); }, 0.26 },
        { "echoes gone", [&](MascotStage&) { setParameter(processor, "reverbMix", 0.0f); }, 0.3 },
        { "crushed", [&](MascotStage&) { setParameter(processor, "crushMacro", 100.0f); }, 0.4 },
        { "smooth again", [&](MascotStage&) { setParameter(processor, "crushMacro", 0.0f); }, 1.0 },
        { "bubble gone", [](MascotStage&) {}, 2.05 },
        { "fading out with echoes", [&](MascotStage&) { setParameter(processor, "reverbMix", 60.0f); }, 2.3 },
        { "blinking", [](MascotStage& s) { s.nextBlink = s.currentTime; }, 2.35 },
        { "eyes open", [](MascotStage&) {}, 2.6 },
        { "same frame", [](MascotStage&) {}, -1.0 },
        { "next frame", [](MascotStage&) {}, 2.65 },
    };

    for (const float scale : { 1.0f, 1.5f, 0.75f })
    {
        setParameter(processor, "reverbMix", 0.0f);
        setParameter(processor, "crushMacro", 0.0f);
        MascotStage s(processor);
        s.stopTimer();
        s.assets = stage.assets;
        s.setSize(290, 492);
        const int w = (int) std::ceil(290.0f * scale), h = (int) std::ceil(492.0f * scale);
        EXPECT_EQ(s.changedArea().getBounds(), s.getLocalBounds()) << "before the first paint";

        juce::Image shown(juce::Image::ARGB, w, h, true);
        paintInto(s, shown, scale, s.getLocalBounds());
        for (const auto& step : steps)
        {
            step.change(s);
            const double frameEnd = (std::floor(s.currentTime * 24.0) + 1.0) / 24.0;
            s.advance(step.time >= 0.0 ? step.time : (s.currentTime + frameEnd) / 2.0 - s.clockBase);
            const auto area = s.changedArea();
            EXPECT_FALSE(area.containsRectangle(s.getLocalBounds())) << step.what << " at " << scale;
            // A few strips, each copied to the window on its own.
            EXPECT_LE(area.getNumRectangles(), 24) << step.what << " at " << scale;
            EXPECT_EQ(area.isEmpty(), juce::String(step.what) == "same frame") << step.what << " at " << scale;

            paintInto(s, shown, scale, area);
            juce::Image whole(juce::Image::ARGB, w, h, true);
            paintInto(s, whole, scale, s.getLocalBounds());
            EXPECT_EQ(differingPixels(shown, whole), 0) << step.what << " at " << scale;
            shown = whole;
        }
    }
}

TEST_F(StageTest, APaintCuttingThroughAStretchedFigureIsFollowedByItsWholeRows)
{
    // A stretched figure is resampled along each row from where the painted
    // span starts. A paint asked for by someone else (the window uncovered,
    // say) that cuts through its rows must be followed by its whole rows, so
    // that the picture ends up as a paint of all of the stage shows it.
    const auto background = juce::Colours::darkslateblue;
    // As a window repaints: the area's device pixels painted into an image of
    // their own, cleared, then copied into place.
    const auto paintInto = [&](juce::Image& canvas, float scale, juce::Rectangle<int> area) {
        const auto device = area.toFloat().transformedBy(juce::AffineTransform::scale(scale)).getSmallestIntegerContainer()
                                .getIntersection(canvas.getBounds());
        juce::Image part(juce::Image::ARGB, device.getWidth(), device.getHeight(), true);
        {
            juce::LowLevelGraphicsSoftwareRenderer context(part, -device.getPosition(), juce::RectangleList<int>(part.getBounds()));
            juce::Graphics g(context);
            g.addTransform(juce::AffineTransform::scale(scale));
            g.fillAll(background);
            stage.paint(g);
        }
        juce::Graphics(canvas).drawImageAt(part, device.getX(), device.getY());
    };

    struct Case
    {
        const char* what;
        float crush;
        float scale;
        bool stretched;
    };
    const Case cases[] = {
        { "smooth at 0.75", 0.0f, 0.75f, true },
        { "pixelated at 0.75", 100.0f, 0.75f, true },
        { "pixelated at 1", 80.0f, 1.0f, true },
        { "pixelated at 1.5", 60.0f, 1.5f, true },
        { "smooth at 1, copied", 0.0f, 1.0f, false },
    };
    // The shipped figure: its blocks' edges show where each lands.
    stage.assets = getSharedMascotAssets();
    ASSERT_NE(stage.assets->model, nullptr);
    stage.setSize(290, 492);
    stage.bubbleText = {};
    int cutPaintsDiffering = 0;
    for (const auto& c : cases)
    {
        setParameter(processor, "crushMacro", c.crush);
        const int w = (int) std::ceil(290.0f * c.scale), h = (int) std::ceil(492.0f * c.scale);
        juce::Image whole(juce::Image::ARGB, w, h, true);
        paintInto(whole, c.scale, stage.getLocalBounds());
        auto shown = whole.createCopy();

        // Areas starting at many places inside the figure's columns, and
        // one ending there.
        const auto vp = stage.modelViewport().toNearestInt();
        std::vector<juce::Rectangle<int>> areas;
        for (int i = 1; i < 40; i += 2)
            areas.push_back({ vp.getX() + i * 3, vp.getY() + 20, 61, 90 });
        areas.push_back({ 0, vp.getCentreY(), vp.getCentreX() + 5, 40 });
        for (const auto& area : areas)
        {
            paintInto(shown, c.scale, area);
            cutPaintsDiffering += differingPixels(shown, whole) > 0 ? 1 : 0;
            const auto rows = stage.figureRowsCutBy(area);
            EXPECT_EQ(rows.isEmpty(), !c.stretched) << c.what;
            if (!rows.isEmpty())
            {
                EXPECT_TRUE(rows.contains(area.getIntersection(rows))) << c.what;
                EXPECT_TRUE(rows.getX() <= vp.getX() && rows.getRight() >= vp.getRight()) << c.what;
                paintInto(shown, c.scale, rows);
            }
            EXPECT_EQ(differingPixels(shown, whole), 0) << c.what << " after " << area.toString();
        }
        // A paint across all of the figure's columns is whole already.
        EXPECT_TRUE(stage.figureRowsCutBy({ 0, vp.getY(), 290, 30 }).isEmpty()) << c.what;
    }
    // The fixture shows the fault: some of the cut paints alone differ.
    EXPECT_GT(cutPaintsDiffering, 0);
}

TEST_F(StageTest, ItsOpaqueAreaHidesWhateverLiesUnderIt)
{
    // The editor paints nothing under the stage's opaque area: the stage must
    // cover every pixel there in solid colour, at every scale and look.
    setParameter(processor, "reverbMix", 100.0f);
    for (const auto size : { juce::Point<int>(290, 492), juce::Point<int>(222, 262) })
        for (const float crush : { 0.0f, 100.0f })
            for (const float scale : { 0.75f, 1.0f, 1.25f, 1.5f })
            {
                stage.setSize(size.x, size.y);
                setParameter(processor, "crushMacro", crush);
                const int w = (int) std::ceil((float) size.x * scale), h = (int) std::ceil((float) size.y * scale);
                juce::Image over[2];
                const juce::Colour under[2] = { juce::Colours::black, juce::Colours::white };
                for (int i = 0; i < 2; ++i)
                {
                    over[i] = juce::Image(juce::Image::ARGB, w, h, true);
                    juce::Graphics g(over[i]);
                    g.fillAll(under[i]);
                    g.addTransform(juce::AffineTransform::scale(scale));
                    stage.paint(g);
                }
                int uncovered = 0, checked = 0;
                for (const auto& r : stage.opaqueArea())
                {
                    // The device pixels inside the area, as the editor leaves them out.
                    const auto d = r.toFloat().transformedBy(juce::AffineTransform::scale(scale));
                    for (int y = (int) std::ceil(d.getY()); y < (int) std::floor(d.getBottom()); ++y)
                        for (int x = (int) std::ceil(d.getX()); x < (int) std::floor(d.getRight()); ++x, ++checked)
                            uncovered += over[0].getPixelAt(x, y) != over[1].getPixelAt(x, y) ? 1 : 0;
                }
                EXPECT_GT(checked, w * h / 2) << size.toString() << " at " << scale;
                EXPECT_EQ(uncovered, 0) << size.toString() << " crush " << crush << " at " << scale;
            }
}

TEST_F(StageTest, EchoesLookAsDrawnOneByOne)
{
    // The echoes are laid into one mask and filled once; wherever the figure
    // does not cover them they must show what filling the three silhouettes
    // one after another, each stretched over the viewport at its own place
    // and alpha, shows.
    stage.setSize(290, 262);
    stage.bubbleText = {};
    const auto paint = [&](juce::Image& canvas) {
        juce::Graphics g(canvas);
        g.fillAll(juce::Colours::black);
        stage.paint(g);
    };
    for (const float mix : { 100.0f, 40.0f })
    {
        setParameter(processor, "reverbMix", mix);
        juce::Image layered(juce::Image::ARGB, 290, 262, true);
        paint(layered);
        const float glow = stage.reverbGlow();
        ASSERT_GT(glow, 0.02f);

        setParameter(processor, "reverbMix", 0.0f);
        juce::Image plain(juce::Image::ARGB, 290, 262, true);
        paint(plain);
        auto oneByOne = plain.createCopy();
        {
            juce::Graphics g(oneByOne);
            g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
            const auto vp = stage.modelViewport();
            for (int n = 3; n >= 1; --n)
            {
                g.setColour(currentPalette().tealLight.withAlpha(MascotStage::echoAlpha(glow, n)));
                g.drawImage(stage.echoImage(n - 1),
                            { vp.getX() - (float) n * (5.0f + 9.0f * glow), vp.getY() - 3.0f * (float) n * glow,
                              vp.getWidth(), vp.getHeight() },
                            juce::RectanglePlacement::stretchToFit, true);
            }
        }

        // The figure, drawn last, covers the echoes where it has any coverage.
        const auto vp = stage.modelViewport();
        const int left = juce::roundToInt(vp.getX()), top = juce::roundToInt(vp.getY());
        const auto figureCovers = [&](int x, int y) {
            return stage.image.getBounds().contains(x - left, y - top) && stage.image.getPixelAt(x - left, y - top).getAlpha() > 0;
        };
        int echoPixels = 0, far = 0;
        for (int y = 0; y < 262; ++y)
            for (int x = 0; x < 290; ++x)
            {
                if (figureCovers(x, y) || oneByOne.getPixelAt(x, y) == plain.getPixelAt(x, y))
                    continue;
                ++echoPixels;
                const auto a = layered.getPixelAt(x, y), b = oneByOne.getPixelAt(x, y);
                const int d = std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                         std::abs(a.getBlue() - b.getBlue()) });
                far += d > 12 ? 1 : 0;
            }
        EXPECT_GT(echoPixels, 1000) << mix;
        EXPECT_LT(far, echoPixels / 50) << mix << " of " << echoPixels;
    }
}

TEST_F(StageTest, KeptIdleFramesPaintWhatRenderingAfreshPaints)
{
    // Two stages on the shipped figure at the same moments: one restores the
    // frames of the Idle loop it kept, the other renders every frame afresh.
    // Over whole loops, with blinks, one-shots, a nod and changes of look
    // between them, every tick must paint the same pixels.
    const int savedScheme = uiSettings().scheme;
    const auto shipped = getSharedMascotAssets();
    ASSERT_NE(shipped->model, nullptr);
    MascotStage kept(processor), fresh(processor);
    for (auto* s : { &kept, &fresh })
    {
        s->stopTimer();
        s->assets = shipped;
        s->setSize(290, 492);
        s->random.setSeed(29); // the same blinks
        s->clockBase = s->currentTime = s->lastUpdate = s->oneShotStart = s->lastActivity = stage.clockBase;
        s->nextBlink = s->bubbleExpiry = stage.clockBase + 2.0;
    }
    fresh.idleFrames.enabled = false;
    setParameter(processor, "crushMacro", 0.0f);
    setParameter(processor, "reverbMix", 0.0f);

    const auto paintAt = [](MascotStage& s, float scale) {
        juce::Image canvas(juce::Image::ARGB, (int) std::ceil(290.0f * scale), (int) std::ceil(492.0f * scale), true);
        juce::Graphics g(canvas);
        g.addTransform(juce::AffineTransform::scale(scale));
        s.paint(g);
        return canvas;
    };

    struct Change
    {
        double at; // seconds after the start
        const char* what;
        std::function<void()> change;
    };
    float scale = 1.0f;
    const Change changes[] = {
        // Waving until 2.5 s, then the loop alone: kept from 6.5 s on.
        { 10.5, "echoes", [&] { setParameter(processor, "reverbMix", 60.0f); } },
        { 13.0, "a nod", [&] { kept.level = fresh.level = 0.3f; } },
        { 13.05, "silent again", [&] { kept.level = fresh.level = 0.0f; } },
        { 17.5, "a preset change", [&] { changePreset(processor, "fx.kept", "Kept"); } },
        { 22.0, "crushed", [&] { setParameter(processor, "crushMacro", 80.0f); } },
        { 27.0, "display scale 1.5", [&] { setParameter(processor, "crushMacro", 0.0f); scale = 1.5f; } },
        { 32.0, "other scheme", [&] { uiSettings().scheme = 1 - savedScheme; } },
        { 34.0, "display scale 0.75, no echoes", [&] { scale = 0.75f; setParameter(processor, "reverbMix", 0.0f); } },
        { 37.0, "a smaller stage", [&] { kept.setSize(230, 460); fresh.setSize(230, 460); } },
    };
    size_t next = 0;
    const char* lastChange = "the start";
    int ticks = 0, blinkTicks = 0;
    for (double t = 0.041; t < 44.0; t += 0.041, ++ticks)
    {
        while (next < std::size(changes) && changes[next].at <= t)
        {
            changes[next].change();
            lastChange = changes[next++].what;
        }
        kept.advance(t);
        fresh.advance(t);
        blinkTicks += kept.currentTime < kept.blinkUntil ? 1 : 0;
        const auto a = paintAt(kept, scale), b = paintAt(fresh, scale);
        ASSERT_TRUE(samePixels(a, b)) << "at " << t << " s, after " << lastChange;
    }
    uiSettings().scheme = savedScheme;

    EXPECT_GT(blinkTicks, 10);
    EXPECT_EQ(fresh.idleFrames.restored(), 0);
    // Figure and echo frames came from the cache for a good part of the ticks.
    EXPECT_GT(kept.idleFrames.restored(), ticks / 2) << "of " << ticks << " ticks";
    EXPECT_GT(kept.idleFrames.bytes(), 0u);
    EXPECT_LE(kept.idleFrames.bytes(), kept.idleFrames.byteLimit);
}

TEST_F(StageTest, KeptIdleFramesFollowTheLookAndStayWithinTheirLimit)
{
    // A frame is kept under its phase and look: another look renders afresh
    // and drops what was kept, and the cache never grows past its limit.
    stage.setSize(290, 492);
    stage.oneShotActive = false;
    stage.bubbleText = {};
    setParameter(processor, "crushMacro", 0.0f);
    setParameter(processor, "reverbMix", 0.0f);
    const auto frameAt = [&](double t) {
        stage.currentTime = stage.clockBase + t;
        stage.renderMascotImage(1.0f);
    };
    frameAt(1.0);
    EXPECT_EQ(stage.idleFrames.restored(), 0);
    frameAt(5.0); // one loop later: the same phase
    EXPECT_EQ(stage.idleFrames.restored(), 1);
    const size_t oneFrame = stage.idleFrames.bytes();

    setParameter(processor, "crushMacro", 100.0f);
    frameAt(9.0);
    EXPECT_EQ(stage.idleFrames.restored(), 1) << "another look";
    EXPECT_LT(stage.idleFrames.bytes(), oneFrame) << "the smooth figure's frames dropped";
    setParameter(processor, "crushMacro", 0.0f);

    // A blink, a one-shot or a nod is never kept nor restored.
    stage.blinkUntil = stage.clockBase + 13.5;
    frameAt(13.0);
    stage.blinkUntil = 0.0;
    stage.oneShotActive = true;
    stage.oneShotStart = stage.clockBase + 16.5;
    frameAt(17.0);
    stage.oneShotActive = false;
    stage.smoothedLevel = 0.5f;
    frameAt(21.0);
    stage.smoothedLevel = 0.0f;
    EXPECT_EQ(stage.idleFrames.restored(), 1);
    frameAt(25.0); // 1.0 s into the loop, as at 13, 17 and 21
    EXPECT_EQ(stage.idleFrames.restored(), 1) << "nothing kept at that phase since the look changed";

    // No room for a frame: none is kept.
    stage.idleFrames.byteLimit = 0;
    stage.idleFrames.clear();
    frameAt(26.0);
    frameAt(30.0);
    EXPECT_EQ(stage.idleFrames.restored(), 1);
    EXPECT_LT(stage.idleFrames.bytes(), oneFrame);
}

TEST_F(StageTest, PaintsTheSamePixelsWhateverItsBands)
{
    // A paint goes band by band of the stage's rows. At a display scale that
    // puts the bands' edges part way through device pixels, it must still
    // paint what one band over all of the stage paints: no lines across the
    // backdrop where two bands meet. The stage sits where the pages put it,
    // at a place that is no whole number of device pixels either.
    stage.assets = getSharedMascotAssets();
    ASSERT_NE(stage.assets->model, nullptr);
    stage.setSize(290, 492);
    stage.oneShotActive = false;
    const auto paintAt = [&](float scale) {
        const auto place = juce::AffineTransform::translation(14.0f, 77.0f).scaled(scale);
        juce::Image canvas(juce::Image::ARGB, (int) std::ceil(310.0f * scale), (int) std::ceil(575.0f * scale), true);
        juce::Graphics g(canvas);
        g.fillAll(juce::Colours::darkslateblue);
        g.addTransform(place);
        stage.paint(g);
        return canvas;
    };
    for (const float crush : { 0.0f, 100.0f })
        for (const float reverb : { 0.0f, 80.0f })
            for (const float scale : { 0.75f, 0.9f, 1.0f, 1.1f, 1.25f, 1.3f, 1.4f, 1.5f })
            {
                setParameter(processor, "crushMacro", crush);
                setParameter(processor, "reverbMix", reverb);
                MascotStage::limitPaintBands(0);
                const auto whole = paintAt(scale);
                for (const int rows : { 24, 7 })
                {
                    MascotStage::limitPaintBands(rows);
                    EXPECT_EQ(differingPixels(paintAt(scale), whole, 0), 0)
                        << "bands of " << rows << " at " << scale << ", crush " << crush << ", reverb " << reverb;
                }
            }
    MascotStage::limitPaintBands(-1);
}

TEST(MascotBeatClock, ProcessorStampsThePositionWithTheStagesClock)
{
    // The stage extrapolates the beat from the moment the processor took the
    // host's position, so both must read the same high-resolution clock.
    struct PlayingHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm(120.0);
            info.setPpqPosition(7.25);
            info.setIsPlaying(true);
            return info;
        }
    } head;

    NuboFxProcessor processor;
    processor.setPlayHead(&head);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    const double before = juce::Time::getMillisecondCounterHiRes();
    processor.captureMeterAndTransport(buffer);
    const double after = juce::Time::getMillisecondCounterHiRes();
    processor.setPlayHead(nullptr);

    EXPECT_TRUE(processor.hostPlaying.load());
    EXPECT_EQ(processor.hostPpq.load(), 7.25);
    EXPECT_GE(processor.hostPpqTimeMs.load(), before);
    EXPECT_LE(processor.hostPpqTimeMs.load(), after);
    EXPECT_NEAR(MascotStage::now() * 1000.0, after, 50.0);
}

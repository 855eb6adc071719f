#pragma once
// The panel in which the mascot lives: it idles, waves when shown, listens when
// the preset changes (saying the preset's name), nods to the host's beat with
// the output level, blinks, and takes on the crush and reverb of the sound.
// It polls the processor on its own timer; the editor writes the output level.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include "IdleFrameCache.h"
#include "MascotAssets.h"
#include "MascotModel.h"
#include "MascotSkinning.h"
#include "NuboProcessorBase.h"
#include "Palette.h"
#include "SoftwareRasterizer.h"

#include <memory>
#include <optional>
#include <vector>

// Sixteen scaled columns of an echo as the echo layer reads them: the first
// of the source pixels they read (-1 when these lie too far apart to be read
// at once), each column's two pixels counted from there, and their weights
// of 256.
struct EchoColumnGroup
{
    typedef juce::uint8 Indices __attribute__((vector_size(16)));
    typedef juce::uint16 Weights __attribute__((vector_size(32)));
    int base;
    Indices first, second;
    Weights keep, take;
};

// What the stage's image was last rendered for.
struct RenderKey
{
    double frameTime = -1.0; // seconds, on the 24 fps grid
    float scale = 0.0f;      // display scale
    int block = -1;          // pixel block size, 0 = not pixelated
    bool echoes = false;
    bool blink = false;
    juce::Rectangle<float> viewport;

    bool matches(const RenderKey& other) const;
};

// How one frame of the figure is rendered: the key it is cached under, the
// image size and the rasteriser's options.
struct RenderPlan
{
    RenderKey key;
    float crush = 0.0f; // 0..1
    int width = 0;
    int height = 0;
    RasterOptions options;
};

// Where the speech bubble goes on a stage of the given size.
struct BubbleLayout
{
    float maxText = 0.0f;   // room for the text
    float textScale = 1.0f; // pixel-font scale
    juce::Rectangle<float> bubble;
    float tailX = 0.0f; // centre of the tail's base
};

class MascotStage : public juce::Component,
                    public juce::Timer
{
public:
    explicit MascotStage(NuboProcessorBase& processor);
    ~MascotStage() override;

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    // One animation step at t seconds after construction.
    void advance(double t);
    // The timer's work, for a given visibility and clock reading (seconds).
    void tick(bool showing, double now);
    // The figure's pose at a stage time.
    Pose computePose(double time);
    void say(const juce::String& text, double seconds);
    // Echo strength 0..1 from the reverb mix; 0 when the stage ignores parameters.
    float reverbGlow() const;

    // The area of the stage the figure fills; empty when there is none.
    juce::Rectangle<float> modelViewport() const;
    RenderPlan planRender(float scale) const;
    // Brings image and echoImages up to date for the current time and look.
    void renderMascotImage(float scale);
    void drawSpeechBubble(juce::Graphics& g, juce::Rectangle<float> viewport);
    // The part of the stage whose pixels the next paint changes: where the
    // figure and its echoes were last painted and where they are now, and the
    // bubble when it came or went; nothing when none of them changed. All of
    // the stage until it has been painted. A strip per band of rows, each as
    // wide as what was and is drawn in that band.
    // Renders the new frame, so that the paint that follows draws it from the cache.
    juce::RectangleList<int> changedArea();
    // The part of the stage its panel covers with solid colour at every
    // paint, whatever the scale: what lies under it never shows.
    juce::RectangleList<int> opaqueArea() const;
    // A stretched figure (pixelated, or smooth below display scale 1) is
    // resampled along each row from where the repainted span starts, so a
    // paint whose area cuts through its rows would place its pixels a little
    // differently from a whole paint. The rows of the figure such a paint
    // would have to repaint whole (nothing when it cuts through none), at the
    // display scale of the last paint.
    juce::Rectangle<int> figureRowsCutBy(juce::Rectangle<int> paintArea) const;

    static BubbleLayout layoutSpeechBubble(const juce::String& text, float stageWidth, float stageHeight,
                                           juce::Rectangle<float> viewport);
    // Alpha of echo n (1 nearest .. 3 farthest) at echo strength g.
    static juce::uint8 echoAlpha(float glow, int n);
    // The high-resolution clock in seconds that all stage times are on.
    static double now();
    // A paint goes band by band of 24 rows of the stage; a positive value
    // paints bands of that many rows instead, 0 all of it as one band, and a
    // negative value restores the 24. Every choice paints the same pixels.
    // For tests.
    static void limitPaintBands(int rows);

    NuboProcessorBase& processor;
    std::shared_ptr<MascotAssets> assets;
    RasterBuffers rasterBuffers;
    SkinnedPositions skinned;
    juce::Image image;
    // Echo n's silhouette (0 nearest), as last rendered.
    const juce::Image& echoImage(int index);
    juce::Random random;
    double clockBase;
    double currentTime;
    double lastUpdate;
    int oneShotClip = 2;
    bool oneShotActive = true;
    double oneShotStart;
    double lastActivity;
    bool wasShowing = false;
    bool followsParameters = true;
    float level = 0.0f;
    float smoothedLevel = 0.0f;
    double beatPhase = 0.0;
    double nextBlink;
    double blinkUntil = 0.0;
    juce::String bubbleText { "hi!" };
    double bubbleExpiry;
    juce::String lastPresetId;
    RenderKey renderKey;
    // Frames of the Idle loop rendered before, restored while nothing but
    // the Idle clip moves the figure.
    IdleFrameCache idleFrames;

private:
    MascotStage(NuboProcessorBase& processor, double startTime);

    void startOneShot(int clip);
    double clipDuration(int clip) const;
    double idleLoopLength() const;
    // computePose into a caller's pose, without allocating once it has its size.
    void poseAt(double time, Pose& pose) const;
    // The Idle clip's time at a stage time; none without an Idle clip.
    std::optional<float> idleClipTime(double time) const;
    // The running one-shot's weight at a stage time.
    double oneShotWeight(double time) const;
    // The Idle clip's time at a stage time when the pose there is the Idle
    // loop's alone (no one-shot blended in, no nod): the phase its frames
    // are kept under. None otherwise.
    std::optional<float> idleOnlyPhase(double time) const;
    IdleFrameCache::Look frameLook(int width, int height, const RasterOptions& options) const;
    void renderEcho(int index, int width, int height, double time);
    // Writes an echo whose frame was found kept into its image (or renders
    // it afresh when that frame has gone since).
    void restoreEcho(int index);
    // The spotlight and floor shadow behind the figure.
    void paintSpotlight(juce::Graphics& g, const Palette& palette);
    // Renders the figure and scales its echoes for a paint at this scale.
    void prepareFigure(float scale);
    // Where the figure and its echoes are drawn at this scale, once prepared:
    // a box per band of rows of the figure's image and of the echo layer.
    std::vector<juce::Rectangle<float>> figureArea(float scale) const;
    // The same, the figure's boxes and the echoes' apart.
    void drawnBoxes(float scale, std::vector<juce::Rectangle<float>>& figure,
                    std::vector<juce::Rectangle<float>>& echoes) const;
    // The smooth figure rendered at the device's size, copied pixel for pixel
    // at this scale rather than resampled.
    bool figureCopied(float scale) const;
    // Where a stretched figure is resampled along whole rows at this scale;
    // empty when the figure is copied pixel for pixel.
    juce::Rectangle<float> stretchedFigureArea(float scale) const;
    // Strips over where these boxes and what the last paint drew lie.
    juce::RectangleList<int> stripsChangedFrom(const std::vector<juce::Rectangle<float>>& figure) const;
    // Brings the bands of image and echoLayer with coverage up to date.
    void findCoveredBands(float scale);
    bool bubbleShowing() const;
    juce::Rectangle<int> bubbleArea() const;

    Pose scratchPose;

    juce::Rectangle<int> imageCoverage; // the pixels of image the figure covers
    std::optional<float> imagePhase;    // the Idle loop's phase image is kept under, if it is
    int renders = 0;                    // counts the renders of image

    // Per band of rows of image and of echoLayer, the columns with coverage
    // (in the image's own pixels), and which render and layering they are for.
    std::vector<juce::Rectangle<int>> figureBands;
    std::vector<juce::Rectangle<int>> echoBands;
    int bandedRenders = -1;
    int bandedLayerings = -1;
    int bandRows = 0; // rows of image per band

    // What the last paint drew, for changedArea.
    float paintedScale = 0.0f; // 0: not painted yet
    std::vector<juce::Rectangle<float>> paintedFigure; // the figure's boxes, then the echoes'
    size_t paintedFigureBoxes = 0;                     // how many of them are the figure's
    juce::Rectangle<int> paintedBubble; // empty when no bubble showed
    juce::Rectangle<int> requestedRows; // the stretched figure's rows the last paint asked for
    int paintedRenders = -1;            // the render of image it drew
    int paintedLayerings = -1;          // the making of echoLayer it drew

    // The three echo masks scaled to the figure's device size, faded and laid
    // over one another at their places into one premultiplied layer in the
    // echo colour, so that the echoes take one image draw; made once per echo
    // render, strength, scale and colour.
    // Its top left is echo 3's; echoLayerArea is where it has coverage.
    void layerEchoes(int width, int height, float scale, float glow, juce::Colour colour);
    // The layering itself, over the layer's area, with each echo's area in
    // its own scaled pixels, place, alpha and source rows.
    void layEchoes(int width, int height, juce::PixelARGB tint, juce::Rectangle<int> area, const juce::Rectangle<int>* areas,
                   const int* dx, const int* dy, const juce::uint16* alpha, int* firstSource, int* sourceRows);
    juce::Point<float> echoLayerOrigin(float glow) const;
    juce::Image echoLayer;
    // The echoes' silhouettes at half the figure's size. A silhouette whose
    // frame is kept is only written into its image once something reads its
    // pixels: an echo layer kept as well is restored without them.
    juce::Image echoImages[3];
    bool echoDeferred[3] = {};    // the image is behind: its frame is kept at echoPhase
    float echoPhase[3] = {};
    double echoTime[3] = {};      // the stage time the echo shows
    juce::Rectangle<int> echoHeld[3]; // the pixels of each echo image that may not be transparent
    juce::Rectangle<int> echoLayerArea;
    std::optional<float> layerPhase; // the Idle loop's phase echoLayer is kept under, if it is
    // The Idle loop's phase of the frame whose echoes echoImages hold, when
    // all three are of the Idle loop alone.
    std::optional<float> echoesPhase;
    juce::Rectangle<int> echoCoverage[3]; // the pixels of each echo image with coverage
    int echoRenders = 0; // counts the renders of echoImages
    int layerings = 0;   // counts the makings of echoLayer
    int layeredRender = -1; // the echo render echoLayer was made from
    float layeredGlow = -1.0f;
    float layeredScale = 0.0f;
    int layeredWidth = 0, layeredHeight = 0;
    juce::uint32 layeredColour = 0;
    std::vector<int> tintColumns;         // per scaled column: source column and weight
    std::vector<juce::uint8> sourceAlpha; // the coverage of one echo row
    std::vector<juce::uint8> acrossRows;  // per echo, its source rows blended across
    std::vector<EchoColumnGroup> columnGroups; // per echo, its scaled columns sixteen at a time
    std::vector<int> acrossSpans;         // per echo and source row, the columns it covers
    std::vector<juce::uint16> layerRow;   // what shows through the echoes, along one row

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MascotStage)
};

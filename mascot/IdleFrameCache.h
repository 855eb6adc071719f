#pragma once
// Frames of the Idle loop kept once rendered. While nothing but the Idle clip
// moves the figure, a frame's pixels depend only on where in the loop it
// falls and on the look it is rendered for, and the loop repeats the same
// frames: the stage renders each once and restores it afterwards. Frames are
// kept run-length coded by rows (an image holds large runs of one colour and
// of nothing), the figure's and its echo silhouettes' apart. Message thread
// only; owned by one stage and freed with it.

#include <juce_graphics/juce_graphics.h>

#include "MascotAssets.h"
#include "SoftwareRasterizer.h"

#include <cstdint>
#include <memory>
#include <vector>

// An ARGB image as runs of equal pixels along each row: three bytes a run,
// its length and its pixel's place in a palette of the image's pixels.
class RunLengthImage
{
public:
    // Working room for encoding, kept by the caller between images.
    struct Scratch
    {
        std::vector<std::uint32_t> rowStarts, palette, table;
        std::vector<std::uint8_t> lengths;
        std::vector<std::uint16_t> colours;
    };

    // Keeps the image's pixels in storage of their exact size. False
    // (nothing kept) when the image holds more different pixels than a
    // palette takes.
    bool encode(const juce::Image& image, Scratch& scratch);
    bool encode(const juce::Image& image);
    // Writes every pixel of an image of the encoded size; false (nothing
    // written) when the image is not of that size or not ARGB.
    bool decode(juce::Image& image) const;
    void clear();
    size_t bytes() const;

private:
    int width = 0, height = 0;
    std::vector<std::uint32_t> rowStarts; // per row, its first run; then the run count
    std::vector<std::uint8_t> lengths;    // runs longer than 255 are split
    std::vector<std::uint16_t> colours;   // each run's pixel in the palette
    std::vector<std::uint32_t> palette;   // the pixels as the image stores them
};

class IdleFrameCache
{
public:
    // What decides a frame's pixels besides the Idle loop's phase: the model
    // and texture, the camera and view box, the image's size and the
    // rasteriser's options.
    struct Look
    {
        std::weak_ptr<const MascotAssets> assets;
        const MascotModel* model = nullptr;
        int width = 0, height = 0;
        RasterOptions options;
        // The echo layer's: its strength, display scale and colour, and the
        // size of the silhouettes it is made from.
        float glow = 0.0f, scale = 0.0f;
        std::uint32_t colour = 0;
        int sourceWidth = 0, sourceHeight = 0;

        bool sameAs(const Look& other) const;
    };

    // Layers: the figure, echoes 1 to 3, and the three laid into one.
    static constexpr int figureLayer = 0;
    static constexpr int echoLayer = 4;
    static constexpr int layers = 5;

    // Keeps the frames kept for this look; drops them all for another one.
    // loopSeconds is the Idle clip's length, which sets how many frames a
    // layer keeps (24 a second).
    void useLook(int layer, const Look& look, double loopSeconds);
    // Writes the layer's frame at this phase into the image: the pixels of
    // the box its coverage lies in, and transparent ones over the rest of
    // `covered` as passed in (the box outside which the image held nothing
    // before; pixels outside both are left as they are). `covered` becomes
    // the frame's box. False (nothing written) when the frame is not kept.
    bool restore(int layer, float phase, juce::Image& image, juce::Rectangle<int>& covered);
    // Whether the layer's frame at this phase is kept, and the box its
    // coverage lies in, without writing it anywhere (it counts as restored:
    // the caller takes it from here when it needs its pixels).
    bool holds(int layer, float phase, juce::Rectangle<int>& covered);
    // Keeps the image's pixels within `covered` (those outside it are
    // transparent) as the layer's frame at this phase, unless that would
    // take the cache past its memory limit.
    void keep(int layer, float phase, const juce::Image& image, juce::Rectangle<int> covered);
    // The bands of rows with coverage found in the layer's frame at this
    // phase, `rows` rows a band, kept with it (when it is kept and there is
    // room) and handed back.
    void keepBands(int layer, float phase, int rows, const std::vector<juce::Rectangle<int>>& bands);
    bool restoreBands(int layer, float phase, int rows, std::vector<juce::Rectangle<int>>& bands);
    void clear();

    // Memory the kept frames take, in bytes.
    size_t bytes() const;
    // How many frames were restored or found kept.
    int restored() const { return restores; }

    bool enabled = true;
    // Memory limit of one stage's frames.
    size_t byteLimit = 7u << 20;

private:
    struct Frame
    {
        bool valid = false;
        float phase = 0.0f;
        juce::Rectangle<int> covered;
        RunLengthImage runs;
        int bandRows = 0; // 0: no bands kept
        std::vector<juce::Rectangle<int>> bands;
    };
    struct Layer
    {
        Look look;
        std::vector<Frame> frames;
    };
    Frame* slotFor(int layer, float phase);
    // The layer's frame at this phase when it is kept, else nothing.
    const Frame* keptFrame(int layer, float phase);

    Layer layerFrames[layers];
    RunLengthImage::Scratch scratch;
    int restores = 0;
};

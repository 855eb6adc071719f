// The painting side of the mascot stage: where the figure goes, when and at what
// size it is rendered, how crush and reverb change its look, and the panel,
// spotlight, floor shadow and speech bubble around it.
#include "MascotStage.h"

#include "DrawingHelpers.h"
#include "FloatCompare.h"
#include "Palette.h"
#include "PixelFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

bool RenderKey::matches(const RenderKey& other) const
{
    return approximatelyEqualValues(frameTime, other.frameTime)
        && approximatelyEqualValues(scale, other.scale)
        && block == other.block && echoes == other.echoes && blink == other.blink
        && viewport == other.viewport;
}

juce::Rectangle<float> MascotStage::modelViewport() const
{
    const float W = (float) getWidth();
    const float H = (float) getHeight();
    const float areaW = std::max(std::max(W - 3.0f, 0.0f) - 24.0f, 0.0f);
    const float H0 = std::max(std::max(H - 4.0f, 0.0f) - 24.0f, 0.0f);
    // Tall stages keep room at the top for the speech bubble, and every stage
    // 12 px at the bottom for the floor.
    const float b = H > 400.0f ? std::min(H0, 44.0f) : 0.0f;
    const float areaH = (H0 - b) - std::min(H0 - b, 12.0f);

    const auto& box = assets->viewBox;
    const float vbH = box.maxY - box.minY;
    if (vbH <= 0.0f || areaW <= 0.0f || areaH <= 0.0f)
        return {};

    const float aspect = (box.maxX - box.minX) / vbH;
    const float h = std::min(areaW / aspect, areaH);
    const float w = h * aspect;
    return { 12.0f + areaW * 0.5f - w * 0.5f, 12.0f + b + areaH - h, w, h };
}

RenderPlan MascotStage::planRender(float scale) const
{
    RenderPlan plan;
    const auto vp = modelViewport();

    // Crush above half turns the figure blocky and low-bit.
    float c = 0.0f;
    if (followsParameters)
    {
        const float m = processor.paramValue(NuboProcessorBase::Param::crushMacro);
        c = juce::jlimit(0.0f, 1.0f, 2.0f * m / 100.0f - 1.0f);
    }
    const int block = c > 0.0f ? juce::roundToInt(2.0f * c) + 1 : 0;

    plan.crush = c;
    plan.key.frameTime = std::floor(currentTime * 24.0) / 24.0;
    plan.key.scale = scale;
    plan.key.block = block;
    plan.key.echoes = reverbGlow() > 0.02f;
    plan.key.blink = currentTime < blinkUntil;
    plan.key.viewport = vp;

    plan.options.silhouette = false;
    plan.options.cullBackFaces = true;
    if (block > 0)
    {
        plan.width = std::max(8, juce::roundToInt(vp.getWidth() / (float) block));
        plan.height = std::max(8, juce::roundToInt(vp.getHeight() / (float) block));
        plan.options.supersample = 1;
        plan.options.pixelSnap = true;
        plan.options.bitsPerChannel = 8 - juce::roundToInt(2.0f * c);
    }
    else
    {
        const float s = juce::jlimit(1.0f, 2.0f, scale);
        plan.width = juce::roundToInt(vp.getWidth() * s);
        plan.height = juce::roundToInt(vp.getHeight() * s);
        plan.options.supersample = s < 1.5f ? 2 : 1;
        plan.options.pixelSnap = false;
        plan.options.bitsPerChannel = 8;
    }
    return plan;
}

namespace
{
// True when the image was made anew (all transparent).
bool ensureImage(juce::Image& image, int width, int height)
{
    if (!image.isNull() && image.getWidth() == width && image.getHeight() == height)
        return false;
    image = juce::Image(juce::Image::ARGB, width, height, true);
    return true;
}

RasterOptions echoOptions()
{
    RasterOptions options;
    options.supersample = 1;
    options.pixelSnap = false;
    options.bitsPerChannel = 8;
    options.silhouette = true;
    options.cullBackFaces = true;
    return options;
}

// Per band of `rows` rows of an ARGB image, within the given box, the
// smallest run of columns holding every pixel of the band with coverage;
// bands without coverage are left out.
void coveredBands(const juce::Image& image, juce::Rectangle<int> within, int rows,
                  std::vector<juce::Rectangle<int>>& bands)
{
    bands.clear();
    within = within.getIntersection(image.getBounds());
    if (within.isEmpty() || rows <= 0)
        return;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    const int x0 = within.getX(), x1 = within.getRight();
    for (int top = within.getY(); top < within.getBottom(); top += rows)
    {
        const int bottom = std::min(top + rows, within.getBottom());
        int left = x1, right = x0; // the covered columns [left, right) found so far
        for (int y = top; y < bottom; ++y)
        {
            const auto* p = reinterpret_cast<const juce::PixelARGB*>(data.getLinePointer(y));
            // Only the columns outside what the band already covers.
            for (int x = x0; x < left; ++x)
                if (p[x].getAlpha() != 0)
                {
                    left = x;
                    break;
                }
            for (int x = x1 - 1; x >= std::max(right, left); --x)
                if (p[x].getAlpha() != 0)
                {
                    right = x + 1;
                    break;
                }
        }
        if (left < right)
            bands.push_back({ left, top, right - left, bottom - top });
    }
}

// Rows of the stage per strip of a repaint.
constexpr int stripRows = 24;

// Rows of the stage per band of a paint; 0 for one band over all of it.
int paintBandRows = stripRows;

// Per band of `rows` rows of the area (from its top), the smallest box
// holding every box's part in that band; empty where there is none.
std::vector<juce::Rectangle<float>> bandsOver(const std::vector<juce::Rectangle<float>>& boxes, juce::Rectangle<int> area,
                                             int rows = stripRows)
{
    const int count = area.isEmpty() ? 0 : (area.getHeight() + rows - 1) / rows;
    std::vector<juce::Rectangle<float>> bands((size_t) count);
    for (const auto& box : boxes)
    {
        const auto r = box.getIntersection(area.toFloat());
        if (r.isEmpty())
            continue;
        const int first = juce::jlimit(0, count - 1, (int) std::floor((r.getY() - (float) area.getY()) / (float) rows));
        const int last = juce::jlimit(0, count - 1, (int) std::floor((r.getBottom() - (float) area.getY()) / (float) rows));
        for (int k = first; k <= last; ++k)
        {
            const auto piece = r.getIntersection(
                { (float) area.getX(), (float) (area.getY() + k * rows), (float) area.getWidth(), (float) rows });
            if (piece.isEmpty())
                continue;
            auto& band = bands[(size_t) k];
            band = band.isEmpty() ? piece : band.getUnion(piece);
        }
    }
    return bands;
}

// The boxes as one strip per band of stripRows rows of the area, each the
// smallest run of whole pixels holding every box's part in that band. Few
// rectangles (each is cleared and copied to the window on its own) that
// still follow the outline of what they hold.
juce::RectangleList<int> stripsOver(const std::vector<juce::Rectangle<float>>& boxes, juce::Rectangle<int> area)
{
    juce::RectangleList<int> strips;
    for (const auto& band : bandsOver(boxes, area))
        if (!band.isEmpty())
            strips.addWithoutMerging(band.getSmallestIntegerContainer().getIntersection(area));
    return strips;
}
} // namespace

void MascotStage::renderMascotImage(float scale)
{
    const RenderPlan plan = planRender(scale);
    if (plan.key.matches(renderKey))
        return;
    if (plan.key.viewport.getWidth() <= 0.0f || plan.key.viewport.getHeight() <= 0.0f)
        return;
    if (assets->model == nullptr)
        return;
    renderKey = plan.key;

    auto& model = *assets->model;
    if (ensureImage(image, plan.width, plan.height))
        imageCoverage = {};
    // A frame of the Idle loop alone with the eyes open comes from the
    // frames kept, or is kept once rendered.
    idleFrames.useLook(IdleFrameCache::figureLayer, frameLook(plan.width, plan.height, plan.options), idleLoopLength());
    const auto phase = plan.key.blink ? std::nullopt : idleOnlyPhase(plan.key.frameTime);
    imagePhase = phase;
    if (!(phase && idleFrames.restore(IdleFrameCache::figureLayer, *phase, image, imageCoverage)))
    {
        poseAt(plan.key.frameTime, scratchPose);
        skinVertices(model, scratchPose, skinned);
        const auto& texture = plan.key.blink ? assets->blinkTexture : model.texture;
        rasterizeModel(rasterBuffers, model, texture, skinned, assets->camera, assets->viewBox, image, plan.options);
        imageCoverage = rasterBuffers.covered;
        if (phase)
            idleFrames.keep(IdleFrameCache::figureLayer, *phase, image, imageCoverage);
    }
    ++renders;

    if (plan.key.echoes)
    {
        ++echoRenders;
        echoesPhase = idleOnlyPhase(plan.key.frameTime);
        for (int i = 1; i <= 3; ++i)
        {
            const double time = plan.key.frameTime - 0.14 * i;
            renderEcho(i - 1, std::max(1, plan.width / 2), std::max(1, plan.height / 2), time);
            if (!idleOnlyPhase(time))
                echoesPhase.reset();
        }
    }
}

void MascotStage::renderEcho(int index, int width, int height, double time)
{
    auto& echo = echoImages[index];
    if (ensureImage(echo, width, height))
        echoHeld[index] = {};

    const auto options = echoOptions();
    const int layer = IdleFrameCache::figureLayer + 1 + index;
    idleFrames.useLook(layer, frameLook(width, height, options), idleLoopLength());
    const auto phase = idleOnlyPhase(time);
    echoDeferred[index] = false;
    echoTime[index] = time;
    if (phase && idleFrames.holds(layer, *phase, echoCoverage[index]))
    {
        echoDeferred[index] = true;
        echoPhase[index] = *phase;
        return;
    }

    auto& model = *assets->model;
    poseAt(time, scratchPose);
    skinVertices(model, scratchPose, skinned);
    rasterizeModel(rasterBuffers, model, model.texture, skinned, assets->camera, assets->viewBox, echo, options);
    echoCoverage[index] = echoHeld[index] = rasterBuffers.covered;
    if (phase)
        idleFrames.keep(layer, *phase, echo, echoCoverage[index]);
}

void MascotStage::restoreEcho(int index)
{
    if (!echoDeferred[index])
        return;
    echoDeferred[index] = false;
    auto held = echoHeld[index];
    if (idleFrames.restore(IdleFrameCache::figureLayer + 1 + index, echoPhase[index], echoImages[index], held))
    {
        echoCoverage[index] = echoHeld[index] = held;
        return;
    }
    if (assets->model == nullptr)
        return;
    auto& model = *assets->model;
    poseAt(echoTime[index], scratchPose);
    skinVertices(model, scratchPose, skinned);
    rasterizeModel(rasterBuffers, model, model.texture, skinned, assets->camera, assets->viewBox, echoImages[index],
                   echoOptions());
    echoCoverage[index] = echoHeld[index] = rasterBuffers.covered;
}

const juce::Image& MascotStage::echoImage(int index)
{
    restoreEcho(index);
    return echoImages[index];
}

IdleFrameCache::Look MascotStage::frameLook(int width, int height, const RasterOptions& options) const
{
    IdleFrameCache::Look look;
    look.assets = assets;
    look.model = assets->model.get();
    look.width = width;
    look.height = height;
    look.options = options;
    return look;
}

juce::uint8 MascotStage::echoAlpha(float glow, int n)
{
    const float fraction = glow * 0.5f / (float) n;
    if (fraction <= 0.0f)
        return 0;
    if (fraction >= 1.0f)
        return 255;
    return (juce::uint8) juce::roundToInt(fraction * 255.0f);
}

namespace
{
// Draws an image made at device resolution with its top left at the logical
// point (x, y): the transform is then a whole-pixel translation on the device,
// which the renderer copies instead of resampling.
void drawAtDevicePixels(juce::Graphics& g, const juce::Image& image, float x, float y, float scale)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / scale).translated(x, y));
}

// The device pixels a logical length covers at a display scale.
int deviceSize(float length, float scale)
{
    return juce::roundToInt(length * scale);
}
} // namespace

void MascotStage::paintSpotlight(juce::Graphics& g, const Palette& P)
{
    const float W = (float) getWidth();
    const auto vp = modelViewport();
    const float cx = vp.getX() + vp.getWidth() * 0.5f;
    const float cy = vp.getY() + vp.getHeight() * 0.5f - vp.getHeight() * 0.06f;

    // Spotlight: an octagon behind the figure.
    const float r = std::min(vp.getHeight() * 0.48f, W * 0.46f);
    juce::Path spotlight;
    for (int k = 0; k < 8; ++k)
    {
        const float a = (float) k * 0.7853982f + 0.3926991f;
        const float px = cx + r * std::sin(a);
        const float py = cy - r * std::cos(a);
        if (k == 0)
            spotlight.startNewSubPath(px, py);
        else
            spotlight.lineTo(px, py);
    }
    spotlight.closeSubPath();
    g.setColour(P.teal.withAlpha((juce::uint8) 0x38));
    g.fillPath(spotlight);

    // Floor shadow under the feet, a little right of the figure's centre.
    g.setColour(P.outline.withAlpha((juce::uint8) 0x59));
    g.fillEllipse(cx + vp.getWidth() * 0.02f - vp.getWidth() * 0.31f,
                  vp.getY() + vp.getHeight() - vp.getHeight() * 0.015f - vp.getHeight() * 0.025f,
                  vp.getWidth() * 0.62f, vp.getHeight() * 0.05f);
}

namespace
{
// Where echo n (1 nearest .. 3 farthest) is drawn: trailing to the left and
// upward, farther with the echo strength.
juce::Point<float> echoOrigin(juce::Rectangle<float> vp, int n, float glow)
{
    return { vp.getX() - (float) n * (5.0f + 9.0f * glow), vp.getY() - 3.0f * (float) n * glow };
}

// Bilinear from `from` to `to` samples, pixel centre to pixel centre: the
// first source sample of sample i and the 8-bit weight of the one after it.
int sourceOf(int i, int from, int to, int& weight)
{
    const float f = juce::jlimit(0.0f, (float) (from - 1), ((float) i + 0.5f) * (float) from / (float) to - 0.5f);
    const int i0 = (int) f;
    weight = i0 < from - 1 ? juce::roundToInt((f - (float) i0) * 256.0f) : 0;
    return i0;
}
} // namespace

juce::Point<float> MascotStage::echoLayerOrigin(float glow) const
{
    return echoOrigin(modelViewport(), 3, glow);
}

namespace
{
// Lanes per step of the layering loops. The rows they work on are padded to a
// multiple of this, so every loop runs whole steps of a fixed length, which
// the compiler turns into vector code.
constexpr int lanes = 16;

int padded(int n)
{
    return (n + lanes - 1) / lanes * lanes;
}

// x * y / 255 for 8-bit x and y held in 16 bits, rounded to nearest. No
// step leaves 16 bits, and the casts say so, so that it vectorises in
// 16-bit lanes.
inline juce::uint16 mul255u16(juce::uint16 x, juce::uint16 y)
{
    const auto v = (juce::uint16) (x * y + 128);
    const auto w = (juce::uint16) (v + (v >> 8));
    return (juce::uint16) (w >> 8);
}

// Sixteen bytes, and sixteen 16-bit values, for the blends below.
typedef juce::uint8 Bytes16 __attribute__((vector_size(16)));
typedef juce::uint16 Words16 __attribute__((vector_size(32)));

// a0 + ((a1 - a0) w + 128) >> 8 for 8-bit a0, a1 and a weight w of 0..256,
// as one sum that stays within 16 bits.
inline juce::uint8 blend(int a0, int a1, int w)
{
    return (juce::uint8) ((a0 * (256 - w) + a1 * w + 128) >> 8);
}

// One source row's coverage blended across into the scaled columns of an
// echo's area, written from the first group of sixteen columns that reaches
// [i0, i1) to the last; every column outside [i0, i1) reads only clear
// pixels and comes out clear. The rest of the row, rowWidth long, is cleared.
__attribute__((target_clones("avx2", "default")))
void blendAcross(juce::uint8* __restrict out, int rowWidth, const juce::uint8* alphas,
                 const EchoColumnGroup* groups, const int* columns, int width, int i0, int i1)
{
    const int g0 = i0 / 16, g1 = (i1 + 15) / 16;
    std::memset(out, 0, (size_t) g0 * 16);
    for (int g = g0; g < g1; ++g)
    {
        const auto& group = groups[g];
        if (group.base < 0)
        {
            for (int i = g * 16; i < g * 16 + 16; ++i)
                out[i] = i < width ? blend(alphas[columns[i * 2]], alphas[columns[i * 2] + 1], columns[i * 2 + 1]) : 0;
            continue;
        }
        Bytes16 source;
        std::memcpy(&source, alphas + group.base, sizeof(source));
        const auto a0 = __builtin_convertvector(__builtin_shuffle(source, group.first), Words16);
        const auto a1 = __builtin_convertvector(__builtin_shuffle(source, group.second), Words16);
        const Words16 sum = a0 * group.keep + a1 * group.take + 128;
        const Bytes16 blended = __builtin_convertvector(sum >> 8, Bytes16);
        std::memcpy(out + g * 16, &blended, sizeof(blended));
    }
    std::memset(out + g1 * 16, 0, (size_t) (rowWidth - g1 * 16));
}

// The first of pixels from..to with coverage, to + 1 when none has; clear
// pixels are passed over eight at a time.
int firstCovered(const juce::uint8* alphas, int from, int to)
{
    int x = from;
    for (; x + 8 <= to + 1; x += 8)
    {
        juce::uint64 eight;
        std::memcpy(&eight, alphas + x, sizeof(eight));
        if (eight != 0)
            break;
    }
    while (x <= to && alphas[x] == 0)
        ++x;
    return x;
}

// The last of pixels from..to with coverage, given that pixel from has it;
// clear pixels are passed over eight at a time.
int lastCovered(const juce::uint8* alphas, int from, int to)
{
    int x = to;
    for (; x - 7 >= from; x -= 8)
    {
        juce::uint64 eight;
        std::memcpy(&eight, alphas + x - 7, sizeof(eight));
        if (eight != 0)
            break;
    }
    while (alphas[x] == 0)
        --x;
    return x;
}

// The first scaled column of [from, to) whose first source pixel (in
// columns, source pixel and weight by column, nondecreasing) satisfies
// reached, which holds for every column after it too; to when none does.
template <typename Predicate>
int firstColumnFrom(const int* columns, int from, int to, Predicate reached)
{
    while (from < to)
    {
        const int middle = from + (to - from) / 2;
        if (reached(columns[middle * 2]))
            to = middle;
        else
            from = middle + 1;
    }
    return from;
}

// Lets through what an echo at alpha k does not cover: the blend of two
// scaled rows (weights wUpper and wLower of 256) over columns [first, last).
__attribute__((target_clones("avx2", "default")))
void dimThrough(juce::uint16* __restrict through, const juce::uint8* __restrict upper,
                const juce::uint8* __restrict lower, int first, int last, juce::uint16 wUpper, juce::uint16 wLower,
                juce::uint16 k)
{
    for (int i = first; i < last; i += lanes)
        for (int j = i; j < i + lanes; ++j)
        {
            const auto sum = (juce::uint16) ((juce::uint16) (upper[j] * wUpper) + (juce::uint16) (lower[j] * wLower) + 128);
            const auto coverage = (juce::uint16) (sum >> 8);
            through[j] = mul255u16(through[j], (juce::uint16) (255 - mul255u16(coverage, k)));
        }
}

// A row of the layer, width pixels: the colour at the coverage nothing lets
// through, premultiplied, over [first, end), and clear elsewhere.
__attribute__((target_clones("avx2", "default")))
void tintRow(juce::uint32* __restrict line, int width, const juce::uint16* __restrict through, int first, int end,
             juce::uint16 red, juce::uint16 green, juce::uint16 blue)
{
    std::memset(line, 0, (size_t) first * sizeof(juce::uint32));
    for (int j = first; j < end; ++j)
    {
        const auto c = (juce::uint16) (255 - through[j]);
        line[j] = ((juce::uint32) c << 24) | ((juce::uint32) mul255u16(red, c) << 16)
                | ((juce::uint32) mul255u16(green, c) << 8) | (juce::uint32) mul255u16(blue, c);
    }
    std::memset(line + end, 0, (size_t) (width - end) * sizeof(juce::uint32));
}
} // namespace

void MascotStage::layerEchoes(int width, int height, float scale, float glow, juce::Colour colour)
{
    const auto tint = colour.withAlpha((juce::uint8) 255).getPixelARGB();
    if (layeredRender == echoRenders && layeredGlow == glow && layeredScale == scale && layeredWidth == width
        && layeredHeight == height && layeredColour == tint.getNativeARGB() && echoLayer.isValid())
        return;
    layeredRender = echoRenders;
    layeredGlow = glow;
    layeredScale = scale;
    layeredWidth = width;
    layeredHeight = height;
    layeredColour = tint.getNativeARGB();
    ++layerings;

    // The columns' source and weight are the same for every row and echo.
    const int sw = echoImages[0].isValid() ? echoImages[0].getWidth() : 0;
    const int sh = echoImages[0].isValid() ? echoImages[0].getHeight() : 0;
    tintColumns.resize((size_t) width * 2);
    for (int x = 0; x < width && sw > 0; ++x)
    {
        int w = 0;
        tintColumns[(size_t) x * 2] = sourceOf(x, sw, width, w);
        tintColumns[(size_t) x * 2 + 1] = w;
    }

    // Each echo scaled to the figure's device size, at its place in the layer
    // in whole device pixels from echo 3's, and only where it has coverage.
    int dx[3], dy[3];
    juce::uint16 alpha[3];
    int firstSource[3] = {}; // the first source row blended across
    int sourceRows[3] = {};  // how many source rows are blended across
    juce::Rectangle<int> areas[3]; // in the scaled echo's own pixels
    juce::Rectangle<int> area;
    for (int n = 0; n < 3; ++n)
    {
        dx[n] = juce::roundToInt((float) (2 - n) * (5.0f + 9.0f * glow) * scale);
        dy[n] = juce::roundToInt((float) (2 - n) * 3.0f * glow * scale);
        alpha[n] = echoAlpha(glow, n + 1);
        const auto& mask = echoImages[n];
        if (alpha[n] == 0 || !mask.isValid() || mask.getWidth() != sw || mask.getHeight() != sh)
            continue;

        const auto covered = echoCoverage[n];
        if (covered.isEmpty())
            continue;
        const int left = covered.getX(), right = covered.getRight() - 1;
        const int top = covered.getY(), bottom = covered.getBottom() - 1;
        int first = width, last = -1;
        for (int x = 0; x < width; ++x)
        {
            const int x0 = tintColumns[(size_t) x * 2];
            const int x1 = tintColumns[(size_t) x * 2 + 1] > 0 ? x0 + 1 : x0;
            if (x0 <= right && x1 >= left)
                first = std::min(first, x), last = std::max(last, x);
        }
        int firstRow = height, lastRow = -1;
        for (int y = 0; y < height; ++y)
        {
            int wy = 0;
            const int y0 = sourceOf(y, sh, height, wy);
            const int y1 = wy > 0 ? y0 + 1 : y0;
            if (y0 <= bottom && y1 >= top)
                firstRow = std::min(firstRow, y), lastRow = std::max(lastRow, y);
        }
        if (last >= first && lastRow >= firstRow)
        {
            areas[n] = { first, firstRow, last - first + 1, lastRow - firstRow + 1 };
            area = area.getUnion(areas[n].translated(dx[n], dy[n]));
        }
    }

    const int layerW = width + dx[0], layerH = height + dy[0];
    if (echoLayer.isNull() || echoLayer.getWidth() != layerW || echoLayer.getHeight() != layerH)
        echoLayer = juce::Image(juce::Image::ARGB, layerW, layerH, true);
    // Only this area is ever drawn, and all of it is written below.
    echoLayerArea = area;
    layerPhase.reset();
    if (area.isEmpty())
        return;

    // Echoes of the Idle loop alone, laid before at this strength, scale and
    // colour, come from the frames kept.
    IdleFrameCache::Look look = frameLook(layerW, layerH, {});
    look.glow = glow;
    look.scale = scale;
    look.colour = layeredColour;
    look.sourceWidth = sw;
    look.sourceHeight = sh;
    idleFrames.useLook(IdleFrameCache::echoLayer, look, idleLoopLength());
    juce::Rectangle<int> keptArea;
    // Pixels outside the area are never drawn: what the layer held there may stay.
    layerPhase = echoesPhase;
    if (echoesPhase && idleFrames.restore(IdleFrameCache::echoLayer, *echoesPhase, echoLayer, keptArea) && keptArea == area)
        return;
    // Laid afresh: from the silhouettes' pixels.
    for (int n = 0; n < 3; ++n)
        restoreEcho(n);
    layEchoes(width, height, tint, area, areas, dx, dy, alpha, firstSource, sourceRows);
    if (echoesPhase)
        idleFrames.keep(IdleFrameCache::echoLayer, *echoesPhase, echoLayer, area);
}

void MascotStage::layEchoes(int width, int height, juce::PixelARGB tint, juce::Rectangle<int> area,
                            const juce::Rectangle<int>* areas, const int* dx, const int* dy, const juce::uint16* alpha,
                            int* firstSource, int* sourceRows)
{
    const int sw = echoImages[0].isValid() ? echoImages[0].getWidth() : 0;
    const int sh = echoImages[0].isValid() ? echoImages[0].getHeight() : 0;

    // Separably: each source row the echo needs is blended across once, into
    // 8-bit coverage, and each scaled row is a blend of two of those. Rows are
    // padded with no coverage, which leaves what they are laid over unchanged.
    size_t rowsAt[3] = {};
    int rowWidth[3] = {};
    size_t rowsSize = 0;
    size_t groupsAt[3] = {};
    size_t groupsSize = 0;
    for (int n = 0; n < 3; ++n)
    {
        rowsAt[n] = rowsSize;
        groupsAt[n] = groupsSize;
        if (areas[n].isEmpty())
            continue;
        int w0 = 0, w1 = 0;
        firstSource[n] = sourceOf(areas[n].getY(), sh, height, w0);
        const int lastSource = std::min(sourceOf(areas[n].getBottom() - 1, sh, height, w1) + 1, sh - 1);
        rowWidth[n] = padded(areas[n].getWidth());
        sourceRows[n] = lastSource - firstSource[n] + 1;
        rowsSize += (size_t) sourceRows[n] * (size_t) rowWidth[n];
        groupsSize += (size_t) rowWidth[n] / 16;
    }
    acrossRows.resize(std::max(rowsSize, (size_t) 1)); // every row is written whole below
    // The blend below reads one past the last column at weight 0, and whole
    // groups of sixteen.
    sourceAlpha.resize((size_t) padded(sw + 1) + 16);
    // Per echo and source row, the scaled columns [first, last) it covers.
    size_t spansAt[3] = {};
    size_t spansSize = 0;
    for (int n = 0; n < 3; ++n)
    {
        spansAt[n] = spansSize;
        spansSize += areas[n].isEmpty() ? 0 : (size_t) sourceRows[n] * 2;
    }
    acrossSpans.assign(std::max(spansSize, (size_t) 1), 0);

    // Each echo area's columns in groups of sixteen: where a group's source
    // pixels lie within sixteen of each other (scaling up, or down by less
    // than about a half), they are read at once and picked by index.
    columnGroups.resize(std::max(groupsSize, (size_t) 1));
    for (int n = 0; n < 3; ++n)
    {
        if (areas[n].isEmpty())
            continue;
        const int w = areas[n].getWidth();
        const int* columns = tintColumns.data() + (size_t) areas[n].getX() * 2;
        for (int g = 0; g < rowWidth[n] / 16; ++g)
        {
            auto& group = columnGroups[groupsAt[n] + (size_t) g];
            group.base = columns[g * 32];
            for (int k = 0; k < 16; ++k)
            {
                const int i = g * 16 + k;
                const int x0 = i < w ? columns[i * 2] : group.base, wx = i < w ? columns[i * 2 + 1] : 0;
                const int second = wx > 0 ? x0 + 1 : x0; // at weight 0 the second pixel adds nothing
                if (second - group.base > 15)
                {
                    group.base = -1;
                    break;
                }
                group.first[k] = (juce::uint8) (x0 - group.base);
                group.second[k] = (juce::uint8) (second - group.base);
                group.keep[k] = (juce::uint16) (i < w ? 256 - wx : 0);
                group.take[k] = (juce::uint16) wx;
            }
        }
    }

    for (int n = 0; n < 3; ++n)
    {
        if (areas[n].isEmpty())
            continue;
        const juce::Image::BitmapData source(echoImages[n], juce::Image::BitmapData::readOnly);
        const int w = areas[n].getWidth();
        const int* columns = tintColumns.data() + (size_t) areas[n].getX() * 2;
        juce::uint8* __restrict alphas = sourceAlpha.data();
        // Only the echo's covered pixels are read; the rest stay clear.
        std::fill(sourceAlpha.begin(), sourceAlpha.end(), (juce::uint8) 0);
        const int coveredLeft = echoCoverage[n].getX(), coveredRight = echoCoverage[n].getRight() - 1;
        for (int r = 0; r < sourceRows[n]; ++r)
        {
            auto* __restrict blended = acrossRows.data() + rowsAt[n] + (size_t) r * (size_t) rowWidth[n];
            // The row's coverage, one byte a pixel (PixelARGB keeps alpha in the top byte).
            const auto* row = source.getLinePointer(firstSource[n] + r);
            int x = coveredLeft;
            for (; x + lanes <= coveredRight + 1; x += lanes)
            {
                juce::uint32 packed[lanes];
                std::memcpy(packed, row + (size_t) x * 4, sizeof(packed));
                for (int j = 0; j < lanes; ++j)
                    alphas[x + j] = (juce::uint8) (packed[j] >> 24);
            }
            for (; x <= coveredRight; ++x)
                alphas[x] = reinterpret_cast<const juce::PixelARGB*>(row)[x].getAlpha();
            // Only the scaled columns that reach the row's covered pixels;
            // the rest stay clear.
            const int left = firstCovered(alphas, coveredLeft, coveredRight);
            if (left > coveredRight)
            {
                std::memset(blended, 0, (size_t) rowWidth[n]);
                continue;
            }
            const int right = lastCovered(alphas, left, coveredRight);
            // The scaled columns' first source pixels only grow from left to right.
            const int i0 = firstColumnFrom(columns, 0, w, [left](int x0) { return x0 + 1 >= left; });
            const int i1 = firstColumnFrom(columns, i0, w, [right](int x0) { return x0 > right; });
            acrossSpans[spansAt[n] + (size_t) r * 2] = i0;
            acrossSpans[spansAt[n] + (size_t) r * 2 + 1] = i1;
            blendAcross(blended, rowWidth[n], alphas, columnGroups.data() + groupsAt[n], columns, w, i0, i1);
        }
    }

    // Laid over one another in one colour, what shows through all three echoes
    // is the product of what each lets through; the layer holds the colour at
    // the resulting coverage, premultiplied.
    const int aw = area.getWidth();
    const int awPadded = padded(aw);
    size_t reach = (size_t) awPadded;
    for (int n = 0; n < 3; ++n)
        if (!areas[n].isEmpty())
            reach = std::max(reach, (size_t) (areas[n].getX() + dx[n] - area.getX() + rowWidth[n]));
    layerRow.resize(reach);
    const juce::uint16 red = tint.getRed(), green = tint.getGreen(), blue = tint.getBlue();

    juce::Image::BitmapData target(echoLayer, juce::Image::BitmapData::writeOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        juce::uint16* __restrict through = layerRow.data();
        std::fill(through, through + reach, (juce::uint16) 255);
        int rowFirst = awPadded, rowLast = 0; // the columns of the row any echo covers
        for (int n = 0; n < 3; ++n)
        {
            const auto& a = areas[n];
            const int ty = y - dy[n];
            if (a.isEmpty() || ty < a.getY() || ty >= a.getBottom())
                continue;
            int wy = 0;
            const int y0 = sourceOf(ty, sh, height, wy);
            const int y1 = std::min(y0 + 1, sh - 1);
            // Only the columns either source row covers, in whole steps.
            const int* spanUpper = acrossSpans.data() + spansAt[n] + (size_t) (y0 - firstSource[n]) * 2;
            const int* spanLower = acrossSpans.data() + spansAt[n] + (size_t) (y1 - firstSource[n]) * 2;
            int first = spanUpper[0] < spanUpper[1] ? spanUpper[0] : rowWidth[n];
            int last = spanUpper[0] < spanUpper[1] ? spanUpper[1] : 0;
            if (spanLower[0] < spanLower[1])
                first = std::min(first, spanLower[0]), last = std::max(last, spanLower[1]);
            if (first >= last)
                continue;
            first = first / lanes * lanes;
            last = padded(last);
            const int offset = a.getX() + dx[n] - area.getX();
            rowFirst = std::min(rowFirst, offset + first);
            rowLast = std::max(rowLast, offset + last);
            const auto* upper = acrossRows.data() + rowsAt[n] + (size_t) (y0 - firstSource[n]) * (size_t) rowWidth[n];
            const auto* lower = acrossRows.data() + rowsAt[n] + (size_t) (y1 - firstSource[n]) * (size_t) rowWidth[n];
            dimThrough(through + offset, upper, lower, first, last, (juce::uint16) (256 - wy), (juce::uint16) wy,
                       alpha[n]);
        }
        // Outside the covered columns the layer is clear. PixelARGB holds its
        // native ARGB value as one 32-bit word.
        auto* line = reinterpret_cast<juce::uint32*>(target.getPixelPointer(area.getX(), y));
        rowFirst = std::max(rowFirst / lanes * lanes, 0);
        rowLast = std::min(padded(rowLast), awPadded);
        const int end = std::min(rowLast, aw);
        if (rowFirst >= end)
            std::memset(line, 0, (size_t) aw * sizeof(juce::uint32));
        else
            tintRow(line, aw, through, rowFirst, end, red, green, blue);
    }
}

void MascotStage::prepareFigure(float scale)
{
    renderMascotImage(scale);
    const auto vp = modelViewport();
    const int width = deviceSize(vp.getWidth(), scale);
    const int height = deviceSize(vp.getHeight(), scale);
    if (renderKey.echoes && width > 0 && height > 0)
    {
        layerEchoes(width, height, scale, reverbGlow(), currentPalette().tealLight);
    }
    findCoveredBands(scale);
}

void MascotStage::findCoveredBands(float scale)
{
    // Bands of about eight units of the stage's height.
    constexpr float bandHeight = 8.0f;
    if (bandedRenders != renders)
    {
        bandedRenders = renders;
        const auto vp = modelViewport();
        figureBands.clear();
        if (image.isValid() && vp.getHeight() > 0.0f)
        {
            bandRows = std::max(1, juce::roundToInt(bandHeight * (float) image.getHeight() / vp.getHeight()));
            // A kept frame's bands are kept with it.
            if (!(imagePhase && idleFrames.restoreBands(IdleFrameCache::figureLayer, *imagePhase, bandRows, figureBands)))
            {
                coveredBands(image, imageCoverage, bandRows, figureBands);
                if (imagePhase)
                    idleFrames.keepBands(IdleFrameCache::figureLayer, *imagePhase, bandRows, figureBands);
            }
        }
    }
    if (bandedLayerings != layerings)
    {
        bandedLayerings = layerings;
        echoBands.clear();
        const int rows = std::max(1, juce::roundToInt(bandHeight * scale));
        if (echoLayer.isValid()
            && !(layerPhase && idleFrames.restoreBands(IdleFrameCache::echoLayer, *layerPhase, rows, echoBands)))
        {
            coveredBands(echoLayer, echoLayerArea, rows, echoBands);
            if (layerPhase)
                idleFrames.keepBands(IdleFrameCache::echoLayer, *layerPhase, rows, echoBands);
        }
    }
}

bool MascotStage::figureCopied(float scale) const
{
    const auto vp = modelViewport();
    return renderKey.block == 0 && image.getWidth() == deviceSize(vp.getWidth(), scale)
        && image.getHeight() == deviceSize(vp.getHeight(), scale);
}

juce::Rectangle<float> MascotStage::stretchedFigureArea(float scale) const
{
    const auto vp = modelViewport();
    if (!image.isValid() || vp.isEmpty() || figureCopied(scale))
        return {};
    const float sx = vp.getWidth() / (float) image.getWidth();
    const float sy = vp.getHeight() / (float) image.getHeight();
    return vp.expanded(std::max(sx, sy) + 1.0f);
}

std::vector<juce::Rectangle<float>> MascotStage::figureArea(float scale) const
{
    std::vector<juce::Rectangle<float>> boxes, echoes;
    drawnBoxes(scale, boxes, echoes);
    boxes.insert(boxes.end(), echoes.begin(), echoes.end());
    return boxes;
}

juce::RectangleList<int> MascotStage::stripsChangedFrom(const std::vector<juce::Rectangle<float>>& figure) const
{
    auto drawn = figure;
    drawn.insert(drawn.end(), paintedFigure.begin(), paintedFigure.end());
    return stripsOver(drawn, getLocalBounds());
}

void MascotStage::drawnBoxes(float scale, std::vector<juce::Rectangle<float>>& boxes,
                             std::vector<juce::Rectangle<float>>& echoes) const
{
    boxes.clear();
    echoes.clear();
    const auto vp = modelViewport();
    if (assets->model == nullptr || !image.isValid() || vp.isEmpty())
        return;

    // A device pixel of rounding on either side, and the resampling filter's
    // reach when the image is stretched. A stretched figure is drawn along
    // whole rows of its box, so that each row is resampled as in a paint of
    // all of the stage.
    const float sx = vp.getWidth() / (float) image.getWidth();
    const float sy = vp.getHeight() / (float) image.getHeight();
    const float margin = std::max(sx, sy) + 1.0f;
    const auto stretched = stretchedFigureArea(scale);
    for (const auto& band : figureBands)
    {
        auto box = juce::Rectangle<float>(vp.getX() + (float) band.getX() * sx, vp.getY() + (float) band.getY() * sy,
                                          (float) band.getWidth() * sx, (float) band.getHeight() * sy)
                       .expanded(margin);
        if (!stretched.isEmpty())
            box = box.withLeft(stretched.getX()).withRight(stretched.getRight());
        boxes.push_back(box);
    }
    if (renderKey.echoes && echoLayer.isValid())
    {
        const auto origin = echoLayerOrigin(layeredGlow);
        for (const auto& band : echoBands)
            echoes.push_back(juce::Rectangle<float>(origin.x + (float) band.getX() / scale, origin.y + (float) band.getY() / scale,
                                                    (float) band.getWidth() / scale, (float) band.getHeight() / scale)
                                 .expanded(1.0f / scale + 1.0f));
    }
}

juce::Rectangle<int> MascotStage::figureRowsCutBy(juce::Rectangle<int> paintArea) const
{
    if (!(paintedScale > 0.0f) || paintedFigure.empty())
        return {};
    const auto stretched = stretchedFigureArea(paintedScale);
    if (stretched.isEmpty())
        return {};
    // The figure's boxes run first, each across the whole stretched box.
    juce::Rectangle<float> rows;
    for (size_t i = 0; i < paintedFigureBoxes; ++i)
        rows = rows.isEmpty() ? paintedFigure[i] : rows.getUnion(paintedFigure[i]);
    const auto whole = rows.getSmallestIntegerContainer().getIntersection(getLocalBounds());
    const auto cut = paintArea.getIntersection(whole);
    if (cut.isEmpty() || (paintArea.getX() <= whole.getX() && paintArea.getRight() >= whole.getRight()))
        return {};
    return whole.withTop(cut.getY()).withBottom(cut.getBottom());
}

juce::RectangleList<int> MascotStage::opaqueArea() const
{
    // The panel's body (its size less the shadow) is filled and outlined in
    // solid colours; 2 units in from its edges and clear of its rounded
    // corners every pixel is covered whole at any scale.
    const int w = std::max(getWidth() - 3, 0);
    const int h = std::max(getHeight() - 4, 0);
    constexpr int inset = 2, corner = 12;
    juce::RectangleList<int> area;
    if (w > 2 * corner && h > 2 * inset)
        area.add({ corner, inset, w - 2 * corner, h - 2 * inset });
    if (w > 2 * inset && h > 2 * corner)
        area.add({ inset, corner, w - 2 * inset, h - 2 * corner });
    return area;
}

bool MascotStage::bubbleShowing() const
{
    return bubbleText.isNotEmpty() && currentTime < bubbleExpiry;
}

namespace
{
// The bubble's outline: a rounded box with its tail below.
juce::Path bubblePath(const BubbleLayout& layout)
{
    const auto& b = layout.bubble;
    juce::Path path;
    path.addRoundedRectangle(b.getX(), b.getY(), b.getWidth(), b.getHeight(), 8.0f);
    const float tx = layout.tailX;
    path.addTriangle(tx - 6.0f, b.getBottom() - 1.0f, tx + 6.0f, b.getBottom() - 1.0f, tx + 2.0f, b.getBottom() + 9.0f);
    return path;
}
} // namespace

juce::Rectangle<int> MascotStage::bubbleArea() const
{
    const auto path = bubblePath(layoutSpeechBubble(bubbleText, (float) getWidth(), (float) getHeight(), modelViewport()));
    // The body, its 4-unit outline and its shadow 2 right and 3 down.
    const auto body = path.getBounds().expanded(3.0f);
    return body.getUnion(body.translated(2.0f, 3.0f)).getSmallestIntegerContainer().getIntersection(getLocalBounds());
}

juce::RectangleList<int> MascotStage::changedArea()
{
    if (!(paintedScale > 0.0f) || assets->model == nullptr)
        return juce::RectangleList<int>(getLocalBounds());

    prepareFigure(paintedScale);
    const auto figure = figureArea(paintedScale);
    const bool bubbleChanged = bubbleShowing() != !paintedBubble.isEmpty();
    // A step within the frame that was painted last changes nothing.
    if (renders == paintedRenders && layerings == paintedLayerings && figure == paintedFigure && !bubbleChanged)
        return {};
    auto area = stripsChangedFrom(figure);
    if (bubbleChanged)
    {
        area.add(paintedBubble);
        area.add(bubbleArea());
    }
    return area;
}

void MascotStage::paint(juce::Graphics& g)
{
    const Palette& P = currentPalette();
    float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (!(scale > 0.0f))
        scale = 1.0f;

    drawShadowedPanel(g, { 0.0f, 0.0f, (float) getWidth(), (float) getHeight() }, 10.0f, P.stage);
    if (assets->model == nullptr)
        return;

    const auto vp = modelViewport();
    const int rendersBefore = renders;
    prepareFigure(scale);
    const int width = deviceSize(vp.getWidth(), scale);
    const int height = deviceSize(vp.getHeight(), scale);
    const bool echoes = renderKey.echoes && width > 0 && height > 0 && echoLayer.isValid() && !echoLayerArea.isEmpty();
    // The smooth figure is rendered at the device's size: copied as it is.
    const bool copied = figureCopied(scale);

    // At a display scale of 1, band by band of the stage's rows, so that each
    // fill works on one rectangle of the repainted area at a time, and the
    // copies go band by band too, each only across the columns its image
    // covers in that band: every band then lands on the device's pixels just
    // as a copy of all of the image would.
    std::vector<juce::Rectangle<float>> figureBoxes, echoBoxes;
    drawnBoxes(scale, figureBoxes, echoBoxes);
    const int bandRowsHere = paintBandRows > 0 ? paintBandRows : std::max(getHeight(), 1);
    const auto figureInBand = bandsOver(figureBoxes, getLocalBounds(), bandRowsHere);
    const auto echoesInBand = bandsOver(echoBoxes, getLocalBounds(), bandRowsHere);
    // At any other scale a band's clip ends part way through a row of device
    // pixels, which the next band's clip takes in as well: the translucent
    // spotlight would be laid twice over that row, a line across the
    // backdrop. There it goes in one fill.
    const bool inBands = scale == 1.0f;
    const auto echoOrigin = echoes ? echoLayerOrigin(layeredGlow) : juce::Point<float>();
    // The part of an image of device pixels placed at `origin` that a box of
    // the stage reaches, a pixel either side, within `covered`.
    const auto partIn = [scale](juce::Rectangle<float> box, juce::Point<float> origin, juce::Rectangle<int> covered) {
        return juce::Rectangle<float>((box.getX() - origin.x) * scale, (box.getY() - origin.y) * scale, box.getWidth() * scale,
                                      box.getHeight() * scale)
            .expanded(1.0f)
            .getSmallestIntegerContainer()
            .getIntersection(covered);
    };
    const auto clip = g.getClipBounds();
    if (!inBands)
        paintSpotlight(g, P);
    for (int k = std::max(clip.getY(), 0) / bandRowsHere;
         inBands && k * bandRowsHere < clip.getBottom() && k < (int) figureInBand.size(); ++k)
    {
        const juce::Rectangle<int> band(0, k * bandRowsHere, getWidth(), bandRowsHere);
        if (!g.clipRegionIntersects(band))
            continue;
        const juce::Graphics::ScopedSaveState inBand(g);
        g.reduceClipRegion(band);
        paintSpotlight(g, P);
        g.setOpacity(1.0f);

        // Echoes trail to the left and upward, fainter with distance.
        if (echoes && !echoesInBand[(size_t) k].isEmpty())
        {
            const auto part = partIn(echoesInBand[(size_t) k], echoOrigin, echoLayerArea);
            if (!part.isEmpty())
                drawAtDevicePixels(g, echoLayer.getClippedImage(part), echoOrigin.x + (float) part.getX(),
                                   echoOrigin.y + (float) part.getY(), scale);
        }
        if (image.isValid() && copied && !figureInBand[(size_t) k].isEmpty())
        {
            const auto part = partIn(figureInBand[(size_t) k], vp.getPosition(), imageCoverage);
            if (!part.isEmpty())
                drawAtDevicePixels(g, image.getClippedImage(part), vp.getX() + (float) part.getX(), vp.getY() + (float) part.getY(),
                                   scale);
        }
    }

    g.setOpacity(1.0f);
    if (echoes && !inBands)
        drawAtDevicePixels(g, echoLayer.getClippedImage(echoLayerArea), echoOrigin.x + (float) echoLayerArea.getX() / scale,
                           echoOrigin.y + (float) echoLayerArea.getY() / scale, scale);
    if (image.isValid())
    {
        if (copied && !inBands)
        {
            if (!imageCoverage.isEmpty())
                drawAtDevicePixels(g, image.getClippedImage(imageCoverage), vp.getX() + (float) imageCoverage.getX() / scale,
                                   vp.getY() + (float) imageCoverage.getY() / scale, scale);
        }
        else if (!copied)
        {
            g.setImageResamplingQuality(renderKey.block > 0 ? juce::Graphics::lowResamplingQuality
                                                            : juce::Graphics::highResamplingQuality);
            g.drawImage(image, vp, juce::RectanglePlacement::stretchToFit);
        }
    }

    drawSpeechBubble(g, vp);

    // The timer repaints only what its step changed. When the figure changed
    // here instead (a parameter moved between the step and this paint), what
    // lies outside this paint's area follows at once.
    auto figure = figureBoxes;
    figure.insert(figure.end(), echoBoxes.begin(), echoBoxes.end());
    if (renders != rendersBefore || figure != paintedFigure)
        for (const auto& strip : stripsChangedFrom(figure))
            if (!clip.contains(strip))
                repaint(strip);
    paintedScale = scale;
    paintedFigure = figure;
    paintedFigureBoxes = figureBoxes.size();
    paintedRenders = renders;
    paintedLayerings = layerings;
    paintedBubble = bubbleShowing() ? bubbleArea() : juce::Rectangle<int>();

    // A paint asked for by someone else may cut through the rows of a
    // stretched figure: those rows follow whole. Once: where the stage's
    // parent shows only part of it, the rows' own paint is cut as well.
    const auto cut = figureRowsCutBy(clip);
    if (!cut.isEmpty() && cut != requestedRows)
        repaint(cut);
    requestedRows = cut == requestedRows ? juce::Rectangle<int>() : cut;
}

void MascotStage::limitPaintBands(int rows)
{
    paintBandRows = rows < 0 ? stripRows : rows;
}

BubbleLayout MascotStage::layoutSpeechBubble(const juce::String& text, float W, float H,
                                             juce::Rectangle<float> vp)
{
    BubbleLayout layout;
    // A stage narrower than the bubble's margins leaves no room for text, not
    // a negative amount of it.
    layout.maxText = std::max(std::max(W - 28.0f, 0.0f) - 20.0f, 0.0f);

    layout.textScale = 1.0f;
    for (const float scale : { 2.0f, 1.5f, 1.0f })
        if (pixelTextWidth(text, scale, findTextGlyph) <= layout.maxText)
        {
            layout.textScale = scale;
            break;
        }

    const float bw = std::min(pixelTextWidth(text, layout.textScale, findTextGlyph), layout.maxText) + 20.0f;
    const float ax = vp.getX() + vp.getWidth() * 0.5f;
    const float availW = std::max(W - 20.0f, 0.0f);
    const float availH = std::max(H - 20.0f, 0.0f);

    float x = ax - bw / 2.0f;
    if (x < 10.0f)
        x = 10.0f;
    else
        x = std::min(x, std::max(availW - bw, 0.0f) + 10.0f);
    const float y = std::min(std::max(vp.getY() - 42.0f, 14.0f), std::max(availH - 30.0f, 0.0f) + 10.0f);
    const float w = std::min(availW, bw);
    const float h = std::min(availH, 30.0f);
    layout.bubble = { x, y, w, h };

    float tx = ax - 6.0f;
    if (tx < x + 14.0f)
        tx = x + 14.0f;
    else
        tx = std::min(tx, x + w - 14.0f);
    layout.tailX = tx;
    return layout;
}

void MascotStage::drawSpeechBubble(juce::Graphics& g, juce::Rectangle<float> vp)
{
    if (!bubbleShowing())
        return;

    const Palette& P = currentPalette();
    const auto layout = layoutSpeechBubble(bubbleText, (float) getWidth(), (float) getHeight(), vp);
    const auto& b = layout.bubble;
    const auto path = bubblePath(layout);

    g.setColour(P.outline);
    g.fillPath(path, juce::AffineTransform::translation(2.0f, 3.0f));
    g.strokePath(path, juce::PathStrokeType(4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour(P.highlight);
    g.fillPath(path);

    g.setColour(P.chipText);
    drawPixelTextInRect(g, bubbleText, b, juce::Justification::centred, layout.textScale);
}

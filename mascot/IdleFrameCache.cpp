#include "IdleFrameCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// A layer keeps at most this many frames: ten seconds of a loop.
constexpr int maxFrames = 241;

template <typename T>
size_t heldBytes(const std::vector<T>& v)
{
    return v.capacity() * sizeof(T);
}

template <typename T>
void release(std::vector<T>& v)
{
    std::vector<T>().swap(v);
}
} // namespace

void RunLengthImage::encode(const juce::Image& image)
{
    rowStarts.clear();
    lengths.clear();
    pixels.clear();
    width = image.getWidth();
    height = image.getHeight();
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
    {
        rowStarts.push_back((std::uint32_t) lengths.size());
        const auto* row = reinterpret_cast<const std::uint32_t*>(data.getLinePointer(y));
        for (int x = 0; x < width;)
        {
            const std::uint32_t pixel = row[x];
            int end = x + 1;
            while (end < width && row[end] == pixel && end - x < 0xffff)
                ++end;
            lengths.push_back((std::uint16_t) (end - x));
            pixels.push_back(pixel);
            x = end;
        }
    }
    rowStarts.push_back((std::uint32_t) lengths.size());
}

bool RunLengthImage::decode(juce::Image& image) const
{
    if (image.getWidth() != width || image.getHeight() != height || image.getFormat() != juce::Image::ARGB
        || rowStarts.size() != (size_t) height + 1)
        return false;
    juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        auto* row = reinterpret_cast<std::uint32_t*>(data.getLinePointer(y));
        for (auto run = rowStarts[(size_t) y]; run < rowStarts[(size_t) y + 1]; ++run)
        {
            const int n = lengths[run];
            const std::uint32_t pixel = pixels[run];
            if (pixel == 0)
                std::memset(row, 0, (size_t) n * sizeof(std::uint32_t));
            else
                std::fill_n(row, n, pixel);
            row += n;
        }
    }
    return true;
}

void RunLengthImage::clear()
{
    width = height = 0;
    release(rowStarts);
    release(lengths);
    release(pixels);
}

size_t RunLengthImage::bytes() const
{
    return heldBytes(rowStarts) + heldBytes(lengths) + heldBytes(pixels);
}

bool IdleFrameCache::Look::sameAs(const Look& other) const
{
    // An expired pointer never matches: new assets may take the old address.
    const auto mine = assets.lock();
    return mine != nullptr && mine == other.assets.lock() && model == other.model && width == other.width
        && height == other.height && options.supersample == other.options.supersample
        && options.pixelSnap == other.options.pixelSnap && options.bitsPerChannel == other.options.bitsPerChannel
        && options.silhouette == other.options.silhouette && options.cullBackFaces == other.options.cullBackFaces;
}

void IdleFrameCache::useLook(int layer, const Look& look, double loopSeconds)
{
    auto& l = layerFrames[layer];
    const int count = juce::jlimit(1, maxFrames, (int) std::ceil(loopSeconds * 24.0) + 1);
    if (l.look.sameAs(look) && (int) l.frames.size() == count)
        return;
    l.look = look;
    std::vector<Frame>().swap(l.frames);
    l.frames.resize((size_t) count);
}

IdleFrameCache::Frame* IdleFrameCache::slotFor(int layer, float phase)
{
    auto& frames = layerFrames[layer].frames;
    if (frames.empty() || !(phase >= 0.0f))
        return nullptr;
    return &frames[(size_t) ((long long) (phase * 24.0f) % (long long) frames.size())];
}

bool IdleFrameCache::restore(int layer, float phase, juce::Image& image, juce::Rectangle<int>& covered)
{
    if (!enabled)
        return false;
    const auto* frame = slotFor(layer, phase);
    // The very phase: a frame a rounding apart may differ by a pixel.
    if (frame == nullptr || !frame->valid || frame->phase != phase || !frame->runs.decode(image))
        return false;
    covered = frame->covered;
    ++restores;
    return true;
}

void IdleFrameCache::keep(int layer, float phase, const juce::Image& image, juce::Rectangle<int> covered)
{
    if (!enabled)
        return;
    auto* frame = slotFor(layer, phase);
    if (frame == nullptr)
        return;
    const size_t before = bytes() - frame->runs.bytes();
    frame->runs.encode(image);
    frame->phase = phase;
    frame->covered = covered;
    frame->valid = before + frame->runs.bytes() <= byteLimit;
    if (!frame->valid)
        frame->runs.clear();
}

void IdleFrameCache::clear()
{
    for (auto& l : layerFrames)
    {
        l.look = {};
        std::vector<Frame>().swap(l.frames);
    }
}

size_t IdleFrameCache::bytes() const
{
    size_t total = 0;
    for (const auto& l : layerFrames)
    {
        total += heldBytes(l.frames);
        for (const auto& f : l.frames)
            total += f.runs.bytes();
    }
    return total;
}

/*
 * Stores rendered Idle-loop frames as run-length coded images, with a per-frame memory check
 * against the cache's byte limit. RunLengthImage::encode walks each row, groups equal pixels into
 * runs of at most 255, and maps each pixel to a 16-bit palette place through an open-addressing
 * table held in the caller's Scratch; it then copies the runs into storage of their exact count,
 * which decode replays into an ARGB image of the same size. IdleFrameCache keeps, per layer, a
 * look and a fixed ring of frame slots chosen by phase times 24 modulo the slot count. useLook
 * must size a layer before keep or restore find any slot. A slot answers only for the exact phase
 * it was kept at, and bands of rows can be attached to a kept frame.
 */
#include "IdleFrameCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// A layer keeps at most this many frames: ten seconds of a loop.
constexpr int maxFrames = 241;

// Counts capacity, not size, since that is what the vector holds in memory and what release gives
// back.
template <typename T>
size_t heldBytes(const std::vector<T>& v)
{
    return v.capacity() * sizeof(T);
}

// Swapping with an empty temporary frees the capacity as well; clear() would keep it.
template <typename T>
void release(std::vector<T>& v)
{
    std::vector<T>().swap(v);
}
} // namespace

// Builds its working room anew on every call; repeated encoding should pass one Scratch instead.
bool RunLengthImage::encode(const juce::Image& image)
{
    Scratch scratch;
    return encode(image, scratch);
}

// The scratch run arrays only ever grow and are reused across images, while the palette, row
// starts and hash table restart for each image.
bool RunLengthImage::encode(const juce::Image& image, Scratch& s)
{
    clear();
    width = image.getWidth();
    height = image.getHeight();

    s.rowStarts.clear();
    s.palette.clear();

    // The palette's places by pixel, open addressing; a frame holds a few
    // hundred different pixels.
    constexpr std::uint32_t empty = 0xffffffffu;
    // Palette places are stored as 16-bit values, so 65536 places (0 to 65535) is the most a run's
    // colour can index.
    constexpr size_t maxColours = 0x10000;
    // Reset to 4096 slots for each image; the size stays a power of two through every doubling,
    // which the masks below depend on.
    s.table.assign(4096, empty);
    auto& table = s.table;
    auto& colourList = s.palette;
    const auto place = [&](std::uint32_t pixel) -> int {
        for (;;)
        {
            // Read afresh on each pass because a growth step below swaps in a table twice the
            // size.
            const size_t mask = table.size() - 1;
            for (size_t i = (pixel * 2654435761u) & mask;; i = (i + 1) & mask)
            {
                if (table[i] == empty)
                {
                    // Only a new colour can overflow the palette; finding an existing one never
                    // fails.
                    if (colourList.size() >= maxColours)
                        return -1;
                    // Keeps the table at most half full, so every probe sequence meets an empty
                    // slot: with 4096 slots, adding the 2049th colour doubles the table to 8192
                    // first.
                    if ((colourList.size() + 1) * 2 > table.size())
                        break; // grow first
                    table[i] = (std::uint32_t) colourList.size();
                    colourList.push_back(pixel);
                    return (int) table[i];
                }
                if (colourList[table[i]] == pixel)
                    return (int) table[i];
            }
            // Reinserts every palette place into the doubled table by the same hash and linear
            // probing, then the outer loop repeats the lookup in it.
            std::vector<std::uint32_t> larger(table.size() * 2, empty);
            for (std::uint32_t k = 0; k < (std::uint32_t) colourList.size(); ++k)
                for (size_t i = (colourList[k] * 2654435761u) & (larger.size() - 1);; i = (i + 1) & (larger.size() - 1))
                    if (larger[i] == empty)
                    {
                        larger[i] = k;
                        break;
                    }
            table.swap(larger);
        }
    };

    // Room for the most runs an image can have, written by index.
    const size_t mostRuns = (size_t) width * (size_t) height;
    // One run per pixel is the worst case, so runs are written by index with no bounds growth
    // inside the loop.
    if (s.lengths.size() < mostRuns)
    {
        s.lengths.resize(mostRuns);
        s.colours.resize(mostRuns);
    }
    size_t runs = 0;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
    {
        s.rowStarts.push_back((std::uint32_t) runs);
        const auto* row = reinterpret_cast<const std::uint32_t*>(data.getLinePointer(y));
        for (int x = 0; x < width;)
        {
            const std::uint32_t pixel = row[x];
            // Caps a run so its length fits a byte: a row of 600 equal pixels becomes runs of 255,
            // 255 and 90.
            const int limit = std::min(width, x + 255);
            int end = x + 1;
            while (end < limit && row[end] == pixel)
                ++end;
            // Most pixels are found at the first place looked at.
            const std::uint32_t first = table[(pixel * 2654435761u) & (table.size() - 1)];
            // An empty home slot or one holding another pixel goes through place, which also adds
            // a new colour.
            const int colour = first != empty && colourList[first] == pixel ? (int) first : place(pixel);
            // A palette overflow drops everything, including the size, so the object reads as
            // empty.
            if (colour < 0)
            {
                clear();
                return false;
            }
            s.lengths[runs] = (std::uint8_t) (end - x);
            s.colours[runs] = (std::uint16_t) colour;
            ++runs;
            x = end;
        }
    }
    // The closing entry makes row y's runs the range from rowStarts[y] up to rowStarts[y + 1],
    // including for the last row.
    s.rowStarts.push_back((std::uint32_t) runs);
    // Kept for a while: no room held beyond what the runs take.
    rowStarts.assign(s.rowStarts.begin(), s.rowStarts.end());
    // Only the first `runs` entries are taken, since the scratch arrays may be longer from a
    // larger earlier image.
    lengths.assign(s.lengths.begin(), s.lengths.begin() + (std::ptrdiff_t) runs);
    colours.assign(s.colours.begin(), s.colours.begin() + (std::ptrdiff_t) runs);
    palette.assign(s.palette.begin(), s.palette.end());
    return true;
}

bool RunLengthImage::decode(juce::Image& image) const
{
    // A cleared or never-encoded object has no row starts, so it never decodes.
    if (image.getWidth() != width || image.getHeight() != height || image.getFormat() != juce::Image::ARGB
        || rowStarts.size() != (size_t) height + 1)
        return false;
    // Write-only access suffices because the runs of each row add up to exactly its width and so
    // cover every pixel.
    juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        auto* row = reinterpret_cast<std::uint32_t*>(data.getLinePointer(y));
        auto* const rowEnd = row + width;
        for (auto run = rowStarts[(size_t) y]; run < rowStarts[(size_t) y + 1]; ++run)
        {
            // Writing eight pixels is only done when eight fit before the row's end; the extra
            // pixels are then covered by the following runs, which tile the rest of the row. For
            // example, a run of 3 writes 8 pixels, and the next run starts 3 pixels on and
            // overwrites 5 of them.
            const int n = lengths[run];
            const std::uint32_t pixel = palette[colours[run]];
            // Most runs are short: eight pixels at once, the runs after a
            // short one writing over what it wrote past its end.
            if (n <= 8 && rowEnd - row >= 8)
                for (int i = 0; i < 8; ++i)
                    row[i] = pixel;
            else
                std::fill_n(row, n, pixel);
            row += n;
        }
    }
    return true;
}

// Frees all capacity, so bytes() falls to zero and decode refuses every image afterwards.
void RunLengthImage::clear()
{
    width = height = 0;
    release(rowStarts);
    release(lengths);
    release(colours);
    release(palette);
}

// Counts only the four arrays' capacity, not the object itself.
size_t RunLengthImage::bytes() const
{
    return heldBytes(rowStarts) + heldBytes(lengths) + heldBytes(colours) + heldBytes(palette);
}

// Floats are compared exactly, so any change in glow, scale or size makes a new look and empties
// the layer.
bool IdleFrameCache::Look::sameAs(const Look& other) const
{
    // An expired pointer never matches: new assets may take the old address.
    const auto mine = assets.lock();
    return mine != nullptr && mine == other.assets.lock() && model == other.model && width == other.width
        && height == other.height && options.supersample == other.options.supersample
        && options.pixelSnap == other.options.pixelSnap && options.bitsPerChannel == other.options.bitsPerChannel
        && options.silhouette == other.options.silhouette && options.cullBackFaces == other.options.cullBackFaces
        && glow == other.glow && scale == other.scale && colour == other.colour && sourceWidth == other.sourceWidth
        && sourceHeight == other.sourceHeight;
}

void IdleFrameCache::useLook(int layer, const Look& look, double loopSeconds)
{
    auto& l = layerFrames[layer];
    // Slots for the loop at 24 a second plus one, held between 1 and 241: a 2.5 s loop gives 61
    // slots, a 20 s loop is held at 241 and a loop of 0 s gets 1.
    const int count = juce::jlimit(1, maxFrames, (int) std::ceil(loopSeconds * 24.0) + 1);
    if (l.look.sameAs(look) && (int) l.frames.size() == count)
        return;
    l.look = look;
    release(l.frames);
    l.frames.resize((size_t) count);
}

// Returns no slot when the layer has no slots yet or the phase is negative; the negated test also
// refuses NaN.
IdleFrameCache::Frame* IdleFrameCache::slotFor(int layer, float phase)
{
    auto& frames = layerFrames[layer].frames;
    if (frames.empty() || !(phase >= 0.0f))
        return nullptr;
    // Slot index is the whole part of phase times 24 modulo the slot count: with 61 slots, phase
    // 2.55 gives 61, which lands in slot 0. Phases sharing a slot replace each other.
    return &frames[(size_t) ((long long) (phase * 24.0f) % (long long) frames.size())];
}

// A disabled cache reports no frame, so holds, restore, restoreBands and keepBands all fail and
// keep stores nothing.
const IdleFrameCache::Frame* IdleFrameCache::keptFrame(int layer, float phase)
{
    if (!enabled)
        return nullptr;
    const auto* frame = slotFor(layer, phase);
    // The very phase: a frame a rounding apart may differ by a pixel.
    return frame != nullptr && frame->valid && frame->phase == phase ? frame : nullptr;
}

// `covered` is only written on success and is left as passed otherwise.
bool IdleFrameCache::holds(int layer, float phase, juce::Rectangle<int>& covered)
{
    const auto* frame = keptFrame(layer, phase);
    if (frame == nullptr)
        return false;
    covered = frame->covered;
    ++restores;
    return true;
}

// The image must be ARGB and contain the frame's box; the pixels are decoded into a clipped view
// of it, which shares the image's pixel data.
bool IdleFrameCache::restore(int layer, float phase, juce::Image& image, juce::Rectangle<int>& covered)
{
    const auto* frame = keptFrame(layer, phase);
    if (frame == nullptr || image.getFormat() != juce::Image::ARGB || !image.getBounds().contains(frame->covered))
        return false;
    if (!frame->covered.isEmpty())
    {
        auto part = image.getClippedImage(frame->covered);
        if (!frame->runs.decode(part))
            return false;
    }
    // What the image held outside the frame's box becomes transparent.
    const auto held = covered.getIntersection(image.getBounds());
    // Rows of the old box that miss the new box are zeroed whole; the others lose only the parts
    // left and right of it. For example, an old span from x 10 to 50 around a box from 20 to 40
    // clears 10 to 20 and 40 to 50.
    if (!held.isEmpty())
    {
        const auto box = frame->covered;
        juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
        // Four bytes a pixel, as the image is ARGB; all-zero pixels are transparent.
        const auto clearSpan = [&](int y, int from, int to) // [from, to)
        {
            if (from < to)
                std::memset(data.getLinePointer(y) + (size_t) from * 4, 0, (size_t) (to - from) * 4);
        };
        for (int y = held.getY(); y < held.getBottom(); ++y)
        {
            if (box.isEmpty() || y < box.getY() || y >= box.getBottom())
                clearSpan(y, held.getX(), held.getRight());
            else
            {
                clearSpan(y, held.getX(), std::min(held.getRight(), box.getX()));
                clearSpan(y, std::max(held.getX(), box.getRight()), held.getRight());
            }
        }
    }
    covered = frame->covered;
    ++restores;
    return true;
}

// Stores only into the slot slotFor picks; with no slot (no useLook yet or a bad phase) nothing is
// kept.
void IdleFrameCache::keep(int layer, float phase, const juce::Image& image, juce::Rectangle<int> covered)
{
    if (!enabled)
        return;
    auto* frame = slotFor(layer, phase);
    if (frame == nullptr)
        return;
    // Bands describe the slot's previous contents, so they go first and are excluded from the byte
    // count below.
    frame->bandRows = 0;
    release(frame->bands);
    // The total without this slot's old runs, so the limit test weighs the new runs in place of
    // the old: with a 7 MiB limit, 6.5 MiB elsewhere and 0.6 MiB of new runs, the frame is
    // dropped.
    const size_t before = bytes() - frame->runs.bytes();
    frame->phase = phase;
    frame->covered = covered;
    // A frame with no coverage is kept with no pixels; restoring it only clears what the image
    // held.
    if (covered.isEmpty())
    {
        frame->runs.clear();
        frame->valid = image.isValid();
        return;
    }
    // Phase and box are set first so an invalid slot still names the phase it failed for; a failed
    // encode or a frame past the limit leaves the slot invalid and empty.
    frame->valid = image.getBounds().contains(covered) && frame->runs.encode(image.getClippedImage(covered), scratch)
        && before + frame->runs.bytes() <= byteLimit;
    if (!frame->valid)
        frame->runs.clear();
}

// Attaches only to a frame kept at this exact phase, replacing its earlier bands, and only when
// they fit under the byte limit.
void IdleFrameCache::keepBands(int layer, float phase, int rows, const std::vector<juce::Rectangle<int>>& bands)
{
    auto* frame = const_cast<Frame*>(keptFrame(layer, phase));
    if (frame == nullptr || rows <= 0 || bytes() + bands.size() * sizeof(bands[0]) > byteLimit)
        return;
    frame->bands.assign(bands.begin(), bands.end());
    frame->bandRows = rows;
}

// Hands back bands only when they were kept for the same rows per band; a frame with none has
// bandRows 0, which no accepted row count matches.
bool IdleFrameCache::restoreBands(int layer, float phase, int rows, std::vector<juce::Rectangle<int>>& bands)
{
    const auto* frame = keptFrame(layer, phase);
    if (frame == nullptr || rows <= 0 || frame->bandRows != rows)
        return false;
    bands.assign(frame->bands.begin(), frame->bands.end());
    return true;
}

// An empty look has no assets, so it never matches and the next useLook resizes the layer; the
// restore count is kept.
void IdleFrameCache::clear()
{
    for (auto& l : layerFrames)
    {
        l.look = {};
        release(l.frames);
    }
    scratch = {};
}

// heldBytes of the frame arrays counts each Frame's own storage; the runs and bands add what they
// hold beyond it.
size_t IdleFrameCache::bytes() const
{
    size_t total = 0;
    for (const auto& l : layerFrames)
    {
        total += heldBytes(l.frames);
        for (const auto& f : l.frames)
            total += f.runs.bytes() + heldBytes(f.bands);
    }
    // The encoder's working room counts too.
    return total + heldBytes(scratch.rowStarts) + heldBytes(scratch.palette) + heldBytes(scratch.table)
        + heldBytes(scratch.lengths) + heldBytes(scratch.colours);
}

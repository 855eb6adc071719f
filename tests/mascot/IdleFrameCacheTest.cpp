// The run-length store of kept frames: images come back byte for byte, and
// an image it cannot hold is refused rather than kept wrong.
#include "IdleFrameCache.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
bool sameBytes(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData p(a, juce::Image::BitmapData::readOnly), q(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(p.getLinePointer(y), q.getLinePointer(y), (size_t) a.getWidth() * 4) != 0)
            return false;
    return true;
}

// Rows of long runs, short runs and single pixels, with clear pixels that
// still carry colour bits and runs far longer than a run's length byte.
juce::Image makeImage(int width, int height, int colours)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        auto* row = reinterpret_cast<std::uint32_t*>(data.getLinePointer(y));
        for (int x = 0; x < width; ++x)
        {
            if (y % 3 == 0)
                row[x] = x < 600 ? 0u : 0xff102030u; // runs past 255
            else if (y % 3 == 1)
                row[x] = (std::uint32_t) ((x / 7 + y) % colours) * 0x01010101u | 0x0000ff00u;
            else
                row[x] = (std::uint32_t) (x * 7919 + y * 104729) % (std::uint32_t) colours + 1u;
        }
    }
    return image;
}
} // namespace

TEST(RunLengthImage, GivesBackEveryByte)
{
    struct Case
    {
        int width, height, colours;
    };
    for (const auto c : { Case { 700, 9, 300 }, Case { 1, 1, 1 }, Case { 257, 6, 5000 }, Case { 256, 300, 60000 } })
    {
        const auto image = makeImage(c.width, c.height, c.colours);
        RunLengthImage runs;
        ASSERT_TRUE(runs.encode(image)) << c.width << " x " << c.height;
        juce::Image back(juce::Image::ARGB, c.width, c.height, false);
        back.clear(back.getBounds(), juce::Colours::red);
        ASSERT_TRUE(runs.decode(back));
        EXPECT_TRUE(sameBytes(image, back)) << c.width << " x " << c.height << ", " << c.colours << " colours";

        // Another size or format is left alone.
        juce::Image other(juce::Image::ARGB, c.width + 1, c.height, true);
        EXPECT_FALSE(runs.decode(other));
        juce::Image rgb(juce::Image::RGB, c.width, c.height, true);
        EXPECT_FALSE(runs.decode(rgb));
    }

    // More different pixels than a palette holds: refused, nothing kept.
    const auto many = makeImage(600, 400, 1 << 20);
    RunLengthImage runs;
    EXPECT_FALSE(runs.encode(many));
    juce::Image back(juce::Image::ARGB, 600, 400, true);
    EXPECT_FALSE(runs.decode(back));
}

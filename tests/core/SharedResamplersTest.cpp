// Resamplers prepared from a shared design behave, sample for sample, as ones
// prepared afresh, and the designs are shared only while someone holds them.
#include "SharedResamplers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
// Pushes the same random input through every resampler in random chunks and
// returns what each one pulled.
std::vector<std::vector<float>> run(std::vector<PolyphaseResampler*> resamplers, int maxBlock, int channels)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uniform_int_distribution<int> length(1, std::max(maxBlock, 1));
    std::vector<std::vector<float>> outputs(resamplers.size());
    std::vector<std::vector<float>> in((size_t) channels), out((size_t) channels);
    for (int round = 0; round < 40; ++round)
    {
        const int n = length(random);
        std::vector<const float*> inputs;
        for (auto& c : in)
        {
            c.resize((size_t) n);
            for (auto& v : c)
                v = sample(random);
            inputs.push_back(c.data());
        }
        for (size_t r = 0; r < resamplers.size(); ++r)
        {
            auto& resampler = *resamplers[r];
            resampler.push(inputs.data(), n);
            const int available = resampler.availableOutput();
            std::vector<float*> pulled;
            for (auto& c : out)
            {
                c.assign((size_t) available, 0.0f);
                pulled.push_back(c.data());
            }
            resampler.pull(pulled.data(), available);
            for (auto& c : out)
                outputs[r].insert(outputs[r].end(), c.begin(), c.end());
        }
    }
    return outputs;
}
} // namespace

TEST(SharedResamplers, ACopiedDesignResamplesExactlyAsAFreshPrepare)
{
    struct Case
    {
        int inRate, outRate, maxBlock, channels;
    };
    const Case cases[] = {
        { 44100, 48000, 600, 2 },  // the instrument at 48 kHz
        { 48000, 44100, 512, 2 },  // the effect's way in
        { 44100, 44100, 100, 2 },  // equal rates: a copy
        { 44100, 96000, 64, 1 },   // one channel
        { 44100, 47999, 700, 2 },  // too many phases: interpolated rows
        { 0, 48000, 16, 2 },       // no usable rate: a plain copy
    };
    for (const auto& c : cases)
    {
        PolyphaseResampler fresh;
        fresh.prepare(c.inRate, c.outRate, c.maxBlock, c.channels);

        // One target new, one that was prepared and used at other settings
        // before: nothing of its past survives.
        PolyphaseResampler first, reused;
        reused.prepare(22050, 44100, 3000, 3);
        run({ &reused }, 3000, 3);
        const auto design = prepareFromSharedDesign(first, c.inRate, c.outRate, c.maxBlock, c.channels);
        const auto again = prepareFromSharedDesign(reused, c.inRate, c.outRate, c.maxBlock, c.channels);
        EXPECT_EQ(design, again) << c.inRate << " -> " << c.outRate << ": one design while it is held";

        for (const auto* r : { &first, &reused })
        {
            EXPECT_EQ(r->getOutputLatency(), fresh.getOutputLatency());
            EXPECT_EQ(r->inputNeeded(c.maxBlock), fresh.inputNeeded(c.maxBlock));
        }
        const auto outputs = run({ &fresh, &first, &reused }, c.maxBlock, c.channels);
        ASSERT_GT(outputs[0].size(), 0u);
        for (size_t r = 1; r < outputs.size(); ++r)
        {
            ASSERT_EQ(outputs[r].size(), outputs[0].size()) << c.inRate << " -> " << c.outRate;
            for (size_t i = 0; i < outputs[0].size(); ++i)
                ASSERT_EQ(outputs[r][i], outputs[0][i]) << c.inRate << " -> " << c.outRate << " output " << i;
        }
    }
}

TEST(SharedResamplers, DesignsAreKeptOnlyWhileHeldAndOnlyForTheirSettings)
{
    PolyphaseResampler a, b;
    auto design = prepareFromSharedDesign(a, 44100, 88200, 256, 2);
    // Any setting that differs gives another design.
    for (const auto& [in, out, block, channels] : { std::array<int, 4> { 88200, 44100, 256, 2 },
                                                    std::array<int, 4> { 44100, 88200, 257, 2 },
                                                    std::array<int, 4> { 44100, 88200, 256, 1 } })
        EXPECT_NE(prepareFromSharedDesign(b, in, out, block, channels), design);

    // Released by everyone, the design goes; the next request builds a new one
    // that works the same.
    std::weak_ptr<const PolyphaseResampler> watch = design;
    design.reset();
    EXPECT_TRUE(watch.expired());
    PolyphaseResampler fresh;
    fresh.prepare(44100, 88200, 256, 2);
    const auto rebuilt = prepareFromSharedDesign(b, 44100, 88200, 256, 2);
    EXPECT_EQ(b.getOutputLatency(), fresh.getOutputLatency());
    EXPECT_EQ(b.coefficients, fresh.coefficients);
}

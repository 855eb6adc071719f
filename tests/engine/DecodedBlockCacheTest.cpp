// The voices' memo of decoded blocks must be invisible: every decode through it
// equals decodeAdpcmBlock, and a new bank never replays the old bank's blocks.

#include "DecodedBlockCache.h"
#include "VoiceTestBank.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

TEST(DecodedBlockCache, MatchesTheDecoderThroughHitsMissesAndEvictions)
{
    // More distinct (block, history) pairs than entries, visited in two rounds
    // with repeats, so hits, misses and evictions all occur.
    std::mt19937 rng(7);
    std::vector<AdpcmBlock> blocks(3000);
    for (auto& b : blocks)
    {
        b.header = static_cast<uint8_t>(rng());
        for (auto& d : b.data)
            d = static_cast<uint8_t>(rng());
    }
    auto cache = std::make_unique<DecodedBlockCache>();
    for (int round = 0; round < 3; ++round)
    {
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            const size_t k = round == 2 ? i % 300 : i; // the last round stays within capacity
            int32_t h[2] = { int32_t(k % 7) * 1000 - 3000, int32_t(k % 5) * -700 };
            int32_t hExpected[2] = { h[0], h[1] };
            int16_t out[28], expected[28];
            cache->decode(blocks[k], out, h);
            decodeAdpcmBlock(blocks[k], expected, hExpected);
            ASSERT_EQ(0, std::memcmp(out, expected, sizeof out)) << round << " " << k;
            ASSERT_EQ(h[0], hExpected[0]);
            ASSERT_EQ(h[1], hExpected[1]);
        }
    }

    // Same block, other history: not the remembered result.
    int32_t h[2] = { 0, 0 }, h2[2] = { 12000, 11000 };
    int16_t a[28], b[28];
    AdpcmBlock filtered = blocks[0];
    filtered.header = 0x44; // filter 4 leans on the history
    cache->decode(filtered, a, h);
    cache->decode(filtered, b, h2);
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

TEST(DecodedBlockCache, StaysExactWhenKeysOverflowEveryWay)
{
    // Far more (block, history) pairs than the memo holds, in rounds of varying
    // order, so every set fills all its ways and keeps replacing them; a key
    // that left must decode afresh, one that stayed must replay exactly.
    std::mt19937 rng(11);
    std::vector<AdpcmBlock> blocks(12000);
    for (auto& b : blocks)
    {
        b.header = static_cast<uint8_t>(rng());
        for (auto& d : b.data)
            d = static_cast<uint8_t>(rng());
    }
    const int histories = 4;
    const size_t keys = blocks.size() * histories;
    ASSERT_GT(keys, size_t(DecodedBlockCache::numSets * DecodedBlockCache::numWays));
    auto cache = std::make_unique<DecodedBlockCache>();
    for (int round = 0; round < 3; ++round)
    {
        for (size_t n = 0; n < keys; ++n)
        {
            const size_t i = round == 1 ? keys - 1 - n : (n * 7919) % keys;
            const size_t k = i / histories;
            const int32_t hist = int32_t(i % histories);
            int32_t h[2] = { hist * 4000 - 6000, -hist * 1500 }, hExpected[2] = { h[0], h[1] };
            int16_t out[28], expected[28];
            cache->decode(blocks[k], out, h);
            decodeAdpcmBlock(blocks[k], expected, hExpected);
            ASSERT_EQ(0, std::memcmp(out, expected, sizeof out)) << round << " " << i;
            ASSERT_EQ(h[0], hExpected[0]);
            ASSERT_EQ(h[1], hExpected[1]);
        }
    }
}

TEST(DecodedBlockCache, NewBankAtTheSameAddressesIsDecodedAfresh)
{
    auto samples = testbank::standardSamples();
    testbank::Rig rig(samples);
    rig.engine.noteOn(60, 127);
    rig.render(500);
    rig.engine.allSoundOff();

    // Rewrite the first sample's blocks in place: same addresses, new content.
    std::vector<AdpcmBlock> changed = { testbank::constantBlock(-6), testbank::constantBlock(3),
                                        testbank::constantBlock(1, 0, 3) };
    samples[0].blocks = changed;
    const auto fresh = testbank::bytes(samples);
    ASSERT_EQ(fresh.size(), rig.bank.data.size());
    std::memcpy(rig.bank.data.data(), fresh.data(), fresh.size());
    SampleBank reread;
    ASSERT_TRUE(reread.parse(rig.bank.data.data(), rig.bank.data.size()));
    rig.engine.setSampleBank(&reread);
    rig.engine.noteOn(60, 127);
    const auto out = rig.render(200);

    testbank::Rig reference(samples);
    reference.engine.noteOn(60, 127);
    EXPECT_EQ(out, reference.render(200));
}

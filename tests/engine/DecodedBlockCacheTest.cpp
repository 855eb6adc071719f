// The voices' memo of decoded blocks must be invisible: every decode through it
// equals decodeAdpcmBlock, and a new bank never replays the old bank's blocks.

#include "DecodedBlockCache.h"
#include "VoiceTestBank.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
// n blocks of random bytes; each header is headerBase plus a random value below headerRange.
std::vector<AdpcmBlock> randomBlocks(size_t n, std::mt19937& rng, uint32_t headerBase = 0, uint32_t headerRange = 256)
{
    std::vector<AdpcmBlock> blocks(n);
    for (auto& b : blocks)
    {
        b.header = static_cast<uint8_t>(headerBase | (rng() % headerRange));
        for (auto& d : b.data)
            d = static_cast<uint8_t>(rng());
    }
    return blocks;
}
} // namespace

TEST(DecodedBlockCache, MatchesTheDecoderThroughHitsMissesAndEvictions)
{
    // More distinct (block, history) pairs than entries, visited in two rounds
    // with repeats, so hits, misses and evictions all occur.
    std::mt19937 rng(7);
    const auto blocks = randomBlocks(3000, rng);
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
    const auto blocks = randomBlocks(12000, rng);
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

TEST(DecodedBlockCache, LinkedDecodesMatchTheDecoderWhateverTheLinkNames)
{
    // Chains of blocks walked in play order with their links, as voices walk
    // them: first passes from silence, loop passes that carry their history,
    // so remembered successors hit, and more chains than the memo holds, so
    // links go stale and entries are reused. Then links that name the wrong
    // entry: another chain's, or one whose block was replaced since.
    std::mt19937 rng(23);
    constexpr int chainLength = 40;
    const int chains = DecodedBlockCache::numSets * DecodedBlockCache::numWays / chainLength + 300;
    // Filters 4..7 and any shift: the history matters.
    auto blocks = randomBlocks(static_cast<size_t>(chains) * chainLength, rng, 0x40, 0x40);
    auto cache = std::make_unique<DecodedBlockCache>();
    std::vector<DecodedBlockCache::Link> ends(static_cast<size_t>(chains), nullptr);
    auto walk = [&](int chain, DecodedBlockCache::Link& link, int32_t history[2], const char* what) {
        int32_t expectedHistory[2] = { history[0], history[1] };
        for (int k = 0; k < chainLength; ++k)
        {
            const AdpcmBlock& b = blocks[static_cast<size_t>(chain * chainLength + k)];
            int16_t out[28], expected[28];
            cache->decode(b, out, history, link);
            decodeAdpcmBlock(b, expected, expectedHistory);
            ASSERT_EQ(0, std::memcmp(out, expected, sizeof out)) << what << " " << chain << " " << k;
            ASSERT_EQ(history[0], expectedHistory[0]);
            ASSERT_EQ(history[1], expectedHistory[1]);
        }
    };
    for (int pass = 0; pass < 3; ++pass)
    {
        for (int c = 0; c < chains; c += pass == 2 ? 7 : 1) // the last pass revisits few enough to hit
        {
            int32_t history[2] = { 0, 0 };
            DecodedBlockCache::Link link = nullptr;
            walk(c, link, history, "first pass");
            walk(c, link, history, "loop pass"); // the history carries over
            ends[static_cast<size_t>(c)] = link;
        }
    }
    for (int c = 1; c < chains; c += 97)
    {
        int32_t history[2] = { 0, 0 };
        DecodedBlockCache::Link link = ends[static_cast<size_t>(c - 1)]; // names another chain's last entry
        walk(c, link, history, "foreign link");
    }

    // Stale links: block x from many histories, each followed through its link
    // by block y. Later pairs reuse the entries of early ones, so an early
    // pair's link names an entry whose successor now holds y from another
    // history.
    const AdpcmBlock& x = blocks[0];
    const AdpcmBlock& y = blocks[1];
    constexpr int pairs = 60000;
    std::vector<DecodedBlockCache::Link> links(pairs);
    std::vector<std::array<int32_t, 2>> after(pairs);
    for (int i = 0; i < pairs; ++i)
    {
        int32_t h[2] = { (i % 250) * 200 - 25000, (i / 250) * 200 - 24000 };
        int16_t out[28];
        DecodedBlockCache::Link link = nullptr;
        cache->decode(x, out, h, link);
        links[static_cast<size_t>(i)] = link;
        after[static_cast<size_t>(i)] = { h[0], h[1] };
        cache->decode(y, out, h, link);
    }
    for (int i = 0; i < 3000; ++i)
    {
        int32_t h[2] = { after[static_cast<size_t>(i)][0], after[static_cast<size_t>(i)][1] };
        int32_t hExpected[2] = { h[0], h[1] };
        int16_t out[28], expected[28];
        DecodedBlockCache::Link link = links[static_cast<size_t>(i)];
        cache->decode(y, out, h, link);
        decodeAdpcmBlock(y, expected, hExpected);
        ASSERT_EQ(0, std::memcmp(out, expected, sizeof out)) << "stale link " << i;
    }
}

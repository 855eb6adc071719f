#include "DecodedBlockCache.h"

#include <cstring>

DecodedBlockCache::DecodedBlockCache() : sets(std::make_unique<Set[]>(numSets)) {}

void DecodedBlockCache::decode(const AdpcmBlock& block, int16_t out[adpcmSamplesPerBlock], int32_t history[2]) noexcept
{
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&block) >> 4); // blocks lie 16 bytes apart
    const auto h1 = static_cast<uint32_t>(history[0]);
    const auto h2 = static_cast<uint32_t>(history[1]);
    const uint64_t hash = (address ^ (uint64_t(h1) * 0x9E3779B1u) ^ (uint64_t(h2) << 17)) * 0x9E3779B97F4A7C15ull;
    const int set = static_cast<int>((hash >> 40) & (numSets - 1));

    Set& entries = sets[set];
    uint8_t* const ages = entries.age;
    auto touch = [ages](int used) {
        for (int w = 0; w < numWays; ++w)
            ages[w] = static_cast<uint8_t>(ages[w] + (ages[w] < 255));
        ages[used] = 0;
    };
    for (int way = 0; way < numWays; ++way)
    {
        const Entry& e = entries.ways[way];
        if (e.block == &block && e.historyIn[0] == history[0] && e.historyIn[1] == history[1])
        {
            std::memcpy(out, e.samples, sizeof e.samples);
            history[0] = e.samples[adpcmSamplesPerBlock - 1];
            history[1] = e.samples[adpcmSamplesPerBlock - 2];
            touch(way);
            return;
        }
    }

    int victim = 0;
    for (int way = 1; way < numWays; ++way)
        if (ages[way] > ages[victim])
            victim = way;
    touch(victim);
    Entry& e = entries.ways[victim];
    e.block = &block;
    e.historyIn[0] = history[0];
    e.historyIn[1] = history[1];
    decodeAdpcmBlock(block, out, history);
    std::memcpy(e.samples, out, sizeof e.samples);
}

void DecodedBlockCache::clear() noexcept
{
    for (int set = 0; set < numSets; ++set)
        for (auto& e : sets[set].ways)
            e.block = nullptr;
}

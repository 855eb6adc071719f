#include "DecodedBlockCache.h"

#include <cstring>

void DecodedBlockCache::decode(const AdpcmBlock& block, int16_t out[adpcmSamplesPerBlock], int32_t history[2]) noexcept
{
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&block) >> 4); // blocks lie 16 bytes apart
    const auto h1 = static_cast<uint32_t>(history[0]);
    const auto h2 = static_cast<uint32_t>(history[1]);
    const uint64_t hash = (address ^ (uint64_t(h1) * 0x9E3779B1u) ^ (uint64_t(h2) << 17)) * 0x9E3779B97F4A7C15ull;
    const int set = static_cast<int>((hash >> 40) & (numSets - 1));

    for (int way = 0; way < numWays; ++way)
    {
        const Entry& e = entries[set][way];
        if (e.block == &block && e.historyIn[0] == history[0] && e.historyIn[1] == history[1])
        {
            std::memcpy(out, e.samples, sizeof e.samples);
            history[0] = e.historyOut[0];
            history[1] = e.historyOut[1];
            lastUsed[set] = static_cast<uint8_t>(way);
            return;
        }
    }

    const int victim = 1 - lastUsed[set];
    Entry& e = entries[set][victim];
    lastUsed[set] = static_cast<uint8_t>(victim);
    e.block = &block;
    e.historyIn[0] = history[0];
    e.historyIn[1] = history[1];
    decodeAdpcmBlock(block, out, history);
    std::memcpy(e.samples, out, sizeof e.samples);
    e.historyOut[0] = history[0];
    e.historyOut[1] = history[1];
}

void DecodedBlockCache::clear() noexcept
{
    for (auto& set : entries)
        for (auto& e : set)
            e.block = nullptr;
}

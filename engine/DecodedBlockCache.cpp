/*
 * Holds the set search and miss path behind the inline decode. The block address and incoming
 * history are hashed to one set, and its four ways are compared on the full key. A hit replays the
 * stored decode; a miss decodes into the way unused longest and stores the result there. Either
 * way, the entry found becomes the successor of the caller's previous entry.
 */
#include "DecodedBlockCache.h"

#include <cstring>

DecodedBlockCache::DecodedBlockCache() : sets(std::make_unique<Set[]>(numSets)) {}

void DecodedBlockCache::lookUp(const AdpcmBlock& block, int16_t out[adpcmSamplesPerBlock], int32_t history[2],
                               Link& link) noexcept
{
    const uint32_t now = ++accesses;
    Entry* const previous = static_cast<Entry*>(link);
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&block) >> 4); // blocks lie 16 bytes apart
    const auto h1 = static_cast<uint32_t>(history[0]);
    const auto h2 = static_cast<uint32_t>(history[1]);
    const uint64_t hash = (address ^ (uint64_t(h1) * 0x9E3779B1u) ^ (uint64_t(h2) << 17)) * 0x9E3779B97F4A7C15ull;
    // The top bits of the mixed hash pick the set; the mask relies on numSets being a power of
    // two.
    Set& entries = sets[static_cast<int>((hash >> 40) & (numSets - 1))];

    Entry* found = nullptr;
    for (auto& e : entries.ways)
    {
        if (e.block == &block && e.historyIn[0] == history[0] && e.historyIn[1] == history[1])
        {
            found = &e;
            break;
        }
    }
    if (found != nullptr)
    {
        replay(*found, out, history);
    }
    else
    {
        // The way unused for the most accesses (wrapping differences).
        found = &entries.ways[0];
        for (auto& e : entries.ways)
            if (now - e.lastUse > now - found->lastUse)
                found = &e;
        found->block = &block;
        found->historyIn[0] = history[0];
        found->historyIn[1] = history[1];
        found->next = nullptr;
        empty = false;
        decodeAdpcmBlock(block, out, history);
        std::memcpy(found->samples, out, sizeof found->samples);
    }
    found->lastUse = now;
    // Records this entry as the one that followed the previous block, so a later walk from that
    // block reaches this one by a single key check in the inline decode.
    if (previous != nullptr)
        previous->next = found;
    link = found;
}

void DecodedBlockCache::clear() noexcept
{
    if (empty)
        return;
    empty = true;
    for (int set = 0; set < numSets; ++set)
        for (auto& e : sets[set].ways)
        {
            // A null block matches no block address, so the stored samples, history and lastUse
            // can stay as they are.
            e.block = nullptr;
            e.next = nullptr;
        }
}

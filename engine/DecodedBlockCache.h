#pragma once
// A small memo of decoded ADPCM blocks for the voice engine.
//
// Decoding a block is a serial chain of 28 multiply-add-clamp steps and costs
// about as much as rendering the 28 output samples it feeds. Yet its result
// depends only on the block and the two history samples it starts from, and
// voices of the same sample meet the same blocks with the same history: every
// note starts at block 0 from silence, unison copies and repeated notes walk
// the same first pass, and loops settle into the same history pass after pass.
// So the engine remembers recent decodes, keyed by block address and incoming
// history, and replays them. A hit gives exactly what decodeAdpcmBlock would.
//
// Fixed storage, two-way set-associative with least-recently-used replacement,
// no allocation: safe on the audio thread. 16384 entries (about 1.3 MB) hold
// every block of 80 different 64-block loops in both their first-pass and
// their settled history, so even a patch with one sample per voice replays
// rather than decodes. Clear
// it whenever the blocks behind the remembered addresses may change (a new
// sample bank).

#include "AdpcmCodec.h"

#include <cstdint>

class DecodedBlockCache
{
public:
    static constexpr int numSets = 8192;
    static constexpr int numWays = 2;

    // As decodeAdpcmBlock: writes 28 samples and advances history.
    void decode(const AdpcmBlock& block, int16_t out[adpcmSamplesPerBlock], int32_t history[2]) noexcept;

    // Forgets every entry.
    void clear() noexcept;

private:
    struct Entry
    {
        const AdpcmBlock* block = nullptr;
        int32_t historyIn[2] = {};
        int32_t historyOut[2] = {};
        int16_t samples[adpcmSamplesPerBlock] = {};
    };

    Entry entries[numSets][numWays];
    uint8_t lastUsed[numSets] = {}; // the way hit or filled most recently
};

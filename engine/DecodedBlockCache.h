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
// Storage fixed at construction (on the heap: an engine stays small enough for
// the stack), four-way set-associative with least-recently-used
// replacement, no allocation: safe on the audio thread. Each entry also
// remembers the entry that followed it in play last time, so a voice walking
// its sample block after block finds the next decode by one key comparison
// rather than a search of the sets. 32768 entries (88 bytes each, about
// 2.9 MB) hold every block of 80 different 64-block loops in their first pass
// and their settled history with room to spare, so even a patch with one sample
// per voice at four source samples per output sample (a block every seven
// output samples) replays rather than decodes; the four ways keep sets that
// draw more keys than average from evicting a key just before it comes round
// again. Half as many entries would hold those 10240 keys only with sets
// overflowing here and there, and the misses already make that patch's voices
// about 15 % dearer, a quarter as many about twice as dear: the voices' own
// buffers of blocks ahead do not make up for it. The price of the size is
// paid once, when an engine is made: the entries are zeroed then, so every
// page is in place before the audio thread first looks (about 1 ms for a
// fresh process's pages). Clear it whenever the blocks behind the remembered
// addresses may change (a new sample bank).

#include "AdpcmCodec.h"

#include <cstdint>
#include <cstring>
#include <memory>

class DecodedBlockCache
{
public:
    static constexpr int numSets = 8192;
    static constexpr int numWays = 4;

    // Allocates the entries, all empty (message thread).
    DecodedBlockCache();

    // Names the entry a block was decoded from; only ever a hint, checked
    // against the full key before use.
    using Link = void*;

    // As decodeAdpcmBlock: writes 28 samples and advances history.
    void decode(const AdpcmBlock& block, int16_t out[adpcmSamplesPerBlock], int32_t history[2]) noexcept
    {
        Link none = nullptr;
        decode(block, out, history, none);
    }

    // As above; `link` names the entry of the block played just before this
    // one (null if none) and, on return, this block's entry. The successor the
    // earlier entry remembers is tried first: any entry with this exact key
    // holds this exact decode, wherever the pointer came from.
    void decode(const AdpcmBlock& block, int16_t out[adpcmSamplesPerBlock], int32_t history[2], Link& link) noexcept
    {
        if (link != nullptr)
        {
            Entry* const e = static_cast<Entry*>(link)->next;
            if (e != nullptr && e->block == &block && e->historyIn[0] == history[0] && e->historyIn[1] == history[1])
            {
                e->lastUse = ++accesses;
                replay(*e, out, history);
                link = e;
                return;
            }
        }
        lookUp(block, out, history, link);
    }

    // Forgets every entry; nothing to do while none has been stored since the
    // last clear (or since construction).
    void clear() noexcept;

private:
    // The history after a block is its last two samples, so only the incoming
    // one is kept.
    struct Entry
    {
        const AdpcmBlock* block = nullptr;
        int32_t historyIn[2] = {};
        Entry* next = nullptr; // the entry that followed this one in play
        uint32_t lastUse = 0;  // the access count when last used; a miss replaces the stalest way
        int16_t samples[adpcmSamplesPerBlock] = {};
    };

    struct Set
    {
        Entry ways[numWays];
    };
    static void replay(const Entry& e, int16_t out[adpcmSamplesPerBlock], int32_t history[2]) noexcept
    {
        std::memcpy(out, e.samples, sizeof e.samples);
        history[0] = e.samples[adpcmSamplesPerBlock - 1];
        history[1] = e.samples[adpcmSamplesPerBlock - 2];
    }
    // The search of the sets, and the decode on a miss.
    void lookUp(const AdpcmBlock& block, int16_t out[adpcmSamplesPerBlock], int32_t history[2], Link& link) noexcept;
    std::unique_ptr<Set[]> sets;
    uint32_t accesses = 0;
    bool empty = true; // no entry stored since construction or the last clear
};

#pragma once
// Reader of the instrument's embedded sample bank ("NUVO" files, version 1).
//
// The bank is parsed once while the process-wide library is built and is only
// read after that (message thread for preset reading, audio thread for voices).
// Entries never copy the sample data: their block pointers point into the
// caller's bank bytes, which must outlive the bank.
//
// File layout, little-endian, no padding:
//   "NUVO", uint32 version (1), uint32 sample count, then per sample:
//   uint16 name length N, N name bytes, uint32 sample rate (1000..176400),
//   uint8 root key (<= 127), uint8 reserved, int32 fine tune (1/1000 cent),
//   int32 loop start block (-1 or 0..block count - 1), uint32 block count (>= 1),
//   16 x block count bytes of ADPCM blocks. Bytes after the last record are ignored.

#include "AdpcmCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SampleInfo
{
    std::string name;                    // 8-bit characters as stored, may be empty
    uint32_t sampleRate = 22050;         // Hz
    int rootKey = 60;                    // MIDI note played at the recorded pitch
    float fineTuneCents = 0.0f;          // added to the pitch, in cents
    const AdpcmBlock* blocks = nullptr;  // first block, inside the bank bytes
    int blockCount = 0;
    int loopStartBlock = -1;             // -1: the sample does not loop
};

class SampleBank
{
public:
    // Rebuilds the list from the bytes of a bank file. Returns false on the first
    // malformed or truncated field; the entries read before it stay in the list,
    // but a bank that failed must not be used. The bytes must outlive the bank.
    bool parse(const void* data, size_t size);

    // The entry at index, or null when index is out of range.
    const SampleInfo* getSample(int index) const;

    // Index of the first entry whose name matches exactly (case-sensitive, byte
    // for byte), or -1 when none does.
    int findSample(std::string_view name) const;

    // Number of entries.
    int getNumSamples() const { return static_cast<int>(samples.size()); }

private:
    std::vector<SampleInfo> samples;
};

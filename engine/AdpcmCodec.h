#pragma once
// The console's ADPCM sample format and its codec.
//
// Samples are kept as 16-byte blocks of 28 four-bit codes. Each block names one
// of five prediction filters and a shift; a sample is the filter's prediction
// from the two previous output samples plus the code scaled by the shift.
//
// Everything here is a stateless free function on integers: the caller owns the
// two-sample history {h1 newest, h2 the one before}, starts it at {0, 0} and
// carries it from block to block. No allocation, no tables beyond the filter
// pairs, safe to call on the audio thread.
//
// The encoder side serves the crush stage, which re-encodes live audio with 8-,
// 4- or 2-bit codes and only needs the reconstructed signal (it never writes
// blocks): a planner picks filter and shift for a block, then the one-sample
// encoders code it sample by sample.

#include <cstdint>

// One block of the bank format.
//   header: bits 0-3 shift (0..15), bits 4-6 filter (0..7), bit 7 reserved.
//   flags:  bit 0 loop end, bit 1 repeat, bit 2 loop start (the codec ignores it).
//   data:   28 four-bit two's-complement codes; code 2k is the low nibble of
//           data[k], code 2k + 1 its high nibble.
struct AdpcmBlock
{
    uint8_t header = 0;
    uint8_t flags = 0;
    uint8_t data[14] = {};
};
static_assert(sizeof(AdpcmBlock) == 16, "an ADPCM block is exactly 16 bytes");
static_assert(alignof(AdpcmBlock) == 1, "blocks are read in place from unaligned bank bytes");

// Samples per block.
inline constexpr int adpcmSamplesPerBlock = 28;

// Number of prediction filters the encoder may use (filters 0..4).
inline constexpr int adpcmFilterCount = 5;

// Filter pairs in units of 1/64: f0 weights h1 (newest), f1 weights h2.
inline constexpr int adpcmFilterTable[adpcmFilterCount][2] = {
    { 0, 0 }, { 60, 0 }, { 115, -52 }, { 98, -55 }, { 122, -60 },
};

// The planner's choice for one block.
struct AdpcmPlan
{
    int filter = 0;
    int shift = 12;
};

// Decodes the 28 samples of one block into out, advancing history (two values,
// in and out). Filters 5..7 play as 4 and shifts 13..15 as 9, as on the console;
// header bit 7 and the flags byte are ignored.
void decodeAdpcmBlock(const AdpcmBlock& block, int16_t out[28], int32_t history[2]);

// Encodes one sample (an int16 value) with the given filter (0..4), shift
// (0..16 - bits) and code width bits (8, 4 or 2; any width 1..16 works), and
// returns the reconstructed sample, -32768..32767. history (two values) moves on
// by the reconstructed sample. Arguments out of range are clamped into range
// (a filter above 4 codes as 4), so bad input never leaves the int16 range.
int encodeAdpcmSample(int sample, int filter, int shift, int bits, int32_t history[2]);

// As encodeAdpcmSample; also stores the code (after clamping to the code range)
// and, when clipped is not null, whether the rounded residual lay outside it.
int encodeAdpcmSampleCode(int sample, int filter, int shift, int bits, int32_t history[2],
                          int& code, bool* clipped = nullptr);

// As encodeAdpcmSampleCode with the code dropped.
int encodeAdpcmSampleChecked(int sample, int filter, int shift, int bits, int32_t history[2],
                             bool* clipped);

// Chooses filter and shift with the least squared reconstruction error for the
// first count samples, starting from history (read only: two values, never
// changed). filterMask bit i enables filter i (31 = all five). smart tries at
// most three shifts per filter around the one the signal's peak residual
// suggests; otherwise every shift 0..16 - bits is tried. Ties keep the lower
// filter, then the lower shift. filterMask 0 gives {0, 12}. A count below 0 or
// a null samples pointer counts as no samples.
AdpcmPlan planAdpcmBlock(const int16_t* samples, int count, const int32_t history[2], int bits,
                         bool smart, int filterMask);

#pragma once
// The disc-stream stage: makes the signal sound as if it had been streamed from
// disc in the console's XA audio format and played back by the console.
//
// Per channel: a Kaiser-windowed polyphase decimator takes 44100 Hz down to
// 37800 Hz (or 18900 Hz); the result is cut into units of 28 samples, each coded
// with XA ADPCM at 4 or 8 bits per sample (four prediction filters and a shift,
// chosen by least squared error) and decoded again; at 18900 Hz a x2
// interpolator brings it back to 37800 Hz; the console's seven-phase zigzag
// interpolator makes 7 samples at 44100 Hz from every 6, and a FIFO queues them.
//
// The dry path is the input delayed by 160 samples and the FIFO is pre-filled so
// that the wet path lags by the same amount: the stage always adds 160 samples
// of latency, on or off. A mode change fades to the dry path, switches, holds
// for 160 samples while the new path fills, then fades back in.
//
// Fixed 44100 Hz, audio thread, no lock. The decimator's tap vector is sized to
// its largest design in the constructor; later designs never grow it.

#include "LinearSmoother.h"
#include "PresetTypes.h"

#include <cstdint>
#include <vector>

inline constexpr int xaUnitSamples = 28;

// One coded unit of 28 samples.
struct XaUnit
{
    int filter = 0;  // prediction filter 0..3
    int shift = 0;   // 0..12 with 4-bit codes, 0..8 with 8-bit codes
    int8_t codes[xaUnitSamples] = {}; // -8..7 at 4 bits, -128..127 at 8 bits
};

// Codes 28 samples by exhaustive search over filter and shift, keeping the
// candidate with the least squared error (the earliest on a tie). bits is 4 or 8
// (anything else codes as 4). history is {h1 newest, h2} of the decoder and is
// only read.
XaUnit encodeXaUnit(const int16_t samples[xaUnitSamples], int bits, const int32_t history[2]);

// The same search, one candidate after another, with no optional instruction
// set: the form encodeXaUnit falls back on. Same result bit for bit.
XaUnit encodeXaUnitPortable(const int16_t samples[xaUnitSamples], int bits, const int32_t history[2]);

// Decodes one unit into out and moves history {h1, h2} on. bits is 4 or 8
// (anything else decodes as 4). A filter or shift out of range is clamped into
// range and codes are read as bits-wide two's-complement values.
void decodeXaUnit(const XaUnit& unit, int bits, int32_t history[2], int16_t out[xaUnitSamples]);

// State of one channel of the stage.
struct XaChannel
{
    float decimatorHistory[64] = {};
    int decimatorIndex = 0;
    int16_t unit[xaUnitSamples] = {};
    int unitCount = 0;
    int32_t adpcmHistory[2] = {};
    int16_t zigzagRing[32] = {};
    int16_t interpHistory[16] = {};
    int interpIndex = 0;
    int64_t zigzagCount = 0;
    float fifo[512] = {};
    int fifoRead = 0;
    int fifoCount = 0;
    float dryLine[160] = {};
};

class XaStreamStage
{
public:
    // Delay of the stage in 44100 Hz samples, on and off.
    static constexpr int latencySamples = 160;
    static constexpr int fifoSize = 512;

    XaStreamStage();

    // Asks for a mode (XaStreamMode: 0 Off, 1 37.8 kHz 4-bit, 2 37.8 kHz 8-bit,
    // 3 18.9 kHz 4-bit, 4 18.9 kHz 8-bit; anything else counts as Off). The
    // switch is faded. Asking for the mode already requested does nothing.
    void setMode(XaStreamMode mode);

    // Applies the requested mode at once and clears all state.
    void reset();

    // Processes n samples of both channels in place. n <= 0 does nothing.
    void process(float* left, float* right, int n);

private:
    void design();
    void clearChannels();
    void processUnit(XaChannel& ch, int16_t s);
    // The decimator's outputs for the next n inputs (at most 256) of both
    // channels, in order, without changing any state.
    void decimate(const float* left, const float* right, int n, float (*out)[256]) const;
    // n samples in place; decimated holds the decimator's outputs for them, or
    // is null to compute each one as it falls due.
    void processRun(float* left, float* right, int n, const float (*decimated)[256]);
    void processDelayOnly(float* left, float* right, int n);

    int requestedMode = 0;
    int activeMode = 0;
    bool switching = false;
    int holdCounter = 0;
    LinearSmoother fade { 441 };
    int upFactor = 6;
    int bitsPerCode = 4;
    bool halfRate = false;
    std::vector<float> decimatorTaps;
    float interpolatorTaps[32] = {};
    int64_t phaseAccumulator = 0;
    int64_t inputCount = 0;
    int dryIndex = 0;
    XaChannel channels[2];

    friend struct XaStreamStageProbe; // white-box access for the unit tests
};

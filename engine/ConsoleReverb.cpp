#include "ConsoleReverb.h"

#include <algorithm>
#include <cstring>

namespace
{
// The nine register presets of the console, in mode order.
constexpr ReverbPreset presetTable[ConsoleReverb::numPresets] = {
    { "Room",
      { 0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
        0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000 },
      0xFB28, 0x4000, 0x4000, 6.0 },
    { "Studio Small",
      { 0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0, 0x03E4, 0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266,
        0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135, 0x01D2, 0x00B7, 0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000 },
      0xFC18, 0x4000, 0x4000, 6.0 },
    { "Studio Medium",
      { 0x00B1, 0x007F, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
        0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000 },
      0xF6F8, 0x4000, 0x4000, 6.0 },
    { "Studio Large",
      { 0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680, 0x5680, 0x52C0, 0x0DFB, 0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973,
        0x0B59, 0x08DA, 0x08D9, 0x05E9, 0x07EC, 0x04B0, 0x06EF, 0x03D2, 0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA, 0x8000, 0x8000 },
      0xF204, 0x4000, 0x4000, 6.0 },
    { "Hall",
      { 0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000, 0x6000, 0x5C00, 0x15BA, 0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1,
        0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4, 0x07C1, 0x0A00, 0x06CD, 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A, 0x8000, 0x8000 },
      0xEA44, 0x4000, 0x4000, 6.0 },
    { "Space",
      { 0x033D, 0x0231, 0x7E00, 0x5000, 0xB400, 0xB000, 0x4C00, 0xB000, 0x6000, 0x5400, 0x1ED6, 0x1A31, 0x1D14, 0x183B, 0x1BC2, 0x16B2,
        0x1A32, 0x15EF, 0x15EE, 0x1055, 0x1334, 0x0F2D, 0x11F6, 0x0C5D, 0x1056, 0x0AE1, 0x0AE0, 0x07A2, 0x0464, 0x0232, 0x8000, 0x8000 },
      0xE128, 0x4000, 0x4000, 15.0 },
    { "Echo",
      { 0x0001, 0x0001, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x8100, 0x0000, 0x0000, 0x1FFF, 0x0FFF, 0x1005, 0x0005, 0x0000, 0x0000,
        0x1005, 0x0005, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x1004, 0x1002, 0x0004, 0x0002, 0x8000, 0x8000 },
      0xCFF8, 0x4000, 0x4000, 1000.0 },
    { "Delay",
      { 0x0001, 0x0001, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x1FFF, 0x0FFF, 0x1005, 0x0005, 0x0000, 0x0000,
        0x1005, 0x0005, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x1004, 0x1002, 0x0004, 0x0002, 0x8000, 0x8000 },
      0xCFF8, 0x4000, 0x4000, 6.0 },
    { "Half Echo",
      { 0x0017, 0x0013, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0x8500, 0x5F80, 0x54C0, 0x0371, 0x02AF, 0x02E5, 0x01DF, 0x02B0, 0x01D7,
        0x0358, 0x026A, 0x01D6, 0x011E, 0x012D, 0x00B1, 0x011F, 0x0059, 0x01A0, 0x00E3, 0x0058, 0x0040, 0x0028, 0x0014, 0x8000, 0x8000 },
      0xF880, 0x4000, 0x4000, 6.0 },
};

// The half-band filter, symmetric about tap 19. Every odd tap but the centre
// is zero, so one output phase of the interpolator is a plain delay.
constexpr int halfBand[ConsoleReverb::halfBandTaps] = {
    -1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0, 1332, 0, -2960, 0, 10246, 16384,
    10246, 0, -2960, 0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2, 0, -1,
};

struct HalfBandTaps
{
    float in[ConsoleReverb::halfBandTaps];  // tap / 32768: the decimating side
    float out[ConsoleReverb::halfBandTaps]; // tap / 16384: each output phase sees every other tap
};

constexpr HalfBandTaps makeHalfBandTaps()
{
    HalfBandTaps t {};
    for (int k = 0; k < ConsoleReverb::halfBandTaps; ++k)
    {
        t.in[k] = static_cast<float>(halfBand[k]) / 32768.0f;
        t.out[k] = static_cast<float>(halfBand[k]) / 16384.0f;
    }
    return t;
}

constexpr HalfBandTaps halfBandScaled = makeHalfBandTaps();

// The decimator's nonzero taps in tap order.
struct NonzeroTaps
{
    int count = 0;
    int tap[ConsoleReverb::halfBandTaps] = {};
    float weight[ConsoleReverb::halfBandTaps] = {};
};

constexpr NonzeroTaps makeDecimatorTaps()
{
    NonzeroTaps t {};
    for (int k = 0; k < ConsoleReverb::halfBandTaps; ++k)
        if (halfBand[k] != 0)
        {
            t.tap[t.count] = k;
            t.weight[t.count] = halfBandScaled.in[k];
            ++t.count;
        }
    return t;
}

constexpr NonzeroTaps decimatorTaps = makeDecimatorTaps();
constexpr int halfBandCentre = ConsoleReverb::halfBandTaps / 2; // 19

// Every even tap is nonzero, and of the odd taps only the centre.
constexpr bool interpolatorTapsAsAssumed()
{
    for (int k = 0; k < ConsoleReverb::halfBandTaps; ++k)
        if ((k % 2 == 0) != (halfBand[k] != 0) && k != halfBandCentre)
            return false;
    return halfBand[halfBandCentre] != 0 && halfBandCentre % 2 == 1;
}
static_assert(interpolatorTapsAsAssumed(), "the interpolator's tap pattern");

constexpr float satLow = -1.0f;
constexpr float satHigh = 32767.0f / 32768.0f;
constexpr float fadeStep = 1.0f / 220.0f;

// Saturates to the 16-bit range in float: [-1, 32767/32768]. Written so that a
// NaN lands on the top of the range instead of reaching an integer conversion.
inline float sat(float x)
{
    x = x < satHigh ? x : satHigh;
    return x > satLow ? x : satLow;
}

// Ring offset of a register word (units of 4 memory words), 0 .. size - 1.
inline int ringMod(long long v, int size)
{
    long long r = v % size;
    return static_cast<int>(r < 0 ? r + size : r);
}
} // namespace

std::array<const char*, 9> reverbModeNames()
{
    std::array<const char*, 9> names {};
    for (int i = 0; i < ConsoleReverb::getNumPresets() && i < static_cast<int>(names.size()); ++i)
        names[static_cast<size_t>(i)] = ConsoleReverb::getPreset(i).name;
    return names;
}

ConsoleReverb::ConsoleReverb()
    : workRam(std::make_unique<WorkRam>())
{
    applyMode(0);
    reset();
}

ConsoleReverb::~ConsoleReverb() = default;

const ReverbPreset& ConsoleReverb::getPreset(int index)
{
    return presetTable[std::clamp(index, 0, numPresets - 1)];
}

int ConsoleReverb::getNumPresets()
{
    return numPresets;
}

void ConsoleReverb::applyMode(int mode)
{
    currentMode = std::clamp(mode, 0, numPresets - 1);
    loadPreset(presetTable[currentMode]);
}

void ConsoleReverb::loadPreset(const ReverbPreset& p)
{
    ringBase = static_cast<int>(p.baseAddress) * 4;
    ringSize = workRamWords - ringBase;
    ringPosition = 0;

    for (int k = 0; k < numRegisters; ++k)
    {
        registerVolume[k] = static_cast<float>(static_cast<int16_t>(p.registers[k])) / 32768.0f;
        registerOffset[k] = ringMod(static_cast<long long>(p.registers[k]) * 4, ringSize);
    }

    const auto word = [&p](int r) { return static_cast<long long>(p.registers[r]); };
    for (int c = 0; c < 2; ++c)
    {
        sameMinusOne[c] = ringMod(word(mLSAME + c) * 4 - 1, ringSize);
        diffMinusOne[c] = ringMod(word(mLDIFF + c) * 4 - 1, ringSize);
        apf1Source[c] = ringMod((word(mLAPF1 + c) - word(dAPF1)) * 4, ringSize);
        apf2Source[c] = ringMod((word(mLAPF2 + c) - word(dAPF2)) * 4, ringSize);
    }

    unitVolume[0] = static_cast<float>(p.outputVolumeL) / 32768.0f;
    unitVolume[1] = static_cast<float>(p.outputVolumeR) / 32768.0f;
}

void ConsoleReverb::clearWorkRam()
{
    std::memset(workRam->words, 0, sizeof(workRam->words));
    ringPosition = 0;
}

void ConsoleReverb::reset()
{
    if (pendingMode >= 0)
    {
        currentMode = std::min(pendingMode, numPresets - 1);
        loadPreset(presetTable[currentMode]);
        pendingMode = -1;
    }
    clearWorkRam();
    std::memset(inputHistory, 0, sizeof(inputHistory));
    std::memset(outputRing, 0, sizeof(outputRing));
    inputPosition = 0;
    outputPosition[0] = outputPosition[1] = 0;
    rightNext = false;
    wetGain = 1.0f;
}

void ConsoleReverb::requestMode(int mode)
{
    const int m = std::clamp(mode, 0, numPresets - 1);
    if (m != currentMode)
        pendingMode = m;
    else if (pendingMode >= 0)
        pendingMode = -1; // back to the current preset: the gain climbs back, memory kept
}

inline int ConsoleReverb::ringIndex(int offset) const
{
    int p = ringPosition + offset;
    if (p >= ringSize)
        p -= ringSize;
    return ringBase + p;
}

inline float ConsoleReverb::readRam(int offset) const
{
    return static_cast<float>(workRam->words[ringIndex(offset)]) * (1.0f / 32768.0f);
}

inline void ConsoleReverb::writeRam(int offset, float x)
{
    // Saturate, then truncate towards zero as the console's store does.
    workRam->words[ringIndex(offset)] = static_cast<int16_t>(static_cast<int>(sat(x) * 32768.0f));
}

inline void ConsoleReverb::reflect(int dst, int src, int prev, float in)
{
    float v = sat(in + readRam(registerOffset[src]) * registerVolume[vWALL]);
    v = sat(v - readRam(prev));
    v = sat(registerVolume[vIIR] * v + readRam(prev));
    writeRam(registerOffset[dst], v);
}

float ConsoleReverb::tick(int c, float x)
{
    const float in = sat(x * registerVolume[vLIN + c]);

    reflect(mLSAME + c, dLSAME + c, sameMinusOne[c], in);
    // Cross reflection: the left memory takes the right displacement and the
    // right memory the left one.
    reflect(mLDIFF + c, c == 0 ? dRDIFF : dLDIFF, diffMinusOne[c], in);

    const float comb = sat(readRam(registerOffset[mLCOMB1 + c]) * registerVolume[vCOMB1]
                           + readRam(registerOffset[mLCOMB2 + c]) * registerVolume[vCOMB2]
                           + readRam(registerOffset[mLCOMB3 + c]) * registerVolume[vCOMB3]
                           + readRam(registerOffset[mLCOMB4 + c]) * registerVolume[vCOMB4]);

    // The all-pass stages read their source word again after their own store;
    // the float value, not the stored word, feeds forward.
    const float a1 = sat(comb - readRam(apf1Source[c]) * registerVolume[vAPF1]);
    writeRam(registerOffset[mLAPF1 + c], a1);
    const float o1 = sat(readRam(apf1Source[c]) + a1 * registerVolume[vAPF1]);

    const float a2 = sat(o1 - readRam(apf2Source[c]) * registerVolume[vAPF2]);
    writeRam(registerOffset[mLAPF2 + c], a2);
    const float o2 = sat(readRam(apf2Source[c]) + registerVolume[vAPF2] * a2);

    if (c == 1 && ++ringPosition >= ringSize)
        ringPosition = 0;

    return o2 * unitVolume[c];
}

void ConsoleReverb::process(const float* inL, const float* inR, float* wetL, float* wetR, int n)
{
    if (n <= 0 || inL == nullptr || inR == nullptr || wetL == nullptr || wetR == nullptr)
        return;

    for (int i = 0; i < n; ++i)
    {
        inputHistory[0][inputPosition] = inputHistory[0][inputPosition + halfBandTaps] = inL[i];
        inputHistory[1][inputPosition] = inputHistory[1][inputPosition + halfBandTaps] = inR[i];

        const int c = rightNext ? 1 : 0;

        // Half-band decimation for the channel whose turn it is; tap 0 weights
        // the newest sample. Only the nonzero taps are summed, in tap order.
        float y = 0.0f;
        {
            const float* newest = inputHistory[c] + inputPosition + halfBandTaps;
            for (int m = 0; m < decimatorTaps.count; ++m)
                y += decimatorTaps.weight[m] * newest[-decimatorTaps.tap[m]];
        }
        inputPosition = inputPosition + 1 == halfBandTaps ? 0 : inputPosition + 1;

        const float gain = wetGain;
        const float w = tick(c, y) * gain;
        outputRing[c][outputPosition[c]] = outputRing[c][outputPosition[c] + outputRingSize] = w;
        outputPosition[c] = outputPosition[c] + 1 == outputRingSize ? 0 : outputPosition[c] + 1;

        // Interpolation back to 44100 Hz: the channel that just ticked uses the
        // even taps, the other one the odd taps, of which only the centre is
        // not zero (a plain delay).
        const int s = rightNext ? 1 : 0;
        float* const outs[2] = { wetL, wetR };
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* newest = outputRing[ch] + outputPosition[ch] + outputRingSize - 1;
            float acc = 0.0f;
            if ((ch == 0 ? s : 1 - s) == 0)
            {
                for (int k = 0; k < (halfBandTaps + 1) / 2; ++k)
                    acc += halfBandScaled.out[2 * k] * newest[-k];
            }
            else
            {
                acc += halfBandScaled.out[halfBandCentre] * newest[-(halfBandCentre - 1) / 2];
            }
            outs[ch][i] = acc;
        }

        // Mode fade, one step per 22050 Hz tick pair.
        if (rightNext)
        {
            if (pendingMode >= 0)
            {
                wetGain = std::max(wetGain - fadeStep, 0.0f);
                if (wetGain == 0.0f)
                {
                    clearWorkRam();
                    applyMode(pendingMode);
                    pendingMode = -1;
                }
            }
            else if (wetGain < 1.0f)
            {
                wetGain = std::min(wetGain + fadeStep, 1.0f);
            }
        }

        rightNext = !rightNext;
    }
}

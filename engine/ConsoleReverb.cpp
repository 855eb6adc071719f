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
    std::memset(turnHistory, 0, sizeof(turnHistory));
    std::memset(tickHistory, 0, sizeof(tickHistory));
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
    run(inL, inR, wetL, wetR, n);
}

void ConsoleReverb::advance(const float* inL, const float* inR, int n)
{
    if (n <= 0 || inL == nullptr || inR == nullptr)
        return;
    run(inL, inR, nullptr, nullptr, n);
}

void ConsoleReverb::run(const float* inL, const float* inR, float* wetL, float* wetR, int n)
{

    // Runs of up to `chunk` samples in three passes. The filters' sums do not
    // depend on the reverb's memory, so they run over the whole run at once,
    // four samples side by side, each sum still in tap order; only the ticks
    // run one by one.
    using v4 = float __attribute__((vector_size(16)));
    constexpr int chunk = 64;
    constexpr int lead = halfBandTaps - 1;         // input history the decimator reaches back
    constexpr int outLead = outputRingSize - 1;    // tick history the interpolator reaches back
    constexpr int evenTaps = (halfBandTaps + 1) / 2;
    constexpr int centreBack = (halfBandCentre - 1) / 2;
    auto load = [](const float* p) {
        v4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };

    for (int done = 0; done < n;)
    {
        const int m = std::min(chunk, n - done);
        const int first = rightNext ? 1 : 0; // the channel that ticks on the run's first sample

        // Pass 1: the decimator. At each sample, own[] holds the input of the
        // channel whose turn it is and other[] the other input; every even tap
        // reaches back to a sample of the same turn, the centre tap (odd) to
        // one of the other channel's turn.
        alignas(16) float own[lead + chunk], other[lead + chunk], y[chunk];
        std::memcpy(own, turnHistory[0], sizeof turnHistory[0]);
        std::memcpy(other, turnHistory[1], sizeof turnHistory[1]);
        for (int i = 0; i < m; ++i)
        {
            const bool right = ((first + i) & 1) != 0;
            own[lead + i] = right ? inR[done + i] : inL[done + i];
            other[lead + i] = right ? inL[done + i] : inR[done + i];
        }
        int i = 0;
        for (; i + 4 <= m; i += 4)
        {
            v4 acc = {};
            for (int t = 0; t < decimatorTaps.count; ++t)
            {
                const int k = decimatorTaps.tap[t];
                acc += decimatorTaps.weight[t] * load(((k & 1) ? other : own) + lead + i - k);
            }
            std::memcpy(y + i, &acc, sizeof acc);
        }
        for (; i < m; ++i)
        {
            float acc = 0.0f;
            for (int t = 0; t < decimatorTaps.count; ++t)
            {
                const int k = decimatorTaps.tap[t];
                acc += decimatorTaps.weight[t] * ((k & 1) ? other : own)[lead + i - k];
            }
            y[i] = acc;
        }
        std::memcpy(turnHistory[0], own + m, sizeof turnHistory[0]);
        std::memcpy(turnHistory[1], other + m, sizeof turnHistory[1]);

        // Pass 2: the ticks, in order, with the mode fade between tick pairs.
        alignas(16) float ticks[2][outLead + chunk / 2 + 4];
        int count[2] = { 0, 0 };
        for (int c = 0; c < 2; ++c)
            std::memcpy(ticks[c], tickHistory[c], sizeof tickHistory[c]);
        for (i = 0; i < m; ++i)
        {
            const int c = rightNext ? 1 : 0;
            const float gain = wetGain;
            ticks[c][outLead + count[c]++] = tick(c, y[i]) * gain;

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

        // Pass 3: interpolation back to 44100 Hz. At its own turn a channel's
        // output sums the even taps over its last 20 ticks; at the other
        // channel's turn only the centre tap is not zero (a plain delay).
        // Without outputs (advance()) only the tick history moves on.
        if (wetL == nullptr)
        {
            for (int c = 0; c < 2; ++c)
                std::memcpy(tickHistory[c], ticks[c] + count[c], sizeof tickHistory[c]);
            done += m;
            continue;
        }
        float* const outs[2] = { wetL + done, wetR + done };
        for (int c = 0; c < 2; ++c)
        {
            const int own0 = (c - first) & 1; // the run's first sample at which c ticks
            const float* t = ticks[c] + outLead;
            int q = 0;
            for (; q + 4 <= count[c]; q += 4)
            {
                v4 acc = {};
                for (int k = 0; k < evenTaps; ++k)
                    acc += halfBandScaled.out[2 * k] * load(t + q - k);
                for (int o = 0; o < 4; ++o)
                    outs[c][own0 + 2 * (q + o)] = acc[o];
            }
            for (; q < count[c]; ++q)
            {
                float acc = 0.0f;
                for (int k = 0; k < evenTaps; ++k)
                    acc += halfBandScaled.out[2 * k] * t[q - k];
                outs[c][own0 + 2 * q] = acc;
            }
            // The other turns: the newest tick before sample j is the
            // (number of own turns before j)-th.
            for (int j = 1 - own0; j < m; j += 2)
            {
                const int newest = (j - own0 + 1) / 2 - 1; // index of the newest tick, -1: from the history
                float acc = 0.0f;
                acc += halfBandScaled.out[halfBandCentre] * t[newest - centreBack];
                outs[c][j] = acc;
            }
            std::memcpy(tickHistory[c], ticks[c] + count[c], sizeof tickHistory[c]);
        }
        done += m;
    }
}

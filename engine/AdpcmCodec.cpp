#include "AdpcmCodec.h"

#include <algorithm>
#include <limits>

namespace
{
// The console's arithmetic is 32-bit with arithmetic right shifts. Sums are
// formed in 64 bits so that a caller's out-of-range history cannot overflow;
// for histories in the int16 range (every history the codec itself produces)
// the results are exactly the 32-bit ones.
inline int64_t predict(int filter, int64_t h1, int64_t h2)
{
    return (adpcmFilterTable[filter][0] * h1 + adpcmFilterTable[filter][1] * h2 + 32) >> 6;
}

inline int64_t clamp16(int64_t v)
{
    return std::clamp<int64_t>(v, -32768, 32767);
}

struct EncoderSetup
{
    int filter;
    int scale;  // L = 16 - bits - shift: the left shift applied to a code
    int codeMin;
    int codeMax;
};

inline EncoderSetup makeSetup(int filter, int shift, int bits)
{
    bits = std::clamp(bits, 1, 16);
    shift = std::clamp(shift, 0, 16 - bits);
    filter = std::clamp(filter, 0, adpcmFilterCount - 1);
    const int codeMax = (1 << (bits - 1)) - 1;
    return { filter, 16 - bits - shift, -codeMax - 1, codeMax };
}

// One sample through encode and reconstruct. Returns y; h1/h2 are advanced.
inline int64_t encodeOne(const EncoderSetup& s, int64_t x, int64_t& h1, int64_t& h2, int& code,
                         bool& clipped)
{
    const int64_t p = predict(s.filter, h1, h2);
    int64_t r = x - p;
    if (s.scale > 0)
        r = (r + (int64_t(1) << (s.scale - 1))) >> s.scale;  // halves round up
    clipped = r < s.codeMin || r > s.codeMax;
    const int64_t c = std::clamp<int64_t>(r, s.codeMin, s.codeMax);
    code = static_cast<int>(c);
    const int64_t y = clamp16(p + c * (int64_t(1) << s.scale));
    h2 = h1;
    h1 = y;
    return y;
}
}  // namespace

void decodeAdpcmBlock(const AdpcmBlock& block, int16_t out[28], int32_t history[2])
{
    int filter = (block.header >> 4) & 7;
    if (filter > 4)
        filter = 4;
    int shift = block.header & 15;
    if (shift > 12)
        shift = 9;
    const int scale = 12 - shift;

    int64_t h1 = history[0];
    int64_t h2 = history[1];
    for (int i = 0; i < adpcmSamplesPerBlock; ++i)
    {
        const int byte = block.data[i >> 1];
        const int nibble = (i & 1) ? (byte >> 4) : (byte & 15);
        const int code = (nibble ^ 8) - 8;  // sign-extend from 4 bits
        const int64_t s = clamp16(predict(filter, h1, h2) + code * (int64_t(1) << scale));
        out[i] = static_cast<int16_t>(s);
        h2 = h1;
        h1 = s;
    }
    history[0] = static_cast<int32_t>(h1);
    history[1] = static_cast<int32_t>(h2);
}

int encodeAdpcmSampleCode(int sample, int filter, int shift, int bits, int32_t history[2],
                          int& code, bool* clipped)
{
    const EncoderSetup setup = makeSetup(filter, shift, bits);
    int64_t h1 = history[0];
    int64_t h2 = history[1];
    bool didClip = false;
    const int64_t y = encodeOne(setup, sample, h1, h2, code, didClip);
    history[0] = static_cast<int32_t>(h1);
    history[1] = static_cast<int32_t>(h2);
    if (clipped != nullptr)
        *clipped = didClip;
    return static_cast<int>(y);
}

int encodeAdpcmSampleChecked(int sample, int filter, int shift, int bits, int32_t history[2],
                             bool* clipped)
{
    int code = 0;
    return encodeAdpcmSampleCode(sample, filter, shift, bits, history, code, clipped);
}

int encodeAdpcmSample(int sample, int filter, int shift, int bits, int32_t history[2])
{
    int code = 0;
    return encodeAdpcmSampleCode(sample, filter, shift, bits, history, code, nullptr);
}

AdpcmPlan planAdpcmBlock(const int16_t* samples, int count, const int32_t history[2], int bits,
                         bool smart, int filterMask)
{
    AdpcmPlan best;  // filter 0, shift 12
    if ((filterMask & 31) == 0)
        return best;

    if (samples == nullptr || count < 0)
        count = 0;
    bits = std::clamp(bits, 1, 16);
    const int maxShift = 16 - bits;
    const int64_t codeMax = (int64_t(1) << (bits - 1)) - 1;
    int64_t bestError = std::numeric_limits<int64_t>::max();

    for (int filter = 0; filter < adpcmFilterCount; ++filter)
    {
        if ((filterMask & (1 << filter)) == 0)
            continue;

        int firstShift = 0;
        int lastShift = maxShift;
        if (smart)
        {
            // Peak residual against the filter's prediction from the true input:
            // the coarsest scale whose largest code (plus the rounding half step)
            // still covers it is the centre of a three-shift window.
            int64_t w = 0;
            int64_t p1 = history[0];
            int64_t p2 = history[1];
            for (int k = 0; k < count; ++k)
            {
                const int64_t x = samples[k];
                const int64_t d = x - predict(filter, p1, p2);
                w = std::max(w, d < 0 ? -d : d);
                p2 = p1;
                p1 = x;
            }
            int centre = 0;
            for (int s = 0; s <= maxShift; ++s)
            {
                const int64_t reach = codeMax * (int64_t(1) << s) + (s >= 1 ? (int64_t(1) << (s - 1)) : 0);
                if (reach >= w)
                {
                    centre = maxShift - s;
                    break;
                }
            }
            firstShift = std::max(centre - 1, 0);
            lastShift = std::min(centre + 1, maxShift);
        }

        for (int shift = firstShift; shift <= lastShift; ++shift)
        {
            const EncoderSetup setup = makeSetup(filter, shift, bits);
            int64_t h1 = history[0];
            int64_t h2 = history[1];
            int64_t error = 0;
            bool abandoned = false;
            for (int k = 0; k < count; ++k)
            {
                int code = 0;
                bool clipped = false;
                const int64_t x = samples[k];
                const int64_t d = x - encodeOne(setup, x, h1, h2, code, clipped);
                error += d * d;
                if (error >= bestError)
                {
                    abandoned = true;
                    break;
                }
            }
            if (!abandoned && error < bestError)
            {
                bestError = error;
                best = { filter, shift };
            }
        }
    }
    return best;
}

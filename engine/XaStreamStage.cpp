#include "XaStreamStage.h"

#include "CpuFeatures.h"
#include "PolyphaseResampler.h" // besselI0

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
constexpr double pi = 3.14159265358979323846;

// XA prediction filters in units of 1/64: f0 weights h1 (newest), f1 weights h2.
constexpr int xaFilter[4][2] = { { 0, 0 }, { 60, 0 }, { 115, -52 }, { 98, -55 } };

// The console's seven-phase zigzag interpolator: row t makes output phase t
// from 29 ring samples; tap k weights the sample k + 1 places back.
constexpr int16_t zigzag[7][29] = {
    { 0, 0, 0, 0, 0, -2, 10, -34, 65, -84, 52, 9, -266, 1024, -2680, 9036, 26516, -6016, 3021, -1571, 848, -365, 107, 10, -16, 17, -8, 3, -1 },
    { 0, 0, 0, -2, 0, 3, -19, 60, -75, 162, -227, 306, -67, -615, 3229, 29883, -4532, 2488, -1471, 882, -424, 166, -27, 5, 6, -8, 3, -1, 0 },
    { 0, 0, -1, 3, -2, -5, 31, -74, 179, -402, 689, -926, 1272, -1446, 31033, -1446, 1272, -926, 689, -402, 179, -74, 31, -5, -2, 3, -1, 0, 0 },
    { 0, -1, 3, -8, 6, 5, -27, 166, -424, 882, -1471, 2488, -4532, 29883, 3229, -615, -67, 306, -227, 162, -75, 60, -19, 3, 0, -2, 0, 0, 0 },
    { -1, 3, -8, 17, -16, 10, 107, -365, 848, -1571, 3021, -6016, 26516, 9036, -2680, 1024, -266, 9, 52, -84, 65, -34, 10, -1, 0, 1, 0, 0, 0 },
    { 2, -8, 16, -35, 43, 26, -235, 635, -1352, 2810, -5882, 21472, 15367, -4681, 2062, -839, 347, -68, -23, 70, -35, 17, -5, 0, 0, 0, 0, 0, 0 },
    { -5, 17, -35, 70, -23, -68, 347, -839, 2062, -4681, 15367, 21472, -5882, 2810, -1352, 635, -235, 26, 43, -35, 16, -8, 2, 0, 0, 0, 0, 0, 0 },
};

// The zigzag rows back to front (tap 28 first), padded to 32 with zeros.
struct ReversedZigzag
{
    alignas(16) int16_t taps[7][32] = {};
};

constexpr ReversedZigzag reverseZigzag()
{
    ReversedZigzag r {};
    for (int t = 0; t < 7; ++t)
        for (int k = 0; k < 29; ++k)
            r.taps[t][28 - k] = zigzag[t][k];
    return r;
}

constexpr ReversedZigzag zigzagReversed = reverseZigzag();

// Every row's weights add up to less than 65536 in magnitude, so a sum of
// 16-bit samples times them fits 32 bits.
constexpr bool zigzagSumsFit32Bits()
{
    for (int t = 0; t < 7; ++t)
    {
        int total = 0;
        for (int k = 0; k < 29; ++k)
            total += zigzag[t][k] < 0 ? -zigzag[t][k] : zigzag[t][k];
        if (total >= 65536)
            return false;
    }
    return true;
}
static_assert(zigzagSumsFit32Bits(), "zigzag sums in 32 bits");

constexpr int decimatorPhaseTaps = 64;
constexpr int maxUpFactor = 6;
constexpr int fadeSteps = 441; // 10 ms at 44100 Hz

inline int normaliseBits(int bits) { return bits == 8 ? 8 : 4; }
inline int maxShiftFor(int bits) { return bits == 8 ? 8 : 12; }

inline int32_t clamp16(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// A float in 16-bit units, rounded to the nearest integer (halves away from
// zero) and saturated. A NaN, which only hostile input can produce, counts as 0.
inline int16_t roundToInt16(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(clamp16(std::lround(v)));
}

// The filter's prediction from the two previous samples, with the console's
// rounding: (f0 * h1 + f1 * h2 + 32) >> 6, an arithmetic shift.
inline int32_t predict(int filter, int32_t h1, int32_t h2)
{
    const int64_t acc = static_cast<int64_t>(xaFilter[filter][0]) * h1 + static_cast<int64_t>(xaFilter[filter][1]) * h2 + 32;
    return static_cast<int32_t>(acc >> 6);
}

// Fifo pre-fill that makes the wet path lag the input by 160 samples: the
// decimator's delay (64h - 1) / (2h) plus the delay of the coding and
// interpolation behind it, in 44100 Hz samples, rounded half away from zero.
int fifoPrefill(int mode)
{
    if (mode == 0)
        return 0;
    if (mode == 3 || mode == 4)
        return XaStreamStage::latencySamples - static_cast<int>(std::lround(30.59 + 191.0 / 6.0));
    return XaStreamStage::latencySamples - static_cast<int>(std::lround(12.49 + 383.0 / 12.0));
}
} // namespace

XaUnit encodeXaUnitPortable(const int16_t samples[xaUnitSamples], int bits, const int32_t history[2])
{
    bits = normaliseBits(bits);
    const int maxShift = maxShiftFor(bits);
    const int lo = -(1 << (bits - 1));
    const int hi = (1 << (bits - 1)) - 1;
    const int scale = 1 << (16 - bits);

    XaUnit result;
    double best = DBL_MAX;

    int8_t codes[xaUnitSamples];
    for (int f = 0; f < 4; ++f)
    {
        for (int j = 0; j <= maxShift; ++j)
        {
            int32_t h1 = history[0], h2 = history[1];
            double err = 0.0;
            // The step scale / 2^j is a power of two, 2^stepBits.
            const int stepBits = (16 - bits) - j;
            bool abandoned = false;

            for (int k = 0; k < xaUnitSamples; ++k)
            {
                if (err >= best)
                {
                    abandoned = true;
                    break;
                }
                const int32_t x = samples[k];
                const int32_t p = predict(f, h1, h2);
                // (x - p) / step, rounded to the nearest integer with halves away
                // from zero, then limited to the code range.
                const int32_t diff = x - p;
                int32_t magnitude = diff < 0 ? -diff : diff;
                if (stepBits > 0)
                    magnitude = (magnitude + (1 << (stepBits - 1))) >> stepBits;
                int code = std::clamp(diff < 0 ? -magnitude : magnitude, lo, hi);
                const int32_t unclamped = p + ((scale * code) >> j);
                int32_t y = clamp16(unclamped);

                // A reconstruction that hit the 16-bit rail may be beaten by a
                // neighbouring code that stays inside it.
                if (y != unclamped)
                {
                    const int base = code;
                    for (const int trial : { base - 1, base + 1 })
                    {
                        if (trial < lo || trial > hi)
                            continue;
                        const int32_t yt = clamp16(static_cast<int64_t>(p) + ((scale * trial) >> j));
                        if (std::abs(static_cast<int64_t>(yt) - x) < std::abs(static_cast<int64_t>(y) - x))
                        {
                            code = trial;
                            y = yt;
                        }
                    }
                }

                codes[k] = static_cast<int8_t>(code);
                h2 = h1;
                h1 = y;
                const double d = static_cast<double>(y) - static_cast<double>(x);
                err += d * d;
            }

            if (!abandoned && err < best)
            {
                best = err;
                result.filter = f;
                result.shift = j;
                std::memcpy(result.codes, codes, sizeof(codes));
            }
        }
    }
    return result;
}

#if defined(__x86_64__)
namespace
{
// The search eight candidates at a time: lane l holds filter l % 4 at shift
// j0 + l / 4, for j0 = 0, 2, 4, ... Every lane runs the one-by-one search's
// integer arithmetic exactly (16-bit histories, so the prediction is a pair
// product of 16-bit lanes; the squared errors add up in 64 bits). A group
// stops as soon as every lane's error exceeds the best complete error so far;
// a lane that merely equals it may still win on the earlier place, so the
// groups' results are compared as (error, place in the one-by-one order).
__attribute__((target("avx2"))) XaUnit encodeXaUnitAvx2(const int16_t samples[xaUnitSamples], int bits,
                                                        const int32_t history[2])
{
    const int maxShift = maxShiftFor(bits);
    const __m256i lo = _mm256_set1_epi32(-(1 << (bits - 1)));
    const __m256i hi = _mm256_set1_epi32((1 << (bits - 1)) - 1);
    const __m256i min16 = _mm256_set1_epi32(-32768);
    const __m256i max16 = _mm256_set1_epi32(32767);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i rounding = _mm256_set1_epi32(32);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    int32_t pairs[4];
    for (int f = 0; f < 4; ++f)
        pairs[f] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(xaFilter[f][0]))
                                        | (static_cast<uint32_t>(static_cast<uint16_t>(xaFilter[f][1])) << 16));
    const __m256i coefficients = _mm256_setr_epi32(pairs[0], pairs[1], pairs[2], pairs[3], pairs[0], pairs[1], pairs[2], pairs[3]);
    const __m256i start = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(history[0]))
                                                                 | (static_cast<uint32_t>(static_cast<uint16_t>(history[1])) << 16)));

    XaUnit result;
    int64_t best = INT64_MAX;
    int bestPlace = INT_MAX;
    alignas(32) int32_t codes[xaUnitSamples][8];
    for (int j0 = 0; j0 <= maxShift; j0 += 2)
    {
        // Past the last shift the upper lanes repeat it; they never win.
        const bool upperUsed = j0 + 1 <= maxShift;
        const int j1 = upperUsed ? j0 + 1 : j0;
        const int s0 = 16 - bits - j0, s1 = 16 - bits - j1;
        const int h0 = s0 > 0 ? 1 << (s0 - 1) : 0, h1 = s1 > 0 ? 1 << (s1 - 1) : 0;
        const __m256i step = _mm256_setr_epi32(s0, s0, s0, s0, s1, s1, s1, s1);
        const __m256i half = _mm256_setr_epi32(h0, h0, h0, h0, h1, h1, h1, h1);
        const __m256i bound = _mm256_set1_epi64x(best);
        // Errors of lanes 0, 2, 4, 6 and of lanes 1, 3, 5, 7; unused lanes count as lost.
        const __m256i unused = upperUsed ? _mm256_setzero_si256() : _mm256_setr_epi64x(0, 0, -1, -1);
        __m256i errorEven = _mm256_setzero_si256();
        __m256i errorOdd = _mm256_setzero_si256();
        __m256i hist = start; // h1 in the low half, h2 in the high half
        int k = 0;
        for (; k < xaUnitSamples; ++k)
        {
            const __m256i x = _mm256_set1_epi32(samples[k]);
            const __m256i p = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(hist, coefficients), rounding), 6);
            const __m256i diff = _mm256_sub_epi32(x, p);
            const __m256i magnitude = _mm256_srav_epi32(_mm256_add_epi32(_mm256_abs_epi32(diff), half), step);
            __m256i code = _mm256_min_epi32(_mm256_max_epi32(_mm256_sign_epi32(magnitude, diff), lo), hi);
            const __m256i unclamped = _mm256_add_epi32(p, _mm256_sllv_epi32(code, step));
            __m256i y = _mm256_min_epi32(_mm256_max_epi32(unclamped, min16), max16);
            const __m256i kept = _mm256_cmpeq_epi32(y, unclamped);
            if (_mm256_movemask_epi8(kept) != -1)
            {
                // Railed lanes try the neighbouring codes, the lower one first.
                const __m256i railed = _mm256_xor_si256(kept, _mm256_set1_epi32(-1));
                const __m256i base = code;
                // A neighbour replaces the code where it is in range and its
                // clamped reconstruction lies strictly nearer the sample.
                const auto tryNeighbour = [&](__m256i neighbour, __m256i inRange) __attribute__((target("avx2"))) {
                    const __m256i yNeighbour = _mm256_min_epi32(
                        _mm256_max_epi32(_mm256_add_epi32(p, _mm256_sllv_epi32(neighbour, step)), min16), max16);
                    const __m256i take = _mm256_and_si256(_mm256_and_si256(railed, inRange),
                        _mm256_cmpgt_epi32(_mm256_abs_epi32(_mm256_sub_epi32(y, x)),
                                           _mm256_abs_epi32(_mm256_sub_epi32(yNeighbour, x))));
                    code = _mm256_blendv_epi8(code, neighbour, take);
                    y = _mm256_blendv_epi8(y, yNeighbour, take);
                };
                tryNeighbour(_mm256_sub_epi32(base, one), _mm256_cmpgt_epi32(base, lo));
                tryNeighbour(_mm256_add_epi32(base, one), _mm256_cmpgt_epi32(hi, base));
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(codes[k]), code);
            hist = _mm256_or_si256(_mm256_slli_epi32(hist, 16), _mm256_and_si256(y, low16));
            const __m256i d = _mm256_abs_epi32(_mm256_sub_epi32(y, x)); // below 2^16: its square fits 32 bits unsigned
            errorEven = _mm256_add_epi64(errorEven, _mm256_mul_epu32(d, d));
            const __m256i dOdd = _mm256_srli_epi64(d, 32);
            errorOdd = _mm256_add_epi64(errorOdd, _mm256_mul_epu32(dOdd, dOdd));
            const __m256i lost = _mm256_and_si256(_mm256_or_si256(_mm256_cmpgt_epi64(errorEven, bound), unused),
                                                  _mm256_or_si256(_mm256_cmpgt_epi64(errorOdd, bound), unused));
            if (_mm256_movemask_epi8(lost) == -1)
                break;
        }
        if (k < xaUnitSamples)
            continue;

        alignas(32) int64_t even[4], odd[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(even), errorEven);
        _mm256_store_si256(reinterpret_cast<__m256i*>(odd), errorOdd);
        for (int lane = 0; lane < (upperUsed ? 8 : 4); ++lane)
        {
            const int64_t error = (lane & 1) ? odd[lane >> 1] : even[lane >> 1];
            const int f = lane & 3;
            const int j = lane < 4 ? j0 : j1;
            const int place = f * (maxShift + 1) + j;
            if (error < best || (error == best && place < bestPlace))
            {
                best = error;
                bestPlace = place;
                result.filter = f;
                result.shift = j;
                for (int i = 0; i < xaUnitSamples; ++i)
                    result.codes[i] = static_cast<int8_t>(codes[i][lane]);
            }
        }
    }
    return result;
}
} // namespace
#endif

XaUnit encodeXaUnit(const int16_t samples[xaUnitSamples], int bits, const int32_t history[2])
{
#if defined(__x86_64__)
    const bool histories16 = history[0] >= -32768 && history[0] <= 32767 && history[1] >= -32768 && history[1] <= 32767;
    if (histories16 && cpu::useAvx2())
        return encodeXaUnitAvx2(samples, normaliseBits(bits), history);
#endif
    return encodeXaUnitPortable(samples, bits, history);
}

void decodeXaUnit(const XaUnit& unit, int bits, int32_t history[2], int16_t out[xaUnitSamples])
{
    bits = normaliseBits(bits);
    const int filter = std::clamp(unit.filter, 0, 3);
    const int shift = std::clamp(unit.shift, 0, maxShiftFor(bits));
    const int signShift = 32 - bits;

    int32_t h1 = history[0], h2 = history[1];
    for (int k = 0; k < xaUnitSamples; ++k)
    {
        // The code as a bits-wide two's-complement value, placed in the top of
        // a 16-bit word and shifted down arithmetically.
        const int32_t code = static_cast<int32_t>(static_cast<uint32_t>(unit.codes[k]) << signShift) >> signShift;
        const int64_t s = static_cast<int64_t>(predict(filter, h1, h2)) + ((code * (1 << (16 - bits))) >> shift);
        const int32_t v = clamp16(s);
        out[k] = static_cast<int16_t>(v);
        h2 = h1;
        h1 = v;
    }
    history[0] = h1;
    history[1] = h2;
}

XaStreamStage::XaStreamStage()
{
    // The largest design (384 taps) is made here, so later designs never allocate.
    decimatorTaps.reserve(static_cast<size_t>(maxUpFactor * decimatorPhaseTaps));
    reset();
}

void XaStreamStage::setMode(XaStreamMode mode)
{
    // Values outside the five modes count as Off.
    const int m = (mode >= 0 && mode <= 4) ? mode : 0;
    if (m == requestedMode)
        return;
    requestedMode = m;
    switching = true;
    fade.setTarget(0.0f);
}

void XaStreamStage::reset()
{
    activeMode = requestedMode;
    switching = false;
    holdCounter = 0;
    design();
    clearChannels();
    dryIndex = 0;
    for (XaChannel& ch : channels)
        std::memset(ch.dryLine, 0, sizeof(ch.dryLine));
    fade.setSteps(fadeSteps);
    fade.reset(activeMode != 0 ? 1.0f : 0.0f);
}

void XaStreamStage::design()
{
    upFactor = (activeMode == 3 || activeMode == 4) ? 3 : 6;
    bitsPerCode = (activeMode == 2 || activeMode == 4) ? 8 : 4;
    halfRate = upFactor == 3;

    // Decimator: a Kaiser-windowed sinc at h x 44100 Hz, split into h phases of
    // 64 taps each (phase p holds taps p, p + h, p + 2h, ...).
    const int h = upFactor;
    const int n = decimatorPhaseTaps * h;
    const double fc = h == 3 ? 8200.0 : 16500.0;
    const double fcn = fc / (h * 44100.0);
    const double centre = (n - 1) / 2.0;
    const double i0Beta = besselI0(6.0);
    decimatorTaps.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        const double t = i - centre; // never 0: n - 1 is odd
        const double sinc = std::sin(2.0 * pi * fcn * t) / (pi * t);
        const double r = t / centre;
        const double w = besselI0(6.0 * std::sqrt(std::max(1.0 - r * r, 0.0))) / i0Beta;
        decimatorTaps[static_cast<size_t>((i % h) * decimatorPhaseTaps + i / h)] = static_cast<float>(w * h * sinc);
    }

    // x2 interpolator for 18900 Hz: 32 taps with a 9 kHz cut-off at 37800 Hz;
    // the even taps form phase 0, the odd taps phase 1.
    for (int j = 0; j < 32; ++j)
    {
        const double t = j - 15.5;
        const double r = t / 15.5;
        const double w = besselI0(6.0 * std::sqrt(std::max(1.0 - r * r, 0.0))) / i0Beta;
        interpolatorTaps[j / 2 + 16 * (j % 2)] = static_cast<float>(w * 2.0 * std::sin(1.4959965017094252 * t) / (pi * t));
    }
}

void XaStreamStage::clearChannels()
{
    phaseAccumulator = 0;
    inputCount = 0;
    const int prefill = fifoPrefill(activeMode);
    for (XaChannel& ch : channels)
    {
        std::memset(ch.decimatorHistory, 0, sizeof(ch.decimatorHistory));
        ch.decimatorIndex = 0;
        std::memset(ch.unit, 0, sizeof(ch.unit));
        ch.unitCount = 0;
        ch.adpcmHistory[0] = ch.adpcmHistory[1] = 0;
        std::memset(ch.zigzagRing, 0, sizeof(ch.zigzagRing));
        std::memset(ch.interpHistory, 0, sizeof(ch.interpHistory));
        ch.interpIndex = 0;
        ch.zigzagCount = 0;
        std::memset(ch.fifo, 0, sizeof(ch.fifo));
        ch.fifoRead = 0;
        ch.fifoCount = prefill; // zeros
    }
}

void XaStreamStage::processUnit(XaChannel& ch, int16_t s)
{
    ch.unit[ch.unitCount++] = s;
    if (ch.unitCount < xaUnitSamples)
        return;
    ch.unitCount = 0;

    const XaUnit u = encodeXaUnit(ch.unit, bitsPerCode, ch.adpcmHistory);
    int16_t decoded[xaUnitSamples];
    decodeXaUnit(u, bitsPerCode, ch.adpcmHistory, decoded);

    for (const int16_t d : decoded)
    {
        int16_t pass[2] = { d, 0 };
        int passCount = 1;
        if (halfRate)
        {
            ch.interpHistory[ch.interpIndex] = d;
            ch.interpIndex = (ch.interpIndex + 1) & 15;
            for (int k = 0; k < 2; ++k)
            {
                float acc = 0.0f;
                for (int j = 0; j < 16; ++j)
                    acc += static_cast<float>(ch.interpHistory[(ch.interpIndex - 1 - j) & 15]) * interpolatorTaps[16 * k + j];
                pass[k] = roundToInt16(acc);
            }
            passCount = 2;
        }

        for (int q = 0; q < passCount; ++q)
        {
            ch.zigzagRing[ch.zigzagCount & 31] = pass[q];
            ++ch.zigzagCount;
            if (ch.zigzagCount % 6 != 0)
                continue;

            // Six samples in: seven out at 44100 Hz.
#if defined(__SSE2__)
            // The last 29 ring samples, oldest first, against the rows reversed.
            // Every sum fits 32 bits (no row's weights add up to 65536 in
            // magnitude) and integer sums do not depend on their order.
            alignas(16) int16_t window[32] = {};
            for (int k = 0; k < 29; ++k)
                window[k] = ch.zigzagRing[(ch.zigzagCount - 29 + k) & 31];
            __m128i w[4];
            for (int q = 0; q < 4; ++q)
                w[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(window + 8 * q));
            int32_t sums[7];
            for (int t = 0; t < 7; ++t)
            {
                const int16_t* row = zigzagReversed.taps[t];
                __m128i acc = _mm_madd_epi16(w[0], _mm_load_si128(reinterpret_cast<const __m128i*>(row)));
                for (int q = 1; q < 4; ++q)
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(w[q], _mm_load_si128(reinterpret_cast<const __m128i*>(row + 8 * q))));
                acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
                acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
                sums[t] = _mm_cvtsi128_si32(acc);
            }
#endif
            for (int t = 0; t < 7; ++t)
            {
#if defined(__SSE2__)
                const int64_t acc = sums[t];
#else
                int64_t acc = 0;
                for (int k = 0; k < 29; ++k)
                    acc += static_cast<int64_t>(ch.zigzagRing[(ch.zigzagCount - 1 - k) & 31]) * zigzag[t][k];
#endif
                const int32_t o = clamp16(acc / 32768); // truncates towards zero
                if (ch.fifoCount < fifoSize)
                {
                    ch.fifo[(ch.fifoRead + ch.fifoCount) % fifoSize] = static_cast<float>(o) / 32768.0f;
                    ++ch.fifoCount;
                } // a full fifo drops the sample
            }
        }
    }
}

void XaStreamStage::process(float* left, float* right, int n)
{
    if (n <= 0 || left == nullptr || right == nullptr)
        return;

    // While no switch is under way the decimator's outputs depend on the input
    // alone, so each run's are computed first, several at a time (their sums
    // are independent chains the processor can overlap), then the run goes on
    // sample by sample as usual. A switch resets the decimator mid-run: that
    // call goes sample by sample throughout.
    if (activeMode == 0 && !switching && holdCounter == 0 && !fade.isRamping())
    {
        processDelayOnly(left, right, n);
        return;
    }
    if (activeMode == 0 || switching)
    {
        processRun(left, right, n, nullptr);
        return;
    }
    constexpr int maxRun = 256;
    for (int done = 0; done < n;)
    {
        const int run = std::min(n - done, maxRun);
        float decimated[2][maxRun];
        decimate(left + done, right + done, run, decimated);
        processRun(left + done, right + done, run, decimated);
        done += run;
    }
}

namespace
{
// The six-phase decimator (37800 Hz) a whole phase cycle at a time: from a
// phase-0 output on, the next six outputs take phases 0..5 and consecutive
// newest inputs, so lane p of a vector sums output p of the cycle with the
// taps of phase p against the input at the same offset. Each lane adds its
// products in tap order from 0, as the one-output sum does, and the lanes past
// the sixth carry zero taps and are never stored.
using Floats8 = float __attribute__((vector_size(32)));

struct CycleTaps
{
    Floats8 tap[decimatorPhaseTaps]; // tap j of phases 0..5, then two zeros
};

__attribute__((always_inline)) inline void load8(Floats8& v, const float* p)
{
    std::memcpy(&v, p, sizeof v);
}

__attribute__((always_inline)) inline void store6(float* out, const Floats8& v)
{
    for (int lane = 0; lane < 6; ++lane)
        out[lane] = v[lane];
}

// cycles phase cycles; the first output of cycle c is output first[c], its
// newest input line[.][newest[c]]. Two cycles of both channels go side by side.
__attribute__((always_inline)) inline void decimateCycles(const CycleTaps& taps, const float* left, const float* right,
                                                          const int* newest, const int* first, int cycles,
                                                          float (*out)[256])
{
    int c = 0;
    for (; c + 2 <= cycles; c += 2)
    {
        const float* l0 = left + newest[c];
        const float* r0 = right + newest[c];
        const float* l1 = left + newest[c + 1];
        const float* r1 = right + newest[c + 1];
        Floats8 a = {}, b = {}, d = {}, e = {};
        for (int j = 0; j < decimatorPhaseTaps; ++j)
        {
            const Floats8 t = taps.tap[j];
            Floats8 x0, x1, x2, x3;
            load8(x0, l0 - j);
            load8(x1, r0 - j);
            load8(x2, l1 - j);
            load8(x3, r1 - j);
            a = a + t * x0;
            b = b + t * x1;
            d = d + t * x2;
            e = e + t * x3;
        }
        store6(out[0] + first[c], a);
        store6(out[1] + first[c], b);
        store6(out[0] + first[c + 1], d);
        store6(out[1] + first[c + 1], e);
    }
    for (; c < cycles; ++c)
    {
        const float* l0 = left + newest[c];
        const float* r0 = right + newest[c];
        Floats8 a = {}, b = {};
        for (int j = 0; j < decimatorPhaseTaps; ++j)
        {
            const Floats8 t = taps.tap[j];
            Floats8 x0, x1;
            load8(x0, l0 - j);
            load8(x1, r0 - j);
            a = a + t * x0;
            b = b + t * x1;
        }
        store6(out[0] + first[c], a);
        store6(out[1] + first[c], b);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void decimateCyclesAvx2(const CycleTaps& taps, const float* left, const float* right,
                                                        const int* newest, const int* first, int cycles,
                                                        float (*out)[256])
{
    decimateCycles(taps, left, right, newest, first, cycles, out);
}
#endif

void decimateCyclesBaseline(const CycleTaps& taps, const float* left, const float* right, const int* newest,
                            const int* first, int cycles, float (*out)[256])
{
    decimateCycles(taps, left, right, newest, first, cycles, out);
}
} // namespace

void XaStreamStage::decimate(const float* left, const float* right, int n, float (*out)[256]) const
{
    // Each channel's last 64 inputs, oldest first, then the run's, then zeros
    // that the unused lanes of a phase cycle's last vectors may read.
    constexpr int pad = 8;
    float line[2][decimatorPhaseTaps + 256 + pad];
    const float* in[2] = { left, right };
    for (int c = 0; c < 2; ++c)
    {
        const XaChannel& ch = channels[c];
        for (int t = 0; t < decimatorPhaseTaps; ++t)
            line[c][t] = ch.decimatorHistory[(ch.decimatorIndex + t) & 63];
        std::memcpy(line[c] + decimatorPhaseTaps, in[c], static_cast<size_t>(n) * sizeof(float));
        std::fill_n(line[c] + decimatorPhaseTaps + n, pad, 0.0f);
    }

    // The outputs' schedule: newest input and tap phase of each.
    int newest[256 * 3];
    int phase[256 * 3];
    int count = 0;
    int64_t accumulator = phaseAccumulator;
    int64_t inputs = inputCount;
    for (int i = 0; i < n; ++i, ++inputs)
        for (; accumulator / upFactor == inputs; accumulator += 7)
        {
            newest[count] = decimatorPhaseTaps + i;
            phase[count] = static_cast<int>(accumulator % upFactor);
            ++count;
        }

    // Whole phase cycles of the six-phase design go by vectors; the outputs
    // around them one or two at a time.
    int cycleNewest[256 / 6 + 1];
    int cycleFirst[256 / 6 + 1];
    int cycles = 0;
    int rest[256 * 3];
    int restCount = 0;
    for (int o = 0; o < count;)
    {
        if (upFactor == 6 && phase[o] == 0 && o + 6 <= count)
        {
            cycleNewest[cycles] = newest[o];
            cycleFirst[cycles] = o;
            ++cycles;
            o += 6;
        }
        else
            rest[restCount++] = o++;
    }
    if (cycles > 0)
    {
        CycleTaps taps;
        for (int j = 0; j < decimatorPhaseTaps; ++j)
            for (int lane = 0; lane < 8; ++lane)
                taps.tap[j][lane] = lane < 6 ? decimatorTaps[static_cast<size_t>(lane * decimatorPhaseTaps + j)] : 0.0f;
#if defined(__x86_64__)
        if (cpu::useAvx2())
            decimateCyclesAvx2(taps, line[0], line[1], cycleNewest, cycleFirst, cycles, out);
        else
#endif
            decimateCyclesBaseline(taps, line[0], line[1], cycleNewest, cycleFirst, cycles, out);
    }

    // Two outputs of both channels at a time; each sum in tap order.
    int r = 0;
    for (; r + 2 <= restCount; r += 2)
    {
        const int o = rest[r], q = rest[r + 1];
        const float* t0 = decimatorTaps.data() + phase[o] * decimatorPhaseTaps;
        const float* t1 = decimatorTaps.data() + phase[q] * decimatorPhaseTaps;
        const float* l0 = line[0] + newest[o];
        const float* r0 = line[1] + newest[o];
        const float* l1 = line[0] + newest[q];
        const float* r1 = line[1] + newest[q];
        float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
        for (int j = 0; j < decimatorPhaseTaps; ++j)
        {
            a += t0[j] * l0[-j];
            b += t0[j] * r0[-j];
            c += t1[j] * l1[-j];
            d += t1[j] * r1[-j];
        }
        out[0][o] = a;
        out[1][o] = b;
        out[0][q] = c;
        out[1][q] = d;
    }
    for (; r < restCount; ++r)
    {
        const int o = rest[r];
        const float* t0 = decimatorTaps.data() + phase[o] * decimatorPhaseTaps;
        for (int c = 0; c < 2; ++c)
        {
            const float* x = line[c] + newest[o];
            float y = 0.0f;
            for (int j = 0; j < decimatorPhaseTaps; ++j)
                y += t0[j] * x[-j];
            out[c][o] = y;
        }
    }
}

void XaStreamStage::processDelayOnly(float* left, float* right, int n)
{
    // Off, with no switch or hold under way and the fade at rest: the general
    // loop's mix with no coded signal, one channel at a time.
    const float share = fade.current;
    constexpr float wet = 0.0f;
    float* const io[2] = { left, right };
    for (int c = 0; c < 2; ++c)
    {
        float* const line = channels[c].dryLine;
        float* const x = io[c];
        int index = dryIndex;
        for (int i = 0; i < n; ++i)
        {
            const float d = line[index];
            line[index] = x[i];
            x[i] = d + (wet - d) * share;
            index = index + 1 == latencySamples ? 0 : index + 1;
        }
    }
    dryIndex = static_cast<int>((dryIndex + static_cast<int64_t>(n)) % latencySamples);
}

void XaStreamStage::processRun(float* left, float* right, int n, const float (*decimated)[256])
{
    float* const io[2] = { left, right };
    int next = 0; // the next precomputed decimator output
    for (int i = 0; i < n; ++i)
    {
        if (switching && fade.current <= 0.0f)
        {
            activeMode = requestedMode;
            switching = false;
            design();
            clearChannels();
            holdCounter = activeMode != 0 ? latencySamples : 0;
        }
        if (holdCounter > 0 && --holdCounter == 0)
            fade.setTarget(1.0f);

        const float share = fade.next();

        if (activeMode != 0)
        {
            for (int c = 0; c < 2; ++c)
            {
                XaChannel& ch = channels[c];
                ch.decimatorHistory[ch.decimatorIndex] = io[c][i];
                ch.decimatorIndex = (ch.decimatorIndex + 1) & 63;
            }

            while (phaseAccumulator / upFactor == inputCount)
            {
                const float* taps = decimatorTaps.data() + (phaseAccumulator % upFactor) * decimatorPhaseTaps;
                for (int c = 0; c < 2; ++c)
                {
                    XaChannel& ch = channels[c];
                    float y = 0.0f;
                    if (decimated != nullptr)
                    {
                        y = decimated[c][next];
                    }
                    else
                    {
                        for (int j = 0; j < decimatorPhaseTaps; ++j)
                            y += taps[j] * ch.decimatorHistory[(ch.decimatorIndex - 1 - j) & 63];
                    }
                    processUnit(ch, roundToInt16(y * 32768.0f));
                }
                ++next;
                phaseAccumulator += 7;
            }
            ++inputCount;
        }

        for (int c = 0; c < 2; ++c)
        {
            XaChannel& ch = channels[c];
            float wet = 0.0f;
            if (activeMode != 0 && ch.fifoCount > 0)
            {
                wet = ch.fifo[ch.fifoRead];
                ch.fifoRead = (ch.fifoRead + 1) % fifoSize;
                --ch.fifoCount;
            }
            const float d = ch.dryLine[dryIndex];
            ch.dryLine[dryIndex] = io[c][i];
            io[c][i] = d + (wet - d) * share;
        }
        dryIndex = dryIndex + 1 == latencySamples ? 0 : dryIndex + 1;
    }
}

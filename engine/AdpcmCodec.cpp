#include "AdpcmCodec.h"

#include "CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__SSE2__)
namespace
{
// The planner's trial encodes, four (filter, shift) pairs per vector, every
// one run to the end of the block; the first least error wins, as in the
// one-by-one search (a trial abandoned there could not have won).
//
// Every value is the scalar encoder's exactly: the prediction is a pair
// product of 16-bit values (multiply-add of 16-bit lanes); the residual, the
// rounded code and the reconstruction are integers below 2^24, held exactly by
// floats, so the shift by a per-trial amount becomes an exact multiplication
// by a power of two followed by a floor; the 16-bit clamp is a saturating
// pack; the squared errors (below 2^33) add up exactly in double precision.
// 2^e for a small exponent, exactly.
inline float powerOfTwo(int e)
{
    const auto bits = static_cast<uint32_t>(127 + e) << 23;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

struct TrialSet
{
    static constexpr int max = adpcmFilterCount * 17;
    static constexpr int maxGroups = (max + 3) / 4;
    // Only the first `count` entries are set (the vectors past them are
    // filled in by run()): no clearing of the whole set on every call.
    int count = 0;
    alignas(32) int32_t coefficients[maxGroups * 4]; // f0 in the low half, f1 in the high half
    alignas(32) int32_t half[maxGroups * 4];
    alignas(32) float down[maxGroups * 4];           // 2^-scale
    alignas(32) float up[maxGroups * 4];             // 2^scale
    alignas(32) int32_t codeMin[maxGroups * 4];
    alignas(32) int32_t codeMax[maxGroups * 4];
    alignas(32) int32_t scale[maxGroups * 4];        // L
    int filter[max];
    int shift[max];

    void add(const EncoderSetup& setup, int f, int sh)
    {
        const int i = count++;
        const auto f0 = static_cast<uint32_t>(static_cast<uint16_t>(adpcmFilterTable[setup.filter][0]));
        const auto f1 = static_cast<uint32_t>(static_cast<uint16_t>(adpcmFilterTable[setup.filter][1]));
        coefficients[i] = static_cast<int32_t>(f0 | (f1 << 16));
        half[i] = setup.scale > 0 ? 1 << (setup.scale - 1) : 0;
        down[i] = powerOfTwo(-setup.scale);
        up[i] = powerOfTwo(setup.scale);
        codeMin[i] = setup.codeMin;
        codeMax[i] = setup.codeMax;
        scale[i] = setup.scale;
        filter[i] = f;
        shift[i] = sh;
    }

    AdpcmPlan run(const int16_t* samples, int n, const int32_t history[2])
    {
        // The last vector's unused lanes repeat the first trial; their results
        // are never read.
        for (int i = count; i % 4 != 0; ++i)
        {
            coefficients[i] = coefficients[0];
            half[i] = half[0];
            down[i] = down[0];
            up[i] = up[0];
            codeMin[i] = codeMin[0];
            codeMax[i] = codeMax[0];
        }
        const auto h1 = static_cast<uint32_t>(static_cast<uint16_t>(history[0]));
        const auto h2 = static_cast<uint32_t>(static_cast<uint16_t>(history[1]));
        const __m128i low16 = _mm_set1_epi32(0xFFFF);
        const __m128i rounding = _mm_set1_epi32(32);
        const int groups = (count + 3) / 4;
        // Each group's trials form one serial chain; the groups run in turn at
        // every sample so that their chains overlap.
        __m128i hist[maxGroups]; // h1 in the low half, h2 in the high half
        __m128d error01[maxGroups], error23[maxGroups];
        for (int g = 0; g < groups; ++g)
        {
            hist[g] = _mm_set1_epi32(static_cast<int32_t>(h1 | (h2 << 16)));
            error01[g] = error23[g] = _mm_setzero_pd();
        }
        for (int k = 0; k < n; ++k)
        {
            const __m128i x = _mm_set1_epi32(samples[k]);
            for (int g = 0; g < groups; ++g)
            {
                const __m128i coef = _mm_load_si128(reinterpret_cast<const __m128i*>(coefficients + 4 * g));
                const __m128i halfStep = _mm_load_si128(reinterpret_cast<const __m128i*>(half + 4 * g));
                const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(codeMin + 4 * g));
                const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(codeMax + 4 * g));
                const __m128i p = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hist[g], coef), rounding), 6);
                const __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_sub_epi32(x, p), halfStep)),
                                            _mm_load_ps(down + 4 * g));
                __m128i r = _mm_cvttps_epi32(v); // towards zero, then down to the floor
                r = _mm_add_epi32(r, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(r), v)));
                const __m128i above = _mm_cmpgt_epi32(r, hi);
                r = _mm_or_si128(_mm_and_si128(above, hi), _mm_andnot_si128(above, r));
                const __m128i below = _mm_cmplt_epi32(r, lo);
                r = _mm_or_si128(_mm_and_si128(below, lo), _mm_andnot_si128(below, r));
                const __m128i unclamped = _mm_cvtps_epi32(
                    _mm_add_ps(_mm_cvtepi32_ps(p), _mm_mul_ps(_mm_cvtepi32_ps(r), _mm_load_ps(up + 4 * g))));
                const __m128i y16 = _mm_packs_epi32(unclamped, unclamped);
                const __m128i y = _mm_srai_epi32(_mm_unpacklo_epi16(y16, y16), 16);
                hist[g] = _mm_or_si128(_mm_slli_epi32(hist[g], 16), _mm_and_si128(y, low16));
                const __m128i d = _mm_sub_epi32(x, y);
                const __m128d d01 = _mm_cvtepi32_pd(d);
                const __m128d d23 = _mm_cvtepi32_pd(_mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2)));
                error01[g] = _mm_add_pd(error01[g], _mm_mul_pd(d01, d01));
                error23[g] = _mm_add_pd(error23[g], _mm_mul_pd(d23, d23));
            }
        }

        AdpcmPlan best;
        double bestError = std::numeric_limits<double>::infinity();
        for (int g = 0; g < groups; ++g)
        {
            alignas(16) double e[4];
            _mm_store_pd(e, error01[g]);
            _mm_store_pd(e + 2, error23[g]);
            for (int o = 0; o < 4 && 4 * g + o < count; ++o)
            {
                if (e[o] < bestError)
                {
                    bestError = e[o];
                    best = { filter[4 * g + o], shift[4 * g + o] };
                }
            }
        }
        return best;
    }

#if defined(__x86_64__)
    AdpcmPlan runAvx2(const int16_t* samples, int n, const int32_t history[2]);
#endif
};

#if defined(__x86_64__)
// The same trials eight side by side: with per-lane shifts the scalar
// encoder's integer steps carry over one for one, and the squared errors
// (each below 2^32) add up in 64 bits.
__attribute__((target("avx2"))) AdpcmPlan TrialSet::runAvx2(const int16_t* samples, int n,
                                                            const int32_t history[2])
{
    constexpr int maxWide = (max + 7) / 8;
    const int groups = (count + 7) / 8;
    for (int i = count; i < groups * 8; ++i)
    {
        coefficients[i] = coefficients[0];
        half[i] = half[0];
        scale[i] = scale[0];
        codeMin[i] = codeMin[0];
        codeMax[i] = codeMax[0];
    }
    const auto h1 = static_cast<uint32_t>(static_cast<uint16_t>(history[0]));
    const auto h2 = static_cast<uint32_t>(static_cast<uint16_t>(history[1]));
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i rounding = _mm256_set1_epi32(32);
    const __m256i min16 = _mm256_set1_epi32(-32768);
    const __m256i max16 = _mm256_set1_epi32(32767);
    __m256i hist[maxWide], errorEven[maxWide], errorOdd[maxWide];
    for (int g = 0; g < groups; ++g)
    {
        hist[g] = _mm256_set1_epi32(static_cast<int32_t>(h1 | (h2 << 16)));
        errorEven[g] = errorOdd[g] = _mm256_setzero_si256();
    }
    for (int k = 0; k < n; ++k)
    {
        const __m256i x = _mm256_set1_epi32(samples[k]);
        for (int g = 0; g < groups; ++g)
        {
            const __m256i coefficient = _mm256_load_si256(reinterpret_cast<const __m256i*>(coefficients) + g);
            const __m256i halfStep = _mm256_load_si256(reinterpret_cast<const __m256i*>(half) + g);
            const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(scale) + g);
            const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(codeMin) + g);
            const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(codeMax) + g);
            const __m256i p = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(hist[g], coefficient), rounding), 6);
            const __m256i r = _mm256_srav_epi32(_mm256_add_epi32(_mm256_sub_epi32(x, p), halfStep), l);
            const __m256i c = _mm256_min_epi32(_mm256_max_epi32(r, lo), hi);
            const __m256i y = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(p, _mm256_sllv_epi32(c, l)), min16), max16);
            hist[g] = _mm256_or_si256(_mm256_slli_epi32(hist[g], 16), _mm256_and_si256(y, low16));
            const __m256i d = _mm256_abs_epi32(_mm256_sub_epi32(x, y));
            errorEven[g] = _mm256_add_epi64(errorEven[g], _mm256_mul_epu32(d, d));
            const __m256i dOdd = _mm256_srli_epi64(d, 32);
            errorOdd[g] = _mm256_add_epi64(errorOdd[g], _mm256_mul_epu32(dOdd, dOdd));
        }
    }

    AdpcmPlan best;
    int64_t bestError = std::numeric_limits<int64_t>::max();
    for (int g = 0; g < groups; ++g)
    {
        alignas(32) int64_t even[4], odd[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(even), errorEven[g]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(odd), errorOdd[g]);
        for (int o = 0; o < 8 && 8 * g + o < count; ++o)
        {
            const int64_t e = (o & 1) ? odd[o >> 1] : even[o >> 1];
            if (e < bestError)
            {
                bestError = e;
                best = { filter[8 * g + o], shift[8 * g + o] };
            }
        }
    }
    return best;
}
#endif

#if defined(__x86_64__)
// The smart window's peak residual of all five filters over at most 32
// samples, eight per vector: the predictions come from the true input, so the
// samples do not wait on one another. Lanes past count hold zeros, whose
// residual of 0 never raises a peak. Needs both history values in the 16-bit
// range.
__attribute__((target("avx2"))) void peakResidualsAvx2(const int16_t* samples, int count, const int32_t history[2],
                                                       int64_t peaks[adpcmFilterCount])
{
    alignas(32) int32_t x[32] = {};
    alignas(32) int32_t pair[32] = {}; // x[k - 1] in the low half, x[k - 2] in the high half
    for (int k = 0; k < count; ++k)
    {
        const int32_t a = k >= 1 ? samples[k - 1] : history[0];
        const int32_t b = k >= 2 ? samples[k - 2] : k == 1 ? history[0] : history[1];
        x[k] = samples[k];
        pair[k] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a))
                                       | (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
    }
    const int vectors = (count + 7) / 8;
    const __m256i rounding = _mm256_set1_epi32(32);
    for (int f = 0; f < adpcmFilterCount; ++f)
    {
        const __m256i coefficient = _mm256_set1_epi32(static_cast<int32_t>(
            static_cast<uint32_t>(static_cast<uint16_t>(adpcmFilterTable[f][0]))
            | (static_cast<uint32_t>(static_cast<uint16_t>(adpcmFilterTable[f][1])) << 16)));
        __m256i peak = _mm256_setzero_si256();
        for (int v = 0; v < vectors; ++v)
        {
            const __m256i xs = _mm256_load_si256(reinterpret_cast<const __m256i*>(x) + v);
            const __m256i ps = _mm256_load_si256(reinterpret_cast<const __m256i*>(pair) + v);
            const __m256i p = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ps, coefficient), rounding), 6);
            peak = _mm256_max_epi32(peak, _mm256_abs_epi32(_mm256_sub_epi32(xs, p)));
        }
        __m128i m = _mm_max_epi32(_mm256_castsi256_si128(peak), _mm256_extracti128_si256(peak, 1));
        m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        peaks[f] = _mm_cvtsi128_si32(m);
    }
}
#endif
} // namespace
#endif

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

#if defined(__SSE2__)
    // The smart search, with both history values in the 16-bit range (all the
    // codec produces), runs its trials four (eight with AVX2) side by side
    // instead of one after the other. The full search keeps abandoning
    // hopeless trials early, which over its 85 trials pays more.
    const bool sideBySide = smart && history[0] >= -32768 && history[0] <= 32767 && history[1] >= -32768
                            && history[1] <= 32767;
    TrialSet trials;
#if defined(__x86_64__)
    int64_t peaks[adpcmFilterCount];
    const bool wide = sideBySide && cpu::useAvx2();
    const bool widePeaks = wide && count <= 32; // a block and a little more
    if (widePeaks)
        peakResidualsAvx2(samples, count, history, peaks);
#endif
#endif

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
#if defined(__x86_64__)
            if (widePeaks)
                w = peaks[filter];
            else
#endif
            {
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

#if defined(__SSE2__)
        if (sideBySide)
        {
            for (int shift = firstShift; shift <= lastShift; ++shift)
                trials.add(makeSetup(filter, shift, bits), filter, shift);
            continue;
        }
#endif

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
#if defined(__SSE2__)
    if (sideBySide)
    {
#if defined(__x86_64__)
        if (wide)
            return trials.runAvx2(samples, count, history);
#endif
        return trials.run(samples, count, history);
    }
#endif
    return best;
}

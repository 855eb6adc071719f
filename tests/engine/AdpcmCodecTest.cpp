#include "AdpcmCodec.h"

#include "CpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace
{
using Samples = std::array<int16_t, 28>;

AdpcmBlock makeBlock(uint8_t header, std::initializer_list<uint8_t> data = {}, uint8_t flags = 0)
{
    AdpcmBlock b;
    b.header = header;
    b.flags = flags;
    int i = 0;
    for (uint8_t d : data)
        b.data[i++] = d;
    return b;
}

// A block with a busy, deterministic code pattern: every code value appears.
AdpcmBlock patternBlock(uint8_t header, uint8_t flags = 0)
{
    AdpcmBlock b;
    b.header = header;
    b.flags = flags;
    for (int k = 0; k < 14; ++k)
        b.data[k] = static_cast<uint8_t>(k * 37 + 11);
    return b;
}

Samples decode(const AdpcmBlock& b, std::array<int32_t, 2>& history)
{
    Samples out {};
    decodeAdpcmBlock(b, out.data(), history.data());
    return out;
}

// Squared reconstruction error of one candidate, from a copy of the history.
int64_t candidateError(const std::vector<int16_t>& x, std::array<int32_t, 2> h, int filter, int shift, int bits)
{
    int64_t e = 0;
    for (int16_t s : x)
    {
        const int64_t d = s - encodeAdpcmSample(s, filter, shift, bits, h.data());
        e += d * d;
    }
    return e;
}
}  // namespace

// ---------------------------------------------------------------------------
// Decoder

TEST(AdpcmDecode, ExactVectors)
{
    struct Case
    {
        const char* what;
        AdpcmBlock block;
        std::array<int32_t, 2> history;
        std::vector<int16_t> expectedHead;  // first samples of the block
    };
    const Case cases[] = {
        // Filter 0, shift 12: the codes themselves. Code 2k is the low nibble.
        { "code order", makeBlock(0x0C, { 0x71 }), { 0, 0 }, { 1, 7, 0, 0 } },
        { "sign extension", makeBlock(0x0C, { 0x8F, 0x7F }), { 5, 9 }, { -1, -8, -1, 7, 0 } },
        // Filter 1, shift 8 (codes x16): p = (60 h1 + 32) >> 6.
        { "filter 1 scaled", makeBlock(0x18, { 0xF3 }), { 100, 0 }, { 142, 117, 110 } },
        // Negative predictions round towards minus infinity (an arithmetic shift, not a division).
        { "arithmetic shift", makeBlock(0x1C), { -100, 0 }, { -94, -88, -82, -77 } },
        // Filter 2 uses both history samples.
        { "filter 2", makeBlock(0x2C), { 1000, 500 }, { 1391, 1687 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto h = c.history;
        const Samples out = decode(c.block, h);
        for (size_t i = 0; i < c.expectedHead.size(); ++i)
            EXPECT_EQ(out[i], c.expectedHead[i]) << "sample " << i;
        // The history ends on the last two samples decoded.
        EXPECT_EQ(h[0], out[27]);
        EXPECT_EQ(h[1], out[26]);
    }
}

TEST(AdpcmDecode, HeaderNormalisationAndIgnoredBits)
{
    struct Case
    {
        uint8_t header;
        uint8_t decodesLike;
        uint8_t flags;
    };
    const Case cases[] = {
        { 0x0D, 0x09, 0 }, { 0x0E, 0x09, 0 }, { 0x0F, 0x09, 0 },  // shifts 13..15 play as 9
        { 0x5C, 0x4C, 0 }, { 0x6C, 0x4C, 0 }, { 0x7C, 0x4C, 0 },  // filters 5..7 play as 4
        { 0x8C, 0x0C, 0 }, { 0xBD, 0x39, 0 },                     // bit 7 is ignored
        { 0x2A, 0x2A, 0x07 }, { 0x2A, 0x2A, 0xFF },               // the flags byte changes nothing
        { 0xFF, 0x49, 0xFF },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "header 0x" << std::hex << int(c.header) << " flags 0x" << int(c.flags));
        std::array<int32_t, 2> h1 { 1234, -987 }, h2 { 1234, -987 };
        const Samples a = decode(patternBlock(c.header, c.flags), h1);
        const Samples b = decode(patternBlock(c.decodesLike, 0), h2);
        EXPECT_EQ(a, b);
        EXPECT_EQ(h1, h2);
    }
}

TEST(AdpcmDecode, SaturatesAndKeepsClampedHistory)
{
    {
        // Filter 4, full history, code 7 at shift 0: every output sticks at the top.
        std::array<int32_t, 2> h { 32767, 32767 };
        AdpcmBlock b = makeBlock(0x40);
        for (auto& d : b.data)
            d = 0x77;
        const Samples out = decode(b, h);
        for (int16_t s : out)
            EXPECT_EQ(s, 32767);
        EXPECT_EQ(h, (std::array<int32_t, 2> { 32767, 32767 }));
    }
    {
        std::array<int32_t, 2> h { -32768, -32768 };
        AdpcmBlock b = makeBlock(0x40);
        for (auto& d : b.data)
            d = 0x88;
        const Samples out = decode(b, h);
        for (int16_t s : out)
            EXPECT_EQ(s, -32768);
        EXPECT_EQ(h, (std::array<int32_t, 2> { -32768, -32768 }));
    }
}

TEST(AdpcmDecode, HistoryCarriesAcrossBlocks)
{
    // Decoding two blocks in a row equals decoding the second from the history
    // the first left behind; a fresh history gives a different result.
    std::array<int32_t, 2> h { 0, 0 };
    decode(patternBlock(0x27), h);
    const std::array<int32_t, 2> afterFirst = h;
    const Samples carried = decode(patternBlock(0x39), h);
    std::array<int32_t, 2> again = afterFirst;
    EXPECT_EQ(decode(patternBlock(0x39), again), carried);
    std::array<int32_t, 2> fresh { 0, 0 };
    EXPECT_NE(decode(patternBlock(0x39), fresh), carried);
}

// ---------------------------------------------------------------------------
// One-sample encoders

TEST(AdpcmEncode, FourBitCodesDecodeToTheEncodersOutput)
{
    // Encoder and decoder stay in step: the codes the encoder picks, packed into
    // a block, decode to exactly the samples it reconstructed, with the same
    // history afterwards. Every filter and shift, loud and quiet input.
    std::mt19937 rng(7);
    for (int filter = 0; filter <= 4; ++filter)
        for (int shift = 0; shift <= 12; ++shift)
            for (int amplitude : { 300, 32767 })
            {
                SCOPED_TRACE(testing::Message() << "filter " << filter << " shift " << shift << " amp " << amplitude);
                std::uniform_int_distribution<int> dist(-amplitude - 1, amplitude);
                std::array<int32_t, 2> encHist { dist(rng), dist(rng) };
                std::array<int32_t, 2> decHist = encHist;

                AdpcmBlock block = makeBlock(static_cast<uint8_t>((filter << 4) | shift));
                Samples reconstructed {};
                for (int i = 0; i < 28; ++i)
                {
                    int code = 99;
                    reconstructed[i] = static_cast<int16_t>(
                        encodeAdpcmSampleCode(dist(rng), filter, shift, 4, encHist.data(), code));
                    ASSERT_GE(code, -8);
                    ASSERT_LE(code, 7);
                    block.data[i / 2] |= static_cast<uint8_t>((code & 15) << ((i & 1) * 4));
                }
                EXPECT_EQ(decode(block, decHist), reconstructed);
                EXPECT_EQ(decHist, encHist);
            }
}

TEST(AdpcmEncode, RoundingAndClipRules)
{
    struct Case
    {
        const char* what;
        int bits, shift, filter;
        std::array<int32_t, 2> history;
        int sample;
        int code;
        bool clipped;
        int reconstructed;
    };
    const Case cases[] = {
        // L = 1: halves round towards plus infinity.
        { "L1 +1", 4, 11, 0, { 0, 0 }, 1, 1, false, 2 },
        { "L1 -1", 4, 11, 0, { 0, 0 }, -1, 0, false, 0 },
        { "L1 -3", 4, 11, 0, { 0, 0 }, -3, -1, false, -2 },
        // L = 0: the residual is the code, unrounded.
        { "4-bit L0", 4, 12, 0, { 0, 0 }, -5, -5, false, -5 },
        { "8-bit L0", 8, 8, 0, { 0, 0 }, 101, 101, false, 101 },
        { "2-bit L0", 2, 14, 0, { 0, 0 }, -2, -2, false, -2 },
        { "2-bit L0 over", 2, 14, 0, { 0, 0 }, 2, 1, true, 1 },
        // The code range is asymmetric: +8 clips, -8 does not.
        { "4-bit rounds to 8", 4, 0, 0, { 0, 0 }, 30720, 7, true, 28672 },
        { "4-bit rounds to -8", 4, 1, 0, { 0, 0 }, -16384, -8, false, -16384 },
        { "4-bit rounds to -9", 4, 1, 0, { 0, 0 }, -18000, -8, true, -16384 },
        { "8-bit rounds to 128", 8, 0, 0, { 0, 0 }, 32704, 127, true, 32512 },
        { "8-bit rounds to -128", 8, 0, 0, { 0, 0 }, -32768, -128, false, -32768 },
        { "2-bit rounds to -2", 2, 0, 0, { 0, 0 }, -32768, -2, false, -32768 },
        // Residual measured against the prediction: p = (60 x 1000 + 32) >> 6 = 938.
        { "predicted", 4, 8, 1, { 1000, 0 }, 1000, 4, false, 1002 },
        // Prediction plus scaled code beyond int16: the output clamps.
        { "clamps high", 4, 0, 1, { 32767, 0 }, 32767, 1, false, 32767 },
        { "clamps low", 4, 0, 4, { -32768, 0 }, -32768, 7, false, -32768 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::array<int32_t, 2> h = c.history;
        int code = 99;
        bool clipped = !c.clipped;
        const int y = encodeAdpcmSampleCode(c.sample, c.filter, c.shift, c.bits, h.data(), code, &clipped);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(clipped, c.clipped);
        EXPECT_EQ(y, c.reconstructed);
        EXPECT_EQ(h, (std::array<int32_t, 2> { c.reconstructed, c.history[0] }));

        // The other two forms give the same sample and history.
        std::array<int32_t, 2> h2 = c.history, h3 = c.history;
        bool clipped2 = !c.clipped;
        EXPECT_EQ(encodeAdpcmSampleChecked(c.sample, c.filter, c.shift, c.bits, h2.data(), &clipped2), y);
        EXPECT_EQ(clipped2, c.clipped);
        EXPECT_EQ(encodeAdpcmSampleChecked(c.sample, c.filter, c.shift, c.bits, h3.data(), nullptr), y);
        EXPECT_EQ(h2, h);
        EXPECT_EQ(h3, h);
        std::array<int32_t, 2> h4 = c.history;
        EXPECT_EQ(encodeAdpcmSample(c.sample, c.filter, c.shift, c.bits, h4.data()), y);
        EXPECT_EQ(h4, h);
    }
}

TEST(AdpcmEncode, OutOfRangeArgumentsAreClampedNotTrusted)
{
    struct Case
    {
        int filter, shift, bits;        // as passed
        int asFilter, asShift, asBits;  // as coded
    };
    const Case cases[] = {
        { 9, 3, 4, 4, 3, 4 },  { -2, 3, 4, 0, 3, 4 }, { 2, 20, 4, 2, 12, 4 },
        { 2, -5, 8, 2, 0, 8 }, { 3, 2, 40, 3, 0, 16 }, { 1, 99, 0, 1, 15, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.filter << "/" << c.shift << "/" << c.bits);
        std::array<int32_t, 2> a { 20000, -15000 }, b = a;
        for (int x : { 32767, -32768, 1234, 0 })
        {
            const int y = encodeAdpcmSample(x, c.filter, c.shift, c.bits, a.data());
            EXPECT_EQ(y, encodeAdpcmSample(x, c.asFilter, c.asShift, c.asBits, b.data()));
            EXPECT_GE(y, -32768);
            EXPECT_LE(y, 32767);
        }
    }
    // A history far outside the int16 range (never produced by the codec) still
    // gives an int16 result rather than overflowing.
    std::array<int32_t, 2> wild { std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min() };
    const int y = encodeAdpcmSample(0, 4, 0, 4, wild.data());
    EXPECT_EQ(y, 32767);
    EXPECT_EQ(wild[0], 32767);

    // The planner clamps the code width the same way and never plans a shift
    // outside the clamped range.
    const int16_t x[4] = { 1200, -800, 31000, -32768 };
    const int32_t h[2] = { 100, -100 };
    for (bool smart : { false, true })
        for (auto [asked, used] : { std::pair { 0, 1 }, std::pair { -7, 1 }, std::pair { 40, 16 } })
        {
            const AdpcmPlan a = planAdpcmBlock(x, 4, h, asked, smart, 31);
            const AdpcmPlan b = planAdpcmBlock(x, 4, h, used, smart, 31);
            EXPECT_EQ(a.filter, b.filter);
            EXPECT_EQ(a.shift, b.shift);
            EXPECT_LE(a.shift, 16 - used);
        }
}

// ---------------------------------------------------------------------------
// Block planner

TEST(AdpcmPlanner, EdgeRules)
{
    const int32_t zeroHistory[2] = { 0, 0 };
    const int16_t zeros[28] = {};
    for (int bits : { 2, 4, 8 })
    {
        SCOPED_TRACE(testing::Message() << bits << "-bit");
        // No filter enabled: the starting plan, nothing tried.
        for (bool smart : { false, true })
        {
            const AdpcmPlan p = planAdpcmBlock(zeros, 28, zeroHistory, bits, smart, 0);
            EXPECT_EQ(p.filter, 0);
            EXPECT_EQ(p.shift, 12);
        }
        // No samples: every candidate scores 0, so the first one tried wins.
        for (int mask : { 31, 1, 4, 24, 16 })
        {
            const int lowest = __builtin_ctz(static_cast<unsigned>(mask));
            AdpcmPlan full = planAdpcmBlock(zeros, 0, zeroHistory, bits, false, mask);
            AdpcmPlan smart = planAdpcmBlock(zeros, 0, zeroHistory, bits, true, mask);
            EXPECT_EQ(full.filter, lowest);
            EXPECT_EQ(full.shift, 0);
            EXPECT_EQ(smart.filter, lowest);
            EXPECT_EQ(smart.shift, 15 - bits);
            // A null pointer or a negative count is no samples.
            smart = planAdpcmBlock(nullptr, 28, zeroHistory, bits, true, mask);
            EXPECT_EQ(smart.shift, 15 - bits);
            full = planAdpcmBlock(zeros, -3, zeroHistory, bits, false, mask);
            EXPECT_EQ(full.shift, 0);
        }
        // Silence from silence: filter 0 and, in the smart search, the window's lowest shift.
        const AdpcmPlan smart = planAdpcmBlock(zeros, 28, zeroHistory, bits, true, 31);
        EXPECT_EQ(smart.filter, 0);
        EXPECT_EQ(smart.shift, 15 - bits);
        const AdpcmPlan full = planAdpcmBlock(zeros, 28, zeroHistory, bits, false, 31);
        EXPECT_EQ(full.filter, 0);
        EXPECT_EQ(full.shift, 0);
    }
}

TEST(AdpcmPlanner, SmartWindowFollowsThePeakResidual)
{
    // One sample x with filter 0 from silence, so the peak residual is x. Where
    // the best shift overall lies below the window, the smart search returns the
    // best shift inside it; the full search finds the lower one.
    struct Case
    {
        int bits, x;
        int smartShift, fullShift;
    };
    const Case cases[] = {
        { 4, 7, 12, 12 },   // peak 7 fits shift 12 exactly: window 11..12
        { 4, 8, 10, 9 },    // peak 8 needs scale 2: window 10..12
        { 4, 15, 10, 8 },
        { 4, 16, 9, 8 },    // peak 16 needs scale 4: window 9..11
        { 4, 1000, 3, 2 },
        { 8, 8, 7, 5 },
        { 8, 16, 7, 4 },
        { 8, 100, 7, 6 },
        { 2, 2, 13, 13 },
        { 2, 30000, 0, 0 },  // no scale reaches the peak: window 0..1
    };
    const int32_t zeroHistory[2] = { 0, 0 };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit x=" << c.x);
        const int16_t x[1] = { static_cast<int16_t>(c.x) };
        const AdpcmPlan smart = planAdpcmBlock(x, 1, zeroHistory, c.bits, true, 1);
        const AdpcmPlan full = planAdpcmBlock(x, 1, zeroHistory, c.bits, false, 1);
        EXPECT_EQ(smart.filter, 0);
        EXPECT_EQ(smart.shift, c.smartShift);
        EXPECT_EQ(full.filter, 0);
        EXPECT_EQ(full.shift, c.fullShift);
    }

    // A full-scale square wave lies beyond every 2-bit scale: the window falls
    // back to shifts 0..1 and shift 0 is the better of the two.
    std::vector<int16_t> square(28);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i & 1) ? -32768 : 32767;
    const AdpcmPlan p = planAdpcmBlock(square.data(), 28, zeroHistory, 2, true, 31);
    EXPECT_EQ(p.shift, 0);
}

TEST(AdpcmPlanner, FullSearchFindsTheLeastErrorWithEarliestTies)
{
    // Against a plain exhaustive search (no early exit): least squared error,
    // ties to the lower filter and then the lower shift.
    std::mt19937 rng(1234);
    for (int bits : { 2, 4, 8 })
        for (int mask : { 31, 1, 6, 20 })
            for (int count : { 1, 5, 28 })
                for (int trial = 0; trial < 6; ++trial)
                {
                    const int amplitude = trial % 2 ? 32767 : 2000;
                    std::uniform_int_distribution<int> dist(-amplitude - 1, amplitude);
                    std::vector<int16_t> x(static_cast<size_t>(count));
                    int v = dist(rng);
                    for (auto& s : x)  // a random walk: something a predictor can follow
                        s = static_cast<int16_t>(v = std::clamp(v + dist(rng) / 8, -32768, 32767));
                    const std::array<int32_t, 2> history { dist(rng), dist(rng) };

                    AdpcmPlan expected;
                    int64_t best = std::numeric_limits<int64_t>::max();
                    for (int f = 0; f <= 4; ++f)
                        if (mask & (1 << f))
                            for (int s = 0; s <= 16 - bits; ++s)
                                if (const int64_t e = candidateError(x, history, f, s, bits); e < best)
                                {
                                    best = e;
                                    expected = { f, s };
                                }

                    std::array<int32_t, 2> h = history;
                    const AdpcmPlan got = planAdpcmBlock(x.data(), count, h.data(), bits, false, mask);
                    SCOPED_TRACE(testing::Message() << bits << "-bit mask " << mask << " count " << count);
                    EXPECT_EQ(got.filter, expected.filter);
                    EXPECT_EQ(got.shift, expected.shift);
                    EXPECT_EQ(h, history);  // the caller's history is only read

                    // The smart search never beats the full one.
                    const AdpcmPlan smart = planAdpcmBlock(x.data(), count, h.data(), bits, true, mask);
                    EXPECT_GE(candidateError(x, history, smart.filter, smart.shift, bits), best);
                    EXPECT_TRUE(mask & (1 << smart.filter));
                }
}

TEST(AdpcmPlanner, SmartSearchFindsTheLeastErrorInsideItsWindows)
{
    // Against a plain smart search: per filter, the three shifts around the one
    // the peak residual (against the true input) suggests, least squared error
    // over all windows, ties to the lower filter and then the lower shift. Bit
    // widths 1..16, histories inside and outside the 16-bit range.
    std::mt19937 rng(4321);
    for (int bits = 1; bits <= 16; ++bits)
        for (int count : { 0, 1, 13, 28 })
            for (int trial = 0; trial < 12; ++trial)
            {
                const int amplitude = trial % 3 == 0 ? 32767 : trial % 3 == 1 ? 3000 : 40;
                std::uniform_int_distribution<int> dist(-amplitude - 1, amplitude);
                std::vector<int16_t> x(static_cast<size_t>(count));
                int v = dist(rng);
                for (auto& s : x)
                    s = static_cast<int16_t>(v = std::clamp(v + dist(rng) / 4, -32768, 32767));
                std::array<int32_t, 2> history { dist(rng), dist(rng) };
                if (trial == 11)
                    history = { 70000, -90000 };
                const int mask = trial % 4 == 0 ? 31 : 1 + static_cast<int>(rng() % 31);

                AdpcmPlan expected;
                int64_t best = std::numeric_limits<int64_t>::max();
                const int maxShift = 16 - bits;
                const int64_t codeMax = (int64_t(1) << (bits - 1)) - 1;
                for (int f = 0; f <= 4; ++f)
                {
                    if (!(mask & (1 << f)))
                        continue;
                    int64_t peak = 0, p1 = history[0], p2 = history[1];
                    for (int16_t s : x)
                    {
                        const int64_t d = s - ((adpcmFilterTable[f][0] * p1 + adpcmFilterTable[f][1] * p2 + 32) >> 6);
                        peak = std::max(peak, d < 0 ? -d : d);
                        p2 = p1;
                        p1 = s;
                    }
                    int centre = 0;
                    for (int s = 0; s <= maxShift; ++s)
                        if (codeMax * (int64_t(1) << s) + (s >= 1 ? (int64_t(1) << (s - 1)) : 0) >= peak)
                        {
                            centre = maxShift - s;
                            break;
                        }
                    for (int s = std::max(centre - 1, 0); s <= std::min(centre + 1, maxShift); ++s)
                        if (const int64_t e = candidateError(x, history, f, s, bits); e < best)
                        {
                            best = e;
                            expected = { f, s };
                        }
                }

                const AdpcmPlan got = planAdpcmBlock(x.data(), count, history.data(), bits, true, mask);
                SCOPED_TRACE(testing::Message() << bits << "-bit count " << count << " trial " << trial);
                EXPECT_EQ(got.filter, expected.filter);
                EXPECT_EQ(got.shift, expected.shift);
            }
}

TEST(AdpcmPlanner, SmartSearchIsTheSameOnEveryInstructionSet)
{
    // The side-by-side trials with and without AVX2: the same plan for noise,
    // walks, rail-to-rail squares and near silence, at every code width, every
    // length up to 40 (a block is 28) and histories at the 16-bit edges.
    std::mt19937 rng(2468);
    std::uniform_int_distribution<int> any(-32768, 32767);
    const int32_t edges[] = { -32768, 32767, 0, 1 };
    for (int bits = 1; bits <= 16; ++bits)
        for (int trial = 0; trial < 160; ++trial)
        {
            const int count = trial % 41;
            std::vector<int16_t> x(static_cast<size_t>(count));
            int v = any(rng);
            for (int k = 0; k < count; ++k)
            {
                switch (trial % 4)
                {
                case 0: x[k] = static_cast<int16_t>(any(rng)); break;
                case 1: x[k] = static_cast<int16_t>(v = std::clamp(v + any(rng) / 16, -32768, 32767)); break;
                case 2: x[k] = (k / 2) % 2 ? int16_t(-32768) : int16_t(32767); break;
                default: x[k] = static_cast<int16_t>(any(rng) % 3); break;
                }
            }
            std::array<int32_t, 2> history { any(rng), any(rng) };
            if (trial % 5 == 0)
                history = { edges[trial % 4], edges[(trial / 4) % 4] };
            const int mask = trial % 3 == 0 ? 31 : 1 + static_cast<int>(rng() % 31);

            const AdpcmPlan wide = planAdpcmBlock(x.data(), count, history.data(), bits, true, mask);
            cpu::allowAvx2(false);
            const AdpcmPlan narrow = planAdpcmBlock(x.data(), count, history.data(), bits, true, mask);
            cpu::allowAvx2(true);
            SCOPED_TRACE(testing::Message() << bits << "-bit count " << count << " trial " << trial);
            EXPECT_EQ(wide.filter, narrow.filter);
            EXPECT_EQ(wide.shift, narrow.shift);
        }
}

TEST(AdpcmPlanner, SmartSearchRecoversAnEncodedBlockExactly)
{
    // Samples decoded from a real 4-bit block can be coded without loss; the
    // smart window must still contain a lossless candidate.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255), filter(0, 4), shift(0, 12);
    for (int trial = 0; trial < 200; ++trial)
    {
        AdpcmBlock b;
        b.header = static_cast<uint8_t>((filter(rng) << 4) | shift(rng));
        for (auto& d : b.data)
            d = static_cast<uint8_t>(byte(rng) & 0x77);  // codes 0..7: keep the output unclamped
        std::array<int32_t, 2> h { 0, 0 };
        const std::array<int32_t, 2> start = h;
        const Samples out = decode(b, h);
        // Skip blocks that saturated: their clamped samples are not the raw sums.
        if (std::any_of(out.begin(), out.end(), [](int16_t s) { return s == 32767 || s == -32768; }))
            continue;
        const AdpcmPlan p = planAdpcmBlock(out.data(), 28, start.data(), 4, true, 31);
        SCOPED_TRACE(testing::Message() << "header 0x" << std::hex << int(b.header));
        EXPECT_EQ(candidateError(std::vector<int16_t>(out.begin(), out.end()), start, p.filter, p.shift, 4), 0);
    }
}

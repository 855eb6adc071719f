#include "FxChain.h"

#include "StereoSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Noise inside the crush stage's clip range, so a neutral crush passes it unchanged.
Stereo noise(size_t n, unsigned seed = 1)
{
    return uniformNoise(n, seed, 0.9f);
}

// Every stage busy: drive, anti-alias, rate reduction, 2-bit ADPCM, bits, tone,
// a long reverb at full mix and the disc stream at 37.8 kHz.
FxSettings heavySettings()
{
    FxSettings s;
    s.driveDb = 12.0f;
    s.rateHz = 12000.0f;
    s.antiAlias = true;
    s.adpcmMode = adpcm2Bit;
    s.bits = 6.0f;
    s.tone = 1.0f;
    s.reverbMode = 5; // "Space"
    s.reverbMix = 1.0f;
    s.xaStreamMode = xaStream37k4Bit;
    return s;
}

// Runs the input through a freshly prepared chain in blocks of `block` samples.
Stereo run(const FxSettings& s, int prepared, int block, Stereo x)
{
    auto chain = std::make_unique<FxChain>();
    chain->setFxSettings(s);
    chain->prepare(prepared);
    for (size_t pos = 0; pos < x.size(); pos += static_cast<size_t>(block))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), x.size() - pos));
        chain->process(x.l.data() + pos, x.r.data() + pos, n);
    }
    return x;
}

void expectDelayed(const Stereo& in, const Stereo& out, size_t delay)
{
    ASSERT_EQ(in.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float el = i < delay ? 0.0f : in.l[i - delay];
        const float er = i < delay ? 0.0f : in.r[i - delay];
        ASSERT_EQ(out.l[i], el) << "sample " << i;
        ASSERT_EQ(out.r[i], er) << "sample " << i;
    }
}
} // namespace

TEST(FxChain, NeutralPathsAreAnExactDelayOf190Samples)
{
    EXPECT_EQ(FxChain::latencySamples, 190);

    FxSettings crushAfter;
    crushAfter.crushAfterReverb = true;

    // Whatever the crush does, a crush mix of 0 leaves only the aligned dry path.
    FxSettings dryOnly = heavySettings();
    dryOnly.crushMix = 0.0f;
    dryOnly.reverbMix = 0.0f;
    dryOnly.xaStreamMode = xaStreamOff;

    FxSettings dryOnlyAfter = dryOnly;
    dryOnlyAfter.crushAfterReverb = true;

    // A reverb that runs but is not mixed in adds nothing.
    FxSettings silentReverb;
    silentReverb.reverbMode = 6; // "Echo"
    silentReverb.reverbMix = 0.0f;

    const struct
    {
        const char* name;
        FxSettings settings;
        int prepared, block;
    } cases[] = {
        { "defaults", FxSettings{}, 512, 512 },
        { "crush after reverb", crushAfter, 512, 300 },
        { "crush mix 0", dryOnly, 256, 256 },
        { "crush mix 0 after reverb", dryOnlyAfter, 256, 100 },
        { "reverb at mix 0", silentReverb, 512, 512 },
        { "blocks larger than prepared", FxSettings{}, 64, 1000 },
        { "one-sample chunks", FxSettings{}, 1, 37 },
    };
    const Stereo in = noise(3000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        expectDelayed(in, run(c.settings, c.prepared, c.block, in), FxChain::latencySamples);
    }
}

// A long block is cut into chunks of the prepared size; the cut is invisible.
TEST(FxChain, ChunkingIsInvisible)
{
    const Stereo in = noise(4000, 2);
    for (bool after : { false, true })
    {
        SCOPED_TRACE(after ? "crush after reverb" : "crush before reverb");
        FxSettings s = heavySettings();
        s.crushMix = 0.7f;
        s.reverbMix = 0.6f;
        s.crushAfterReverb = after;
        const Stereo whole = run(s, 1000, 1000, in);
        const Stereo chunked = run(s, 256, 1000, in); // 256, 256, 256, 232 per block
        const Stereo small = run(s, 512, 33, in);
        EXPECT_EQ(whole.l, chunked.l);
        EXPECT_EQ(whole.r, chunked.r);
        EXPECT_EQ(whole.l, small.l);
        EXPECT_EQ(whole.r, small.r);
    }
}

// The chain is wired as crush -> reverb -> disc stream, or reverb -> crush ->
// disc stream: compared with the three stages driven by hand at full crush mix.
// With the reverb mixed out, what is left is the crush stage's output fed
// through the disc-stream stage.
TEST(FxChain, StagesRunInThePlacementOrder)
{
    const Stereo in = noise(3000, 3);
    const struct
    {
        const char* name;
        bool after;
        float reverbMix;
    } cases[] = {
        { "crush before reverb", false, 1.0f },
        { "crush after reverb", true, 1.0f },
        { "reverb mixed out", false, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool after = c.after;
        FxSettings s = heavySettings();
        s.crushAfterReverb = after;
        s.reverbMix = c.reverbMix;
        const Stereo got = run(s, 512, 512, in);

        auto crush = std::make_unique<CrushStage>();
        auto reverb = std::make_unique<ConsoleReverb>();
        auto stream = std::make_unique<XaStreamStage>();
        crush->setParameters(s);
        crush->reset();
        reverb->requestMode(s.reverbMode);
        reverb->reset();
        stream->setMode(s.xaStreamMode);
        stream->reset();

        Stereo x = in;
        const int n = static_cast<int>(x.size());
        Stereo wet(x.size());
        auto addReverb = [&] {
            reverb->process(x.l.data(), x.r.data(), wet.l.data(), wet.r.data(), n);
            for (size_t i = 0; i < x.size() && c.reverbMix > 0.0f; ++i)
            {
                x.l[i] += wet.l[i];
                x.r[i] += wet.r[i];
            }
        };
        if (after)
        {
            addReverb();
            crush->process(x.l.data(), x.r.data(), n);
        }
        else
        {
            crush->process(x.l.data(), x.r.data(), n);
            addReverb();
        }
        stream->process(x.l.data(), x.r.data(), n);

        double worst = 0.0, energy = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            worst = std::max(worst, static_cast<double>(std::fabs(got.l[i] - x.l[i])));
            worst = std::max(worst, static_cast<double>(std::fabs(got.r[i] - x.r[i])));
            energy += static_cast<double>(x.l[i]) * x.l[i];
        }
        EXPECT_GT(energy, 1.0); // the reference is not silent
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(FxChain, CrushMixRampsLinearlyOver882Samples)
{
    // One bit and a DC input of 0.75: the crushed signal settles at 1.0 while
    // the dry signal stays 0.75, so the output reads the mix as 0.75 + 0.25 m.
    FxSettings s;
    s.bits = 1.0f;
    auto chain = std::make_unique<FxChain>();
    chain->setFxSettings(s);
    chain->prepare(512);

    std::vector<float> l(512), r(512);
    for (int b = 0; b < 4; ++b)
    {
        std::fill(l.begin(), l.end(), 0.75f);
        std::fill(r.begin(), r.end(), 0.75f);
        chain->process(l.data(), r.data(), 512);
    }
    ASSERT_EQ(l.back(), 1.0f);

    s.crushMix = 0.0f;
    chain->setFxSettings(s);
    std::vector<float> out;
    for (int b = 0; b < 4; ++b)
    {
        std::fill(l.begin(), l.end(), 0.75f);
        std::fill(r.begin(), r.end(), 0.75f);
        chain->process(l.data(), r.data(), 512);
        out.insert(out.end(), l.begin(), l.end());
        EXPECT_EQ(l, r);
    }
    // The disc-stream stage delays the ramp by 160 samples.
    const size_t start = FxChain::latencySamples - FxChain::dryDelayLength;
    for (size_t i = 0; i < start; ++i)
        ASSERT_EQ(out[i], 1.0f) << i;
    for (size_t i = 0; i < 881; ++i)
    {
        const float m = 1.0f - static_cast<float>(i + 1) / 882.0f;
        ASSERT_NEAR(out[start + i], 0.75f + 0.25f * m, 1e-5f) << i;
        ASSERT_GT(out[start + i], 0.75f) << i;
    }
    for (size_t i = start + 881; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.75f) << i;
}

TEST(FxChain, ReverbVolumesAreLimitedToTheRegisterRange)
{
    FxChain chain;
    const struct
    {
        float given, stored;
    } cases[] = { { 3.0f, 1.99993896484375f }, { -5.0f, -2.0f }, { 0.5f, 0.5f },
                  { std::numeric_limits<float>::quiet_NaN(), 0.0f } };
    for (const auto& c : cases)
    {
        FxSettings s;
        s.reverbVolumeL = c.given;
        s.reverbVolumeR = -c.given;
        s.crushMix = 7.0f; // mixes are stored as given
        chain.setFxSettings(s);
        EXPECT_EQ(chain.getFxSettings().reverbVolumeL, c.stored) << c.given;
        EXPECT_EQ(chain.getFxSettings().reverbVolumeR, std::isnan(c.given) ? 0.0f : std::clamp(-c.given, -2.0f, 1.99993896484375f));
        EXPECT_EQ(chain.getFxSettings().crushMix, 7.0f);
    }

    // ... and used as stored: an out-of-range volume sounds like the limit.
    const Stereo in = noise(2000, 4);
    FxSettings loud = heavySettings();
    loud.reverbVolumeL = 3.0f;
    loud.reverbVolumeR = -5.0f;
    FxSettings limit = loud;
    limit.reverbVolumeL = 1.99993896484375f;
    limit.reverbVolumeR = -2.0f;
    const Stereo a = run(loud, 512, 512, in), b = run(limit, 512, 512, in);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);
}

// A crush mix above 1 after prepare() behaves as 1, as it does after setFxSettings.
TEST(FxChain, MixesAreClampedWhenSnappedByPrepare)
{
    const Stereo in = noise(2000, 5);
    FxSettings over = heavySettings();
    over.crushMix = 4.0f;
    over.reverbMix = 9.0f;
    FxSettings full = heavySettings();
    const Stereo a = run(over, 512, 512, in), b = run(full, 512, 512, in);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);
}

TEST(FxChain, ChoicesOutsideTheirTablesCountAsOff)
{
    const Stereo in = noise(2000, 6);
    FxSettings odd;
    odd.adpcmMode = 17;
    odd.xaStreamMode = -4;
    odd.rateHz = 8000.0f;
    FxSettings off = odd;
    off.adpcmMode = adpcmOff;
    off.xaStreamMode = xaStreamOff;

    FxChain chain;
    chain.setFxSettings(odd);
    EXPECT_EQ(chain.getFxSettings().adpcmMode, adpcmOff);
    EXPECT_EQ(chain.getFxSettings().xaStreamMode, xaStreamOff);

    const Stereo a = run(odd, 512, 512, in), b = run(off, 512, 512, in);
    EXPECT_EQ(a.l, b.l);
    EXPECT_EQ(a.r, b.r);

    FxSettings xaOnly;
    xaOnly.xaStreamMode = 5;
    expectDelayed(in, run(xaOnly, 512, 512, in), FxChain::latencySamples);
}

// NaN and infinite samples enter as silence and cannot poison the filters.
TEST(FxChain, NonFiniteInputIsSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Stereo damaged = noise(3000, 7);
    Stereo zeroed = damaged;
    const size_t spots[] = { 0, 10, 500, 501, 1777, 2999 };
    for (size_t k = 0; k < std::size(spots); ++k)
    {
        damaged.l[spots[k]] = k % 2 ? inf : nan;
        damaged.r[spots[k]] = k % 2 ? -nan : -inf;
        zeroed.l[spots[k]] = zeroed.r[spots[k]] = 0.0f;
    }
    for (const FxSettings& s : { FxSettings{}, heavySettings() })
    {
        const Stereo a = run(s, 512, 512, damaged), b = run(s, 512, 512, zeroed);
        EXPECT_EQ(a.l, b.l);
        EXPECT_EQ(a.r, b.r);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(std::isfinite(a.l[i]) && std::isfinite(a.r[i])) << i;
    }
}

TEST(FxChain, UnpreparedChainGivesSilence)
{
    FxChain chain;
    Stereo x = noise(700, 8);
    chain.process(x.l.data(), x.r.data(), 700); // must return, not spin
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_TRUE(x.l[i] == 0.0f && x.r[i] == 0.0f) << i;

    chain.process(nullptr, nullptr, 10);
    chain.prepare(0); // treated as 1
    Stereo y = noise(50, 9);
    const Stereo in = y;
    chain.process(y.l.data(), y.r.data(), 0);
    chain.process(y.l.data(), y.r.data(), -3);
    EXPECT_EQ(y.l, in.l);
    chain.process(y.l.data(), y.r.data(), 50);
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ(y.l[i], 0.0f) << i; // still inside the 190-sample delay
}

TEST(FxChain, CrushMixEndsGiveTheirOwnSampleForHugeInputs)
{
    // Far outside the crush stage's clip range: the crushed path saturates at
    // the clip while the dry path keeps the sample, so the mix interpolates
    // between values of very different size.
    const float clipHigh = 32767.0f / 32768.0f;
    for (float level : { 1.0e8f, 1.0e38f })
    {
        SCOPED_TRACE(level);
        Stereo in = uniformNoise(2000, 11, level);
        Stereo clipped = in;
        for (size_t i = 0; i < in.size(); ++i)
        {
            clipped.l[i] = std::clamp(in.l[i], -1.0f, clipHigh);
            clipped.r[i] = std::clamp(in.r[i], -1.0f, clipHigh);
        }
        FxSettings s;
        s.crushMix = 0.0f;
        expectDelayed(in, run(s, 512, 512, in), 190);
        s.crushMix = 1.0f;
        expectDelayed(clipped, run(s, 512, 512, in), 190);
    }
}

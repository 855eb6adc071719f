// Bit-exact guards for the effect path: long passages through the chain (every
// stage active, settings switching mid-stream, blocks of random length) and
// through the resamplers are reduced to a 64-bit digest of every output
// sample's bits and compared with the digests the straightforward per-sample
// implementation produced. Any change to a single output bit fails.
//
// The crush mix stays strictly between 0 and 1 here: the ends have rules of
// their own, pinned by the chain's own tests.

#include "FxChain.h"
#include "PolyphaseResampler.h"
#include "StereoSignal.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace
{
struct Digest
{
    uint64_t h = 1469598103934665603ull;
    void add(const float* x, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            uint32_t bits;
            std::memcpy(&bits, &x[i], sizeof bits);
            for (int b = 0; b < 4; ++b)
            {
                h ^= (bits >> (8 * b)) & 0xFF;
                h *= 1099511628211ull;
            }
        }
    }
};

std::string hex(uint64_t v)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
    return text;
}

// Noise with silent stretches, a few negative zeros and full-scale bursts.
Stereo material(size_t n, unsigned seed)
{
    Stereo s = uniformNoise(n, seed, 0.6f);
    for (size_t i = 0; i < n; ++i)
    {
        const size_t part = (i / 4410) % 7;
        if (part == 3)
            s.l[i] = s.r[i] = (i % 5 == 0) ? -0.0f : 0.0f;
        else if (part == 5)
        {
            s.l[i] *= 2.0f;
            s.r[i] *= -1.8f;
        }
    }
    return s;
}

std::vector<FxSettings> settingsSequence()
{
    std::vector<FxSettings> list;
    FxSettings a; // every stage at its gentlest, reverb "Room" mixed in
    a.crushMix = 0.37f;
    a.reverbMode = 0;
    a.reverbMix = 0.25f;
    list.push_back(a);

    FxSettings b; // the heaviest
    b.driveDb = 12.0f;
    b.rateHz = 42000.0f;
    b.antiAlias = true;
    b.adpcmMode = adpcm2Bit;
    b.bits = 8.0f;
    b.tone = 1.0f;
    b.crushMix = 0.6f;
    b.reverbMode = 5;
    b.reverbMix = 0.8f;
    b.xaStreamMode = xaStream37k4Bit;
    list.push_back(b);

    FxSettings c; // crush after the reverb, low rate
    c.rateHz = 11025.0f;
    c.adpcmMode = adpcm4Bit;
    c.bits = 12.0f;
    c.tone = 0.4f;
    c.crushMix = 0.45f;
    c.crushAfterReverb = true;
    c.reverbMode = 4;
    c.reverbMix = 0.5f;
    c.xaStreamMode = xaStream18k8Bit;
    list.push_back(c);

    FxSettings d; // odd rate, 8-bit codes, echo with unequal volumes
    d.driveDb = 3.0f;
    d.rateHz = 30000.0f;
    d.adpcmMode = adpcm8Bit;
    d.crushMix = 0.8f;
    d.reverbMode = 6;
    d.reverbMix = 0.6f;
    d.reverbVolumeL = 0.7f;
    d.reverbVolumeR = -0.5f;
    d.xaStreamMode = xaStream37k8Bit;
    list.push_back(d);

    FxSettings e = a; // back to gentle with the 18.9 kHz 4-bit stream
    e.xaStreamMode = xaStream18k4Bit;
    e.reverbMode = 8;
    list.push_back(e);
    return list;
}

// Runs the chain over `seconds` of material in calls of random length (up to
// maxCall, beyond the prepared block size so that calls are chunked), taking the
// next settings of the sequence every `section` samples, and returns the digest.
std::string chainDigest(const std::vector<FxSettings>& sequence, size_t total, unsigned materialSeed, int maxBlock,
                        size_t section, unsigned callSeed, unsigned maxCall)
{
    const Stereo in = material(total, materialSeed);
    Stereo out = in;
    FxChain chain;
    chain.setFxSettings(sequence[0]);
    chain.prepare(maxBlock);
    std::mt19937 rng(callSeed);
    size_t pos = 0;
    while (pos < total)
    {
        chain.setFxSettings(sequence[(pos / section) % sequence.size()]);
        const int n = static_cast<int>(std::min<size_t>(1 + rng() % maxCall, total - pos));
        chain.process(out.l.data() + pos, out.r.data() + pos, n);
        pos += static_cast<size_t>(n);
    }
    Digest d;
    d.add(out.l.data(), static_cast<int>(total));
    d.add(out.r.data(), static_cast<int>(total));
    return hex(d.h);
}

TEST(EffectPathDigest, ChainOutputIsUnchangedBitForBit)
{
    // A new setting every 0.6 s; calls up to 900 samples against a 600-sample block.
    EXPECT_EQ(chainDigest(settingsSequence(), 44100 * 6, 11, 600, 26460, 5, 900), "0x137687e9595a61ec");
}

// The neutral settings alternating with settings that each wake one part of
// the path (the crush stage's rate and post filter, its bits, the reverb's mix,
// its volumes at mix 0, the stage order), so every stage is switched off and
// on again mid-stream. The digest is the one the path produced while every
// stage computed every sample.
TEST(EffectPathDigest, NeutralSwitchedOnAndOffMidStreamIsUnchangedBitForBit)
{
    std::vector<FxSettings> sequence;
    const FxSettings neutral;
    FxSettings lowRate;
    lowRate.rateHz = 30000.0f;
    lowRate.reverbMix = 0.5f;
    FxSettings lowestRate; // the post filter's share starts to rise within a few samples
    lowestRate.rateHz = 500.0f;
    FxSettings volumesAtMixZero;
    volumesAtMixZero.reverbVolumeL = -0.5f;
    volumesAtMixZero.reverbVolumeR = 1.5f;
    FxSettings fewerBits;
    fewerBits.bits = 12.0f;
    FxSettings reversed;
    reversed.crushAfterReverb = true;
    FxSettings reverbOnly;
    reverbOnly.reverbMode = 3;
    reverbOnly.reverbMix = 0.3f;
    FxSettings toneUnmixed; // the crush stage heard through none of its mix
    toneUnmixed.tone = 0.2f;
    toneUnmixed.crushMix = 0.0f;
    FxSettings drive;
    drive.driveDb = 6.0f;
    drive.tone = 0.5f;
    for (const FxSettings& s : { lowRate, volumesAtMixZero, lowestRate, fewerBits, reversed, reverbOnly, toneUnmixed, drive })
    {
        sequence.push_back(neutral);
        sequence.push_back(s);
    }

    // A new setting every 0.5 s; calls up to 700 samples against a 512-sample block.
    EXPECT_EQ(chainDigest(sequence, 44100 * 8, 17, 512, 22050, 9, 700), "0x6a084e14456d2892");
}

TEST(EffectPathDigest, ResamplersAreUnchangedBitForBit)
{
    struct Case
    {
        int from, to;
        const char* digest;
    };
    const Case cases[] = {
        { 48000, 44100, "0x3d4a295326e88880" },
        { 44100, 48000, "0x8c640de9aa9b64ec" },
        { 44100, 96000, "0xd1fbf9b28c3a5ef7" },
        { 32000, 44100, "0x1a50eea59e325839" },
        { 44100, 44100, "0x574fb68b7a979daf" },
    };
    const Stereo in = material(44100 * 3, 3);
    for (const auto& c : cases)
    {
        PolyphaseResampler r;
        r.prepare(c.from, c.to, 512, 2);
        std::vector<float> l(4096), rr(4096);
        std::mt19937 rng(static_cast<unsigned>(c.from + c.to));
        Digest d;
        size_t pos = 0;
        while (pos < in.size())
        {
            const int want = 1 + static_cast<int>(rng() % 512);
            const int need = std::min<int>(r.inputNeeded(want), static_cast<int>(in.size() - pos));
            const float* inputs[] = { in.l.data() + pos, in.r.data() + pos };
            r.push(inputs, need);
            pos += static_cast<size_t>(need);
            const int n = std::min(want, r.availableOutput());
            float* outputs[] = { l.data(), rr.data() };
            r.pull(outputs, n);
            d.add(l.data(), n);
            d.add(rr.data(), n);
        }
        EXPECT_EQ(hex(d.h), c.digest) << c.from << " -> " << c.to;
    }
}
} // namespace

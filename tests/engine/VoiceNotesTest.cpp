// Voice engine: which voices notes and controllers start, steal, choke, glide,
// sustain and release.

#include "VoiceTestBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using testbank::Rig;

namespace
{
void setLimit(Rig& rig, int voices)
{
    PerformanceSettings perf;
    perf.voices = voices;
    rig.engine.setPerformance(perf);
}

std::vector<int> keysOf(const Rig& rig, bool fading)
{
    std::vector<int> keys;
    for (int slot : rig.activeSlots())
        if (rig.engine.getVoice(slot).fading == fading)
            keys.push_back(rig.engine.getVoice(slot).key);
    return keys;
}

double heardPitch(const Voice& v)
{
    return v.pitchSemitones + v.glideOffset;
}
} // namespace

TEST(VoiceNotes, UnisonSpreadsDetuneAndPan)
{
    struct Case
    {
        int unison;
        float detune, spread, pan, detuneScale;
        std::vector<double> semitones;
        std::vector<float> pans;
    };
    const Case cases[] = {
        { 3, 10.0f, 0.0f, 0.0f, 1.0f, { -0.1, 0.0, 0.1 }, { 0.0f, 0.0f, 0.0f } },
        { 1, 10.0f, 0.5f, 0.25f, 1.0f, { 0.1 }, { 0.25f } }, // a single copy: full +detune at the tone's pan
        { 2, 10.0f, 0.5f, 0.25f, 2.0f, { -0.2, 0.2 }, { -0.25f, 0.75f } },
        { 3, 0.0f, 1.0f, 0.5f, 1.0f, { 0.0, 0.0, 0.0 }, { -0.5f, 0.5f, 1.0f } }, // pans clamp at 1
        { 12, 0.0f, 0.0f, 0.0f, 1.0f, std::vector<double>(8, 0.0), std::vector<float>(8, 0.0f) },
        { 0, 0.0f, 0.0f, 0.0f, 1.0f, { 0.0 }, { 0.0f } },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        PerformanceSettings perf;
        perf.voices = 64;
        perf.detuneScale = c.detuneScale;
        rig.engine.setPerformance(perf);
        rig.tone().unison = c.unison;
        rig.tone().detune = c.detune;
        rig.tone().spread = c.spread;
        rig.tone().pan = c.pan;
        rig.engine.noteOn(60, 127);
        const auto slots = rig.activeSlots();
        ASSERT_EQ(slots.size(), c.semitones.size()) << c.unison;
        for (size_t i = 0; i < slots.size(); ++i)
        {
            const Voice& v = rig.engine.getVoice(slots[i]);
            EXPECT_NEAR(v.pitchSemitones, c.semitones[i], 1e-6) << c.unison << " copy " << i;
            EXPECT_FLOAT_EQ(v.pan, c.pans[i]) << c.unison << " copy " << i;
            EXPECT_FLOAT_EQ(v.velocityGain, 1.0f / std::sqrt(float(slots.size())));
        }
    }

    // Key, root key and the sample's fine tune set the pitch offset.
    Rig rig;
    rig.tone().sample = 1; // root 57, fine tune -7.732 cents
    rig.tone().tune = 1200.0f;
    rig.engine.noteOn(60, 127);
    EXPECT_NEAR(rig.engine.getVoice(0).pitchSemitones, 3.0 + (1200.0 - 7.732) / 100.0, 1e-5);
}

TEST(VoiceNotes, VelocityAndZones)
{
    struct Case
    {
        int velocity, velocityLow, velocityHigh;
        float sensitivity, gain;
        bool starts;
        float expected;
    };
    const Case cases[] = {
        { 127, 1, 127, 0.6f, 2.0f, true, 2.0f },
        { 64, 1, 127, 0.6f, 1.0f, true, 0.6f * (64.0f / 127) * (64.0f / 127) + 0.4f },
        { 64, 1, 127, 0.0f, 1.0f, true, 1.0f },
        { 1, 1, 127, 1.0f, 1.0f, true, 1.0f / (127.0f * 127.0f) },
        { 0, 0, 127, 1.0f, 1.0f, true, 1.0f / (127.0f * 127.0f) }, // gain uses the velocity clamped to 1
        { 200, 1, 127, 0.6f, 1.0f, false, 0.0f },                   // zones test it unclamped
        { 200, 1, 255, 0.6f, 1.0f, true, 1.0f },
        { 50, 60, 127, 0.6f, 1.0f, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.tone().velocityLow = c.velocityLow;
        rig.tone().velocityHigh = c.velocityHigh;
        rig.data.program.velocitySensitivity = c.sensitivity;
        rig.data.program.gain = c.gain;
        rig.engine.noteOn(60, c.velocity);
        ASSERT_EQ(rig.engine.getNumActiveVoices(), c.starts ? 1 : 0) << c.velocity;
        if (c.starts)
        {
            EXPECT_NEAR(rig.engine.getVoice(0).velocityGain, c.expected, 1e-6) << c.velocity;
        }
    }

    // Key zones pick layers.
    Rig rig;
    rig.tone().keyHigh = 59;
    Tone upper;
    upper.sample = 1;
    upper.keyLow = 60;
    rig.data.program.tones.push_back(upper);
    rig.engine.noteOn(60, 100);
    ASSERT_EQ(rig.activeSlots().size(), 1u);
    EXPECT_EQ(rig.engine.getVoice(0).sample, rig.bank.bank.getSample(1));
}

TEST(VoiceNotes, NothingStartsWithoutProgramBankOrSample)
{
    Rig noProgram;
    noProgram.engine.setProgram(nullptr);
    noProgram.engine.noteOn(60, 100);
    EXPECT_EQ(noProgram.engine.getNumActiveVoices(), 0);

    Rig noBank;
    noBank.engine.setSampleBank(nullptr);
    noBank.engine.noteOn(60, 100);
    EXPECT_EQ(noBank.engine.getNumActiveVoices(), 0);

    Rig badIndex;
    badIndex.tone().sample = 3;
    Tone good;
    good.sample = 1;
    Tone negative;
    negative.sample = -1;
    badIndex.data.program.tones.push_back(negative);
    badIndex.data.program.tones.push_back(good);
    badIndex.engine.noteOn(60, 100);
    ASSERT_EQ(badIndex.engine.getNumActiveVoices(), 1); // the unknown samples are skipped
    EXPECT_EQ(badIndex.engine.getVoice(0).sample, badIndex.bank.bank.getSample(1));

    // Without a program, sounding voices keep playing with no LFO.
    Rig orphan;
    orphan.data.program.lfo.tremolo = 1.0f;
    orphan.data.program.lfo.delayMs = 0.0f;
    orphan.engine.noteOn(60, 100);
    orphan.engine.setProgram(nullptr);
    orphan.render(64);
    EXPECT_TRUE(orphan.engine.getVoice(0).isActive());
    EXPECT_EQ(orphan.engine.getVoice(0).targetL, orphan.engine.getVoice(0).velocityGain);

    // A new bank silences everything at once; the same bank again does not.
    Rig swap;
    swap.engine.noteOn(60, 100);
    swap.engine.setSampleBank(&swap.bank.bank);
    EXPECT_EQ(swap.engine.getNumActiveVoices(), 1);
    testbank::Bank other(testbank::standardSamples());
    swap.engine.setSampleBank(&other.bank);
    EXPECT_EQ(swap.engine.getNumActiveVoices(), 0);
    EXPECT_TRUE(swap.activeSlots().empty());
}

TEST(VoiceNotes, VoiceLimitStealsReleasedVoicesFirst)
{
    // Limit 1 with a four-copy unison: each copy steals the one before.
    Rig rig;
    setLimit(rig, 1);
    rig.tone().unison = 4;
    rig.engine.noteOn(60, 100);
    EXPECT_EQ(rig.engine.getNumActiveVoices(), 1);
    EXPECT_EQ(rig.countFading(), 3);
    rig.render(132); // 132 samples of fade; the slots free on the next one
    EXPECT_EQ(rig.activeSlots().size(), 4u);
    rig.render(1);
    EXPECT_EQ(rig.activeSlots().size(), 1u);

    // Limit 24 with 24 sounding voices, some released: the oldest released
    // voice goes first, not the oldest held one.
    Rig full;
    setLimit(full, 24);
    for (int k = 0; k < 24; ++k)
        full.engine.noteOn(40 + k, 100);
    full.engine.noteOff(45);
    full.engine.noteOff(50);
    full.engine.noteOn(90, 100);
    EXPECT_EQ(keysOf(full, true), std::vector<int> { 45 });
    full.engine.noteOn(91, 100);
    EXPECT_EQ(keysOf(full, true), (std::vector<int> { 45, 50 }));
    full.engine.noteOn(92, 100); // no released voice left: the oldest held one
    EXPECT_EQ(keysOf(full, true), (std::vector<int> { 40, 45, 50 }));
    EXPECT_EQ(full.engine.getNumActiveVoices(), 24);

    // A limit outside 1..64 is clamped.
    Rig many;
    setLimit(many, 1000);
    for (int k = 0; k < 70; ++k)
        many.engine.noteOn(k, 100);
    EXPECT_EQ(many.engine.getNumActiveVoices(), 64);
    Rig none;
    setLimit(none, -5);
    none.engine.noteOn(60, 100);
    none.engine.noteOn(61, 100);
    EXPECT_EQ(none.engine.getNumActiveVoices(), 1);
}

TEST(VoiceNotes, FullSlotsCutTheQuietestFadingVoice)
{
    Rig rig;
    setLimit(rig, 64);
    rig.tone().unison = 8;
    for (int k = 0; k < 8; ++k)
        rig.engine.noteOn(40 + k, 100); // slots 0..63
    rig.render(64);                     // past the attack, so the release takes time
    rig.engine.noteOff(47);             // slots 56..63 released
    rig.engine.noteOn(60, 100);         // steals 56..63, plays in 64..71
    rig.render(10);
    rig.engine.noteOn(61, 100); // steals 0..7 (oldest held), plays in 72..79
    ASSERT_EQ(rig.activeSlots().size(), 80u);
    EXPECT_EQ(rig.countFading(), 16);

    // Every slot busy: each copy of the next note marks one more voice fading
    // and takes the slot of the fading voice with the lowest fade gain; among
    // the equal gains of this block, the lowest slot.
    rig.engine.noteOn(62, 100);
    for (int slot = 56; slot < 64; ++slot)
        EXPECT_EQ(rig.engine.getVoice(slot).key, 62) << slot;
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(rig.engine.getVoice(slot).key, 40) << slot; // fading since this block: fade gain 1
    EXPECT_EQ(rig.engine.getNumActiveVoices(), 64);
    rig.engine.noteOn(63, 100);
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(rig.engine.getVoice(slot).key, 63) << slot;
}

TEST(VoiceNotes, ChokeGroupsFadeEarlierVoices)
{
    Rig rig;
    setLimit(rig, 64);
    rig.tone().chokeGroup = 1;
    rig.tone().unison = 2;
    Tone plain;
    plain.sample = 1;
    rig.data.program.tones.push_back(plain);
    Tone other;
    other.sample = 2;
    other.chokeGroup = 2;
    other.keyLow = other.keyHigh = 30;
    rig.data.program.tones.push_back(other);

    rig.engine.noteOn(30, 100); // group 1 x2, ungrouped, group 2
    rig.engine.noteOn(64, 100);
    ASSERT_EQ(rig.countFading(), 2); // key 30's group-1 copies only
    rig.engine.noteOn(64, 100);      // the same key chokes its earlier voices too
    EXPECT_EQ(rig.countFading(), 4);
    EXPECT_EQ(rig.engine.getNumActiveVoices(), 6);
    for (int slot : rig.activeSlots())
    {
        const Voice& v = rig.engine.getVoice(slot);
        if (v.fading)
        {
            EXPECT_EQ(v.chokeGroup, 1);
        }
        else if (v.chokeGroup == 1)
        {
            EXPECT_GE(v.id, 8u); // the newest note's own copies survive
        }
    }
    rig.render(140);
    EXPECT_EQ(rig.countFading(), 0);
    EXPECT_EQ(rig.activeSlots().size(), 6u);
}

TEST(VoiceNotes, MonoLegatoGlidesBothWays)
{
    Rig rig;
    rig.data.program.mono = true;
    rig.data.program.glideMs = 100.0f;
    rig.engine.noteOn(60, 100);
    rig.render(32);
    const uint64_t id = rig.engine.getVoice(0).id;

    rig.engine.noteOn(64, 100);
    ASSERT_EQ(rig.activeSlots().size(), 1u);
    EXPECT_EQ(rig.engine.getVoice(0).id, id);
    EXPECT_DOUBLE_EQ(heardPitch(rig.engine.getVoice(0)), 0.0); // no jump
    int blocks = 0;
    int lastStep = rig.engine.getVoice(0).pitchStep;
    while (rig.engine.getVoice(0).glideOffset != 0.0 && blocks < 1000)
    {
        rig.render(32);
        ++blocks;
        EXPECT_GT(rig.engine.getVoice(0).pitchStep, lastStep - 1);
        lastStep = rig.engine.getVoice(0).pitchStep;
    }
    EXPECT_EQ(blocks, 138); // 4 semitones at 4/4410 per sample, 32 samples a block; the last move snaps
    EXPECT_EQ(lastStep, std::lround(4096.0 * std::pow(2.0, 4.0 / 12.0)));

    // Releasing 64 glides back to 60 the same way.
    rig.engine.noteOff(64);
    EXPECT_EQ(rig.engine.getVoice(0).key, 60);
    EXPECT_TRUE(rig.engine.getVoice(0).held);
    for (int b = 0; b < 138; ++b)
        rig.render(32);
    EXPECT_EQ(rig.engine.getVoice(0).pitchStep, 4096);

    // Releasing a key that is not sounding only leaves the stack.
    rig.engine.noteOn(67, 100);
    rig.engine.noteOff(60);
    EXPECT_EQ(rig.engine.getNumHeldKeys(), 1);
    EXPECT_TRUE(rig.engine.getVoice(0).held);
    EXPECT_EQ(rig.engine.getVoice(0).key, 67);
    rig.engine.noteOff(67); // the last key releases the voices
    EXPECT_FALSE(rig.engine.getVoice(0).held);
    EXPECT_EQ(rig.engine.getVoice(0).envelope.phase, AdsrEnvelope::release);

    // A new note after the release starts fresh voices beside the releasing one.
    rig.engine.noteOn(62, 100);
    EXPECT_EQ(rig.engine.getNumActiveVoices(), 2);
    EXPECT_EQ(rig.activeSlots().size(), 2u);
}

TEST(VoiceNotes, MonoWithoutGlideJumpsAndKeepsTheEnvelope)
{
    Rig rig;
    rig.data.program.mono = true;
    rig.tone().envelope.attackMs = 500.0;
    rig.engine.noteOn(60, 100);
    rig.render(100);
    const int level = rig.engine.getVoice(0).envelope.level;
    rig.engine.noteOn(72, 100);
    EXPECT_EQ(rig.engine.getVoice(0).envelope.level, level); // not restarted
    rig.render(32);
    EXPECT_EQ(rig.engine.getVoice(0).pitchStep, 8192);
    EXPECT_EQ(rig.activeSlots().size(), 1u);

    // A 17th held key drops the oldest from the stack.
    for (int k = 0; k < 17; ++k)
        rig.engine.noteOn(40 + k, 100);
    ASSERT_EQ(rig.engine.getNumHeldKeys(), 16);
    EXPECT_EQ(rig.engine.getHeldKey(0), 41);
    EXPECT_EQ(rig.engine.getHeldKey(15), 56);
    rig.engine.noteOn(45, 100); // a key already down moves to the top
    EXPECT_EQ(rig.engine.getHeldKey(15), 45);
    EXPECT_EQ(rig.engine.getNumHeldKeys(), 16);

    // The same program keeps the stack; another one empties it.
    rig.engine.setProgram(&rig.data);
    EXPECT_EQ(rig.engine.getNumHeldKeys(), 16);
    VoiceData other = rig.data;
    rig.engine.setProgram(&other);
    EXPECT_EQ(rig.engine.getNumHeldKeys(), 0);
    EXPECT_EQ(rig.engine.getNumActiveVoices(), 1); // voices go on
}

TEST(VoiceNotes, SustainPedalHoldsReleasedNotes)
{
    Rig rig;
    rig.engine.setSustain(true);
    rig.engine.noteOn(60, 100);
    rig.engine.noteOn(64, 100);
    rig.render(64);
    rig.engine.noteOff(60);
    const Voice& v = rig.engine.getVoice(0);
    EXPECT_TRUE(v.sustained);
    EXPECT_FALSE(v.held);
    EXPECT_EQ(v.envelope.phase, AdsrEnvelope::sustain);

    // Pedal up releases with the release scale in force at that moment.
    PerformanceSettings perf;
    perf.releaseScale = 16.0f;
    rig.engine.setPerformance(perf);
    rig.engine.setSustain(false);
    EXPECT_FALSE(v.sustained);
    EXPECT_EQ(v.envelope.phase, AdsrEnvelope::release);
    EXPECT_EQ(v.envelope.releaseShift, releaseRateFromMs(150.0 * 16.0, true));
    EXPECT_EQ(rig.engine.getVoice(1).envelope.phase, AdsrEnvelope::sustain); // its key is still down
    EXPECT_TRUE(rig.engine.getVoice(1).held);
}

TEST(VoiceNotes, IgnoreNoteOffAndTheAllOffs)
{
    Rig rig;
    rig.tone().ignoreNoteOff = true;
    rig.engine.noteOn(60, 100);
    rig.engine.noteOn(62, 100);
    rig.render(64);
    rig.engine.noteOff(60);
    EXPECT_FALSE(rig.engine.getVoice(0).held);
    EXPECT_EQ(rig.engine.getVoice(0).envelope.phase, AdsrEnvelope::sustain);

    // allNotesOff releases only the voice whose key is still down.
    rig.engine.allNotesOff();
    EXPECT_EQ(rig.engine.getVoice(0).envelope.phase, AdsrEnvelope::sustain);
    EXPECT_EQ(rig.engine.getVoice(1).envelope.phase, AdsrEnvelope::release);

    // allNotesOff also releases sustained voices and keeps the pedal down.
    Rig pedal;
    pedal.engine.setSustain(true);
    pedal.engine.noteOn(60, 100);
    pedal.engine.noteOff(60);
    pedal.engine.allNotesOff();
    EXPECT_EQ(pedal.engine.getVoice(0).envelope.phase, AdsrEnvelope::release);
    pedal.engine.noteOn(61, 100);
    pedal.engine.noteOff(61);
    EXPECT_TRUE(pedal.engine.getVoice(1).sustained);

    // allSoundOff silences at once and restarts the control grid.
    rig.render(10);
    rig.engine.allSoundOff();
    EXPECT_TRUE(rig.activeSlots().empty());
    const auto out = rig.render(64);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));

    // Pitch bend and mod wheel are clamped.
    rig.engine.setPitchBend(5.0f);
    rig.engine.noteOn(60, 100);
    rig.render(1);
    EXPECT_EQ(rig.engine.getVoice(0).pitchStep, std::lround(4096.0 * std::pow(2.0, 2.0 / 12.0)));
}

TEST(VoiceNotes, EveryNoteGetsTheRegistersOfItsScaledEnvelope)
{
    // Envelopes that differ from a few others in one field only, more than the
    // engine remembers, met in a shuffled order several times over and under
    // changing attack and release scales: each voice must carry what its
    // tone's envelope, scaled at its note-on, gives fresh.
    std::vector<ToneEnvelope> envelopes;
    for (int i = 0; i < 8; ++i)
    {
        ToneEnvelope e;
        e.attackMs = i % 5 == 0 ? 0.0 : 3.0 * i;
        e.attackExponential = i % 2 == 0;
        e.decayMs = 40.0 * (i % 7 + 1);
        e.sustainLevel = (i % 7 + 1) / 8.0;
        e.sustainMs = 500.0 + 250.0 * i;
        e.sustainIncrease = i % 4 == 1;
        e.sustainExponential = i % 3 != 2;
        e.releaseMs = 20.0 + 31.0 * i;
        e.releaseExponential = i % 5 != 3;
        envelopes.push_back(e);
        const std::function<void(ToneEnvelope&)> changes[] = {
            [](ToneEnvelope& x) { x.attackMs = x.attackMs * 4.0 + 50.0; },
            [](ToneEnvelope& x) { x.attackExponential = !x.attackExponential; },
            [](ToneEnvelope& x) { x.decayMs *= 8.0; },
            [](ToneEnvelope& x) { x.sustainLevel *= 0.25; },
            [](ToneEnvelope& x) { x.sustainMs *= 8.0; },
            [](ToneEnvelope& x) { x.sustainIncrease = !x.sustainIncrease; },
            [](ToneEnvelope& x) { x.sustainExponential = !x.sustainExponential; },
            [](ToneEnvelope& x) { x.releaseMs *= 8.0; },
            [](ToneEnvelope& x) { x.releaseExponential = !x.releaseExponential; },
        };
        for (const auto& change : changes)
        {
            envelopes.push_back(e);
            change(envelopes.back());
        }
    }
    envelopes[1].attackMs = -0.0; // beside 0.0
    envelopes[2].decayMs = std::nan("");

    auto same = [](const AdsrEnvelope& a, const AdsrEnvelope& b) {
        return a.attackExponential == b.attackExponential && a.attackShift == b.attackShift
               && a.attackStep == b.attackStep && a.decayShift == b.decayShift && a.sustainLevel == b.sustainLevel
               && a.sustainHold == b.sustainHold && a.sustainExponential == b.sustainExponential
               && a.sustainDecrease == b.sustainDecrease && a.sustainShift == b.sustainShift
               && a.sustainStep == b.sustainStep && a.releaseExponential == b.releaseExponential
               && a.releaseShift == b.releaseShift;
    };

    Rig rig;
    setLimit(rig, 64);
    const float scales[] = { 1.0f, 0.5f, 3.0f };
    uint32_t rng = 99;
    for (int round = 0; round < 6; ++round)
    {
        PerformanceSettings perf;
        perf.voices = 64;
        perf.attackScale = scales[round % 3];
        perf.releaseScale = scales[(round + 1) % 3];
        rig.engine.setPerformance(perf);
        for (size_t n = 0; n < envelopes.size(); ++n)
        {
            rng = rng * 1664525u + 1013904223u;
            const ToneEnvelope& e = envelopes[(rng >> 8) % envelopes.size()];
            rig.tone().envelope = e;
            rig.engine.allSoundOff();
            rig.engine.noteOn(60, 100);
            ASSERT_EQ(rig.activeSlots().size(), 1u);
            ToneEnvelope scaled = e;
            scaled.attackMs *= perf.attackScale;
            scaled.releaseMs *= perf.releaseScale;
            EXPECT_TRUE(same(rig.engine.getVoice(rig.activeSlots()[0]).envelope, envelopeFromTone(scaled)))
                << round << " " << n;
        }
    }
}

#pragma once
// The instrument's polyphonic sample player at a fixed 44100 Hz.
//
// Notes and controllers become voices: a note starts one voice per unison copy
// of every tone of the current program whose key and velocity zones admit it.
// The engine keeps 80 voice slots, a voice limit with stealing (stolen voices
// fade out over 132 samples rather than click), choke groups, a mono mode with
// a 16-key stack and legato glide, the sustain pedal, pitch bend and the mod
// wheel.
//
// Voices play the bank's ADPCM samples the way the console does: a 12-bit
// fractional source position, Gaussian 4-tap interpolation, the hardware
// envelope ticking once per output sample, and ramped pan gains. Every 32
// samples of engine time a control update recomputes pitch and gains from the
// LFO, mod wheel, pitch bend and glide; the 32-sample grid is kept across
// render calls, so the output does not depend on how a host splits its blocks.
// A call that ends before the next grid point works the voices out up to it,
// and the calls after it inside the control block take what was worked out
// (while nothing touches the voices, from its finished sum alone), so small
// calls cost little more than large ones.
//
// Construction runs on the message thread; everything else on the audio thread,
// with no locks and no allocation. The program and bank passed in must stay
// valid while they are set.

#include "AdpcmCodec.h"
#include "AdsrEnvelope.h"
#include "DecodedBlockCache.h"
#include "PresetTypes.h"
#include "SampleBank.h"

#include <algorithm>
#include <cstdint>
#include <limits>

// Filled by the instrument processor from its parameters before each block.
struct PerformanceSettings
{
    float attackScale = 1.0f;  // multiplies every tone's attackMs at note-on
    float releaseScale = 1.0f; // multiplies every voice's releaseMs at release
    float detuneScale = 1.0f;  // multiplies every tone's detune
    int voices = 24;           // voice limit, used clamped to 1..64
    float bendRange = 2.0f;    // pitch-bend range in semitones
};

// One voice slot. A slot is free while its envelope is off.
//
// The fields every render call reads and writes come first, then those of the
// control update, so that a call's pass over a voice touches few cache lines
// (eighty voices' slots do not all stay in the first-level cache); a slot
// starts on a cache line.
struct alignas(64) Voice
{
    // Every call.
    const SampleInfo* sample = nullptr;
    int pitchStep = 4096;            // 1..16384
    float gainL = 0.0f, gainR = 0.0f;
    float stepL = 0.0f, stepR = 0.0f;
    bool fading = false;             // being stolen or choked
    // The place fields below (blockIndex, sampleInBlock, decoded, adpcmHistory,
    // window, pitchCounter) lag behind sourcePos while this is set (see there).
    bool placeOutOfDate = false;
    float fadeGain = 1.0f;
    int fadeStep = 0;                // samples of the steal fade played (fadeGain follows from it)
    int samplesPlayed = 0;           // saturates at INT_MAX
    // The kernel's place in the source: (source sample counted from the first
    // buffered block << 12) + the fractional counter. The kernel keeps only
    // this; the place fields follow from it and the buffer, and are brought up
    // to date when the voice is read (VoiceEngine::getVoice).
    int sourcePos = 0;
    int buffered = 0;                // blocks decoded into source
    AdsrEnvelope envelope;

    // Every control update.
    double pitchSemitones = 0.0;     // relative to the sample's own pitch
    double glideOffset = 0.0;        // legato glide still to cover, semitones
    double glideRatePerSample = 0.0; // semitones per sample
    // The pitch and sample pitchStep was last computed for (the control update
    // reuses it while they hold).
    double stepSemitones = std::numeric_limits<double>::quiet_NaN();
    const SampleInfo* stepSample = nullptr;
    float velocityGain = 1.0f;
    float pan = 0.0f;                // -1..1
    float targetL = 0.0f, targetR = 0.0f;
    float lfoPhase = 0.0f;           // 0..1

    ToneEnvelope toneEnvelope;       // unscaled; its release is used at release time
    int key = -1;
    int chokeGroup = 0;
    bool ignoreNoteOff = false;
    uint64_t id = 0;                 // start order: smaller is older
    bool held = false;               // its key is down
    bool sustained = false;          // released while the pedal was down
    int blockIndex = 0;
    int sampleInBlock = 0;           // 0..27
    int16_t decoded[adpcmSamplesPerBlock] = {};
    int32_t adpcmHistory[2] = {};
    int32_t window[4] = {};          // last four source samples, oldest first
    int pitchCounter = 0;            // fractional source position, 4096 = one sample

    // The decoded source ahead of the voice: the three source samples before
    // the current block, then up to bufferBlocks blocks in play order, the
    // current one among them, so the window at source position j (counted from
    // the first buffered block) is source[j..j+3] and the kernel reads on across
    // block boundaries. When a stretch would run past them, the blocks already
    // passed are dropped and the buffer is filled up again behind the rest.
    // (The padding behind them is read by vector lanes that are dropped: four
    // samples of a window from up to three steps of four past the end.)
    static constexpr int bufferBlocks = 8;
    static constexpr int bufferPadding = 16;
    int bufferIndex[bufferBlocks] = {}; // each buffered block's index in the sample
    DecodedBlockCache::Link lastDecode = nullptr; // the memo entry of the last buffered block
    int16_t source[3 + bufferBlocks * adpcmSamplesPerBlock + bufferPadding] = {};

    // A call that ends inside a control block leaves the voice's samples up
    // to the block's end (or up to where its level next moves, its fade ends
    // or its decoded source runs out) worked out here, and the calls after it
    // start by adding them: what each sample adds to the two outputs and the
    // gains after it, `carried` of them from lane carryFrom. They follow from
    // the voice as it stands (every field above is where the calls left it),
    // as long as nothing but the kernel touches the voice; anything else that
    // changes what the voice plays next (release, a steal or choke fade, a
    // control update from outside) drops them and the kernel works the samples
    // out afresh. Lanes are counted from the start of the kernel's group of
    // four that held the call's last sample (so carryFrom is 0..3), with room
    // for whole groups and for a four-lane load from any carried sample.
    static constexpr int carryLanes = 40;
    int carried = 0;
    int carryFrom = 0;
    alignas(16) float carryL[carryLanes] = {}, carryR[carryLanes] = {};
    alignas(16) float carryGainL[carryLanes] = {}, carryGainR[carryLanes] = {};

    bool isActive() const noexcept { return envelope.phase != AdsrEnvelope::off; }
};

class VoiceEngine
{
public:
    static constexpr int numSlots = 80;
    static constexpr int maxHeldKeys = 16;
    static constexpr int controlBlock = 32;
    static constexpr int stealFadeSamples = 132;
    static constexpr double engineRate = 44100.0;

    // Builds the envelope time table if needed (message thread).
    VoiceEngine();

    // A different bank first silences everything; null leaves the engine silent.
    void setSampleBank(const SampleBank* bank) noexcept;
    // A different program empties the mono key stack; sounding voices go on.
    void setProgram(const VoiceData* data) noexcept;
    void setPerformance(const PerformanceSettings& settings) noexcept;

    void noteOn(int key, int velocity) noexcept;
    void noteOff(int key) noexcept;
    void setSustain(bool down) noexcept;
    void setPitchBend(float value) noexcept; // clamped to -1..1
    void setModWheel(float value) noexcept;  // clamped to 0..1
    // Releases every held or sustained voice, ignoreNoteOff or not.
    void allNotesOff() noexcept;
    // Silences every voice at once and restarts the control grid.
    void allSoundOff() noexcept;

    // Active voices that are not fading out.
    int getNumActiveVoices() const noexcept;

    // Overwrites count samples of both outputs with the voice mix; every sample
    // is a multiple of 1/32768 in [-1, 32767/32768].
    void render(float* left, float* right, int count) noexcept;

    // As render, with every voice's stretch rendered by renderOne(voice, left,
    // right, count) in place of renderVoice. Tests run a plain per-sample kernel
    // through the same engine this way and compare.
    template <typename RenderOne>
    void renderWith(float* left, float* right, int count, RenderOne&& renderOne) noexcept
    {
        if (left == nullptr || right == nullptr || count <= 0)
            return;
        dropAhead();
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);

        int pos = 0;
        while (pos < count)
        {
            if (controlCountdown <= 0)
            {
                controlCountdown = controlBlock;
                for (auto& v : voices)
                    if (v.isActive())
                        updateVoiceControl(v, false);
            }
            const int c = std::min(controlCountdown, count - pos);
            for (auto& v : voices)
                if (v.isActive())
                    renderOne(v, left + pos, right + pos, c);
            controlCountdown -= c;
            pos += c;
        }
        finishMix(left, right, left, right, count);
    }

    // Recomputes a voice's pitch step and gain targets (every 32 samples, and at
    // note-on with immediate true so the gains start without a ramp).
    void updateVoiceControl(Voice& voice, bool immediate) noexcept
    {
        dropAhead();
        voice.carried = 0;
        updateVoiceControl(voice, immediate, controlCountdown);
    }
    // Adds one voice's output to the two buffers.
    void renderVoice(Voice& voice, float* left, float* right, int count) noexcept;

    // Read access for the processor's meters and for tests.
    const Voice& getVoice(int slot) const noexcept
    {
        settleAhead();
        Voice& v = voices[slot];
        if (v.placeOutOfDate)
            updatePlaceFields(v);
        return v;
    }
    int getNumHeldKeys() const noexcept { return heldCount; }
    int getHeldKey(int index) const noexcept { return heldKeys[index]; }

private:
    // As above, with the gains ramping over rampSamples samples.
    void updateVoiceControl(Voice& voice, bool immediate, int rampSamples) noexcept;
    // Writes the finished mix (clamped to the 16-bit grid) from mixL/mixR to
    // left/right, which may be the same buffers.
    static void finishMix(const float* mixL, const float* mixR, float* left, float* right, int count) noexcept;
    void renderChunk(float* left, float* right, int count) noexcept;
    // Brings the fields that describe a voice's place up to date from sourcePos.
    static void updatePlaceFields(Voice& voice) noexcept;
    void startVoices(int key, int velocity) noexcept;
    Voice* allocateVoice() noexcept;
    void retargetLegato(int key) noexcept;
    void releaseVoice(Voice& voice) noexcept;
    void removeHeldKey(int key) noexcept;

    const SampleBank* sampleBank = nullptr;
    const VoiceData* program = nullptr;
    float attackScale = 1.0f, releaseScale = 1.0f, detuneScale = 1.0f;
    int voiceLimit = 24;
    float bendRange = 2.0f;
    // Mutable for getVoice, which brings a voice's place fields up to date
    // (they follow from the rest of the voice; nothing else changes).
    mutable Voice voices[numSlots];
    uint64_t lastVoiceId = 0;
    float pitchBend = 0.0f;
    float modWheel = 0.0f;
    bool sustainPedal = false;
    int controlCountdown = 0;
    int heldKeys[maxHeldKeys] = {};
    int heldCount = 0;
    DecodedBlockCache blockCache; // replays identical block decodes
    // The voices' sum for up to mixChunk samples of a call, with room behind
    // it for the samples worked out ahead up to the control grid and a vector
    // group's lanes past them.
    static constexpr int mixChunk = 512;
    static constexpr int mixPadding = controlBlock + 4;
    float mixLeft[mixChunk + mixPadding] = {};
    float mixRight[mixChunk + mixPadding] = {};

    // The finished mix of the samples after the last call that every
    // sounding voice has worked out ahead (Voice::carried): while nothing
    // touches the voices, the calls that follow inside the control block are
    // served from here, and the voices keep lagging by aheadUnsettled samples
    // of their carries until settleAhead brings them up to date. Anything that
    // changes what a voice plays from now on (a release, a fade, a start or a
    // stop) settles them and drops the rest; what changes only the control
    // updates (bend, wheel, program, legato) keeps it, as the samples never
    // reach the next update.
    float aheadLeft[controlBlock] = {};
    float aheadRight[controlBlock] = {};
    int aheadAt = 0;
    int aheadCount = 0;
    mutable int aheadUnsettled = 0;
    // Lets every voice take the samples of its carry that calls were served
    // from the finished mix above.
    void settleAhead() const noexcept;
    // As settleAhead, and forgets the rest of the finished mix (the voices
    // keep their carries).
    void dropAhead() noexcept
    {
        settleAhead();
        aheadCount = 0;
        changedBetweenCalls = true;
    }
    // Set when something dropped the samples worked out ahead since the last
    // call: where that happens between most calls (a host splitting its block
    // at every note), the next call adds only its own samples of the voices'
    // carries and keeps no sum ahead, which the next change would drop again.
    bool changedBetweenCalls = false;

    // The envelope registers of a tone's envelope as scaled at note-on, by
    // value: a program's tones meet the same few envelopes note after note.
    AdsrEnvelope envelopeRegisters(const ToneEnvelope& scaled) noexcept;
    struct EnvelopeMemoEntry
    {
        bool used = false;
        uint64_t key[6] = {}; // the five times' bits and the four switches
        AdsrEnvelope registers;
    };
    static constexpr int envelopeMemoBits = 4;
    EnvelopeMemoEntry envelopeMemo[1 << envelopeMemoBits];

    // The LFO's sine by phase (the phase's bits as the key; the empty key is a
    // NaN pattern, which no phase has).
    float lfoSine(float phase) noexcept;
    static constexpr int sineMemoBits = 10;
    uint32_t sineMemoKey[1 << sineMemoBits];
    float sineMemoValue[1 << sineMemoBits] = {};
};

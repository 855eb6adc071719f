#include "VoiceEngine.h"

#include "GaussianTable.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float maxOutput = 32767.0f / 32768.0f;
constexpr float fadeDecrement = 1.0f / 132.0f;

// The four interpolation weights of each fraction index side by side, oldest
// tap first, so the hot loop fetches them together.
struct GaussianTaps
{
    int32_t w[256][4];
    alignas(8) int16_t w16[256][4]; // the same, as 16-bit lanes for the vector path
    GaussianTaps() noexcept
    {
        for (int i = 0; i < 256; ++i)
        {
            w[i][0] = gaussianTable[255 - i];
            w[i][1] = gaussianTable[511 - i];
            w[i][2] = gaussianTable[256 + i];
            w[i][3] = gaussianTable[i];
            for (int t = 0; t < 4; ++t)
                w16[i][t] = static_cast<int16_t>(w[i][t]);
        }
    }
};
// Built while the library loads (the weights are constant data by then), so
// the hot loop reads it without a first-use check.
const GaussianTaps gaussianTapTable;
inline const GaussianTaps& gaussianTaps() noexcept
{
    return gaussianTapTable;
}

// A value from the outside that is not a number counts as `fallback`.
inline float finiteOr(float v, float fallback) noexcept
{
    return std::isfinite(v) ? v : fallback;
}
} // namespace

VoiceEngine::VoiceEngine()
{
    prepareEnvelopeTimeTable();
    std::fill(std::begin(sineMemoKey), std::end(sineMemoKey), 0xFFFFFFFFu);
}

void VoiceEngine::setSampleBank(const SampleBank* bank) noexcept
{
    if (bank != sampleBank)
    {
        allSoundOff(); // voices point into the old bank's samples
        blockCache.clear();
    }
    sampleBank = bank;
}

void VoiceEngine::setProgram(const VoiceData* data) noexcept
{
    if (data != program)
        heldCount = 0;
    program = data;
}

void VoiceEngine::setPerformance(const PerformanceSettings& s) noexcept
{
    attackScale = s.attackScale;
    releaseScale = s.releaseScale;
    detuneScale = s.detuneScale;
    voiceLimit = s.voices;
    bendRange = s.bendRange;
}

void VoiceEngine::setPitchBend(float value) noexcept
{
    pitchBend = std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f);
}

void VoiceEngine::setModWheel(float value) noexcept
{
    modWheel = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

int VoiceEngine::getNumActiveVoices() const noexcept
{
    int n = 0;
    for (const auto& v : voices)
        if (v.isActive() && !v.fading)
            ++n;
    return n;
}

//==============================================================================
void VoiceEngine::removeHeldKey(int key) noexcept
{
    int w = 0;
    for (int r = 0; r < heldCount; ++r)
        if (heldKeys[r] != key)
            heldKeys[w++] = heldKeys[r];
    heldCount = w;
}

void VoiceEngine::noteOn(int key, int velocity) noexcept
{
    if (program != nullptr && program->program.mono)
    {
        removeHeldKey(key);
        if (heldCount == maxHeldKeys)
        {
            std::copy(heldKeys + 1, heldKeys + maxHeldKeys, heldKeys);
            --heldCount;
        }
        heldKeys[heldCount++] = key;

        for (const auto& v : voices)
        {
            if (v.isActive() && !v.fading && v.held)
            {
                retargetLegato(key); // legato: the sounding voices move, nothing restarts
                return;
            }
        }
    }
    startVoices(key, velocity);
}

void VoiceEngine::noteOff(int key) noexcept
{
    if (program != nullptr && program->program.mono)
    {
        removeHeldKey(key);
        for (const auto& v : voices)
        {
            if (v.isActive() && !v.fading && v.held && v.key == key)
            {
                if (heldCount > 0)
                {
                    retargetLegato(heldKeys[heldCount - 1]); // back to the newest key still down
                    return;
                }
                break;
            }
        }
    }

    for (auto& v : voices)
    {
        if (!v.isActive() || !v.held || v.key != key)
            continue;
        v.held = false;
        if (v.ignoreNoteOff)
            continue;
        if (sustainPedal)
            v.sustained = true;
        else
            releaseVoice(v);
    }
}

void VoiceEngine::setSustain(bool down) noexcept
{
    sustainPedal = down;
    if (down)
        return;
    for (auto& v : voices)
    {
        if (v.isActive() && v.sustained)
        {
            v.sustained = false;
            releaseVoice(v);
        }
    }
}

void VoiceEngine::allNotesOff() noexcept
{
    heldCount = 0;
    for (auto& v : voices)
    {
        if (v.isActive() && (v.held || v.sustained))
        {
            v.held = false;
            v.sustained = false;
            releaseVoice(v);
        }
    }
}

void VoiceEngine::allSoundOff() noexcept
{
    dropAhead();
    heldCount = 0;
    controlCountdown = 0;
    for (auto& v : voices)
    {
        v.envelope.reset();
        v.held = false;
        v.sustained = false;
        v.fading = false;
        v.carried = 0;
    }
}

void VoiceEngine::releaseVoice(Voice& v) noexcept
{
    dropAhead(); // the voice changes from now on
    // The release follows the release scale in force now, not at note-on.
    const bool exponential = v.toneEnvelope.releaseExponential;
    v.envelope.setRelease(releaseRateFromMs(releaseScale * v.toneEnvelope.releaseMs, exponential), exponential);
    v.envelope.keyOff();
    v.carried = 0; // worked out at the old level
}

void VoiceEngine::retargetLegato(int key) noexcept
{
    const double glideSamples = program != nullptr ? program->program.glideMs * engineRate / 1000.0 : 0.0;
    for (auto& v : voices)
    {
        if (!v.isActive() || v.fading || !v.held)
            continue;
        const int d = key - v.key;
        v.key = key;
        v.pitchSemitones += d;
        // The heard pitch (pitchSemitones + glideOffset) does not jump; it then
        // reaches the new key in glideMs, from wherever a running glide stands.
        if (glideSamples < 1.0)
        {
            v.glideOffset = 0.0;
        }
        else
        {
            v.glideOffset -= d;
            v.glideRatePerSample = std::fabs(v.glideOffset) / glideSamples;
        }
    }
}

//==============================================================================
void VoiceEngine::startVoices(int key, int velocity) noexcept
{
    if (program == nullptr || sampleBank == nullptr)
        return;
    const Program& prog = program->program;

    const float v = static_cast<float>(std::clamp(velocity, 1, 127)) / 127.0f;
    const float base = (v * v * prog.velocitySensitivity + 1.0f - prog.velocitySensitivity) * prog.gain;

    auto admits = [key, velocity](const Tone& t) {
        return t.keyLow <= key && key <= t.keyHigh && t.velocityLow <= velocity && velocity <= t.velocityHigh;
    };

    // Choke before anything starts, so the note never chokes its own voices.
    for (const auto& tone : prog.tones)
    {
        if (tone.chokeGroup <= 0 || !admits(tone))
            continue;
        dropAhead(); // voices may start fading from now on
        for (auto& voice : voices)
            if (voice.isActive() && voice.chokeGroup == tone.chokeGroup)
            {
                voice.fading = true;
                voice.carried = 0; // worked out without the fade
            }
    }

    for (const auto& tone : prog.tones)
    {
        if (!admits(tone))
            continue;
        const SampleInfo* sample = sampleBank->getSample(tone.sample);
        if (sample == nullptr || sample->blocks == nullptr || sample->blockCount < 1)
            continue;

        ToneEnvelope scaled = tone.envelope;
        scaled.attackMs *= attackScale;
        scaled.releaseMs *= releaseScale;
        const AdsrEnvelope registers = envelopeRegisters(scaled);

        const int n = std::clamp(tone.unison, 1, 8);
        const float rootGain = std::sqrt(static_cast<float>(n));
        for (int i = 0; i < n; ++i)
        {
            const float s = n > 1 ? static_cast<float>(2 * i) / static_cast<float>(n - 1) - 1.0f : 0.0f;
            const float detuneFactor = n > 1 ? s : 1.0f;
            const float panFactor = s;

            Voice* slot = allocateVoice();
            if (slot == nullptr)
                return;
            Voice& voice = *slot;
            voice = Voice{};

            voice.sample = sample;
            blockCache.decode(sample->blocks[0], voice.decoded, voice.adpcmHistory, voice.lastDecode);
            voice.window[3] = voice.decoded[0];
            std::copy(voice.decoded, voice.decoded + adpcmSamplesPerBlock, voice.source + 3);
            voice.buffered = 1; // block 0, behind three samples of silence

            voice.envelope.copySettings(registers);
            voice.envelope.keyOn();

            voice.toneEnvelope = tone.envelope;
            voice.key = key;
            voice.chokeGroup = tone.chokeGroup;
            voice.ignoreNoteOff = tone.ignoreNoteOff;
            voice.id = ++lastVoiceId;
            voice.held = true;
            voice.sustained = false;

            const float cents = tone.tune + sample->fineTuneCents + detuneScale * tone.detune * detuneFactor;
            voice.pitchSemitones = static_cast<double>(key - sample->rootKey) + static_cast<double>(cents) / 100.0;
            voice.velocityGain = base * tone.level / rootGain;
            // A pan that is not a number (damaged data) sits in the centre.
            const float pan = tone.pan + panFactor * tone.spread;
            voice.pan = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);

            updateVoiceControl(voice, true);
        }
    }
}

Voice* VoiceEngine::allocateVoice() noexcept
{
    dropAhead(); // a voice starts, and others may fade or stop, from now on
    const int limit = std::clamp(voiceLimit, 1, 64);
    Voice* freeSlot = nullptr; // marking voices fading frees no slot
    for (bool first = true;; first = false)
    {
        int sounding = 0;
        Voice* oldestReleased = nullptr;
        Voice* oldest = nullptr;
        for (auto& v : voices)
        {
            if (!v.isActive())
            {
                if (freeSlot == nullptr && first)
                    freeSlot = &v;
                continue;
            }
            if (v.fading)
                continue;
            ++sounding;
            if (oldest == nullptr || v.id < oldest->id)
                oldest = &v;
            if (!v.held && !v.sustained && (oldestReleased == nullptr || v.id < oldestReleased->id))
                oldestReleased = &v;
        }
        if (sounding < limit)
            break;
        Voice* victim = oldestReleased != nullptr ? oldestReleased : oldest;
        if (victim == nullptr)
            break;
        victim->fading = true; // stolen voices fade out rather than click
        victim->carried = 0;   // worked out without the fade
        if (sounding == limit)
            break; // one fewer now sounds, which is below the limit
    }

    if (freeSlot != nullptr)
        return freeSlot;

    // Every slot busy: cut the fading voice nearest to silence.
    Voice* cut = nullptr;
    for (auto& v : voices)
        if (v.fading && (cut == nullptr || v.fadeGain < cut->fadeGain))
            cut = &v;
    if (cut != nullptr)
    {
        cut->envelope.reset();
        cut->carried = 0;
    }
    return cut;
}

//==============================================================================
AdsrEnvelope VoiceEngine::envelopeRegisters(const ToneEnvelope& e) noexcept
{
    // Keyed by the bits of every field envelopeFromTone reads, so a hit is its
    // result for exactly these values.
    uint64_t key[6] = {};
    const double times[5] = { e.attackMs, e.decayMs, e.sustainLevel, e.sustainMs, e.releaseMs };
    static_assert(sizeof times == 5 * sizeof(uint64_t));
    std::memcpy(key, times, sizeof times);
    key[5] = uint64_t(e.attackExponential) | uint64_t(e.sustainIncrease) << 1 | uint64_t(e.sustainExponential) << 2
             | uint64_t(e.releaseExponential) << 3;
    uint64_t hash = 0;
    for (uint64_t k : key)
        hash = (hash ^ k) * 0x9E3779B97F4A7C15ull;
    EnvelopeMemoEntry& slot = envelopeMemo[hash >> (64 - envelopeMemoBits)];
    if (!slot.used || !std::equal(std::begin(key), std::end(key), std::begin(slot.key)))
    {
        slot.registers = envelopeFromTone(e);
        std::copy(std::begin(key), std::end(key), std::begin(slot.key));
        slot.used = true;
    }
    return slot.registers;
}

float VoiceEngine::lfoSine(float phase) noexcept
{
    // Every voice of a program walks the same sequence of phases from 0, so the
    // values one voice needed are the ones the voices started after it will.
    uint32_t bits;
    std::memcpy(&bits, &phase, sizeof bits);
    const uint32_t slot = (bits * 2654435761u) >> (32 - sineMemoBits);
    if (sineMemoKey[slot] != bits)
    {
        sineMemoKey[slot] = bits;
        sineMemoValue[slot] = static_cast<float>(std::sin(twoPi * static_cast<double>(phase)));
    }
    return sineMemoValue[slot];
}

void VoiceEngine::updateVoiceControl(Voice& voice, bool immediate, int rampSamples) noexcept
{
    float vibrato = 0.0f;
    float tremoloGain = 1.0f;

    if (program != nullptr)
    {
        const Program& prog = program->program;
        const LfoSettings& lfo = prog.lfo;

        // Milliseconds since the voice started. The product is formed in double:
        // in int it would overflow after 48.7 s of a held note.
        const float t = static_cast<float>(static_cast<double>(voice.samplesPlayed) * 1000.0) / 44100.0f;
        float depth = 0.0f;
        if (!(t < lfo.delayMs))
            depth = lfo.fadeMs <= 0.0f ? 1.0f : std::min((t - lfo.delayMs) / lfo.fadeMs, 1.0f);

        const float value = lfo.shape == 1 ? 1.0f - 4.0f * std::fabs(voice.lfoPhase - 0.5f) : lfoSine(voice.lfoPhase);
        const float wheel = prog.modWheelTarget == 0 ? modWheel * lfo.modWheelPitchCents : 0.0f;
        vibrato = (depth * lfo.pitchCents + wheel) * value;
        tremoloGain = 1.0f - depth * lfo.tremolo * (value * 0.5f + 0.5f);

        const float next = voice.lfoPhase + lfo.rateHz * 32.0f / 44100.0f;
        voice.lfoPhase = next - std::floor(next);
        if (!std::isfinite(voice.lfoPhase))
            voice.lfoPhase = 0.0f; // an infinite rate (damaged data) leaves the LFO standing
    }

    if (voice.glideOffset != 0.0)
    {
        const double move = voice.glideRatePerSample * 32.0;
        if (move >= std::fabs(voice.glideOffset))
            voice.glideOffset = 0.0;
        else
            voice.glideOffset += voice.glideOffset > 0.0 ? -move : move;
    }

    const double semitones = pitchBend * bendRange + voice.glideOffset + voice.pitchSemitones + vibrato / 100.0;
    // The step is a pure function of the pitch and the voice's sample: while the
    // pitch holds (no vibrato, glide or bend moving) the last one stands.
    if (!(semitones == voice.stepSemitones) || voice.sample != voice.stepSample)
    {
        const double ratio = std::pow(2.0, semitones / 12.0);
        const double rate = voice.sample != nullptr ? static_cast<double>(voice.sample->sampleRate) : engineRate;
        double step = rate / engineRate * ratio * 4096.0;
        // Clamp before rounding: a huge or infinite pitch must give the fastest
        // step, not wrap round to the slowest. A pitch that is not a number plays
        // the sample at its own rate.
        if (std::isnan(step))
            step = rate / engineRate * 4096.0;
        voice.pitchStep = static_cast<int>(std::lround(std::clamp(step, 1.0, 16384.0)));
        voice.stepSemitones = semitones;
        voice.stepSample = voice.sample;
    }

    // A gain that is not a finite number (damaged preset data) silences the voice
    // instead of poisoning the mix.
    const float g = finiteOr(tremoloGain * voice.velocityGain, 0.0f);
    voice.targetL = std::min(1.0f - voice.pan, 1.0f) * g;
    voice.targetR = std::min(1.0f + voice.pan, 1.0f) * g;
    if (immediate)
    {
        voice.gainL = voice.targetL;
        voice.gainR = voice.targetR;
    }
    const float n = static_cast<float>(std::max(rampSamples, 1));
    voice.stepL = (voice.targetL - voice.gainL) / n;
    voice.stepR = (voice.targetR - voice.gainR) / n;
}

namespace
{
// One voice's stretch of output.
//
// The voice's decoded source lies in one small array (Voice::source) behind the
// three samples that precede it, so the four-sample window at source position
// j is src[j..j+3] and the hot loop reads it in place: no window shifting, no
// per-source-sample branch, no stop at block boundaries. When a segment would
// run out of decoded samples, the blocks already passed are dropped from the
// front and the following blocks are decoded behind the rest (through the
// memo) until the buffer is full. At four source samples per output sample a
// block lasts only seven samples, so this keeps the lookups and moves off the
// per-block path.
//
// The stretch is cut into segments that end at the control grid, where the
// envelope's level may next move, where a steal fade ends, or (only where the
// sample ends) where the decoded samples run out, and each segment runs one
// tight loop, four samples at a time, its last one to three samples as one more
// group:
//   - a constant level (a held sustain, the long periods of slow rates) is read
//     once and the envelope counter advanced once at the end;
//   - otherwise the envelope is ticked ahead for the samples of the segment and
//     the loop reads the levels;
//   - a fading voice also reads its fade gains from the fade's table.
// The arithmetic is the same, sample for sample, as stepping the window one
// source sample at a time.
constexpr int blockSpan = adpcmSamplesPerBlock << 12; // a block in counter units
constexpr float sampleScale = 1.0f / 32768.0f;        // exact: a power of two
constexpr int maxRun = 64;                             // samples worked out ahead at most

struct SegmentState
{
    int pos; // (source sample from the first buffered block << 12) + fractional counter
    float gainL, gainR;
};

// Renders up to `out` samples of one segment, stopping early where the source
// position reaches `limit` (the end of the decoded samples), and works out the
// samples from `out` to `n` into the voice's carry (their source lies before
// `limit`), adding them to l and r too as far as these have room; st stays at
// the place after the `out` samples. The level is `level`, or levels[k] for
// the k-th sample when Levels (which carries nothing); when Fades, each sample
// is also scaled by fades[k]. l and r hold `room` samples (room >= out), which
// may be read and written back unchanged past those added to. Returns the
// number of samples rendered.
template <bool Levels, bool Fades>
__attribute__((always_inline)) inline int renderRun(const int16_t* src, const GaussianTaps& taps, int level,
                                                    const int16_t* levels, const float* fades, int step, float stepL,
                                                    float stepR, SegmentState& st, float* l, float* r, int out, int n,
                                                    int limit, int room, Voice& v) noexcept
{
    int pos = st.pos;
    float gainL = st.gainL, gainR = st.gainR;
    int k = 0;
#if defined(__SSE2__)
    // Four samples at a time. Every product of a 16-bit weight and a 16-bit
    // sample fits 32 bits, and (w x s) >> 15 is the high half doubled plus the
    // low half's top bit; both it and the four-tap sum fit 16 bits (the weights
    // add up to less than one), and so does (sum x level) >> 15. The integers
    // are the scalar loop's exactly. The gains still ramp one sample after
    // another (the same additions in the same order); only the products and
    // sums with the mix run side by side, each rounded as alone.
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i constantLevel = _mm_set1_epi16(static_cast<int16_t>(level));
    auto shifted = [](__m128i a, __m128i b) {
        return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 1), _mm_srli_epi16(_mm_mullo_epi16(a, b), 15));
    };
    auto load4 = [](const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    // The four samples from source position p and output sample k, as floats
    // before the gains.
    auto group = [&](int p0, int at) {
        const int p1 = p0 + step, p2 = p1 + step, p3 = p2 + step;
        const __m128i x01 = _mm_unpacklo_epi64(load4(src + (p0 >> 12)), load4(src + (p1 >> 12)));
        const __m128i x23 = _mm_unpacklo_epi64(load4(src + (p2 >> 12)), load4(src + (p3 >> 12)));
        const __m128i w01 = _mm_unpacklo_epi64(load4(taps.w16[(p0 >> 4) & 255]), load4(taps.w16[(p1 >> 4) & 255]));
        const __m128i w23 = _mm_unpacklo_epi64(load4(taps.w16[(p2 >> 4) & 255]), load4(taps.w16[(p3 >> 4) & 255]));
        const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(shifted(w01, x01), ones));
        const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(shifted(w23, x23), ones));
        const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                          _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
        const __m128i s16 = _mm_packs_epi32(sum, sum);
        const __m128i lv = Levels ? load4(levels + at) : constantLevel;
        const __m128i v16 = shifted(s16, lv);
        const __m128i v32 = _mm_srai_epi32(_mm_unpacklo_epi16(v16, v16), 16);
        __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(v32), _mm_set1_ps(sampleScale));
        if constexpr (Fades)
            x = _mm_mul_ps(x, _mm_loadu_ps(fades + at));
        return x;
    };
    {
        // Without a ramp every sample's gain is the same sum (g + 0 stands,
        // even for a zero of either sign).
        const bool ramping = stepL != 0.0f || stepR != 0.0f;
        const float heldL = gainL + stepL, heldR = gainR + stepR;
        __m128 gl = _mm_set1_ps(heldL), gr = _mm_set1_ps(heldR);
        while (k + 4 <= out && pos + 3 * step < limit)
        {
            const __m128 x = group(pos, k);
            if (ramping)
            {
                const float l1 = gainL + stepL, l2 = l1 + stepL, l3 = l2 + stepL;
                const float r1 = gainR + stepR, r2 = r1 + stepR, r3 = r2 + stepR;
                gainL = l3 + stepL;
                gainR = r3 + stepR;
                gl = _mm_setr_ps(l1, l2, l3, gainL);
                gr = _mm_setr_ps(r1, r2, r3, gainR);
            }
            else
            {
                gainL = heldL;
                gainR = heldR;
            }
            _mm_storeu_ps(l + k, _mm_add_ps(_mm_loadu_ps(l + k), _mm_mul_ps(x, gl)));
            _mm_storeu_ps(r + k, _mm_add_ps(_mm_loadu_ps(r + k), _mm_mul_ps(x, gr)));
            pos += 4 * step;
            k += 4;
        }
    }
    if (k < n && pos < limit)
    {
        // The last one to three samples (or those before the decoded source
        // runs out), and where the call ends inside the segment, the samples
        // after it: one more group, its lanes past the call's end carried and
        // those past the segment's end reading the buffers' padding and
        // dropped. Where the output has room for the whole group it is added
        // under a mask, with no branch on how many samples are left (call
        // lengths vary at random, so such branches mispredict).
        int m = std::min(n - k, 4);
        if (pos + (m - 1) * step >= limit)
            m = (limit - pos + step - 1) / step;
        const int o = std::min(m, out - k); // added now (0 when the call ended with the group before)
        const __m128 x = group(pos, k);
        // The gains of the group's samples, ramped one after another as ever
        // (built in registers: a vector load of four scalar stores would stall).
        const float l1 = gainL + stepL, l2 = l1 + stepL, l3 = l2 + stepL, l4 = l3 + stepL;
        const float r1 = gainR + stepR, r2 = r1 + stepR, r3 = r2 + stepR, r4 = r3 + stepR;
        const __m128 gl = _mm_setr_ps(l1, l2, l3, l4), gr = _mm_setr_ps(r1, r2, r3, r4);
        const __m128 pl = _mm_mul_ps(x, gl), pr = _mm_mul_ps(x, gr);
        // The gains are kept in the voice: the last one added is read back
        // from there, and the carried ones wait there.
        _mm_store_ps(v.carryGainL, gl);
        _mm_store_ps(v.carryGainR, gr);
        if (k + 4 <= room)
        {
            // Every sample worked out is added: past the call's end the output
            // has room for the samples ahead (see VoiceEngine::renderChunk).
            const __m128 used = _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(m)));
            const __m128 ol = _mm_loadu_ps(l + k), orr = _mm_loadu_ps(r + k);
            const __m128 nl = _mm_add_ps(ol, pl);
            const __m128 nr = _mm_add_ps(orr, pr);
            _mm_storeu_ps(l + k, _mm_or_ps(_mm_and_ps(used, nl), _mm_andnot_ps(used, ol)));
            _mm_storeu_ps(r + k, _mm_or_ps(_mm_and_ps(used, nr), _mm_andnot_ps(used, orr)));
        }
        else
        {
            alignas(16) float lanes[2][4];
            _mm_store_ps(lanes[0], pl);
            _mm_store_ps(lanes[1], pr);
            for (int t = 0; t < 4; ++t)
            {
                if (t < o)
                {
                    l[k + t] += lanes[0][t];
                    r[k + t] += lanes[1][t];
                }
            }
        }
        if (m > o)
        {
            // The call ends inside the segment: the group's samples from
            // there, and those of the groups after it, wait in the voice (and
            // go into the output too where it has room for them).
            _mm_store_ps(v.carryL, pl);
            _mm_store_ps(v.carryR, pr);
            float cl = l4, cr = r4;
            int c = 4;
            for (int p = pos + 4 * step; k + c < n; p += 4 * step, c += 4)
            {
                const __m128 xc = group(p, k + c);
                const float a1 = cl + stepL, a2 = a1 + stepL, a3 = a2 + stepL;
                const float b1 = cr + stepR, b2 = b1 + stepR, b3 = b2 + stepR;
                cl = a3 + stepL;
                cr = b3 + stepR;
                const __m128 gcl = _mm_setr_ps(a1, a2, a3, cl), gcr = _mm_setr_ps(b1, b2, b3, cr);
                const __m128 pcl = _mm_mul_ps(xc, gcl), pcr = _mm_mul_ps(xc, gcr);
                _mm_store_ps(v.carryGainL + c, gcl);
                _mm_store_ps(v.carryGainR + c, gcr);
                _mm_store_ps(v.carryL + c, pcl);
                _mm_store_ps(v.carryR + c, pcr);
                if (k + c + 4 <= room)
                {
                    _mm_storeu_ps(l + k + c, _mm_add_ps(_mm_loadu_ps(l + k + c), pcl));
                    _mm_storeu_ps(r + k + c, _mm_add_ps(_mm_loadu_ps(r + k + c), pcr));
                }
            }
            v.carryFrom = o;
            v.carried = n - k - o;
        }
        if (o > 0)
        {
            gainL = v.carryGainL[o - 1];
            gainR = v.carryGainR[o - 1];
            pos += o * step;
            k += o;
        }
    }
#else
    auto sampleAt = [&](int p, int at) {
        const int16_t* w = src + (p >> 12);
        const int32_t* g = taps.w[(p >> 4) & 255];
        const int s = ((g[0] * w[0]) >> 15) + ((g[1] * w[1]) >> 15) + ((g[2] * w[2]) >> 15) + ((g[3] * w[3]) >> 15);
        const int lv = Levels ? levels[at] : level;
        float x = static_cast<float>((s * lv) >> 15) * sampleScale;
        if constexpr (Fades)
            x = x * fades[at];
        return x;
    };
    for (; k < out && pos < limit; ++k)
    {
        const float x = sampleAt(pos, k);
        gainL += stepL;
        l[k] += x * gainL;
        gainR += stepR;
        r[k] += x * gainR;
        pos += step;
    }
    if (k == out)
    {
        // The samples past the call's end: carried, and added to the output
        // too where it has room for them.
        float gl = gainL, gr = gainR;
        for (int p = pos, c = 0; out + c < n && p < limit; ++c, p += step)
        {
            const float x = sampleAt(p, out + c);
            gl += stepL;
            gr += stepR;
            v.carryL[c] = x * gl;
            v.carryR[c] = x * gr;
            v.carryGainL[c] = gl;
            v.carryGainR[c] = gr;
            v.carried = c + 1;
            v.carryFrom = 0;
            if (out + c < room)
            {
                l[out + c] += v.carryL[c];
                r[out + c] += v.carryR[c];
            }
        }
    }
#endif
    st.pos = pos;
    st.gainL = gainL;
    st.gainR = gainR;
    return k;
}

// The block that follows `index` in play, or -1 where the sample ends with it
// (a loop's decoder history carries over the jump back).
inline int followingBlock(const SampleInfo& info, int index) noexcept
{
    const uint8_t flags = info.blocks[index].flags;
    if ((flags & 1) == 0)
        return index + 1 < info.blockCount ? index + 1 : -1;
    if ((flags & 2) != 0 && info.loopStartBlock >= 0)
        return info.loopStartBlock;
    return -1;
}

// Drops the buffered blocks the source position has passed (keeping the three
// samples before the current one), which moves pos and want with the samples,
// and decodes the blocks that follow behind the rest until the source reaches
// `want` (counter units, same origin as pos), the buffer is full or the sample
// ends.
// A control block's source (four samples per output sample at most) fits behind
// the current block.
static_assert((Voice::bufferBlocks - 1) * adpcmSamplesPerBlock >= 4 * VoiceEngine::controlBlock);
inline void refill(Voice& v, DecodedBlockCache& cache, int& pos, int64_t want) noexcept
{
    int16_t* const src = v.source;
    int last = v.bufferIndex[v.buffered - 1];
    const int passed = (pos >> 12) / adpcmSamplesPerBlock; // may equal buffered
    if (passed > 0)
    {
        const int keep = v.buffered - passed;
        std::memmove(src, src + passed * adpcmSamplesPerBlock, (3 + keep * adpcmSamplesPerBlock) * sizeof(int16_t));
        std::memmove(v.bufferIndex, v.bufferIndex + passed, static_cast<size_t>(keep) * sizeof(int));
        v.buffered = keep;
        pos -= passed * blockSpan;
        want -= int64_t(passed) * blockSpan;
    }
    const SampleInfo& info = *v.sample;
    for (int b = v.buffered; b < Voice::bufferBlocks && int64_t(b) * blockSpan <= want; ++b)
    {
        const int next = followingBlock(info, last);
        if (next < 0)
            break;
        int16_t* const out = src + 3 + b * adpcmSamplesPerBlock;
        int32_t history[2] = { out[-1], out[-2] }; // the history after a block is its last two samples
        cache.decode(info.blocks[next], out, history, v.lastDecode);
        v.bufferIndex[b] = next;
        v.buffered = b + 1;
        last = next;
    }
}

// Saturates rather than overflows: a note may be held for hours.
inline void addSamplesPlayed(Voice& v, int count) noexcept
{
    v.samplesPlayed = static_cast<int>(std::min<int64_t>(int64_t(v.samplesPlayed) + std::max(count, 0), INT_MAX));
}

// A steal fade's gains, sample by sample: from 1, less 1/132 per sample, each
// subtraction rounded in single precision as the voice does it, then the
// zeros that the vector lanes past the end read. `stop` is the first sample
// that is not added (its subtraction reaches 0). A fading voice's gain is
// always the one at its fadeStep: it starts at 1 and only the fade moves it.
struct FadeTable
{
    static constexpr int size = VoiceEngine::stealFadeSamples + 8;
    float gain[size + 4] = {};
    int stop = 0;
    FadeTable() noexcept
    {
        float g = 1.0f;
        for (int k = 0; k < size; ++k)
        {
            gain[k] = g;
            g -= fadeDecrement;
            if (g <= 0.0f)
            {
                stop = k;
                break;
            }
        }
    }
};
const FadeTable fadeTable;

// A carry starts at most three lanes into a group and runs at most to the
// control grid; whole groups and four-lane loads may reach three lanes past it.
static_assert(Voice::carryLanes >= 3 + (VoiceEngine::controlBlock - 1) + 4);

// Adds the voice's carried samples to left and right, which hold `room`
// samples: with `all`, all of them where there is room, else the first k
// (k <= room).
inline void addCarried(const Voice& v, float* left, float* right, int k, int room, bool all) noexcept
{
    const float* const fromL = v.carryL + v.carryFrom;
    const float* const fromR = v.carryR + v.carryFrom;
    const int n = all && v.carried <= room ? v.carried : k;
    int t = 0;
#if defined(__SSE2__)
    for (; t + 4 <= n; t += 4)
    {
        _mm_storeu_ps(left + t, _mm_add_ps(_mm_loadu_ps(left + t), _mm_loadu_ps(fromL + t)));
        _mm_storeu_ps(right + t, _mm_add_ps(_mm_loadu_ps(right + t), _mm_loadu_ps(fromR + t)));
    }
    if (t < n && t + 4 <= room)
    {
        const __m128 used = _mm_castsi128_ps(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(n - t)));
        const __m128 ol = _mm_loadu_ps(left + t), orr = _mm_loadu_ps(right + t);
        const __m128 nl = _mm_add_ps(ol, _mm_loadu_ps(fromL + t)), nr = _mm_add_ps(orr, _mm_loadu_ps(fromR + t));
        _mm_storeu_ps(left + t, _mm_or_ps(_mm_and_ps(used, nl), _mm_andnot_ps(used, ol)));
        _mm_storeu_ps(right + t, _mm_or_ps(_mm_and_ps(used, nr), _mm_andnot_ps(used, orr)));
        t = n;
    }
#endif
    for (; t < n; ++t)
    {
        left[t] += fromL[t];
        right[t] += fromR[t];
    }
}

// Moves the voice on by the first k of its carried samples (k <= carried):
// its place, gains, envelope count and fade, as rendering them would have.
// (The samples played are counted by the caller.)
inline void takeCarried(Voice& v, int k) noexcept
{
    v.gainL = v.carryGainL[v.carryFrom + k - 1];
    v.gainR = v.carryGainR[v.carryFrom + k - 1];
    v.sourcePos += k * v.pitchStep;
    v.placeOutOfDate = true;
    v.envelope.counter += k;
    if (v.fading)
    {
        v.fadeStep += k;
        v.fadeGain = fadeTable.gain[v.fadeStep];
    }
    v.carryFrom += k;
    v.carried -= k;
}

// Renders count samples of one voice into left and right, which hold `room`
// samples (at least count; what lies past count is left as it is). `countdown`
// samples from the start, and every controlBlock samples after that,
// control(v) updates the voice's pitch step and gain ramps; the samples before
// each update count as played by then. Samples past the call's end may be
// worked out ahead into the voice's carry up to `aheadRoom` samples from the
// start (never past the next control update); with carryAll, those already
// carried are all added to the output too, as far as it has room.
template <bool Fading, typename Control>
__attribute__((always_inline)) inline void renderVoiceSamples(Voice& v, DecodedBlockCache& cache, float* left,
                                                              float* right, int count, int room, int countdown,
                                                              int aheadRoom, bool carryAll, Control&& control) noexcept
{
    int i = 0;
    if (v.carried > 0)
    {
        // The samples the calls before worked out ahead: the same level, step
        // and ramps, inside the same segment.
        i = std::min(v.carried, count);
        addCarried(v, left, right, i, room, carryAll);
        takeCarried(v, i);
        countdown -= i;
    }
    const GaussianTaps& taps = gaussianTaps();
    AdsrEnvelope& env = v.envelope;
    int step = v.pitchStep;
    float stepL = v.stepL, stepR = v.stepR;
    const int16_t* const src = v.source;

    int limit = v.buffered * blockSpan;
    SegmentState st { v.sourcePos, v.gainL, v.gainR };
    float fadeGain = v.fadeGain;
    int fadeAt = v.fadeStep;
    int counted = 0; // samples already added to samplesPlayed
    bool stopped = false;
    while (i < count && !stopped)
    {
        if (countdown <= 0)
        {
            countdown = VoiceEngine::controlBlock;
            v.gainL = st.gainL;
            v.gainR = st.gainR;
            addSamplesPlayed(v, i - counted);
            counted = i;
            control(v);
            step = v.pitchStep;
            stepL = v.stepL;
            stepR = v.stepR;
        }
        int n = std::min(count - i, countdown);
        // A segment that ends the call before the control grid also works out
        // the samples up to it (as far as the level holds, the fade lasts and
        // the source is decoded) for the calls that follow: the kernel then
        // runs once per voice and control block, however the calls are split.
        int ahead = 0;
        if (i + n == count)
            ahead = std::max(0, std::min(countdown, aheadRoom - i) - n);
        // Decode ahead when the segment would run out of source: a buffer's
        // worth, so that this happens once in several blocks, not at every
        // call, and a segment (at most a control block, 128 source samples)
        // always fits behind the current block.
        if (st.pos + (n + ahead - 1) * step >= limit)
        {
            refill(v, cache, st.pos, INT64_MAX);
            limit = v.buffered * blockSpan;
        }

        // Four past the run: a last partial group reads them and drops them.
        int16_t levels[maxRun + 4];
        const float* fades = nullptr;
        if constexpr (Fading)
        {
            if (fadeAt >= fadeTable.stop)
            {
                env.reset(); // the steal fade is over: this sample is not added
                break;
            }
            ahead = std::max(0, std::min(ahead, fadeTable.stop - fadeAt - n));
            n = std::min(n, fadeTable.stop - fadeAt);
            fades = fadeTable.gain + fadeAt;
        }

        const int untilStep = env.period - env.counter;
        if (untilStep > 1)
        {
            ahead = std::max(0, std::min(ahead, untilStep - 1 - n));
            n = std::min(n, untilStep - 1); // the level holds for this many ticks
            // The samples carried leave the source inside the decoded ones, so
            // that the sample's end is met in the call that plays up to it.
            if (ahead > 0 && st.pos + (n + ahead) * step >= limit)
                ahead = std::max(0, (limit - 1 - st.pos) / step - n);
            n = renderRun<false, Fading>(src, taps, env.level, nullptr, fades, step, stepL, stepR, st, left + i,
                                         right + i, n, n + ahead, limit, room - i, v);
            env.counter += n;
        }
        else
        {
            // The level moves within the next few samples: tick the envelope
            // ahead for the samples whose source is decoded, as it would tick
            // sample by sample, and render them with their levels.
            n = std::min(n, maxRun);
            if (st.pos + (n - 1) * step >= limit)
                n = (limit - st.pos + step - 1) / step;
            for (int k = 0; k < n; ++k)
            {
                levels[k] = static_cast<int16_t>(env.tick());
                if (env.phase == AdsrEnvelope::off)
                {
                    n = k + 1; // this sample still sounds
                    stopped = true;
                    break;
                }
            }
            std::fill(levels + n, levels + n + 4, int16_t(0));
            n = renderRun<true, Fading>(src, taps, 0, levels, fades, step, stepL, stepR, st, left + i, right + i, n,
                                        n, limit, room - i, v);
        }
        if constexpr (Fading)
        {
            fadeAt += n;
            fadeGain = fadeTable.gain[fadeAt];
        }
        i += n;
        countdown -= n;

        // The source passed the decoded samples: the following block comes in,
        // or the sample ended with the block just played.
        if (!stopped && st.pos >= limit)
        {
            refill(v, cache, st.pos, st.pos);
            limit = v.buffered * blockSpan;
            if (st.pos >= limit)
            {
                env.reset();
                stopped = true;
            }
        }
    }

    // The place fields are brought up to date only when the voice is read.
    v.sourcePos = st.pos;
    v.placeOutOfDate = env.phase != AdsrEnvelope::off;
    v.gainL = st.gainL;
    v.gainR = st.gainR;
    v.fadeGain = fadeGain;
    v.fadeStep = fadeAt;
    addSamplesPlayed(v, count - counted);
}
} // namespace

void VoiceEngine::updatePlaceFields(Voice& v) noexcept
{
    const int16_t* const src = v.source;
    const int j = v.sourcePos >> 12;
    const int slot = j / adpcmSamplesPerBlock;
    v.sampleInBlock = j - slot * adpcmSamplesPerBlock;
    v.pitchCounter = v.sourcePos & 4095;
    for (int t = 0; t < 4; ++t)
        v.window[t] = src[j + t];
    const int16_t* block = src + 3 + slot * adpcmSamplesPerBlock;
    std::memcpy(v.decoded, block, sizeof v.decoded);
    v.adpcmHistory[0] = block[adpcmSamplesPerBlock - 1];
    v.adpcmHistory[1] = block[adpcmSamplesPerBlock - 2];
    v.blockIndex = v.bufferIndex[slot];
    v.placeOutOfDate = false;
}

void VoiceEngine::renderVoice(Voice& v, float* left, float* right, int count) noexcept
{
    dropAhead();
    if (v.sample == nullptr || !v.isActive())
        return;
    auto none = [](Voice&) {};
    if (v.fading)
        renderVoiceSamples<true>(v, blockCache, left, right, count, count, INT_MAX, controlCountdown, false, none);
    else
        renderVoiceSamples<false>(v, blockCache, left, right, count, count, INT_MAX, controlCountdown, false, none);
}

void VoiceEngine::render(float* left, float* right, int count) noexcept
{
    if (left == nullptr || right == nullptr)
        return;
    for (int done = 0; done < count; done += mixChunk)
        renderChunk(left + done, right + done, std::min(mixChunk, count - done));
}

void VoiceEngine::settleAhead() const noexcept
{
    const int k = aheadUnsettled;
    if (k == 0)
        return;
    aheadUnsettled = 0;
    for (auto& v : voices)
    {
        // Every sounding voice's carry held the samples the calls took.
        if (v.isActive() && v.sample != nullptr)
        {
            takeCarried(v, k);
            addSamplesPlayed(v, k);
        }
    }
}

void VoiceEngine::renderChunk(float* left, float* right, int count) noexcept
{
    if (aheadCount > 0)
    {
        // Every voice worked these samples out in an earlier call, and
        // nothing has touched the voices since.
        const int k = std::min(count, aheadCount);
        std::copy(aheadLeft + aheadAt, aheadLeft + aheadAt + k, left);
        std::copy(aheadRight + aheadAt, aheadRight + aheadAt + k, right);
        aheadAt += k;
        aheadCount -= k;
        aheadUnsettled += k;
        controlCountdown -= k;
        if (k == count)
            return;
        left += k;
        right += k;
        count -= k;
    }
    settleAhead();

    // What renderWith does, one voice after another: each voice runs through
    // the whole call in one pass of the kernel, its control updates at the
    // grid points on the way. A voice's updates depend only on the voice and on
    // settings that hold for the call, and every output sample still receives
    // the voices in slot order, so the sums are the same bit for bit. The
    // voices add into the mix buffers, whose padding lets the last few samples
    // of a pass be added as a whole vector group, and takes the samples they
    // work out ahead up to the control grid (when the call ends before it):
    // where every sounding voice has, the sum is kept, finished, for the calls
    // that follow.
    const int room = count + mixPadding;
    const bool keepAhead = !changedBetweenCalls;
    changedBetweenCalls = false;
    std::fill(mixLeft, mixLeft + room, 0.0f);
    std::fill(mixRight, mixRight + room, 0.0f);

    auto control = [this](Voice& v) { updateVoiceControl(v, false, controlBlock); };
    int ahead = controlBlock;
    for (auto& v : voices)
    {
        if (!v.isActive())
            continue;
        if (v.sample == nullptr)
        {
            // Nothing to play; the control updates still run as for any voice.
            for (int pos = 0, countdown = controlCountdown; pos < count;)
            {
                if (countdown <= 0)
                {
                    countdown = controlBlock;
                    control(v);
                }
                const int c = std::min(countdown, count - pos);
                countdown -= c;
                pos += c;
            }
            ahead = 0;
            continue;
        }
        if (v.fading)
            renderVoiceSamples<true>(v, blockCache, mixLeft, mixRight, count, room, controlCountdown, INT_MAX,
                                     keepAhead, control);
        else
            renderVoiceSamples<false>(v, blockCache, mixLeft, mixRight, count, room, controlCountdown, INT_MAX,
                                      keepAhead, control);
        if (v.isActive())
            ahead = std::min(ahead, v.carried);
    }
    for (int pos = 0; pos < count;)
    {
        if (controlCountdown <= 0)
            controlCountdown = controlBlock;
        const int c = std::min(controlCountdown, count - pos);
        controlCountdown -= c;
        pos += c;
    }
    finishMix(mixLeft, mixRight, left, right, count);
    aheadAt = 0;
    aheadCount = keepAhead ? std::min(ahead, controlCountdown) : 0;
    if (aheadCount > 0)
        finishMix(mixLeft + count, mixRight + count, aheadLeft, aheadRight, aheadCount);
}

void VoiceEngine::finishMix(const float* mixL, const float* mixR, float* left, float* right, int count) noexcept
{
    // Clamp like the console's 16-bit output and keep the mix on its grid. A
    // sample that is not a number (only damaged data can make one) becomes 0.
    const float* const in[2] = { mixL, mixR };
    float* const out[2] = { left, right };
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < count; ++i)
        {
            float x = in[c][i];
            x = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, maxOutput);
            out[c][i] = std::trunc(x * 32768.0f) / 32768.0f + 0.0f;
        }
    }
}

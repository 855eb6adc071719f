#include "VoiceEngine.h"

#include "GaussianTable.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float maxOutput = 32767.0f / 32768.0f;
constexpr float fadeDecrement = 1.0f / 132.0f;

// A value from the outside that is not a number counts as `fallback`.
inline float finiteOr(float v, float fallback) noexcept
{
    return std::isfinite(v) ? v : fallback;
}
} // namespace

VoiceEngine::VoiceEngine()
{
    prepareEnvelopeTimeTable();
}

void VoiceEngine::setSampleBank(const SampleBank* bank) noexcept
{
    if (bank != sampleBank)
        allSoundOff(); // voices point into the old bank's samples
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
    heldCount = 0;
    controlCountdown = 0;
    for (auto& v : voices)
    {
        v.envelope.reset();
        v.held = false;
        v.sustained = false;
        v.fading = false;
    }
}

void VoiceEngine::releaseVoice(Voice& v) noexcept
{
    // The release follows the release scale in force now, not at note-on.
    const bool exponential = v.toneEnvelope.releaseExponential;
    v.envelope.setRelease(releaseRateFromMs(releaseScale * v.toneEnvelope.releaseMs, exponential), exponential);
    v.envelope.keyOff();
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
        for (auto& voice : voices)
            if (voice.isActive() && voice.chokeGroup == tone.chokeGroup)
                voice.fading = true;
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
        const AdsrEnvelope registers = envelopeFromTone(scaled);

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
            decodeAdpcmBlock(sample->blocks[0], voice.decoded, voice.adpcmHistory);
            voice.window[3] = voice.decoded[0];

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
    const int limit = std::clamp(voiceLimit, 1, 64);
    for (;;)
    {
        int sounding = 0;
        Voice* oldestReleased = nullptr;
        Voice* oldest = nullptr;
        for (auto& v : voices)
        {
            if (!v.isActive() || v.fading)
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
    }

    for (auto& v : voices)
        if (!v.isActive())
            return &v;

    // Every slot busy: cut the fading voice nearest to silence.
    Voice* cut = nullptr;
    for (auto& v : voices)
        if (v.fading && (cut == nullptr || v.fadeGain < cut->fadeGain))
            cut = &v;
    if (cut != nullptr)
        cut->envelope.reset();
    return cut;
}

//==============================================================================
void VoiceEngine::updateVoiceControl(Voice& voice, bool immediate) noexcept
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

        const float value = lfo.shape == 1 ? 1.0f - 4.0f * std::fabs(voice.lfoPhase - 0.5f)
                                           : static_cast<float>(std::sin(twoPi * static_cast<double>(voice.lfoPhase)));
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
    const double ratio = std::pow(2.0, semitones / 12.0);
    const double rate = voice.sample != nullptr ? static_cast<double>(voice.sample->sampleRate) : engineRate;
    double step = rate / engineRate * ratio * 4096.0;
    // Clamp before rounding: a huge or infinite pitch must give the fastest step,
    // not wrap round to the slowest. A pitch that is not a number plays the
    // sample at its own rate.
    if (std::isnan(step))
        step = rate / engineRate * 4096.0;
    voice.pitchStep = static_cast<int>(std::lround(std::clamp(step, 1.0, 16384.0)));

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
    const float n = static_cast<float>(std::max(controlCountdown, 1));
    voice.stepL = (voice.targetL - voice.gainL) / n;
    voice.stepR = (voice.targetR - voice.gainR) / n;
}

void VoiceEngine::renderVoice(Voice& v, float* left, float* right, int count) noexcept
{
    const int16_t* const G = gaussianTable;
    const SampleInfo& info = *v.sample;

    for (int i = 0; i < count; ++i)
    {
        const int idx = (v.pitchCounter >> 4) & 255;
        const int s = ((G[255 - idx] * v.window[0]) >> 15) + ((G[511 - idx] * v.window[1]) >> 15)
                      + ((G[256 + idx] * v.window[2]) >> 15) + ((G[idx] * v.window[3]) >> 15);

        const int level = v.envelope.tick();
        float x = static_cast<float>((s * level) >> 15) / 32768.0f;

        if (v.fading)
        {
            x = x * v.fadeGain;
            v.fadeGain -= fadeDecrement;
            if (v.fadeGain <= 0.0f)
            {
                v.envelope.reset();
                break;
            }
        }

        v.gainL += v.stepL;
        left[i] += x * v.gainL;
        v.gainR += v.stepR;
        right[i] += x * v.gainR;

        v.pitchCounter += v.pitchStep;
        bool stopped = false;
        while (v.pitchCounter >= 4096)
        {
            if (!v.isActive())
            {
                stopped = true;
                break;
            }
            ++v.sampleInBlock;
            v.pitchCounter -= 4096;
            if (v.sampleInBlock == adpcmSamplesPerBlock)
            {
                const uint8_t flags = info.blocks[v.blockIndex].flags;
                bool ended = false;
                if ((flags & 1) == 0)
                    ended = ++v.blockIndex >= info.blockCount;
                else if ((flags & 2) != 0 && info.loopStartBlock >= 0)
                    v.blockIndex = info.loopStartBlock; // the decoder history carries over the loop
                else
                    ended = true;
                if (ended)
                {
                    v.envelope.reset();
                    stopped = true;
                    break;
                }
                decodeAdpcmBlock(info.blocks[v.blockIndex], v.decoded, v.adpcmHistory);
                v.sampleInBlock = 0;
            }
            v.window[0] = v.window[1];
            v.window[1] = v.window[2];
            v.window[2] = v.window[3];
            v.window[3] = v.decoded[v.sampleInBlock];
        }
        if (stopped || !v.isActive())
            break;
    }

    // Saturate rather than overflow: a note may be held for hours.
    v.samplesPlayed = static_cast<int>(std::min<int64_t>(int64_t(v.samplesPlayed) + std::max(count, 0), INT_MAX));
}

void VoiceEngine::render(float* left, float* right, int count) noexcept
{
    if (left == nullptr || right == nullptr || count <= 0)
        return;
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
                renderVoice(v, left + pos, right + pos, c);
        controlCountdown -= c;
        pos += c;
    }

    // Clamp like the console's 16-bit output and keep the mix on its grid. A
    // sample that is not a number (only damaged data can make one) becomes 0.
    for (float* ch : { left, right })
    {
        for (int i = 0; i < count; ++i)
        {
            float x = ch[i];
            x = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, maxOutput);
            ch[i] = std::trunc(x * 32768.0f) / 32768.0f + 0.0f;
        }
    }
}

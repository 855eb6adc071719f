#pragma once
// The audio processor both plug-ins derive from: parameters, current preset,
// the lock-free hand-over of compiled presets to the audio thread, meters and
// host transport for the editor, and the process-wide library.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "CallbackGate.h"
#include "FxTypes.h"
#include "NuboLibrary.h"
#include "Preset.h"
#include "ProgramHandover.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace UpdateCheck
{
class Service;
}

class NuboProcessorBase : public juce::AudioProcessor,
                          public juce::ChangeBroadcaster,
                          private juce::Timer
{
public:
    NuboProcessorBase(const BusesProperties& buses, bool isInstrument);
    ~NuboProcessorBase() override;

    const juce::String getName() const override;
    double getTailLengthSeconds() const override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    virtual int getActiveVoiceCount() const { return 0; }

    // Message thread.
    void loadPreset(const Preset& preset);
    void applyPresetProgram(const Preset& preset);
    // Refuses to replace any file but the loaded user preset's own (saved again
    // under its own name) unless overwrite is set.
    bool saveUserPreset(const juce::String& name, juce::String& error, bool overwrite = false);
    // Whether saving under this name would replace a file that saveUserPreset
    // only replaces with overwrite set; otherName is the name stored there.
    bool saveWouldReplaceOtherPreset(const juce::String& name, juce::String& otherName) const;
    // The file of the loaded user preset; empty when a factory preset is loaded.
    juce::File loadedPresetFile() const;
    void collectRetiredVoiceData();
    Preset getCurrentPreset() const;

    // Audio thread (and the thread that runs prepareToPlay).
    const VoiceData* acquireProgram();
    FxSettings buildFxSettings(const VoiceData* voiceData, float modWheel) const;
    void captureMeterAndTransport(const juce::AudioBuffer<float>& buffer);

    // The host rate the processors work with: rounded to the nearest integer
    // (halves to even), and never below 8000 Hz.
    static int effectiveHostRate(double sampleRate);
    // The rate to prepare for: a rate that is not finite and positive counts as
    // the lowest one, 8000 Hz.
    static double usableSampleRate(double sampleRate);
    // Last step of a block: no NaN or infinity leaves the plug-in.
    static void silenceNonFiniteSamples(juce::AudioBuffer<float>& buffer);
    // Engine-rate samples that maxBlock host samples need, with headroom.
    static int engineBlockSize(int maxBlock, int hostRate);

    // Plain value of a parameter through its raw pointer; 0 when the variant has
    // none, its default when a host has set it to NaN.
    enum class Param
    {
        crushMacro, crushBits, crushRate, crushRateSnap, crushAdpcm, crushTone, crushDrive,
        crushAntiAlias, crushPlacement, xaStream, crushMix, reverbMode, reverbMix, outputGain,
        inputGain, attack, release, detune, volume, voices, bendRange, count
    };
    float paramValue(Param p) const noexcept
    {
        auto* v = rawValues[(size_t) p];
        if (v == nullptr)
            return 0.0f;
        const float value = v->load(std::memory_order_relaxed);
        return std::isfinite(value) ? value : rawDefaults[(size_t) p];
    }

    // Members in construction order; destruction runs the other way round.
    juce::AudioProcessorValueTreeState valueTreeState;
    std::array<std::atomic<float>*, (size_t) Param::count> rawValues {};
    std::array<float, (size_t) Param::count> rawDefaults {};
    juce::MidiKeyboardState keyboardState;
    const bool isInstrument;
    std::shared_ptr<UpdateCheck::Service> updateService;
    std::shared_ptr<NuboLibrary> library;

private:
    // Every compiled preset not yet freed, with the pending and in-use pointers.
    ProgramHandover<VoiceData> voiceData;
    Preset currentPreset;

public:
    std::atomic<float> peakLevel { 0.0f };
    std::atomic<double> hostBpm { 0.0 };
    std::atomic<double> hostPpq { 0.0 };
    std::atomic<double> hostPpqTimeMs { 0.0 };
    std::atomic<bool> hostPlaying { false };

private:
    void timerCallback() override;
    juce::ValueTree restorableState(const juce::XmlElement& xml) const;

    // Message-side preset state (the compiled presets and the current preset) is guarded: the
    // host may call the constructor and the state functions on its own thread
    // while JUCE's timer fires on JUCE's message thread. The audio thread never
    // takes this lock.
    mutable std::mutex presetLock;

    // Closed first thing in the destructor: a timer tick that arrives while the
    // processor is being destroyed does nothing.
    CallbackGate timerGate;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuboProcessorBase)
};

std::shared_ptr<NuboLibrary> getSharedLibrary(bool isInstrument);

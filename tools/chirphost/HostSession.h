#pragma once
// Loads one of our VST3 modules the way a host does (through JUCE's VST3
// hosting) and drives it: prepare, process with MIDI, state, parameters.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

struct HostSession
{
    // Loads the first class of the bundle. Returns null and sets error on failure.
    static std::unique_ptr<juce::AudioPluginInstance> load(const juce::String& bundlePath,
                                                           double sampleRate, int blockSize,
                                                           juce::String& error);

    // Creates an instance from a description the host already holds, as a
    // host does once it has scanned the module.
    static std::unique_ptr<juce::AudioPluginInstance> create(const juce::PluginDescription& description,
                                                             double sampleRate, int blockSize,
                                                             juce::String& error);

    // Scans the bundle for its first class. JUCE's scan creates and destroys an
    // instance of the plug-in to read its buses.
    static std::unique_ptr<juce::PluginDescription> describe(const juce::String& bundlePath);

    // prepareToPlay, then waits (up to timeoutMs) for the module's latency report,
    // which reaches the host asynchronously, and returns the latency it reported.
    static int prepare(juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int timeoutMs = 50);

    // The module's own state as the host stores it for the component (the
    // plug-in's blob followed by the wrapper's trailer), and the way back in.
    static juce::MemoryBlock getComponentState(juce::AudioPluginInstance& plugin);
    static void setComponentState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState);

    // Picks a factory preset the way choosing it in the plug-in does: its
    // parameter values (the default for each preset parameter its document
    // leaves out) and its sound, handed over through the plug-in state. The
    // document is read from the source tree's resources with the plug-in's own
    // reader. Returns false with a message when the preset cannot be read or
    // the module does not take it.
    static bool pickFactoryPreset(juce::AudioPluginInstance& plugin, bool instrument, const juce::String& presetId,
                                  juce::String& error);

    // Neutral effect settings: no crush, no reverb, no stream, unity gains, so
    // that the module only delays. Returns false when a parameter is missing.
    static bool setNeutral(juce::AudioPluginInstance& plugin);

    // Finds a hosted parameter by its name ("Crush Mix", "Bypass", ...); null when absent.
    static juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin,
                                                        const juce::String& name);

    // Processes `numSamples` in blocks of `blockSize`; MIDI events carry absolute sample times.
    static void render(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& io,
                       const juce::MidiBuffer& midi, int blockSize);
};

// Writes a 16-bit (or 32-bit float) WAV file. Returns false on failure.
bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

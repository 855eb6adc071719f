#pragma once
// The process-wide, read-only library of what a module carries inside it: the
// sample bank (instrument only) and the sorted factory presets. It also handles
// the user's own presets, which are never cached: every listing reads the folder
// afresh, and saving writes one file.

#include <juce_core/juce_core.h>

#include "EmbeddedResources.h"
#include "Preset.h"
#include "PresetTypes.h"
#include "SampleBank.h"
#include "UserFolder.h"

#include <memory>
#include <vector>

class NuboLibrary
{
public:
    // Builds the library from this module's embedded resources.
    explicit NuboLibrary(bool isInstrument);

    // Builds the library from the given resources, in their order: the bank
    // "PixwickSamples.bin" and every "preset-*.json" document. The resource
    // bytes must outlive the library.
    NuboLibrary(const std::vector<EmbeddedResource>& resources, bool isInstrument);

    // The first factory preset with exactly this id, or null.
    const Preset* findPreset(const juce::String& id) const;

    // <application data>/Chirpwell/Presets/Instrument (or FX). Not created here;
    // an empty File when the application-data folder is unknown.
    juce::File userPresetFolder() const;

    // Reads every readable "*.json" file directly inside the user preset folder,
    // sorted naturally by name. Files that do not read, leftovers of interrupted
    // saves and (in the instrument) presets whose base is not a factory preset
    // are left out silently.
    std::vector<Preset> loadUserPresets() const;

    // Writes preset as <user preset folder>/presetFileName(name). An existing
    // file of that name is only replaced with overwrite set, unless it is the
    // preset's own sourceFile and holds a preset of the same name (a preset
    // saved again under its own name); otherwise the call fails with a message
    // that names both. On failure returns false with the message in error
    // ("Couldn't create " or "Couldn't write " and the path for file errors); a
    // previous file stays as it was. On success writtenTo (when given) is the file.
    bool writeUserPresetFile(const Preset& preset, juce::String& error, bool overwrite = false,
                             juce::File* writtenTo = nullptr) const;

    // The file a user preset of this name is saved to; an empty File when the
    // application-data folder is unknown.
    juce::File userPresetFileFor(const juce::String& presetName) const;

    // True when saving under this name would replace a file other than ownFile
    // (the file the loaded user preset was read from or saved to; empty when
    // none is loaded), or ownFile itself while it holds a preset of another
    // name or no readable name. otherName is the name stored in the file that
    // would be replaced (empty when unreadable).
    bool saveWouldReplaceOtherPreset(const juce::String& presetName, const juce::File& ownFile,
                                     juce::String& otherName) const;

    // The immutable form the audio thread plays. A user preset plays its base's
    // program with its own crush curve and reverb words.
    std::unique_ptr<VoiceData> compileProgram(const Preset& preset) const;

    // Fixed after construction.
    bool isInstrument;
    SampleBank sampleBank;
    bool bankLoaded = false;
    std::vector<Preset> factoryPresets;
    juce::StringArray loadErrors; // kept for diagnosis, shown nowhere

    JUCE_DECLARE_NON_COPYABLE(NuboLibrary)
};

// Sorting rank of a category: its place among the instrument's nine categories
// ("Pads" 0 .. "Atmos" 8, exact letter case), else 100. Always 100 in the effect.
int categoryIndex(const NuboLibrary& library, const juce::String& category);

// The file name of a user preset: only a-z, A-Z, 0-9, blank, "-", "_", "(" and
// ")" remain, trimmed, "Preset" when nothing is left, then ".json".
juce::String presetFileName(const juce::String& presetName);

// The longest user preset name, in characters: the name field takes no more,
// and a longer name read from a file is cut to it. Its file name (at most this
// many ASCII characters and ".json") stays far below the file systems' 255-byte
// limit for a name, and so does the save's temporary file beside it.
inline constexpr int maxPresetNameLength = 128;

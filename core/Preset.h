#pragma once
// One preset in memory: what a preset document holds, plus whether it came from
// the user's own folder. Exchanged by value between the library, the processor,
// the state restore, the browser and the mascot.

#include <juce_core/juce_core.h>

#include "PresetTypes.h"

#include <cstdint>
#include <map>

struct Preset
{
    // Unique and compared exactly: "pads.glass-halo" for factory presets,
    // "user:" + name for the user's own.
    juce::String id;
    juce::String name;
    // Browser category ("Pads", "Bells/Mallets", ...; "User" for user presets).
    juce::String category;
    // Set only for presets read from user files or made by saving.
    bool isUser = false;
    // For a user preset: the id of the factory preset whose program it plays.
    juce::String base;
    // For a user preset: the file it was read from or saved to (two names can
    // share a file name, and a file may have been renamed by hand).
    juce::File sourceFile;
    // The instrument's sound; no tones in the effect or when base is set.
    Program program;
    CrushCurve curve;
    // The console reverb's output volume register words, left and right (0x4000 = unity).
    int16_t reverbOutputVolume[2] = { 0x4000, 0x4000 };
    // Plain parameter values by parameter ID, in code-point order of the IDs.
    // May hold IDs that are not parameters of this plug-in.
    std::map<juce::String, float> parameters;
};

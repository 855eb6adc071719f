#pragma once
// Preset documents: the JSON form of presets, embedded as factory presets and
// stored as user preset files.
//
// The reader is strict about what a document states and lenient about what it
// leaves out: every key is optional unless a rule says otherwise, JSON null
// counts as missing, unknown keys are ignored, and reading stops at the first
// key that fails with one message naming that key.

#include <juce_core/juce_core.h>

#include "Preset.h"

class SampleBank;

// Reads a parsed document into preset (which is reset first). bank resolves tone
// sample names; null in the effect and when no bank is loaded. On failure
// returns false with one message in error, preceded by the preset's id and ": "
// (except "a preset needs an id and a name"); preset then holds a partial read
// and must be discarded. On success error is left untouched. Never sets isUser.
bool parsePreset(const juce::var& document, bool isInstrument, const SampleBank* bank, Preset& preset,
                 juce::String& error);

// The document of a user preset file: id, name, category, base, the crush curve,
// the reverb output words when they differ from unity, and the parameter map.
juce::var presetToJson(const Preset& preset);

// The parameter IDs a preset controls, in their fixed order: 14 in the
// instrument, the same 14 followed by "inputGain" in the effect.
const juce::StringArray& presetParameterIds(bool isInstrument);

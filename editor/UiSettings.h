#pragma once
// The interface settings shared by every editor of a module (colour scheme and
// window scale), kept in the per-user file ui_settings.json that both
// plug-ins read and write.

#include <juce_core/juce_core.h>

#include <cstdint>

struct UiSettings
{
    int32_t scheme = 0;  // 0 = Console, 1 = Daylight
    float scale = 1.0f;  // always within 0.75..1.5
};

// The module's one settings record, read from uiSettingsFile() on the first
// call and never re-read. Change it in place, then call saveUiSettings().
UiSettings& uiSettings();

// <application-data folder>/Chirpwell/ui_settings.json; an empty File when
// the application-data folder is unknown. Creates nothing.
juce::File uiSettingsFile();
juce::File uiSettingsFileIn(const juce::File& appDataFolder);

// Fills the record from the file. Never fails. A file that cannot be read
// gives the defaults (Console, 1.0): missing, not a regular file (a folder, a
// FIFO, a device), larger than 64 KB, nested deeper than 16 levels, malformed,
// or not a JSON object. Within an object a missing key keeps its default; a
// "scheme" other than "daylight" gives Console; a "scale" that is not a
// number (null, an object, text without a leading number) reads as 0 and so
// gives the smallest scale, 0.75; out-of-range scales are clamped.
void loadUiSettings(UiSettings& settings, const juce::File& file);

// Writes the module's record to uiSettingsFile().
void saveUiSettings();
// Writes a record to a file. Failures leave the file as it was; an empty File
// writes nothing.
void saveUiSettings(const UiSettings& settings, const juce::File& file);

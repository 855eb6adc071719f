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

// Fills the record from the file. Never fails: anything unreadable gives the
// defaults (Console, 1.0), out-of-range scales are clamped.
void loadUiSettings(UiSettings& settings, const juce::File& file);

// Writes the module's record to uiSettingsFile().
void saveUiSettings();
// Writes a record to a file. Failures leave the file as it was; an empty File
// writes nothing.
void saveUiSettings(const UiSettings& settings, const juce::File& file);

#include "UiSettings.h"

#include "InputSafety.h"
#include "NuboLibrary.h"

#include <cmath>

namespace
{
// The file holds two keys, a few dozen bytes. It is read when the first editor
// opens, so a huge file, a FIFO or a device in its place must neither stall
// nor exhaust the host: such a file is not read.
constexpr std::size_t maxSettingsFileBytes = 64 * 1024;

// JUCE's JSON reader descends once per nested array or object; text nesting
// deeper than this (the file itself nests one level) is not handed to it, so
// a file of "[" cannot overflow the message thread's stack.
constexpr int maxSettingsNesting = 16;
} // namespace

UiSettings& uiSettings()
{
    static UiSettings settings = [] {
        UiSettings loaded;
        loadUiSettings(loaded, uiSettingsFile());
        return loaded;
    }();
    return settings;
}

juce::File uiSettingsFileIn(const juce::File& appDataFolder)
{
    // An unknown application-data folder must not turn into a path at the
    // root of the file system.
    if (appDataFolder.getFullPathName().isEmpty())
        return {};
    return appDataFolder.getChildFile("Chirpwell").getChildFile("ui_settings.json");
}

juce::File uiSettingsFile()
{
    return uiSettingsFileIn(userAppDataDirectory());
}

void loadUiSettings(UiSettings& settings, const juce::File& file)
{
    settings.scheme = 0;
    settings.scale = 1.0f;

    // Anything but a regular file of sensible size (missing, a folder, a FIFO,
    // a device, unreadable, too large) reads as empty text, as does text that
    // nests too deep to parse safely: the defaults stand.
    std::string bytes;
    if (!readRegularFile(file, maxSettingsFileBytes, bytes))
        return;
    const auto parsed = parseJsonText(textFromBytes(bytes), maxSettingsNesting);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return;

    const auto scheme = object->hasProperty("scheme") ? object->getProperty("scheme") : juce::var("console");
    settings.scheme = scheme.toString() == "daylight" ? 1 : 0;

    // var's numeric conversion: numbers as they are, strings by their leading
    // number, true as 1, anything else (null included) as 0, which clamps to
    // 0.75. The text "nan" would convert to not-a-number, which no clamp
    // catches: it counts as 0 like any other text that is not a number.
    const auto scale = object->hasProperty("scale") ? object->getProperty("scale") : juce::var(1.0);
    auto value = static_cast<double>(scale);
    if (std::isnan(value))
        value = 0.0;
    settings.scale = juce::jlimit(0.75f, 1.5f, static_cast<float>(value));
}

void saveUiSettings()
{
    saveUiSettings(uiSettings(), uiSettingsFile());
}

void saveUiSettings(const UiSettings& settings, const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return;

    auto* object = new juce::DynamicObject();
    object->setProperty("scheme", settings.scheme == 1 ? "daylight" : "console");
    object->setProperty("scale", static_cast<double>(settings.scale));
    const juce::var root(object);

    file.getParentDirectory().createDirectory();
    file.replaceWithText(juce::JSON::toString(root));
}

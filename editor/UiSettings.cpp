#include "UiSettings.h"

#include "NuboLibrary.h"

#include <cmath>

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

    // A missing file, a folder or an unreadable file read as empty text.
    const auto text = file.existsAsFile() ? file.loadFileAsString() : juce::String();
    const auto parsed = juce::JSON::parse(text);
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

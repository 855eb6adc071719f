#include "ProductConfig.h"

namespace
{
ProductConfig makeProductConfig()
{
    ProductConfig config;
    config.familyName = "Pixwick";
    config.productName = "Chirpwell";
    config.appFolderName = "Chirpwell";
    config.envPrefix = "PIXWICK";
    config.versionUrl = "https://updates.tamblor.audio/chirpwell/version.json";
    config.downloadPageUrl = "https://updates.tamblor.audio/chirpwell/#download";
    config.currentVersion = "0.1.0";
    return config;
}
} // namespace

juce::String ProductConfig::envOverride (const juce::String& key, const juce::String& fallback) const
{
    // JUCE hands back the fallback only for an unset variable; a variable set
    // to the empty string reads as "".
    return juce::SystemStats::getEnvironmentVariable (envPrefix + "_" + key, fallback);
}

const ProductConfig& getProductConfig()
{
    static const ProductConfig config = makeProductConfig();
    return config;
}

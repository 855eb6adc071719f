#pragma once
// The product's fixed identity as the update check sees it: names, the per-user
// folder, the prefix of the environment overrides, the manifest address, the
// download page and the running version. Both plug-ins build the same values,
// so they share one update_check.json.

#include <juce_core/juce_core.h>

struct ProductConfig
{
    juce::String familyName;
    juce::String productName;
    juce::String appFolderName;
    juce::String envPrefix;
    juce::String versionUrl;
    juce::String downloadPageUrl;
    juce::String currentVersion;

    // Reads the environment variable envPrefix + "_" + key. An unset variable
    // gives the fallback; a set one gives its value unchanged, even when empty.
    juce::String envOverride (const juce::String& key, const juce::String& fallback) const;
};

// The process-wide configuration, built on first use and never changed.
const ProductConfig& getProductConfig();

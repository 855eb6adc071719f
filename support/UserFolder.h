#pragma once
// The per-user folder every part of the plug-ins keeps its files under.

#include <juce_core/juce_core.h>

// The user's application-data folder (~/.config on Linux, the roaming folder on
// Windows), or an empty File when the system cannot say.
juce::File userAppDataDirectory();

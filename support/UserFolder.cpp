/*
 * Returns the per-user application-data folder from JUCE's special locations.
 */
#include "UserFolder.h"

juce::File userAppDataDirectory()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
}

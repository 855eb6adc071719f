// The effect module's entry point.
#include "NuboFxProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NuboFxProcessor();
}

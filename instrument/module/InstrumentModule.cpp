// The instrument module's entry point and its embedded resources.
#include "NuboInstrumentProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NuboInstrumentProcessor();
}

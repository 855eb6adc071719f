#pragma once
// Shared helpers for the host-side tests: each test loads a built module
// through JUCE's VST3 hosting, exactly as a host would.

#include "HostSession.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

inline std::unique_ptr<juce::AudioPluginInstance> loadModule(const char* bundle, double rate = 44100.0,
                                                             int block = 512)
{
    juce::String error;
    auto plugin = HostSession::load(bundle, rate, block, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}


// The XML part of a state blob the plug-in wrote (the host's blob carries the
// wrapper's trailer after it).
inline std::unique_ptr<juce::XmlElement> stateXml(juce::AudioPluginInstance& plugin)
{
    const auto state = HostSession::getComponentState(plugin);
    return juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
}

inline juce::MemoryBlock blobFromXml(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

inline float parameterValueFromXml(const juce::XmlElement& xml, const juce::String& id)
{
    for (auto* child : xml.getChildWithTagNameIterator("PARAM"))
        if (child->getStringAttribute("id") == id)
            return (float) child->getDoubleAttribute("value");
    return std::nanf("");
}

inline double rms(const juce::AudioBuffer<float>& b, int start, int n)
{
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < start + n; ++i)
            sum += (double) b.getSample(c, i) * b.getSample(c, i);
    return std::sqrt(sum / std::max(1, n * b.getNumChannels()));
}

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

// Like HostSession::render, switching the host's bypass before each block:
// bypassed(blockStart) says whether the block starting there is bypassed.
template <typename BypassedAt>
void renderWithBypass(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& io, const juce::MidiBuffer& midi,
                      int blockSize, BypassedAt bypassed)
{
    auto* bypass = plugin.getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    juce::MidiBuffer blockMidi;
    for (int start = 0; start < io.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin(blockSize, io.getNumSamples() - start);
        const float wanted = bypassed(start) ? 1.0f : 0.0f;
        if (bypass->getValue() != wanted)
            bypass->setValueNotifyingHost(wanted);
        blockMidi.clear();
        for (const auto meta : midi)
            if (meta.samplePosition >= start && meta.samplePosition < start + n)
                blockMidi.addEvent(meta.getMessage(), meta.samplePosition - start);
        juce::AudioBuffer<float> view(io.getArrayOfWritePointers(), io.getNumChannels(), start, n);
        plugin.processBlock(view, blockMidi);
    }
}

inline double rms(const juce::AudioBuffer<float>& b, int start, int n)
{
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < start + n; ++i)
            sum += (double) b.getSample(c, i) * b.getSample(c, i);
    return std::sqrt(sum / std::max(1, n * b.getNumChannels()));
}

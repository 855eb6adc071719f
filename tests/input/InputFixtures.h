#pragma once
// Small fixtures shared by the tests of outside input: a private HOME made
// atomically for each test, state blobs and parameter access.
#include "NuboProcessorBase.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// A fresh folder from mkdtemp as HOME for one scope, so the per-user folder
// (~/.config/Chirpwell) is private to the test; removed afterwards.
class PrivateHome
{
public:
    PrivateHome() : folder(makeFolder()), home("HOME", folder.getFullPathName().toStdString()) {}
    ~PrivateHome() { folder.deleteRecursively(); }

    juce::File configFolder() const { return folder.getChildFile(".config/Chirpwell"); }

    const juce::File folder;

private:
    static juce::File makeFolder()
    {
        auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("chirp-input-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        const char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr) << "mkdtemp failed";
        return made != nullptr ? juce::File(juce::String(made)) : juce::File();
    }

    ScopedEnv home;
};

inline juce::MemoryBlock stateOf(NuboProcessorBase& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// The XML text of a state blob.
inline juce::String stateText(const juce::MemoryBlock& blob)
{
    return blob.getSize() > 9 ? juce::String::fromUTF8((const char*) blob.getData() + 8, (int) blob.getSize() - 9)
                              : juce::String();
}

// A blob in the saved-state form around raw bytes: magic, length, the bytes, a zero.
inline juce::MemoryBlock blobAround(const std::string& text)
{
    juce::MemoryBlock b;
    {
        juce::MemoryOutputStream out(b, false);
        out.write("VC2!", 4);
        out.writeInt((int) text.size());
        out.write(text.data(), text.size());
        out.writeByte(0);
    }
    return b;
}

inline void restore(NuboProcessorBase& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation(blob.getData(), (int) blob.getSize());
}

inline void setPlain(NuboProcessorBase& p, const char* id, float plainValue)
{
    auto* parameter = p.valueTreeState.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

inline float plain(NuboProcessorBase& p, const char* id)
{
    return p.valueTreeState.getRawParameterValue(id)->load();
}

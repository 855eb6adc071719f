#pragma once
// Environment helpers shared by the JUCE-linked test runners: a scoped
// environment variable, and a temporary HOME so that the per-user folder
// (~/.config/Chirpwell) is a fresh, private one for each test.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

// Sets (or unsets, with nullopt) an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(std::string variable, std::optional<std::string> value) : name(std::move(variable))
    {
        if (const char* old = std::getenv(name.c_str()))
            previous = old;
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    ~ScopedEnv()
    {
        if (previous)
            ::setenv(name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

// A fresh temporary folder as HOME for one scope; removed afterwards.
class TemporaryHome
{
public:
    TemporaryHome()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("chirp-home", "", false)),
          created(folder.createDirectory().wasOk()),
          home("HOME", folder.getFullPathName().toStdString())
    {
    }

    ~TemporaryHome() { folder.deleteRecursively(); }

    const juce::File folder;
    const bool created;

private:
    ScopedEnv home;
};

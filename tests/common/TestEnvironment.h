#pragma once
// Environment helpers shared by the JUCE-linked test runners: a scoped
// environment variable, and a temporary HOME so that the per-user folder
// (~/.config/Chirpwell) is a fresh, private one for each test.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <stdlib.h>
#include <optional>
#include <string>
#include <vector>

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

// Creates a new folder with a unique name under the system's temporary folder,
// atomically (mkdtemp), so that test processes started at the same moment never
// share one. Returns an invalid File when the folder cannot be made.
inline juce::File makeUniqueTemporaryFolder(const std::string& prefix)
{
    const auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile(juce::String(prefix) + "-XXXXXX")
                             .getFullPathName()
                             .toStdString();
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (::mkdtemp(path.data()) == nullptr)
        return {};
    return juce::File(juce::String::fromUTF8(path.data()));
}

// A fresh temporary folder as HOME for one scope; removed afterwards.
class TemporaryHome
{
public:
    TemporaryHome()
        : folder(makeUniqueTemporaryFolder("chirp-home")),
          created(folder != juce::File() && folder.isDirectory()),
          home("HOME", folder.getFullPathName().toStdString())
    {
    }

    ~TemporaryHome()
    {
        if (created)
            folder.deleteRecursively();
    }

    const juce::File folder;
    const bool created;

private:
    ScopedEnv home;
};

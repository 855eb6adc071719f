#pragma once
// The files a module carries inside it (sample bank, preset documents, ...),
// found by their original file names.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

// One embedded file. The bytes are not owned: they must outlive everything
// built from them (the sample bank points into them).
struct EmbeddedResource
{
    juce::String fileName;
    const void* data = nullptr;
    size_t size = 0;
};

// This module's embedded files in the order of its resource list (preset
// documents in ascending file-name order). Empty in a build that embeds nothing.
std::vector<EmbeddedResource> moduleResources();

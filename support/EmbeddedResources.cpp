#include "EmbeddedResources.h"

// Each plug-in links its own generated resource library; its header tells which
// one this build carries. A build without any (the test runner) embeds nothing.
#if __has_include(<InstrumentData.h>)
    #include <InstrumentData.h>
    #define CHIRP_RESOURCE_NAMESPACE InstrumentData
#elif __has_include(<FxData.h>)
    #include <FxData.h>
    #define CHIRP_RESOURCE_NAMESPACE FxData
#elif __has_include(<BinaryData.h>)
    #include <BinaryData.h>
    #define CHIRP_RESOURCE_NAMESPACE BinaryData
#endif

std::vector<EmbeddedResource> moduleResources()
{
    std::vector<EmbeddedResource> resources;
#ifdef CHIRP_RESOURCE_NAMESPACE
    namespace Data = CHIRP_RESOURCE_NAMESPACE;
    resources.reserve(static_cast<size_t>(Data::namedResourceListSize));
    for (int i = 0; i < Data::namedResourceListSize; ++i)
    {
        int size = 0;
        const char* data = Data::getNamedResource(Data::namedResourceList[i], size);
        if (data != nullptr && size >= 0)
            resources.push_back({ juce::String::fromUTF8(Data::originalFilenames[i]), data, static_cast<size_t>(size) });
    }
#endif
    return resources;
}

/*
 * Builds the library from a list of embedded resources. The named bank is parsed first. Each
 * preset document is then parsed against that bank, ranked by category and by its "order" field,
 * stably sorted and moved into factoryPresets. A document that fails to parse is skipped, and its
 * file name and error go into loadErrors. findPreset is a linear search over the sorted list, and
 * compileProgram uses it to give a user preset its base's program.
 */
#include "NuboLibrary.h"

#include "PresetDocument.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int defaultOrder = 1000;

bool isPresetDocumentName(const juce::String& fileName)
{
    return fileName.startsWith("preset-") && fileName.endsWith(".json");
}

// The document's "order", converted as an integer (2.9 counts as 2); 1000
// when it has none.
int documentOrder(const juce::var& document)
{
    auto* object = document.getDynamicObject();
    // A document that is not a JSON object, for example one that failed to parse, gets the
    // default.
    if (object == nullptr || !object->hasProperty("order"))
        return defaultOrder;
    const auto& order = object->getProperty("order");
    // Integers, booleans and strings go through var's own int conversion.
    if (!order.isDouble())
        return static_cast<int>(order);
    const double value = static_cast<double>(order);
    // NaN gives 0, not the default of 1000.
    if (std::isnan(value))
        return 0;
    // The value is clamped before the cast because converting an out-of-range double to int is
    // undefined. For example, 1e12 becomes INT_MAX, and -2.9 truncates to -2.
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}
} // namespace

NuboLibrary::NuboLibrary(bool isInstrumentIn) : NuboLibrary(moduleResources(), isInstrumentIn) {}

NuboLibrary::NuboLibrary(const std::vector<EmbeddedResource>& resources, bool isInstrumentIn)
    : isInstrument(isInstrumentIn)
{
    for (const auto& resource : resources)
        if (resource.fileName == "PixwickSamples.bin")
            bankLoaded = resource.data != nullptr && sampleBank.parse(resource.data, resource.size);

    if (isInstrument && !bankLoaded)
        loadErrors.add("The sample bank is missing or damaged.");

    struct Entry
    {
        Preset preset;
        int rank;
        int order;
    };
    std::vector<Entry> entries;

    const SampleBank* bank = bankLoaded ? &sampleBank : nullptr;
    for (const auto& resource : resources)
    {
        if (!isPresetDocumentName(resource.fileName))
            continue;

        // A resource with no bytes or a null pointer yields empty text.
        const auto text = resource.size > 0 && resource.data != nullptr
                              ? juce::String::fromUTF8(static_cast<const char*>(resource.data),
                                                       static_cast<int>(resource.size))
                              : juce::String();
        const auto document = juce::JSON::parse(text);

        Preset preset;
        juce::String error;
        if (!parsePreset(document, isInstrument, bank, preset, error))
        {
            loadErrors.add(resource.fileName + ": " + error);
            continue;
        }
        // This relies on isInstrument already being set in the initializer list.
        const int rank = categoryIndex(*this, preset.category);
        entries.push_back({ std::move(preset), rank, documentOrder(document) });
    }

    // Equal rank and order fall back to natural name order, so "Pad 2" sorts before "Pad 10".
    // Equal names keep their resource order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.order != b.order)
            return a.order < b.order;
        return a.preset.name.compareNatural(b.preset.name) < 0;
    });

    factoryPresets.reserve(entries.size());
    for (auto& entry : entries)
        factoryPresets.push_back(std::move(entry.preset));
}

const Preset* NuboLibrary::findPreset(const juce::String& id) const
{
    for (const auto& preset : factoryPresets)
        if (preset.id == id)
            return &preset;
    return nullptr;
}

std::unique_ptr<VoiceData> NuboLibrary::compileProgram(const Preset& preset) const
{
    auto compiled = std::make_unique<VoiceData>();
    compiled->program = preset.program;
    compiled->curve = preset.curve;
    compiled->reverbOutputVolume[0] = preset.reverbOutputVolume[0];
    compiled->reverbOutputVolume[1] = preset.reverbOutputVolume[1];

    // User files carry no program: they play their factory base's.
    if (preset.isUser)
        if (const auto* base = findPreset(preset.base))
            compiled->program = base->program;

    return compiled;
}

int categoryIndex(const NuboLibrary& library, const juce::String& category)
{
    static const juce::StringArray categories { "Pads", "Strings", "Choirs", "Bells/Mallets", "Keys",
                                                "Leads", "Basses", "Drums", "Atmos" };
    if (!library.isInstrument)
        return 100;
    const int index = categories.indexOf(category);
    return index >= 0 ? index : 100;
}

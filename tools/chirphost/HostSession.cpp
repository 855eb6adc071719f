/*
 * Loads VST3 modules, prepares them, and reads and writes their component state. It also applies
 * factory presets, renders audio block by block and writes WAV files. load runs describe then
 * create. prepare waits for the module's latency report. pickFactoryPreset reads a JSON preset
 * and, for instruments, the sample bank. It edits the PARAM elements of the module's state XML,
 * writes the state back through setComponentState and reads it again to confirm. getComponentState
 * and setComponentState wrap the component bytes in the XML document that JUCE's VST3 host stores.
 */
#include "HostSession.h"

#include "PresetDocument.h"
#include "SampleBank.h"

#include <juce_audio_formats/juce_audio_formats.h>

std::unique_ptr<juce::PluginDescription> HostSession::describe(const juce::String& bundlePath)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundlePath);
    if (types.isEmpty())
        return nullptr;
    // Only the bundle's first class is used; it is copied because the OwnedArray deletes its
    // entries on return.
    return std::make_unique<juce::PluginDescription>(*types[0]);
}

std::unique_ptr<juce::AudioPluginInstance> HostSession::load(const juce::String& bundlePath,
                                                             double sampleRate, int blockSize,
                                                             juce::String& error)
{
    auto description = describe(bundlePath);
    if (description == nullptr)
    {
        // Only this failure fills error here; create leaves error to JUCE's format.
        error = "No VST3 class found in " + bundlePath;
        return nullptr;
    }
    return create(*description, sampleRate, blockSize, error);
}

std::unique_ptr<juce::AudioPluginInstance> HostSession::create(const juce::PluginDescription& description,
                                                               double sampleRate, int blockSize,
                                                               juce::String& error)
{
    juce::VST3PluginFormat format;
    auto instance = format.createInstanceFromDescription(description, sampleRate, blockSize, error);
    if (instance != nullptr)
        instance->enableAllBuses();
    return instance;
}

int HostSession::prepare(juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int timeoutMs)
{
    // The latency before preparing is the baseline; a change from it is taken as the module's
    // report arriving.
    const int before = plugin.getLatencySamples();
    plugin.setRateAndBufferSizeDetails(sampleRate, blockSize);
    plugin.prepareToPlay(sampleRate, blockSize);
    // JUCE's host reads the module's latency just before activating it, and the
    // module's change notification arrives asynchronously from its own message
    // thread. Give it a moment; if it has not arrived, activate once more, which
    // reads the latency the module computed while preparing.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // Polls every 5 ms; if the module's latency truly stays the same, this always waits the whole
    // timeout, e.g. 500 ms is about 100 polls, and then prepares again.
    while (plugin.getLatencySamples() == before && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(5);
    if (plugin.getLatencySamples() == before)
    {
        plugin.releaseResources();
        plugin.prepareToPlay(sampleRate, blockSize);
    }
    return plugin.getLatencySamples();
}

// JUCE's VST3 hosting keeps the component's and the controller's states as
// base64 text inside a small binary XML document.
juce::MemoryBlock HostSession::getComponentState(juce::AudioPluginInstance& plugin)
{
    // Returns an empty block when the host state does not parse as XML or has no IComponent child.
    juce::MemoryBlock hostState, component;
    plugin.getStateInformation(hostState);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName("IComponent"))
            component.fromBase64Encoding(child->getAllSubText());
    return component;
}

void HostSession::setComponentState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState)
{
    // The rebuilt document holds only the component entry and carries no controller entry.
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(componentState.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary(state, hostState);
    plugin.setStateInformation(hostState.getData(), (int) hostState.getSize());
}

bool HostSession::pickFactoryPreset(juce::AudioPluginInstance& plugin, bool instrument, const juce::String& presetId,
                                    juce::String& error)
{
    const auto resources = juce::File(CHIRP_SOURCE_DIR).getChildFile("resources");
    // For instrument preset "warm" this is resources/instrument/preset-warm.json under
    // CHIRP_SOURCE_DIR.
    const auto document = resources.getChildFile(instrument ? "instrument" : "fx").getChildFile("preset-" + presetId + ".json");
    if (!document.existsAsFile())
    {
        error = "no factory preset " + presetId;
        return false;
    }
    juce::MemoryBlock bankBytes;
    SampleBank bank;
    // The sample bank is read only for instruments; failing either to load the file or to parse it
    // ends here.
    if (instrument && !(resources.getChildFile("PixwickSamples.bin").loadFileAsData(bankBytes)
                        && bank.parse(static_cast<const uint8_t*>(bankBytes.getData()), bankBytes.getSize())))
    {
        error = "the sample bank in " + resources.getFullPathName() + " does not read";
        return false;
    }
    Preset preset;
    // On failure this returns false without setting error itself.
    if (!parsePreset(juce::JSON::parse(document.loadFileAsString()), instrument, instrument ? &bank : nullptr, preset, error))
        return false;

    // The component state is the plug-in's binary XML followed by the
    // wrapper's trailer; the XML alone is a state the plug-in reads.
    const auto current = getComponentState(plugin);
    auto xml = juce::AudioProcessor::getXmlFromBinary(current.getData(), (int) current.getSize());
    if (xml == nullptr)
    {
        error = "the module's state does not read";
        return false;
    }
    // The preset id goes into the state so the read-back below can tell whether the module
    // accepted it.
    xml->setAttribute("preset", presetId);
    const auto& ids = presetParameterIds(instrument);
    // Parameters listed for the preset get the preset's value, or lose their value attribute when
    // the preset omits them. Parameters not listed keep their current values.
    for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
    {
        const auto id = param->getStringAttribute("id");
        if (!ids.contains(id))
            continue; // performance settings stay as they are
        const auto value = preset.parameters.find(id);
        if (value != preset.parameters.end())
            param->setAttribute("value", value->second);
        else
            param->removeAttribute("value"); // the parameter's default
    }
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary(*xml, edited);
    setComponentState(plugin, edited);

    // The state is read again because setStateInformation reports nothing; a mismatched or missing
    // preset attribute means the module rejected or changed it.
    const auto applied = getComponentState(plugin);
    auto now = juce::AudioProcessor::getXmlFromBinary(applied.getData(), (int) applied.getSize());
    if (now == nullptr || now->getStringAttribute("preset") != presetId)
    {
        error = "the module did not take preset " + presetId;
        return false;
    }
    return true;
}

bool HostSession::setNeutral(juce::AudioPluginInstance& plugin)
{
    // Unity gains: 0 dB on the -24..24 dB input and -24..12 dB output ranges.
    const std::pair<const char*, float> settings[] = { { "Crush", 0.0f }, { "Crush Mix", 0.0f }, { "Space", 0.0f },
                                                       { "Stream", 0.0f }, { "Input", 0.5f },
                                                       { "Output", 24.0f / 36.0f } };
    bool complete = true;
    for (const auto& [name, value] : settings)
    {
        // A missing parameter does not stop the loop; the others are still set, and the result
        // reports false.
        if (auto* p = findParameter(plugin, name))
            p->setValueNotifyingHost(value);
        else
            complete = false;
    }
    return complete;
}

juce::AudioProcessorParameter* HostSession::findParameter(juce::AudioPluginInstance& plugin,
                                                          const juce::String& name)
{
    // Linear search on names cut to 256 characters; the first match wins.
    for (auto* p : plugin.getParameters())
        if (p->getName(256) == name)
            return p;
    return nullptr;
}

void HostSession::render(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& io,
                         const juce::MidiBuffer& midi, int blockSize)
{
    const int total = io.getNumSamples();
    const int channels = io.getNumChannels();
    juce::MidiBuffer blockMidi;
    // For 1000 samples and blockSize 256, the blocks start at 0, 256, 512 and 768, and the last
    // one is 232 samples long.
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin(blockSize, total - start);
        blockMidi.clear();
        // An event at sample 600 goes to the block starting at 512 with offset 88; events outside
        // 0..total are dropped.
        for (const auto meta : midi)
            if (meta.samplePosition >= start && meta.samplePosition < start + n)
                blockMidi.addEvent(meta.getMessage(), meta.samplePosition - start);
        // The view points into io's own channel memory, so the module processes the caller's
        // buffer in place.
        juce::AudioBuffer<float> view(io.getArrayOfWritePointers(), channels, start, n);
        plugin.processBlock(view, blockMidi);
    }
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // Deleted first because JUCE's file output stream appends to an existing file.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

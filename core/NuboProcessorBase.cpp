#include "NuboProcessorBase.h"

#include "ConsoleReverb.h"
#include "CrushCurve.h"
#include "Parameters.h"
#include "PresetDocument.h"
#include "SharedCache.h"
#include "StateBlob.h"
#include "UpdateService.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace
{
// Parameter IDs in the order of NuboProcessorBase::Param.
const char* const rawParameterIds[] = {
    "crushMacro", "crushBits", "crushRate", "crushRateSnap", "crushAdpcm", "crushTone", "crushDrive",
    "crushAntiAlias", "crushPlacement", "xaStream", "crushMix", "reverbMode", "reverbMix", "outputGain",
    "inputGain", "attack", "release", "detune", "volume", "voices", "bendRange",
};
static_assert(std::size(rawParameterIds) == (size_t) NuboProcessorBase::Param::count);

// One cache per kind of library: a module holds only one kind, but a process
// that links both processors (the test runners) must not hand the effect's
// library to an instrument or the other way round.
SharedCache<NuboLibrary>& libraryCache(bool isInstrument)
{
    static SharedCache<NuboLibrary> caches[2];
    return caches[isInstrument ? 1 : 0];
}
} // namespace

std::shared_ptr<NuboLibrary> getSharedLibrary(bool isInstrument)
{
    return libraryCache(isInstrument).getOrCreate([isInstrument] { return std::make_shared<NuboLibrary>(isInstrument); });
}

NuboProcessorBase::NuboProcessorBase(const BusesProperties& buses, bool instrument)
    : juce::AudioProcessor(buses),
      valueTreeState(*this, nullptr, "Pixwick", createParameterLayout(instrument)),
      isInstrument(instrument),
      updateService(getSharedUpdateService()),
      library(getSharedLibrary(instrument))
{
    for (size_t i = 0; i < rawValues.size(); ++i)
    {
        rawValues[i] = valueTreeState.getRawParameterValue(rawParameterIds[i]);
        if (auto* parameter = valueTreeState.getParameter(rawParameterIds[i]))
            rawDefaults[i] = parameter->convertFrom0to1(parameter->getDefaultValue());
    }

    if (!library->factoryPresets.empty())
        loadPreset(library->factoryPresets.front());

    startTimer(500);
}

NuboProcessorBase::~NuboProcessorBase()
{
    stopTimer();
    // The host may destroy the processor on its own thread while JUCE's message
    // thread is already dispatching a timer tick that stopTimer no longer
    // stops: wait for a collection in flight and keep any later one out before
    // the members go.
    timerGate.close();
}

const juce::String NuboProcessorBase::getName() const
{
    return isInstrument ? "Chirpwell" : "Chirpwell FX";
}

const juce::String NuboProcessorBase::getProgramName(int)
{
    const std::lock_guard<std::mutex> guard(presetLock);
    return currentPreset.name;
}

Preset NuboProcessorBase::getCurrentPreset() const
{
    const std::lock_guard<std::mutex> guard(presetLock);
    return currentPreset;
}

double NuboProcessorBase::getTailLengthSeconds() const
{
    const int mode = juce::roundToInt(paramValue(Param::reverbMode));
    return ConsoleReverb::getPreset(mode).tailSeconds;
}

double NuboProcessorBase::usableSampleRate(double sampleRate)
{
    return std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 8000.0;
}

int NuboProcessorBase::effectiveHostRate(double sampleRate)
{
    const int rate = juce::roundToInt(usableSampleRate(sampleRate));
    return rate <= 8000 ? 8000 : rate;
}

int NuboProcessorBase::engineBlockSize(int maxBlock, int hostRate)
{
    return (int) std::ceil((double) maxBlock * 44100.0 / (double) hostRate) + 64;
}

// ---------------------------------------------------------------------------
// Hand-over of compiled presets

const VoiceData* NuboProcessorBase::acquireProgram()
{
    return voiceData.acquire();
}

void NuboProcessorBase::collectRetiredVoiceData()
{
    const std::lock_guard<std::mutex> guard(presetLock);
    voiceData.collect();
}

void NuboProcessorBase::timerCallback()
{
    timerGate.runIfOpen([this] { collectRetiredVoiceData(); });
}

// ---------------------------------------------------------------------------
// Presets

void NuboProcessorBase::loadPreset(const Preset& preset)
{
    for (const auto& id : presetParameterIds(isInstrument))
    {
        auto* parameter = valueTreeState.getParameter(id);
        if (parameter == nullptr)
            continue;
        float normalised = parameter->getDefaultValue();
        const auto found = preset.parameters.find(id);
        if (found != preset.parameters.end())
        {
            const auto& range = parameter->getNormalisableRange();
            normalised = range.convertTo0to1(range.snapToLegalValue(found->second));
        }
        parameter->setValueNotifyingHost(normalised);
    }
    applyPresetProgram(preset);
}

void NuboProcessorBase::applyPresetProgram(const Preset& preset)
{
    {
        const std::lock_guard<std::mutex> guard(presetLock);
        currentPreset = preset;
        voiceData.publish(library->compileProgram(preset));
    }
    valueTreeState.state.setProperty("preset", preset.id, nullptr);
    updateHostDisplay(ChangeDetails().withProgramChanged(true));
    sendChangeMessage();
}

bool NuboProcessorBase::saveUserPreset(const juce::String& rawName, juce::String& error, bool overwrite)
{
    const Preset current = getCurrentPreset();

    Preset preset;
    const auto name = rawName.trim();
    preset.name = name;
    preset.id = "user:" + name;
    preset.category = "User";
    preset.isUser = true;
    preset.base = current.isUser ? current.base : current.id;
    preset.curve = current.curve;
    preset.reverbOutputVolume[0] = current.reverbOutputVolume[0];
    preset.reverbOutputVolume[1] = current.reverbOutputVolume[1];
    // The loaded user preset's own file is the one a save under its own name updates.
    preset.sourceFile = loadedPresetFile();
    for (const auto& id : presetParameterIds(isInstrument))
    {
        auto* parameter = valueTreeState.getParameter(id);
        preset.parameters[id] = parameter != nullptr
                                    ? parameter->convertFrom0to1(parameter->getValue())
                                    : 0.0f;
    }

    if (name.isEmpty())
    {
        error = "Give the preset a name.";
        return false;
    }
    // An instrument user preset plays its base's program; without a factory
    // preset behind it the file would be one that reading it back rejects.
    if (isInstrument && library->findPreset(preset.base) == nullptr)
    {
        error = "Choose a factory preset before saving: a user preset plays a factory preset's sound.";
        return false;
    }
    if (!library->writeUserPresetFile(preset, error, overwrite, &preset.sourceFile))
        return false;

    applyPresetProgram(preset);
    return true;
}

juce::File NuboProcessorBase::loadedPresetFile() const
{
    const Preset current = getCurrentPreset();
    return current.isUser ? current.sourceFile : juce::File();
}

bool NuboProcessorBase::saveWouldReplaceOtherPreset(const juce::String& name, juce::String& otherName) const
{
    return library->saveWouldReplaceOtherPreset(name.trim(), loadedPresetFile(), otherName);
}

// ---------------------------------------------------------------------------
// Effect settings, built once per block on the audio thread

FxSettings NuboProcessorBase::buildFxSettings(const VoiceData* vd, float modWheel) const
{
    CrushCurve curve;
    float wheel = 0.0f;
    if (vd != nullptr)
    {
        curve = vd->curve;
        wheel = vd->program.modWheelTarget == 1 ? modWheel : 0.0f;
    }

    const float macro = blendCrushMacro(paramValue(Param::crushMacro) / 100.0f, wheel);

    float rate = paramValue(Param::crushRate);
    if (paramValue(Param::crushRateSnap) > 0.5f)
    {
        const float candidates[] = { 11025.0f, 22050.0f, 44100.0f };
        float found = candidates[0];
        float best = std::fabs(std::log(rate / found));
        for (int i = 1; i < 3; ++i)
        {
            const float distance = std::fabs(std::log(rate / candidates[i]));
            if (distance < best)
            {
                best = distance;
                found = candidates[i];
            }
        }
        rate = found;
    }

    int mode = juce::roundToInt(paramValue(Param::crushAdpcm));
    if (mode < 1 || mode > 3)
        mode = 0;

    const CrushLevel manual { paramValue(Param::crushBits), rate, mode };
    const CrushLevel level = combineCrush(evaluateCrushCurve(curve, macro), manual);

    FxSettings s;
    s.driveDb = paramValue(Param::crushDrive);
    s.bits = level.bits;
    s.rateHz = level.rateHz;
    s.adpcmMode = level.adpcmMode;
    s.tone = paramValue(Param::crushTone) / 100.0f;
    s.antiAlias = paramValue(Param::crushAntiAlias) > 0.5f;
    s.postFilter = true;
    s.crushMix = paramValue(Param::crushMix) / 100.0f;
    s.crushAfterReverb = paramValue(Param::crushPlacement) > 0.5f;
    s.reverbMode = juce::roundToInt(paramValue(Param::reverbMode));
    s.reverbMix = paramValue(Param::reverbMix) / 100.0f;
    s.reverbVolumeL = vd != nullptr ? (float) vd->reverbOutputVolume[0] / 16384.0f : 1.0f;
    s.reverbVolumeR = vd != nullptr ? (float) vd->reverbOutputVolume[1] / 16384.0f : 1.0f;
    s.xaStreamMode = juce::jlimit(0, 4, juce::roundToInt(paramValue(Param::xaStream)));
    return s;
}

void NuboProcessorBase::silenceNonFiniteSamples(juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* samples = buffer.getWritePointer(c);
        // A branch-free scan first (NaN and infinity have every exponent bit
        // set), so the usual all-finite block costs one vector pass.
        uint32_t nonFinite = 0;
        for (int i = 0; i < n; ++i)
        {
            const auto bits = std::bit_cast<uint32_t>(samples[i]);
            nonFinite |= (uint32_t) ((bits & 0x7f800000u) == 0x7f800000u);
        }
        if (nonFinite == 0)
            continue;
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(samples[i]))
                samples[i] = 0.0f;
    }
}

void NuboProcessorBase::captureMeterAndTransport(const juce::AudioBuffer<float>& buffer)
{
    const float m = buffer.getNumChannels() > 0 ? buffer.getMagnitude(0, buffer.getNumSamples()) : 0.0f;
    float current = peakLevel.load();
    while (m > current && !peakLevel.compare_exchange_weak(current, m))
    {
    }

    bool playing = false;
    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            // A tempo or position that is not finite counts as none: the
            // mascot's beat is worked out from them and would never recover.
            if (const auto bpm = position->getBpm(); bpm && std::isfinite(*bpm))
                hostBpm.exchange(*bpm);
            if (const auto ppq = position->getPpqPosition(); ppq && std::isfinite(*ppq) && position->getIsPlaying())
            {
                hostPpq.exchange(*ppq);
                hostPpqTimeMs.exchange(juce::Time::getMillisecondCounterHiRes());
                playing = true;
            }
        }
    }
    hostPlaying.exchange(playing);
}

// ---------------------------------------------------------------------------
// Plug-in state

namespace
{
// A parameter's value as the state writes it: the number JUCE reads from the
// stored value, or the parameter's default when that is not finite (a host can
// set NaN, and JUCE cannot write it).
juce::String stateValueText(const juce::var& stored, const juce::RangedAudioParameter& parameter)
{
    const double value = stored;
    if (std::isfinite(value))
        return juce::var(value).toString();
    return juce::var((double) parameter.convertFrom0to1(parameter.getDefaultValue())).toString();
}
} // namespace

void NuboProcessorBase::getStateInformation(juce::MemoryBlock& destination)
{
    // Only what this plug-in reads back is written: the current preset's id and
    // one finite value per parameter it has.
    const auto copy = valueTreeState.copyState();
    juce::XmlElement xml("Pixwick");
    if (copy.hasProperty("preset"))
        xml.setAttribute("preset", copy.getProperty("preset").toString());
    for (const auto& child : copy)
    {
        auto* parameter = valueTreeState.getParameter(child.getProperty("id").toString());
        if (parameter == nullptr || !child.hasType("PARAM"))
            continue;
        auto* element = xml.createNewChildElement("PARAM");
        element->setAttribute("id", parameter->paramID);
        if (child.hasProperty("value"))
            element->setAttribute("value", stateValueText(child.getProperty("value"), *parameter));
    }
    copyXmlToBinary(xml, destination);
}

juce::ValueTree NuboProcessorBase::restorableState(const juce::XmlElement& xml) const
{
    // Rebuilt from what the plug-in itself writes, so nothing else survives to
    // the next save. Where the document repeats an attribute or a parameter,
    // the first one counts.
    juce::ValueTree state("Pixwick");
    if (xml.hasAttribute("preset"))
        state.setProperty("preset", xml.getStringAttribute("preset"), nullptr);

    for (auto* parameter : getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr)
            continue;
        const juce::XmlElement* found = nullptr;
        for (auto* child : xml.getChildIterator())
            if (child->getStringAttribute("id") == ranged->paramID)
            {
                found = child;
                break;
            }
        if (found == nullptr)
            continue;

        juce::ValueTree param("PARAM");
        param.setProperty("id", ranged->paramID, nullptr);
        // A value that is not a finite number is dropped: the parameter takes
        // its default, as for a PARAM without a value.
        const auto text = found->getStringAttribute("value");
        if (found->hasAttribute("value") && std::isfinite(text.getDoubleValue()))
            param.setProperty("value", text, nullptr);
        state.appendChild(param, nullptr);
    }
    return state;
}

void NuboProcessorBase::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("Pixwick"))
        return;

    valueTreeState.replaceState(restorableState(*xml));
    // The tree skips a parameter whose restored value equals the one it holds,
    // but a parameter can hold a raw value that only rounds to it (a bool set
    // to 0.32 by a host reads as off): give every parameter exactly the value
    // of the restored state, so that the host sees the same values whatever
    // was set before the restore.
    for (const char* parameterId : rawParameterIds)
        if (auto* parameter = valueTreeState.getParameter(parameterId))
        {
            const float restored = parameter->convertTo0to1(*valueTreeState.getRawParameterValue(parameterId));
            if (parameter->getValue() != restored)
                parameter->setValueNotifyingHost(restored);
        }

    const juce::String id = valueTreeState.state.getProperty("preset", juce::String()).toString();

    const Preset* found = library->findPreset(id);
    std::vector<Preset> userPresets;
    if (found == nullptr)
    {
        userPresets = library->loadUserPresets();
        for (const auto& p : userPresets)
            if (p.id == id)
            {
                found = &p;
                break;
            }
    }
    if (found == nullptr && !library->factoryPresets.empty())
        found = &library->factoryPresets.front();
    if (found != nullptr)
        applyPresetProgram(*found);
}

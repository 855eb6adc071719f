#include "NuboProcessorBase.h"

#include "ConsoleReverb.h"
#include "CrushCurve.h"
#include "Parameters.h"
#include "PresetDocument.h"
#include "SharedCache.h"
#include "UpdateService.h"

#include <cmath>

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
        rawValues[i] = valueTreeState.getRawParameterValue(rawParameterIds[i]);

    if (!library->factoryPresets.empty())
        loadPreset(library->factoryPresets.front());

    startTimer(500);
}

NuboProcessorBase::~NuboProcessorBase()
{
    stopTimer();
    // The host may destroy the processor on its own thread while a collection
    // that had already started runs on JUCE's message thread: wait for it.
    const std::lock_guard<std::mutex> guard(presetLock);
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

int NuboProcessorBase::effectiveHostRate(double sampleRate)
{
    const int rate = juce::roundToInt(sampleRate);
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
    collectRetiredVoiceData();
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
            if (const auto bpm = position->getBpm())
                hostBpm.exchange(*bpm);
            if (const auto ppq = position->getPpqPosition(); ppq && position->getIsPlaying())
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

void NuboProcessorBase::getStateInformation(juce::MemoryBlock& destination)
{
    const auto copy = valueTreeState.copyState();
    if (auto xml = copy.createXml())
        copyXmlToBinary(*xml, destination);
}

void NuboProcessorBase::setStateInformation(const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("Pixwick"))
        return;

    valueTreeState.replaceState(juce::ValueTree::fromXml(*xml));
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

// Saved states as a host restores them, for both modules.
#include "HostFixture.h"

namespace
{
// Every parameter the host sees, except the wrapper's MIDI controller
// parameters, which hold no state.
std::vector<juce::AudioProcessorParameter*> stateParameters(juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> parameters;
    for (auto* p : plugin.getParameters())
        if (!p->getName(256).startsWith("MIDI CC "))
            parameters.push_back(p);
    return parameters;
}

std::vector<float> valuesSeen(const std::vector<juce::AudioProcessorParameter*>& parameters)
{
    std::vector<float> values;
    for (auto* p : parameters)
        values.push_back(p->getValue());
    return values;
}

// Random normalised values on every parameter, then one block so that the
// module has taken them all.
void setRandomValues(juce::AudioPluginInstance& plugin, const std::vector<juce::AudioProcessorParameter*>& parameters,
                     juce::Random& random)
{
    for (auto* p : parameters)
        p->setValueNotifyingHost(random.nextFloat());
    juce::AudioBuffer<float> audio(2, 512);
    audio.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(audio, midi);
}
} // namespace

TEST(ModuleState, RestoredValuesAreExactWhateverWasSetBefore)
{
    for (const char* bundle : { CHIRP_INSTRUMENT_BUNDLE, CHIRP_FX_BUNDLE })
        for (juce::int64 seed : { 1, 2, 3, 4 })
        {
            SCOPED_TRACE(juce::String(bundle).fromLastOccurrenceOf("/", false, false) + " seed " + juce::String(seed));
            auto plugin = loadModule(bundle);
            ASSERT_NE(plugin, nullptr);
            HostSession::prepare(*plugin, 44100.0, 512);
            const auto parameters = stateParameters(*plugin);
            juce::Random random(seed);

            setRandomValues(*plugin, parameters, random);
            const auto set = valuesSeen(parameters);
            juce::MemoryBlock saved;
            plugin->getStateInformation(saved);

            // The state as it restores over the values it was saved with...
            plugin->setStateInformation(saved.getData(), (int) saved.getSize());
            const auto restored = valuesSeen(parameters);
            // ... over other random values...
            setRandomValues(*plugin, parameters, random);
            plugin->setStateInformation(saved.getData(), (int) saved.getSize());
            const auto overOthers = valuesSeen(parameters);
            // ... and into a fresh instance.
            auto fresh = loadModule(bundle);
            ASSERT_NE(fresh, nullptr);
            fresh->setStateInformation(saved.getData(), (int) saved.getSize());
            const auto intoFresh = valuesSeen(stateParameters(*fresh));
            ASSERT_EQ(intoFresh.size(), parameters.size());

            for (size_t i = 0; i < parameters.size(); ++i)
            {
                auto* p = parameters[i];
                const auto name = p->getName(256);
                EXPECT_EQ(overOthers[i], restored[i]) << name;
                EXPECT_EQ(intoFresh[i], restored[i]) << name;
                // The restored value is the one that was set, up to the
                // parameter's own steps.
                const int steps = p->getNumSteps();
                if (p->isBoolean() || (p->isDiscrete() && steps < 100))
                    EXPECT_EQ(juce::roundToInt(restored[i] * (float) (steps - 1)),
                              juce::roundToInt(set[i] * (float) (steps - 1))) << name;
                else
                    EXPECT_NEAR(restored[i], set[i], 0.1f) << name;
            }
        }
}

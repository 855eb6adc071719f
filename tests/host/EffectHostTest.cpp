// What a host sees of the effect module.
#include "HostFixture.h"

namespace
{
const char* const bundle = CHIRP_FX_BUNDLE;

const double hostRates[] = { 8000, 22050, 32000, 44100, 48000, 88200, 96000, 192000 };

// Neutral settings: the module then only delays.
void makeNeutral(juce::AudioPluginInstance& plugin)
{
    ASSERT_TRUE(HostSession::setNeutral(plugin));
}
} // namespace

TEST(EffectHost, IdentityAndBuses)
{
    auto d = HostSession::describe(bundle);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, "Chirpwell FX");
    EXPECT_EQ(d->manufacturerName, "Tamblor");
    EXPECT_EQ(d->version, "0.1.0");
    EXPECT_FALSE(d->isInstrument);
    EXPECT_TRUE(d->category.contains("Fx")) << d->category;
    EXPECT_TRUE(d->category.contains("Distortion")) << d->category;

    auto plugin = loadModule(bundle);
    ASSERT_NE(plugin, nullptr);
    EXPECT_FALSE(plugin->acceptsMidi());
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);

    int midiControllerParameters = 0, others = 0;
    for (auto* p : plugin->getParameters())
        (p->getName(256).startsWith("MIDI CC ") ? midiControllerParameters : others)++;
    EXPECT_EQ(midiControllerParameters, 0);
    EXPECT_EQ(others, 15 + 1); // 15 parameters and the wrapper's "Bypass"

    // Matching mono or stereo only.
    auto layout = plugin->getBusesLayout();
    layout.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    EXPECT_FALSE(plugin->checkBusesLayoutSupported(layout));
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE(plugin->checkBusesLayoutSupported(layout));
}

TEST(EffectHost, LatencyTableAndASecondPrepareChangesNothing)
{
    const int expected[] = { 99, 161, 205, 190, 281, 516, 562, 1124 };
    auto plugin = loadModule(bundle);
    ASSERT_NE(plugin, nullptr);
    for (size_t i = 0; i < std::size(hostRates); ++i)
    {
        EXPECT_EQ(HostSession::prepare(*plugin, hostRates[i], 512), expected[i]) << "at " << hostRates[i] << " Hz";
        EXPECT_EQ(HostSession::prepare(*plugin, hostRates[i], 512), expected[i]);
        plugin->releaseResources();
    }
}

TEST(EffectHost, NeutralImpulseComesOutAtTheReportedLatency)
{
    for (double rate : hostRates)
    {
        auto plugin = loadModule(bundle, rate, 512);
        ASSERT_NE(plugin, nullptr);
        makeNeutral(*plugin);
        HostSession::prepare(*plugin, rate, 512);
        const int latency = plugin->getLatencySamples();

        juce::AudioBuffer<float> audio(2, 8192);
        audio.clear();
        const int at = 3000;
        audio.setSample(0, at, 0.5f);
        audio.setSample(1, at, 0.5f);
        HostSession::render(*plugin, audio, {}, 512);

        int peakAt = 0;
        for (int i = 1; i < audio.getNumSamples(); ++i)
            if (std::abs(audio.getSample(0, i)) > std::abs(audio.getSample(0, peakAt)))
                peakAt = i;
        EXPECT_NEAR(peakAt - at, latency, rate == 44100.0 ? 0 : 1) << "at " << rate << " Hz";
        if (rate == 44100.0)
            EXPECT_EQ(audio.getSample(0, at + latency), 0.5f) << "exact at the engine rate";
    }
}

TEST(EffectHost, SinePassesWithoutGapsAtAnyBlockSize)
{
    for (int block : { 1, 7, 64, 441, 512, 4096 })
    {
        const double rate = 48000.0;
        auto plugin = loadModule(bundle, rate, block);
        ASSERT_NE(plugin, nullptr);
        makeNeutral(*plugin);
        HostSession::prepare(*plugin, rate, block);
        const int latency = plugin->getLatencySamples();

        const int total = 24000;
        juce::AudioBuffer<float> audio(2, total);
        for (int i = 0; i < total; ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample(c, i, 0.5f * std::sin(2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 48000.0f));
        HostSession::render(*plugin, audio, {}, block);

        // After the latency (plus the filters' settling) the output is the sine
        // again: no dropouts, no zero-filled gaps.
        double worst = 0.0;
        for (int i = latency + 200; i < total; ++i)
        {
            const float expected = 0.5f * std::sin(2.0f * juce::MathConstants<float>::pi * 440.0f * (float) (i - latency) / 48000.0f);
            worst = std::max(worst, (double) std::abs(audio.getSample(0, i) - expected));
        }
        EXPECT_LT(worst, 0.02) << "block " << block;
    }
}

TEST(EffectHost, BypassKeepsTime)
{
    const double rate = 48000.0;
    auto plugin = loadModule(bundle, rate, 256);
    ASSERT_NE(plugin, nullptr);
    HostSession::prepare(*plugin, rate, 256);
    const int latency = plugin->getLatencySamples();
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    bypass->setValueNotifyingHost(1.0f);

    juce::AudioBuffer<float> audio(2, 4096), input(2, 4096);
    juce::Random random(3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            input.setSample(c, i, random.nextFloat() - 0.5f);
    audio.makeCopyOf(input);
    HostSession::render(*plugin, audio, {}, 256);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ(audio.getSample(c, i), 0.0f);
        for (int i = latency; i < 4096; ++i)
            ASSERT_EQ(audio.getSample(c, i), input.getSample(c, i - latency)) << "channel " << c << " sample " << i;
    }
}

TEST(EffectHost, StateRoundTripKeepsAllFifteenParameters)
{
    auto first = loadModule(bundle);
    ASSERT_NE(first, nullptr);
    HostSession::findParameter(*first, "Input")->setValueNotifyingHost(0.8f);
    HostSession::findParameter(*first, "Crush")->setValueNotifyingHost(0.3f);
    juce::MemoryBlock saved;
    first->getStateInformation(saved);
    auto savedXml = stateXml(*first);
    ASSERT_NE(savedXml, nullptr);
    int params = 0;
    for (auto* child : savedXml->getChildWithTagNameIterator("PARAM"))
    {
        juce::ignoreUnused(child);
        ++params;
    }
    EXPECT_EQ(params, 15);
    EXPECT_EQ(savedXml->getStringAttribute("preset"), "fx.console-room");

    auto second = loadModule(bundle);
    second->setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_NEAR(HostSession::findParameter(*second, "Input")->getValue(), 0.8f, 1.0e-6f);
    EXPECT_NEAR(HostSession::findParameter(*second, "Crush")->getValue(), 0.3f, 1.0e-6f);
    EXPECT_EQ(stateXml(*second)->getStringAttribute("preset"), savedXml->getStringAttribute("preset"));
}

TEST(EffectHost, InstrumentStateGivenToTheEffectFallsBackToItsFirstPreset)
{
    auto fx = loadModule(bundle);
    auto synth = loadModule(CHIRP_INSTRUMENT_BUNDLE);
    ASSERT_NE(fx, nullptr);
    ASSERT_NE(synth, nullptr);
    const float inputBefore = HostSession::findParameter(*fx, "Input")->getValue();
    HostSession::setComponentState(*fx, HostSession::getComponentState(*synth));
    EXPECT_EQ(HostSession::findParameter(*fx, "Input")->getValue(), inputBefore);
    EXPECT_EQ(stateXml(*fx)->getStringAttribute("preset"), "fx.console-room");
}

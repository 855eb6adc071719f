// What a host sees of the effect module.
#include "HostFixture.h"

namespace
{
const char* const bundle = CHIRP_FX_BUNDLE;

// The host sample rates every test here loops over; the latency table in
// LatencyTableAndASecondPrepareChangesNothing pairs with this order, index by index.
const double hostRates[] = { 8000, 22050, 32000, 44100, 48000, 88200, 96000, 192000 };

// Neutral settings: the module then only delays.
void makeNeutral(juce::AudioPluginInstance& plugin)
{
    // A failed ASSERT inside this void helper returns only from the helper, so the calling test
    // carries on with whatever settings the module has.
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

    // A parameter counts as a MIDI controller parameter only by its name starting with "MIDI CC ";
    // the test expects none of them and exactly 16 others.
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
    // One latency per entry of hostRates, in the same order; for example 44100 Hz must report 190
    // samples. Both calls to prepare, with no release between them, must return the same figure.
    const int expected[] = { 99, 161, 205, 190, 281, 516, 562, 1124 };
    auto plugin = loadModule(bundle);
    ASSERT_NE(plugin, nullptr);
    for (size_t i = 0; i < std::size(hostRates); ++i)
    {
        EXPECT_EQ(HostSession::prepare(*plugin, hostRates[i], 512), expected[i]) << "at " << hostRates[i] << " Hz";
        EXPECT_EQ(HostSession::prepare(*plugin, hostRates[i], 512), expected[i]);
        // Each rate starts from a released instance, so a stale preparation cannot carry over to
        // the next rate.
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

        // The search keeps the first sample on a tie because the comparison is strict, so a
        // smeared impulse is located at its earliest largest sample.
        int peakAt = 0;
        for (int i = 1; i < audio.getNumSamples(); ++i)
            if (std::abs(audio.getSample(0, i)) > std::abs(audio.getSample(0, peakAt)))
                peakAt = i;
        // At 44100 Hz the peak must sit exactly at the reported latency; at other rates it may be
        // off by one sample.
        EXPECT_NEAR(peakAt - at, latency, rate == 44100.0 ? 0 : 1) << "at " << rate << " Hz";
        if (rate == 44100.0)
            EXPECT_EQ(audio.getSample(0, at + latency), 0.5f) << "exact at the engine rate";
    }
}

TEST(EffectHost, SinePassesWithoutGapsAtAnyBlockSize)
{
    // 24000 is not a multiple of 7, 441 or 4096, so those runs end on a partial block, and a size
    // of 1 makes every sample its own call.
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
        // The first 200 samples after the latency are skipped while the filters settle; from there
        // each output sample is compared with the sine delayed by the latency.
        for (int i = latency + 200; i < total; ++i)
        {
            const float expected = 0.5f * std::sin(2.0f * juce::MathConstants<float>::pi * 440.0f * (float) (i - latency) / 48000.0f);
            worst = std::max(worst, (double) std::abs(audio.getSample(0, i) - expected));
        }
        EXPECT_LT(worst, 0.02) << "block " << block;
    }
}

// No neutral settings are applied here, so the test shows that bypass alone turns the module into
// a pure delay of the reported latency, exact to the bit.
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
        // The first latency samples must be exact zeros, since nothing has yet come through the
        // delay.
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
    // Only the number of PARAM children matters, so each child is ignored and simply counted; all
    // fifteen parameters must be present.
    int params = 0;
    for (auto* child : savedXml->getChildWithTagNameIterator("PARAM"))
    {
        juce::ignoreUnused(child);
        ++params;
    }
    EXPECT_EQ(params, 15);
    // The preset name stays "fx.console-room" in the saved state even after Input and Crush were
    // changed.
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
    // State saved by the instrument is handed to the effect; Input keeps its previous value and
    // the preset name stays the effect's own.
    HostSession::setComponentState(*fx, HostSession::getComponentState(*synth));
    EXPECT_EQ(HostSession::findParameter(*fx, "Input")->getValue(), inputBefore);
    EXPECT_EQ(stateXml(*fx)->getStringAttribute("preset"), "fx.console-room");
}

namespace
{
// Whether the block starting at `start` is bypassed, for one switching pattern.
struct BypassPattern
{
    const char* what;
    // Receives the first sample index of a block and the sample rate, and returns whether that
    // block runs bypassed.
    bool (*bypassedAt)(int start, int rate);
};

// The limits are in samples: rate / 2 is half a second. The last two patterns count in 256-sample
// blocks, the block size that BypassSwitchesNeitherDropNorReplayAudio renders with, and the
// five-block pattern starts bypassed.
const BypassPattern bypassPatterns[] = {
    { "enter after processing", [](int start, int rate) { return start >= rate / 2; } },
    { "leave after a long bypass", [](int start, int rate) { return start < rate / 2; } },
    { "enter and leave during the signal",
      [](int start, int rate) { return start >= rate / 3 && start < 2 * rate / 3; } },
    { "back and forth every block", [](int start, int) { return (start / 256) % 2 == 1; } },
    { "back and forth every five blocks", [](int start, int) { return (start / (5 * 256)) % 2 == 0; } },
};

// Silence for the first quarter second, then a sine: a switch can fall on
// the onset or inside the signal.
juce::AudioBuffer<float> sineAfterSilence(int rate, int length)
{
    juce::AudioBuffer<float> b(2, length);
    b.clear();
    // The two channels carry different pitches, 440 Hz left and 330 Hz right, so swapped channels
    // would fail the comparison too.
    for (int i = rate / 4; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample(c, i, 0.5f * std::sin(2.0f * juce::MathConstants<float>::pi * (c == 0 ? 440.0f : 330.0f)
                                              * (float) i / (float) rate));
    return b;
}
} // namespace

TEST(EffectHost, BypassSwitchesNeitherDropNorReplayAudio)
{
    // With neutral settings the processed signal is the dry one delayed by the
    // latency, so however the host switches, the output must be the input
    // delayed by the latency: at the engine rate bit for bit, elsewhere within
    // the resamplers' error. A dropped or replayed stretch shows at once.
    for (int rate : { 44100, 48000 })
        for (const auto& pattern : bypassPatterns)
        {
            SCOPED_TRACE(juce::String(pattern.what) + " at " + juce::String(rate) + " Hz");
            auto plugin = loadModule(bundle, rate, 256);
            ASSERT_NE(plugin, nullptr);
            makeNeutral(*plugin);
            HostSession::prepare(*plugin, rate, 256);
            const int latency = plugin->getLatencySamples();

            const int length = rate;
            const auto input = sineAfterSilence(rate, length);
            juce::AudioBuffer<float> audio;
            audio.makeCopyOf(input);
            renderWithBypass(*plugin, audio, {}, 256, [&](int start) { return pattern.bypassedAt(start, rate); });

            // The tolerance is zero at 44100 Hz, where the output must match bit for bit; it is
            // 0.02 at 48000 Hz.
            const float tolerance = rate == 44100 ? 0.0f : 0.02f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                {
                    // The resamplers' filters settle just after the onset.
                    if (rate != 44100 && i >= rate / 4 + latency - 100 && i < rate / 4 + latency + 200)
                        continue;
                    // The expected output is always the input delayed by the latency, whatever the
                    // bypass state, because neutral settings make the processed path the same
                    // delay.
                    const float expected = i < latency ? 0.0f : input.getSample(c, i - latency);
                    ASSERT_LE(std::abs(audio.getSample(c, i) - expected), tolerance)
                        << "channel " << c << " sample " << i;
                }
        }
}

TEST(EffectHost, BypassedStretchesAreDryAndProcessingCarriesOnUnderneath)
{
    // With the factory sound (reverb and crush at work) the processed and dry
    // signals differ. Once a switch has ramped, a bypassed stretch is exactly
    // the delayed input, and a processed one exactly what an instance that was
    // never bypassed gives: the effect ran on underneath, so its reverb tail
    // and delays hold the audio of the bypassed stretch, not stale audio.
    const int rate = 48000, block = 256, ramp = (int) std::floor(rate * 0.02);
    auto reference = loadModule(bundle, rate, block);
    auto switched = loadModule(bundle, rate, block);
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(switched, nullptr);
    HostSession::prepare(*reference, rate, block);
    HostSession::prepare(*switched, rate, block);
    const int latency = switched->getLatencySamples();

    const int length = 2 * rate;
    const auto input = sineAfterSilence(rate, length);
    juce::AudioBuffer<float> always, toggled;
    always.makeCopyOf(input);
    toggled.makeCopyOf(input);
    HostSession::render(*reference, always, {}, block);
    // Bypass toggles every 12000 samples, bypassing the second quarter second and every other one
    // after it. 12000 is not a multiple of 256, so the first bypassed block starts at 12032.
    auto bypassedAt = [&](int start) { return (start / (rate / 4)) % 2 == 1; };
    renderWithBypass(*switched, toggled, {}, block, bypassedAt);

    int checkedDry = 0, checkedProcessed = 0;
    for (int i = 0; i < length; ++i)
    {
        // Only samples whose block and the ramp before it share one state.
        const int blockStart = i / block * block;
        // rampStart lies a ramp and a block before the block start. For example, i = 12100 gives
        // blockStart 12032 and rampStart 10816; bypassedAt(10816) is false while bypassedAt(12032)
        // is true, so that sample is skipped as not steady.
        const int rampStart = juce::jmax(0, blockStart - ramp - block);
        bool steady = true;
        for (int s = rampStart; s <= blockStart; s += block)
            steady = steady && bypassedAt(s) == bypassedAt(blockStart);
        // Also skips the first samples of the file, where there are fewer than a full ramp of
        // samples before i.
        if (!steady || i - rampStart < ramp)
            continue;
        for (int c = 0; c < 2; ++c)
        {
            // A steady bypassed sample must equal the delayed input exactly; a steady processed
            // one must equal the never-bypassed reference exactly.
            if (bypassedAt(blockStart))
                ASSERT_EQ(toggled.getSample(c, i), i < latency ? 0.0f : input.getSample(c, i - latency)) << i;
            else
                ASSERT_EQ(toggled.getSample(c, i), always.getSample(c, i)) << i;
        }
        (bypassedAt(blockStart) ? checkedDry : checkedProcessed)++;
    }
    // Both kinds of stretch must cover more than half a second of samples, so neither comparison
    // can pass by being empty.
    EXPECT_GT(checkedDry, rate / 2);
    EXPECT_GT(checkedProcessed, rate / 2);

    // Each ramp goes from one signal to the other without a jump larger than
    // either signal makes on its own.
    float largestStep = 0.0f, largestOwnStep = 0.0f;
    for (int i = 1; i < length; ++i)
        for (int c = 0; c < 2; ++c)
        {
            largestStep = std::max(largestStep, std::abs(toggled.getSample(c, i) - toggled.getSample(c, i - 1)));
            largestOwnStep = std::max({ largestOwnStep, std::abs(always.getSample(c, i) - always.getSample(c, i - 1)),
                                        std::abs(input.getSample(c, i) - input.getSample(c, i - 1)) });
        }
    // The largest sample-to-sample jump in the toggled output may exceed the largest jump of the
    // processed or dry signal by at most half again.
    EXPECT_LT(largestStep, largestOwnStep * 1.5f);
}

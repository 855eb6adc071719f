// chirphost: a small VST3 host for our own modules.
//
//   chirphost info <bundle.vst3>
//   chirphost render <instrument.vst3> <out.wav> [--rate R] [--preset ID] [--effect <fx.vst3>]
//   chirphost bench <module.vst3> [--seconds S] [--block N] [--neutral | --worst]
//   chirphost [gtest options]          runs the host-side test suite
//
// `render` plays a short MIDI phrase through the instrument (optionally with a
// factory preset picked by id through the plug-in state) and, with --effect,
// runs the result through the effect module as well.

#include "HostSession.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
juce::String argValue(const juce::StringArray& args, const juce::String& key, const juce::String& fallback)
{
    const int i = args.indexOf(key);
    return (i >= 0 && i + 1 < args.size()) ? args[i + 1] : fallback;
}

int info(const juce::String& bundle)
{
    auto d = HostSession::describe(bundle);
    if (d == nullptr)
    {
        std::cerr << "no VST3 class in " << bundle << "\n";
        return 1;
    }
    std::cout << "name: " << d->name << "\nvendor: " << d->manufacturerName << "\nversion: " << d->version
              << "\ncategory: " << d->category << "\ninstrument: " << (d->isInstrument ? "yes" : "no")
              << "\nuid: " << juce::String::toHexString(d->uniqueId) << "\n";
    juce::String error;
    auto plugin = HostSession::load(bundle, 44100.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "latency at 44100 Hz: " << HostSession::prepare(*plugin, 44100.0, 512) << "\nprogram: " << plugin->getProgramName(0)
              << "\nparameters: " << plugin->getParameters().size() << "\n";
    for (auto* p : plugin->getParameters())
        if (p->getParameterIndex() < 24 || p->getParameterIndex() == plugin->getParameters().size() - 1)
            std::cout << "  " << p->getParameterIndex() << ": " << p->getName(256) << " = " << p->getCurrentValueAsText() << "\n";
    return 0;
}

// Builds a state blob naming a preset: the plug-in re-applies that preset's sound.
juce::MemoryBlock presetState(juce::AudioPluginInstance& plugin, const juce::String& presetId)
{
    auto state = HostSession::getComponentState(plugin);
    // The component state is the plug-in's binary XML followed by the wrapper's
    // trailer; edit only the XML part.
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    if (xml == nullptr)
        return state;
    xml->setAttribute("preset", presetId);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary(*xml, edited);
    return edited;
}

juce::MidiBuffer demoPhrase(double rate)
{
    juce::MidiBuffer midi;
    auto at = [rate](double seconds) { return (int) (seconds * rate); };
    const int chord[] = { 60, 64, 67, 71 };
    const int melody[] = { 72, 74, 76, 79, 77, 76, 74, 72 };
    for (int i = 0; i < 8; ++i)
    {
        midi.addEvent(juce::MidiMessage::noteOn(1, melody[i], (juce::uint8) 100), at(0.25 * i));
        midi.addEvent(juce::MidiMessage::noteOff(1, melody[i]), at(0.25 * i + 0.2));
    }
    for (int note : chord)
    {
        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 90), at(2.0));
        midi.addEvent(juce::MidiMessage::noteOff(1, note), at(4.0));
    }
    return midi;
}

int render(const juce::StringArray& args)
{
    if (args.size() < 3)
    {
        std::cerr << "usage: chirphost render <instrument.vst3> <out.wav> [--rate R] [--preset ID] [--effect fx.vst3]\n";
        return 2;
    }
    const double rate = argValue(args, "--rate", "44100").getDoubleValue();
    const int block = 512;
    juce::String error;
    auto synth = HostSession::load(args[1], rate, block, error);
    if (synth == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }
    const auto presetId = argValue(args, "--preset", {});
    if (presetId.isNotEmpty())
    {
        HostSession::setComponentState(*synth, presetState(*synth, presetId));
        const auto applied = HostSession::getComponentState(*synth);
        auto xml = juce::AudioProcessor::getXmlFromBinary(applied.getData(), (int) applied.getSize());
        const auto now = xml != nullptr ? xml->getStringAttribute("preset") : juce::String();
        if (now != presetId)
        {
            std::cerr << "no factory preset " << presetId << " (playing " << now << ")\n";
            return 1;
        }
    }
    HostSession::prepare(*synth, rate, block);

    juce::AudioBuffer<float> audio(2, (int) (rate * 6.0));
    audio.clear();
    HostSession::render(*synth, audio, demoPhrase(rate), block);
    synth->releaseResources();

    const auto effectPath = argValue(args, "--effect", {});
    if (effectPath.isNotEmpty())
    {
        auto fx = HostSession::load(effectPath, rate, block, error);
        if (fx == nullptr)
        {
            std::cerr << error << "\n";
            return 1;
        }
        HostSession::prepare(*fx, rate, block);
        HostSession::render(*fx, audio, {}, block);
        fx->releaseResources();
    }

    if (!writeWav(juce::File::getCurrentWorkingDirectory().getChildFile(args[2]), audio, rate))
    {
        std::cerr << "could not write " << args[2] << "\n";
        return 1;
    }
    std::cout << "peak " << audio.getMagnitude(0, audio.getNumSamples()) << ", wrote " << args[2] << "\n";
    return 0;
}
// Whole-module cost at 48 kHz in 512-sample blocks (or --block N): for the instrument a dense
// passage holding 64 voices (the same passage at every block size), for the effect noise through its first preset,
// through neutral settings (--neutral) or through the heaviest ones (--worst:
// drive 12 dB, about 40 kHz, anti-alias, 2-bit ADPCM, 8 bits, full tone, the
// "Space" reverb at full mix, disc stream at 37.8 kHz 4-bit).
int bench(const juce::StringArray& args)
{
    if (args.size() < 2)
    {
        std::cerr << "usage: chirphost bench <module.vst3> [--seconds S] [--block N] [--neutral | --worst]\n";
        return 2;
    }
    const double rate = 48000.0;
    const int block = juce::jlimit(1, 8192, argValue(args, "--block", "512").getIntValue());
    const double seconds = argValue(args, "--seconds", "20").getDoubleValue();
    juce::String error;
    auto plugin = HostSession::load(args[1], rate, block, error);
    if (plugin == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }
    {
        // A second instance beside the first, as a host stacking them creates it.
        // Timed up to the end of prepareToPlay, without the host's wait for
        // the latency report.
        const double start = juce::Time::getMillisecondCounterHiRes();
        auto second = HostSession::load(args[1], rate, block, error);
        if (second != nullptr)
        {
            second->setRateAndBufferSizeDetails(rate, block);
            second->prepareToPlay(rate, block);
        }
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        if (second != nullptr)
            std::cout << "second instance created and prepared: " << elapsed << " ms\n";
    }
    if (args.contains("--neutral"))
        HostSession::setNeutral(*plugin);
    if (args.contains("--worst"))
    {
        const std::pair<const char*, float> worst[] = { { "Crush", 1.0f }, { "Drive", 0.5f }, { "Rate", 0.98f },
                                                        { "ADPCM", 1.0f }, { "Tone", 1.0f }, { "Anti-alias", 1.0f },
                                                        { "Reverb", 5.0f / 8.0f }, { "Bits", 7.0f / 23.0f }, { "Space", 1.0f }, { "Stream", 0.25f } };
        for (const auto& [name, value] : worst)
            if (auto* p = HostSession::findParameter(*plugin, name))
                p->setValueNotifyingHost(value);
    }
    if (auto* voices = HostSession::findParameter(*plugin, "Voices"))
        voices->setValueNotifyingHost(1.0f); // the full 64-voice limit
    HostSession::prepare(*plugin, rate, block);

    const int blocks = (int) (seconds * rate / block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    juce::Random random(1);
    double total = 0.0, worstBlock = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        midi.clear();
        if (plugin->acceptsMidi())
        {
            // Sixteen new notes every 8192 samples, released 24576 samples
            // later: about 64 sounding. The passage is the same at every block
            // size: events fall at fixed sample times.
            const long long start = (long long) b * block, end = start + block;
            for (long long group = std::max(0LL, (start - 24576 - 64) / 8192); group * 8192 < end; ++group)
                for (int k = 0; k < 16; ++k)
                {
                    const long long on = group * 8192 + k, off = on + 20 + 24576;
                    if (on >= start && on < end)
                        midi.addEvent(juce::MidiMessage::noteOn(1, 36 + ((int) group * 5 + k * 3) % 60, (juce::uint8) 100),
                                      (int) (on - start));
                    if (off >= start && off < end)
                        midi.addEvent(juce::MidiMessage::noteOff(1, 36 + ((int) group * 5 + k * 3) % 60), (int) (off - start));
                }
            buffer.clear();
        }
        else
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample(c, i, (random.nextFloat() - 0.5f) * 0.5f);
        }
        const double start = juce::Time::getMillisecondCounterHiRes();
        plugin->processBlock(buffer, midi);
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        total += elapsed;
        worstBlock = std::max(worstBlock, elapsed);
    }
    const double audioMs = blocks * block / rate * 1000.0;
    std::cout << "blocks: " << blocks << "\nreal-time factor: " << audioMs / total
              << "\nmean block: " << total / blocks << " ms\nworst block: " << worstBlock
              << " ms (budget " << block / rate * 1000.0 << " ms)\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    if (!args.isEmpty() && args[0] == "info" && args.size() > 1)
        return info(args[1]);
    if (!args.isEmpty() && args[0] == "render")
        return render(args);
    if (!args.isEmpty() && args[0] == "bench")
        return bench(args);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

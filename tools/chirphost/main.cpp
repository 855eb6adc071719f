// chirphost: a small VST3 host for our own modules.
//
//   chirphost info <bundle.vst3>
//   chirphost render <instrument.vst3> <out.wav> [--rate R] [--preset ID] [--effect <fx.vst3>]
//   chirphost bench <module.vst3> [--seconds S] [--block N] [--neutral | --worst]
//   chirphost screenshot <module.vst3> <out.png> [--scale S] [--page N] [--preset ID] [--set NAME=VALUE ...]
//   chirphost bench-editor <module.vst3> [<module.vst3> ...] [--seconds S] [--rounds N]
//   chirphost [gtest options]          runs the host-side test suite
//
// `render` plays a short MIDI phrase through the instrument (optionally with a
// factory preset picked by id as the plug-in picks it: its parameters and its
// sound) and, with --effect, runs the result through the effect module as well.

#include "EditorCapture.h"
#include "HostSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <cstdlib>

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
    if (presetId.isNotEmpty() && !HostSession::pickFactoryPreset(*synth, true, presetId, error))
    {
        std::cerr << error << "\n";
        return 1;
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
        // A second instance beside the first, which is prepared already, as a
        // host stacking them creates it: from the description it stored when
        // it scanned the module. Timed
        // up to the end of prepareToPlay, without the host's wait for the
        // latency report, in its steps; then the same with a fresh scan of the
        // module first, which creates and destroys one more instance.
        const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };
        plugin->setRateAndBufferSizeDetails(rate, block); // the first one is already running
        plugin->prepareToPlay(rate, block);
        const auto description = HostSession::describe(args[1]);
        const double t0 = now();
        auto second = description != nullptr ? HostSession::create(*description, rate, block, error) : nullptr;
        const double t1 = now();
        if (second != nullptr)
        {
            second->setRateAndBufferSizeDetails(rate, block);
            second->prepareToPlay(rate, block);
        }
        const double t2 = now();
        const auto rescanned = HostSession::describe(args[1]);
        const double t3 = now();
        auto third = rescanned != nullptr ? HostSession::create(*rescanned, rate, block, error) : nullptr;
        if (third != nullptr)
        {
            third->setRateAndBufferSizeDetails(rate, block);
            third->prepareToPlay(rate, block);
        }
        const double t4 = now();
        if (second != nullptr && third != nullptr)
            std::cout << "module scan: " << t3 - t2 << " ms\ninstance created: " << t1 - t0
                      << " ms\ninstance prepared: " << t2 - t1
                      << " ms\nanother instance with a module scan first: " << t4 - t2
                      << " ms\nsecond instance created and prepared: " << t2 - t0 << " ms\n";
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

// The editor's tab for a page: tabs are 112 wide with 6 between them,
// right-aligned in the 920-wide layout, drawn at the window's scale.
juce::Point<int> tabCentre(int page, int numTabs, float scale)
{
    const int x = 794 + 56 - (numTabs - 1 - page) * 118;
    return { juce::roundToInt((float) x * scale), juce::roundToInt(31.0f * scale) };
}

// With --scale, the module reads its interface settings from a private HOME
// that holds that scale and the colour scheme of the user's own settings.
bool usePrivateSettings(float scale)
{
    const auto userFile = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                              .getChildFile("Chirpwell/ui_settings.json");
    const auto scheme = juce::JSON::parse(userFile.loadFileAsString()).getProperty("scheme", "console").toString();
    std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("chirphost-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp(pattern.data()) == nullptr)
        return false;
    const juce::File home(pattern);
    auto* settings = new juce::DynamicObject();
    settings->setProperty("scheme", scheme);
    settings->setProperty("scale", (double) scale);
    const auto file = home.getChildFile(".config/Chirpwell/ui_settings.json");
    file.getParentDirectory().createDirectory();
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    return file.replaceWithText(juce::JSON::toString(juce::var(settings)));
}

int screenshot(const juce::StringArray& args)
{
    if (args.size() < 3)
    {
        std::cerr << "usage: chirphost screenshot <module.vst3> <out.png> [--scale S] [--page N] [--preset ID]"
                     " [--set NAME=VALUE ...]\n";
        return 2;
    }
    if (args.contains("--scale") && !usePrivateSettings(argValue(args, "--scale", "1").getFloatValue()))
    {
        std::cerr << "could not write private interface settings\n";
        return 1;
    }
    juce::String error;
    auto plugin = HostSession::load(args[1], 44100.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }
    const auto presetId = argValue(args, "--preset", {});
    if (presetId.isNotEmpty() && !HostSession::pickFactoryPreset(*plugin, plugin->acceptsMidi(), presetId, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    HostSession::prepare(*plugin, 44100.0, 512);
    // Host-side parameter changes by parameter name, values normalised 0..1.
    for (int i = 1; i + 1 < args.size(); ++i)
    {
        if (args[i] != "--set")
            continue;
        const auto name = args[i + 1].upToFirstOccurrenceOf("=", false, false);
        auto* parameter = HostSession::findParameter(*plugin, name);
        if (parameter == nullptr)
        {
            std::cerr << "no parameter named " << name << "\n";
            return 1;
        }
        parameter->setValueNotifyingHost(args[i + 1].fromFirstOccurrenceOf("=", false, false).getFloatValue());
    }

    OpenEditor window(*plugin);
    if (!window.isOpen())
    {
        std::cerr << "the module opened no editor\n";
        return 1;
    }
    const int numTabs = plugin->acceptsMidi() ? 3 : 2;
    const int page = juce::jlimit(0, numTabs - 1, argValue(args, "--page", "0").getIntValue());
    if (page != 0)
        window.click(tabCentre(page, numTabs, (float) window.size().getWidth() / 920.0f));
    pumpMessages(700); // the first paints, and a check result shown on the Settings page

    const auto image = window.capture();
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile(args[2]);
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat png;
    if (!image.isValid() || !stream.openedOk() || !png.writeImageToStream(image, stream))
    {
        std::cerr << "could not write " << args[2] << "\n";
        return 1;
    }
    std::cout << "wrote " << args[2] << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}

double threadCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 + usage.ru_stime.tv_sec * 1000.0
           + usage.ru_stime.tv_usec / 1000.0;
}

// Message-thread time per second of wall-clock time with the editor open on
// its first page: once idle, once while audio plays on another thread (so the
// meter and the knobs move). With several modules (for instance two builds
// of one plug-in) they are measured in turn, round after round, in the same
// process, and each figure is the median over the rounds.
int benchEditor(const juce::StringArray& args)
{
    juce::StringArray bundles;
    for (int i = 1; i < args.size(); ++i)
    {
        if (args[i].startsWith("--"))
            ++i; // every option takes a value
        else
            bundles.add(args[i]);
    }
    if (bundles.isEmpty())
    {
        std::cerr << "usage: chirphost bench-editor <module.vst3> [<module.vst3> ...] [--seconds S] [--rounds N]\n";
        return 2;
    }
    const double seconds = argValue(args, "--seconds", "5").getDoubleValue();
    const int rounds = juce::jmax(1, argValue(args, "--rounds", "1").getIntValue());
    const double rate = 44100.0;
    const int block = 512;

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (const auto& bundle : bundles)
    {
        juce::String error;
        auto plugin = HostSession::load(bundle, rate, block, error);
        if (plugin == nullptr)
        {
            std::cerr << bundle << ": " << error << "\n";
            return 1;
        }
        HostSession::prepare(*plugin, rate, block);
        plugins.push_back(std::move(plugin));
    }

    // Message-thread time per second over one period of the message loop.
    auto measure = [&]
    {
        const double cpu0 = threadCpuMs();
        const double wall0 = juce::Time::getMillisecondCounterHiRes();
        pumpMessages((int) (seconds * 1000.0));
        return (threadCpuMs() - cpu0) / (juce::Time::getMillisecondCounterHiRes() - wall0) * 1000.0;
    };

    struct Figures
    {
        std::vector<double> baseline, idle, playing; // ms per second; idle and playing less the baseline
    };
    std::vector<Figures> figures(plugins.size());

    for (int round = 0; round < rounds; ++round)
        for (size_t m = 0; m < plugins.size(); ++m)
        {
            auto& plugin = *plugins[m];
            // The host's message loop alone (it polls), without an editor.
            const double baseline = measure();
            figures[m].baseline.push_back(baseline);

            OpenEditor window(plugin);
            if (!window.isOpen())
            {
                std::cerr << bundles[(int) m] << ": the module opened no editor\n";
                return 1;
            }
            pumpMessages(500);
            figures[m].idle.push_back(measure() - baseline);

            std::atomic<bool> running { true };
            std::thread audio([&]
            {
                juce::AudioBuffer<float> buffer(2, block);
                juce::MidiBuffer midi;
                juce::Random random(3);
                for (int b = 0; running; ++b)
                {
                    midi.clear();
                    buffer.clear();
                    if (plugin.acceptsMidi() && b % 20 == 0)
                        midi.addEvent(juce::MidiMessage::noteOn(1, 48 + (b / 20) % 24, (juce::uint8) 100), 0);
                    if (plugin.acceptsMidi() && b % 20 == 10)
                        midi.addEvent(juce::MidiMessage::noteOff(1, 48 + (b / 20) % 24), 0);
                    if (!plugin.acceptsMidi())
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < block; ++i)
                                buffer.setSample(c, i, (random.nextFloat() - 0.5f) * 0.5f);
                    plugin.processBlock(buffer, midi);
                    std::this_thread::sleep_for(std::chrono::microseconds((int) (block / rate * 1.0e6)));
                }
            });
            figures[m].playing.push_back(measure() - baseline);
            running = false;
            audio.join();
        }

    auto median = [](std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    };
    auto report = [](const char* label, double msPerSecond, double baseline)
    {
        std::cout << label << ": " << msPerSecond << " ms of message-thread time per second (" << msPerSecond / 10.0
                  << " % of one core; " << msPerSecond + baseline << " ms with the host's own message loop)\n";
    };
    for (size_t m = 0; m < plugins.size(); ++m)
    {
        const double baseline = median(figures[m].baseline);
        if (plugins.size() > 1)
            std::cout << bundles[(int) m] << (rounds > 1 ? " (median of " + std::to_string(rounds) + " rounds)" : std::string())
                      << "\n";
        std::cout << "host message loop without an editor: " << baseline << " ms per second\n";
        report("idle", median(figures[m].idle), baseline);
        report("playing", median(figures[m].playing), baseline);
        if (m > 0)
            std::cout << "playing, relative to the first module: " << median(figures[m].playing) / median(figures[0].playing)
                      << "\n";
    }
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
    if (!args.isEmpty() && args[0] == "screenshot")
        return screenshot(args);
    if (!args.isEmpty() && args[0] == "bench-editor")
        return benchEditor(args);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

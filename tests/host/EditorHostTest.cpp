// Both modules' editors as a host opens them: repeatedly, while audio runs on
// another thread, and at the size the interface settings ask for.

#include "EditorCapture.h"
#include "HostFixture.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <cstdlib>
#include <thread>

namespace
{
// Resident memory of this process, in kB.
long residentKb()
{
    const auto fields = juce::StringArray::fromTokens(juce::File("/proc/self/statm").loadFileAsString(), false);
    return fields.size() > 1 ? fields[1].getLargeIntValue() * (long) (::sysconf(_SC_PAGESIZE) / 1024) : 0;
}

juce::File makeTemporaryFolder()
{
    std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("chirp-host-XXXXXX").getFullPathName().toStdString();
    return ::mkdtemp(pattern.data()) != nullptr ? juce::File(pattern) : juce::File();
}

const char* const bundles[] = { CHIRP_INSTRUMENT_BUNDLE, CHIRP_FX_BUNDLE };

bool mappedInThisProcess(const juce::String& fileName)
{
    return juce::File("/proc/self/maps").loadFileAsString().contains("/" + fileName + "\n");
}
} // namespace

TEST(EditorHost, ModulesCarryTheLicenceTextsOfWhatTheyHold)
{
    for (const char* bundle : bundles)
        for (const char* licence : { "PixwickSamples-LICENSE.txt", "RubikMonoOne-OFL.txt" })
            EXPECT_TRUE(juce::File(bundle).getChildFile("Contents/Resources").getChildFile(licence).existsAsFile())
                << bundle << " " << licence;
}

TEST(EditorHost, EditorsOpenAndCloseManyTimesWithoutGrowingMemory)
{
    for (const char* bundle : bundles)
    {
        SCOPED_TRACE(bundle);
        auto plugin = loadModule(bundle);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->hasEditor());
        // Resident memory every 10 opens. Caches (glyphs, fonts, X resources,
        // allocator arenas) fill during the first few dozen opens, in jumps; a
        // leak keeps growing to the end.
        std::vector<long> samples;
        for (int i = 0; i < 150; ++i)
        {
            {
                OpenEditor window(*plugin, 30);
                ASSERT_TRUE(window.isOpen());
                ASSERT_EQ(window.size().getWidth() * 640, window.size().getHeight() * 920); // the layout's proportions
            }
            pumpMessages(5);
            if (i % 10 == 9)
                samples.push_back(residentKb());
            if (std::getenv("CHIRP_SHOW_RSS") != nullptr && i % 10 == 9)
                std::cout << i + 1 << " opens: " << samples.back() << " kB\n";
        }
        // The editor's own objects come and go without a trace; what the host's
        // window, the X connection and the allocator keep arrives in one-off
        // jumps whose timing depends on when the first paints land (late on a
        // busy machine). A leak grows in every stretch: judge the median growth
        // of the ten stretches of ten opens after the first fifty.
        std::vector<long> growth;
        for (size_t k = 5; k < samples.size(); ++k)
            growth.push_back(samples[k] - samples[k - 1]);
        std::nth_element(growth.begin(), growth.begin() + (long) growth.size() / 2, growth.end());
        EXPECT_LT(growth[growth.size() / 2], 256) << "median growth in kB per ten opens";
        EXPECT_LT(samples.back() - samples[4], 8 * 1024) << "resident kB at 50 and 150 opens: " << samples[4] << ", "
                                                         << samples.back();
    }
}

TEST(EditorHost, EditorsComeAndGoWhileAudioRuns)
{
    for (const char* bundle : bundles)
    {
        SCOPED_TRACE(bundle);
        auto plugin = loadModule(bundle);
        ASSERT_NE(plugin, nullptr);
        HostSession::prepare(*plugin, 48000.0, 256);
        std::atomic<bool> running { true };
        std::atomic<int> blocks { 0 };
        std::thread audio([&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            for (int b = 0; running; ++b)
            {
                midi.clear();
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample(c, i, 0.25f * std::sin(0.05f * (float) (b * 256 + i)));
                if (b % 8 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 60 + b % 12, (juce::uint8) 100), 0);
                if (b % 8 == 4)
                    midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
                plugin->processBlock(buffer, midi);
                ++blocks;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        for (int i = 0; i < 20; ++i)
        {
            OpenEditor window(*plugin);
            EXPECT_TRUE(window.isOpen());
            pumpMessages(40); // a few timer ticks with the meter moving
        }
        running = false;
        audio.join();
        EXPECT_GT(blocks.load(), 100);
    }
}

TEST(EditorHost, ModulesOpenTheirEditorsAtTheSizeOfTheInterfaceSettings)
{
    // Each module reads its settings once per process, so each size is taken
    // by a fresh chirphost with its own HOME.
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    struct Case
    {
        const char* bundle;
        const char* settings;
        int width, height;
    };
    const Case cases[] = {
        { CHIRP_INSTRUMENT_BUNDLE, "{ \"scheme\": \"daylight\", \"scale\": 1.25 }", 1150, 800 },
        { CHIRP_FX_BUNDLE, "{ \"scheme\": \"console\", \"scale\": 0.75 }", 690, 480 },
        { CHIRP_FX_BUNDLE, "{ \"scale\": 1.1 }", 1012, 704 },
        { CHIRP_INSTRUMENT_BUNDLE, "not json", 920, 640 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.bundle) + " " + c.settings);
        const auto home = makeTemporaryFolder();
        ASSERT_NE(home, juce::File());
        const auto file = home.getChildFile(".config/Chirpwell/ui_settings.json");
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(file.replaceWithText(c.settings));
        const auto png = home.getChildFile("editor.png");
        juce::String output;
        {
            ScopedEnv scopedHome("HOME", home.getFullPathName().toStdString());
            juce::ChildProcess child;
            ASSERT_TRUE(child.start(juce::StringArray { self.getFullPathName(), "screenshot", c.bundle, png.getFullPathName() }));
            output = child.readAllProcessOutput();
            EXPECT_EQ(child.getExitCode(), 0u) << output;
        }
        const auto image = juce::ImageFileFormat::loadFrom(png);
        EXPECT_EQ(image.getWidth(), c.width) << output;
        EXPECT_EQ(image.getHeight(), c.height) << output;
        home.deleteRecursively();
    }
}

// An editor leaves X error handlers in the process (the framework's own and
// ours), which any other party may have installed its handler over and call
// at any time. So a module that opened an editor stays loaded when the host
// lets it go, and an X error afterwards, which goes through those handlers,
// finds their code.
TEST(EditorHost, AModuleThatOpenedAnEditorStaysLoadedForTheErrorHandlersItLeft)
{
    using Handler = int (*)(Display*, XErrorEvent*);
    const juce::String module = "ChirpwellFX.so";
    Handler ours = nullptr;
    {
        auto plugin = loadModule(CHIRP_FX_BUNDLE);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(mappedInThisProcess(module));
        OpenEditor window(*plugin, 50);
        ASSERT_TRUE(window.isOpen());
        // Another party installs its handler over the module's, keeping it to call.
        ours = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XSetErrorHandler(ours);
        Dl_info info {};
        ASSERT_NE(::dladdr(reinterpret_cast<void*>(ours), &info), 0);
        ASSERT_TRUE(juce::String(info.dli_fname).endsWith(module)) << info.dli_fname;
    }
    // The host lets every module go, as at its shutdown: ModuleExit, then dlclose.
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_TRUE(mappedInThisProcess(module));

    // An error on a connection of this process goes through the handlers the
    // module left, and so does one handed to the module's handler directly.
    auto* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, window);
    XMapWindow(display, window); // BadWindow
    XSync(display, False);
    XErrorEvent error {};
    error.display = display;
    error.error_code = BadWindow;
    EXPECT_EQ(ours(display, &error), 0);
    XCloseDisplay(display);
}

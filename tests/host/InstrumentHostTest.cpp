// What a host sees of the instrument module.
#include "HostFixture.h"

#include <pluginterfaces/base/ipluginbase.h>

namespace
{
// Bundle path fixed at build time; each test below except the factory readout loads a fresh
// instance from it through loadModule.
const char* const bundle = CHIRP_INSTRUMENT_BUNDLE;

// Builds three note-ons on channel 1 at the given sample and their note-offs length samples later.
// For example, chordAt(1000, 24000) puts the note-ons at 1000 and the note-offs at 25000.
juce::MidiBuffer chordAt(int sample, int length, int velocity = 100)
{
    juce::MidiBuffer midi;
    for (int note : { 60, 64, 67 })
    {
        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) velocity), sample);
        midi.addEvent(juce::MidiMessage::noteOff(1, note), sample + length);
    }
    return midi;
}

// Checks channels 0 and 1 only, so the buffer needs at least two channels. Returns the first index
// where either channel exceeds the threshold in magnitude, or -1 for an all-quiet buffer.
int firstNonSilentSample(const juce::AudioBuffer<float>& b, float threshold = 1.0e-6f)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs(b.getSample(0, i)) > threshold || std::abs(b.getSample(1, i)) > threshold)
            return i;
    return -1;
}
} // namespace

// Reads the description without instantiating. The FX bundle is optional here: its class-ID
// comparison runs only when that bundle can be described.
TEST(InstrumentHost, IdentityAndClassInfo)
{
    auto d = HostSession::describe(bundle);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, "Chirpwell");
    EXPECT_EQ(d->manufacturerName, "Tamblor");
    EXPECT_EQ(d->version, "0.1.0");
    EXPECT_TRUE(d->isInstrument);
    EXPECT_TRUE(d->category.contains("Instrument")) << d->category;
    EXPECT_TRUE(d->category.contains("Synth")) << d->category;

    auto fx = HostSession::describe(CHIRP_FX_BUNDLE);
    if (fx != nullptr)
        EXPECT_NE(fx->uniqueId, d->uniqueId) << "the two modules must have different class IDs";
}

// Parameter names starting with "MIDI CC " are counted apart from the rest. Everything else must
// be the module's own 20 parameters plus the wrapper's Bypass.
TEST(InstrumentHost, ParametersWithTheWrappersAdditions)
{
    auto plugin = loadModule(bundle);
    ASSERT_NE(plugin, nullptr);

    juce::StringArray names;
    int midiControllerParameters = 0;
    for (auto* p : plugin->getParameters())
    {
        const auto name = p->getName(256);
        if (name.startsWith("MIDI CC "))
            ++midiControllerParameters;
        else
            names.add(name);
    }
    // 16 * 130 = 2080 controller parameters are expected from the wrapper; only the count is
    // checked, not their order or ids.
    EXPECT_EQ(midiControllerParameters, 16 * 130);
    EXPECT_TRUE(names.contains("Bypass"));
    EXPECT_EQ(names.size(), 20 + 1) << names.joinIntoString(", ");
    EXPECT_LE(plugin->getNumPrograms(), 1); // one program, or none where the host hides a single-entry list
    EXPECT_TRUE(plugin->acceptsMidi());
}

// Expected latencies per rate, in samples, as reported by prepare.
TEST(InstrumentHost, LatencyAtEveryHostRate)
{
    struct Case
    {
        double rate;
        int latency;
    };
    const Case cases[] = { { 8000, 67 }, { 22050, 127 }, { 32000, 171 }, { 44100, 190 },
                           { 48000, 242 }, { 88200, 444 }, { 96000, 483 }, { 192000, 967 } };
    auto plugin = loadModule(bundle);
    ASSERT_NE(plugin, nullptr);
    // One instance serves all rates: releaseResources after each prepare means every case starts
    // from a released plug-in rather than a fresh one.
    for (const auto& c : cases)
    {
        EXPECT_EQ(HostSession::prepare(*plugin, c.rate, 512), c.latency) << "at " << c.rate << " Hz";
        plugin->releaseResources();
    }
}

// A fresh instance per block size, down to single-sample blocks. Each renders one second at 48 kHz
// with the chord held from sample 1000 to 25000.
TEST(InstrumentHost, MidiInSoundOutAtEveryBlockSize)
{
    for (int block : { 1, 64, 480, 512, 4096 })
    {
        auto plugin = loadModule(bundle, 48000.0, block);
        ASSERT_NE(plugin, nullptr);
        HostSession::prepare(*plugin, 48000.0, block);
        juce::AudioBuffer<float> audio(2, 48000);
        audio.clear();
        HostSession::render(*plugin, audio, chordAt(1000, 24000), block);

        // ASSERT rather than EXPECT so that the first NaN or infinity ends the test instead of
        // flooding the log.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE(std::isfinite(audio.getSample(c, i)));
        // The window 4000..24000 lies wholly inside the held chord, so it must carry sound at
        // every block size.
        EXPECT_GT(rms(audio, 4000, 20000), 1.0e-3) << "block " << block;
        // Peak over channel 0 only must stay within full scale.
        EXPECT_LT(audio.getMagnitude(0, audio.getNumSamples()), 1.0f + 1.0e-6f);
        // Nothing sounds before the note plus the reported latency.
        const int onset = firstNonSilentSample(audio);
        // The onset may come up to 40 samples before note time plus reported latency; anything
        // earlier would mean the reported latency overstates the real delay.
        EXPECT_GE(onset, 1000 + plugin->getLatencySamples() - 40) << "block " << block;
    }
}

// The reference renders all 16384 samples in one block. Each other split must match it bit for bit
// on channel 0, and the ASSERT stops at the first differing sample.
TEST(InstrumentHost, NoteTimingDoesNotDependOnTheBlockSplit)
{
    // At 44100 Hz events land on their exact sample: the output must not depend
    // on where block and chunk boundaries fall.
    auto renderWith = [](int block)
    {
        auto plugin = loadModule(bundle, 44100.0, block);
        HostSession::prepare(*plugin, 44100.0, block);
        juce::AudioBuffer<float> audio(2, 16384);
        audio.clear();
        HostSession::render(*plugin, audio, chordAt(777, 5000), block);
        return audio;
    };
    const auto reference = renderWith(16384);
    for (int block : { 1, 31, 512, 1000 })
    {
        const auto other = renderWith(block);
        for (int i = 0; i < reference.getNumSamples(); ++i)
            ASSERT_EQ(other.getSample(0, i), reference.getSample(0, i)) << "block " << block << " sample " << i;
    }
}

// Each case starts a note at sample 0, sends its messages from 22050 on, and judges only the last
// 4410 samples (0.1 s) of five seconds. It expects below 1e-4 when the note should be gone, and
// above 1e-5 when the pedal still holds it.
TEST(InstrumentHost, ControllersReleaseAndSilence)
{
    struct Case
    {
        const char* what;
        std::vector<juce::MidiMessage> after;
        bool silentSoon;
    };
    const std::vector<Case> cases = {
        { "all sound off (120)", { juce::MidiMessage::controllerEvent(1, 120, 0) }, true },
        { "all notes off (123)", { juce::MidiMessage::controllerEvent(1, 123, 0) }, true },
        { "reset controllers (121)", { juce::MidiMessage::controllerEvent(1, 121, 0) }, true },
        { "pedal held over note off",
          { juce::MidiMessage::controllerEvent(1, 64, 127), juce::MidiMessage::noteOff(1, 60) }, false },
        { "pedal released after note off",
          { juce::MidiMessage::controllerEvent(1, 64, 127), juce::MidiMessage::noteOff(1, 60),
            juce::MidiMessage::controllerEvent(1, 64, 0) },
          true },
    };
    for (const auto& c : cases)
    {
        auto plugin = loadModule(bundle);
        HostSession::prepare(*plugin, 44100.0, 512);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 110), 0);
        // t++ places each message on its own sample, so the pedal-down is processed before the
        // note-off and the pedal-up after it.
        int t = 22050;
        for (const auto& m : c.after)
            midi.addEvent(m, t++);
        juce::AudioBuffer<float> audio(2, 44100 * 5);
        audio.clear();
        HostSession::render(*plugin, audio, midi, 512);
        const double tail = rms(audio, audio.getNumSamples() - 4410, 4410);
        if (c.silentSoon)
            EXPECT_LT(tail, 1.0e-4) << c.what;
        else
            EXPECT_GT(tail, 1.0e-5) << c.what;
    }
}

TEST(InstrumentHost, PitchBendChangesPitch)
{
    // Renders one second of A3, with or without a full upward bend sent before the note. The
    // lambda returns channel-0 sign changes between 11025 and 44100, which skips the first quarter
    // second.
    auto zeroCrossings = [](bool bend)
    {
        auto plugin = loadModule(bundle);
        // A plain sine lead, dry, so that zero crossings count the pitch.
        auto xml = stateXml(*plugin);
        // The preset is switched by editing the state XML and writing it back through the host's
        // component state. The next check confirms that the switch took.
        xml->setAttribute("preset", "leads.sine-whistle");
        HostSession::setComponentState(*plugin, blobFromXml(*xml));
        EXPECT_EQ(stateXml(*plugin)->getStringAttribute("preset"), "leads.sine-whistle");
        // findParameter's result is used unchecked, so both names must resolve to parameters on
        // this module.
        for (const char* name : { "Crush", "Space" })
            HostSession::findParameter(*plugin, name)->setValueNotifyingHost(0.0f);
        HostSession::prepare(*plugin, 44100.0, 512);
        juce::MidiBuffer midi;
        if (bend)
            midi.addEvent(juce::MidiMessage::pitchWheel(1, 16383), 0);
        midi.addEvent(juce::MidiMessage::noteOn(1, 57, (juce::uint8) 110), 0);
        juce::AudioBuffer<float> audio(2, 44100);
        audio.clear();
        HostSession::render(*plugin, audio, midi, 512);
        int crossings = 0;
        // A crossing counts whenever adjacent samples differ in being negative, so zero is grouped
        // with the positive side.
        for (int i = 11025; i < 44100; ++i)
            if ((audio.getSample(0, i - 1) < 0.0f) != (audio.getSample(0, i) < 0.0f))
                ++crossings;
        return crossings;
    };
    const int plain = zeroCrossings(false);
    const int bent = zeroCrossings(true);
    EXPECT_GT(plain, 0);
    // Two semitones up (the default bend range) is a ratio of 1.122.
    EXPECT_NEAR((double) bent / plain, 1.122, 0.03) << "a full upward bend raises the pitch by the bend range";
}

// A never-touched instance must report the named root tag and first preset. It must also carry
// exactly 20 PARAM children, the same 20 the parameter test finds beside the wrapper's additions.
TEST(InstrumentHost, FreshStateNamesTheFirstFactoryPreset)
{
    auto plugin = loadModule(bundle);
    auto xml = stateXml(*plugin);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("Pixwick"));
    EXPECT_EQ(xml->getStringAttribute("preset"), "pads.glass-halo");
    int params = 0;
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
    {
        juce::ignoreUnused(child);
        ++params;
    }
    EXPECT_EQ(params, 20);
}

// The first instance's raw host blob, taken through getStateInformation with the wrapper's trailer
// included, goes into a second instance. Each saved PARAM value is then compared by id. A missing
// id yields NaN from parameterValueFromXml, which makes the float comparison fail.
TEST(InstrumentHost, StateRoundTripIntoANewInstance)
{
    auto first = loadModule(bundle);
    auto* reverbMix = HostSession::findParameter(*first, "Space");
    ASSERT_NE(reverbMix, nullptr);
    reverbMix->setValueNotifyingHost(0.9f);
    juce::MemoryBlock saved;
    first->getStateInformation(saved);
    const auto savedXml = stateXml(*first);

    auto second = loadModule(bundle);
    second->setStateInformation(saved.getData(), (int) saved.getSize());
    auto restoredXml = stateXml(*second);
    ASSERT_NE(restoredXml, nullptr);
    EXPECT_EQ(restoredXml->getStringAttribute("preset"), savedXml->getStringAttribute("preset"));
    for (auto* child : savedXml->getChildWithTagNameIterator("PARAM"))
    {
        const auto id = child->getStringAttribute("id");
        EXPECT_FLOAT_EQ(parameterValueFromXml(*restoredXml, id), (float) child->getDoubleAttribute("value")) << id;
    }
    // The normalised host value, not just the stored XML, must survive the round trip.
    EXPECT_NEAR(HostSession::findParameter(*second, "Space")->getValue(), 0.9f, 1.0e-6f);
}

// Three rejected inputs: well-formed XML under another root tag, a seven-byte blob, and plain
// text. After each one the serialised state must be textually identical to the state before any of
// them.
TEST(InstrumentHost, ShortOrForeignStateChangesNothing)
{
    auto plugin = loadModule(bundle);
    const auto before = stateXml(*plugin)->toString();

    juce::XmlElement foreign("SomethingElse");
    foreign.setAttribute("preset", "pads.pwm-drift");
    const auto foreignBlob = blobFromXml(foreign);
    const char shortBlob[] = { 'V', 'C', '2', '!', 0, 0, 0 };
    const juce::MemoryBlock blobs[] = { foreignBlob, juce::MemoryBlock(shortBlob, sizeof(shortBlob)),
                                        juce::MemoryBlock("not a state at all", 18) };
    for (const auto& blob : blobs)
    {
        HostSession::setComponentState(*plugin, blob);
        EXPECT_EQ(stateXml(*plugin)->toString(), before);
    }
}

// A state naming a preset the module cannot find must still be accepted. The preset then reads
// back as the first factory preset, and program 0 keeps its name.
TEST(InstrumentHost, ProgramChangesFollowThePresetInTheState)
{
    auto plugin = loadModule(bundle);
    auto xml = stateXml(*plugin);
    const auto firstPreset = xml->getStringAttribute("preset");
    const auto firstName = plugin->getProgramName(0);

    // A state naming an unknown preset (a deleted user preset, say) falls back
    // to the first factory preset under the restored parameters.
    TemporaryHome home;
    // The "user:" prefix names a preset that TemporaryHome's scope does not provide.
    xml->setAttribute("preset", "user:Gone Missing");
    const auto blob = blobFromXml(*xml);
    HostSession::setComponentState(*plugin, blob);
    EXPECT_EQ(stateXml(*plugin)->getStringAttribute("preset"), firstPreset);
    EXPECT_EQ(plugin->getProgramName(0), firstName);
}

namespace
{
// What the module's factory itself reports, read the way a host's scanner
// reads it: entry point, factory information and class information.
struct ClassRecord
{
    // The 16-byte class ID as four words, each read big-endian so that they compare directly
    // against hex constants.
    juce::uint32 cid[4];
    juce::String category, name, subCategories, vendor, version;
    juce::uint32 classFlags;
};

// When getFactoryInfo fails, the strings stay empty and flags stays 0.
struct FactoryRecord
{
    juce::String vendor, url, email;
    int flags = 0;
    std::vector<ClassRecord> classes;
};

// Loads the module's shared object from the bundle's Contents/x86_64-linux folder by file name. It
// then resolves the three exports and calls ModuleEntry with the library handle before touching
// the factory. It returns nullopt if the library will not open, any export is missing, or
// ModuleEntry returns false.
std::optional<FactoryRecord> readFactory(const juce::String& bundle, const juce::String& name)
{
    juce::DynamicLibrary library;
    const auto so = juce::File(bundle).getChildFile("Contents/x86_64-linux").getChildFile(name + ".so");
    if (!library.open(so.getFullPathName()))
        return std::nullopt;
    using Entry = bool (*)(void*);
    using Exit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    auto entry = (Entry) library.getFunction("ModuleEntry");
    auto exit = (Exit) library.getFunction("ModuleExit");
    auto getFactory = (GetFactory) library.getFunction("GetPluginFactory");
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || !entry(library.getNativeHandle()))
        return std::nullopt;

    FactoryRecord record;
    // A null factory still yields a record, with no classes, and ModuleExit still runs.
    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo info;
        if (factory->getFactoryInfo(&info) == Steinberg::kResultOk)
        {
            record.vendor = info.vendor;
            record.url = info.url;
            record.email = info.email;
            record.flags = info.flags;
        }
        Steinberg::IPluginFactory2* factory2 = nullptr;
        // Class details such as subcategories, vendor and version come only from the
        // IPluginFactory2 interface. Without it, the record has no classes.
        if (factory->queryInterface(Steinberg::IPluginFactory2_iid, (void**) &factory2) == Steinberg::kResultOk)
        {
            for (Steinberg::int32 i = 0; i < factory2->countClasses(); ++i)
            {
                Steinberg::PClassInfo2 c;
                // A class whose info cannot be read is skipped, so later classes move up and
                // indices in the record may differ from the factory's.
                if (factory2->getClassInfo2(i, &c) != Steinberg::kResultOk)
                    continue;
                ClassRecord r;
                for (int w = 0; w < 4; ++w)
                    r.cid[w] = juce::ByteOrder::bigEndianInt(c.cid + 4 * w);
                r.category = c.category;
                r.name = c.name;
                r.subCategories = c.subCategories;
                r.vendor = c.vendor;
                r.version = c.version;
                r.classFlags = c.classFlags;
                record.classes.push_back(r);
            }
            // Each interface obtained is released before ModuleExit, which is called only once
            // ModuleEntry has succeeded.
            factory2->release();
        }
        factory->release();
    }
    exit();
    return record;
}
} // namespace

// Both modules must share vendor, flags and the class-ID words 0 and 2. Word 1 tells the processor
// class from the controller class, and word 3 tells one module from the other.
TEST(ModuleIdentity, FactoriesAndClassesOfBothModules)
{
    struct Case
    {
        const char* bundle;
        const char* file;
        const char* name;
        const char* subCategories;
        juce::uint32 pluginCode;
        juce::uint32 classFlags;
    };
    const Case cases[] = {
        { CHIRP_INSTRUMENT_BUNDLE, "Chirpwell", "Chirpwell", "Instrument|Synth", 0x4E75696E /* Nuin */, 2 },
        { CHIRP_FX_BUNDLE, "ChirpwellFX", "Chirpwell FX", "Fx|Distortion", 0x4E756F64 /* Nuod */, 0 },
    };
    for (const auto& c : cases)
    {
        const auto factory = readFactory(c.bundle, c.file);
        ASSERT_TRUE(factory.has_value()) << c.bundle;
        EXPECT_EQ(factory->vendor, "Tamblor");
        EXPECT_TRUE(factory->url.startsWith("https://")) << factory->url;
        EXPECT_EQ(factory->email, "");
        EXPECT_EQ(factory->flags, 16) << "Unicode strings";

        // ASSERT guards the indexing below; the processor class must come first and the controller
        // class second.
        ASSERT_EQ(factory->classes.size(), 2u) << c.name;
        const std::pair<const char*, juce::uint32> kinds[] = { { "Audio Module Class", 0x9182FAEB },
                                                               { "Component Controller Class", 0x1234ABCD } };
        for (size_t k = 0; k < 2; ++k)
        {
            const auto& cls = factory->classes[k];
            EXPECT_EQ(cls.category, kinds[k].first) << c.name;
            EXPECT_EQ(cls.name, c.name);
            EXPECT_EQ(cls.subCategories, c.subCategories) << c.name;
            EXPECT_EQ(cls.vendor, "Tamblor");
            EXPECT_EQ(cls.version, "0.1.0");
            EXPECT_EQ(cls.classFlags, c.classFlags) << c.name;
            EXPECT_EQ(cls.cid[0], 0xABCDEF01u);
            EXPECT_EQ(cls.cid[1], kinds[k].second);
            EXPECT_EQ(cls.cid[2], 0x544C514Du) << "manufacturer code TLQM";
            EXPECT_EQ(cls.cid[3], c.pluginCode) << c.name;
        }
    }
}

TEST(InstrumentHost, MidiThatArrivesDuringBypassStillReachesTheVoices)
{
    // A note starts, the host bypasses the instrument, the release arrives
    // while bypassed, the bypass ends: the note must not sound on.
    struct Case
    {
        const char* what;
        std::vector<juce::MidiMessage> duringBypass;
        bool releasedByThen;
    };
    const std::vector<Case> cases = {
        { "note off", { juce::MidiMessage::noteOff(1, 60) }, true },
        { "note on with velocity 0", { juce::MidiMessage::noteOn(1, 60, (juce::uint8) 0) }, true },
        { "pedal released after the note off",
          { juce::MidiMessage::controllerEvent(1, 64, 0) }, true },
        { "all notes off (123)", { juce::MidiMessage::controllerEvent(1, 123, 0) }, true },
        { "nothing: the note is still held", {}, false },
    };
    const int rate = 44100, block = 512;
    // Blocks starting from 11025 up to before 44100 are bypassed, and the release messages at
    // 22050 fall inside that span.
    const int bypassFrom = rate / 4, bypassTo = rate;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto plugin = loadModule(bundle);
        ASSERT_NE(plugin, nullptr);
        HostSession::prepare(*plugin, rate, block);
        juce::MidiBuffer midi;
        // In the pedal case the pedal goes down at 0, the note starts at 1 and its note-off comes
        // at 100. After that only the pedal holds the note, until the pedal-up arrives during
        // bypass.
        if (juce::String(c.what).startsWith("pedal"))
        {
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 0);
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 110), 1);
            midi.addEvent(juce::MidiMessage::noteOff(1, 60), 100);
        }
        else
        {
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 110), 0);
        }
        int t = rate / 2;
        for (const auto& m : c.duringBypass)
            midi.addEvent(m, t++);

        juce::AudioBuffer<float> audio(2, rate * 5);
        audio.clear();
        renderWithBypass(*plugin, audio, midi, block,
                         [&](int start) { return start >= bypassFrom && start < bypassTo; });

        EXPECT_GT(rms(audio, rate / 8, rate / 8), 1.0e-3) << "the note sounds before the bypass";
        // Bypass is chosen per block start, so the silent span runs between block boundaries. With
        // 512-sample blocks, (11025 + 511) / 512 * 512 = 11264, because the block at 10752 starts
        // too early to be bypassed. Likewise (44100 + 511) / 512 * 512 = 44544 is the end of the
        // last bypassed block, which starts at 44032.
        const int firstBypassed = (bypassFrom + block - 1) / block * block;
        const int lastBypassed = (bypassTo + block - 1) / block * block;
        // Exact zero is required over that span, on every channel.
        EXPECT_EQ(audio.getMagnitude(firstBypassed, lastBypassed - firstBypassed), 0.0f) << "silence while bypassed";
        const double tail = rms(audio, audio.getNumSamples() - 4410, 4410);
        if (c.releasedByThen)
            EXPECT_LT(tail, 1.0e-4);
        else
            EXPECT_GT(tail, 1.0e-5);
    }
}

// Picking a factory preset for a render gives it its own crush, reverb and
// output settings (not those of the preset the module started with), its
// sound, and the default for a setting its document leaves out.
TEST(InstrumentHost, PickingAFactoryPresetAppliesItsSettingsAndItsSound)
{
    // A mode's index in this list is the stored reverbMode value the test expects, so the order
    // must match the module's choices.
    static const juce::StringArray reverbModes { "Room", "Studio Small", "Studio Medium", "Studio Large", "Hall",
                                                 "Space", "Echo", "Delay", "Half Echo" };
    for (const char* id : { "leads.chip-pulse", "drums.lofi-breaks", "basses.slap-bass" })
    {
        SCOPED_TRACE(id);
        auto plugin = loadModule(bundle);
        ASSERT_NE(plugin, nullptr);
        // Settings the preset does not state must not carry over either.
        HostSession::findParameter(*plugin, "Bits")->setValueNotifyingHost(0.0f);

        juce::String error;
        ASSERT_TRUE(HostSession::pickFactoryPreset(*plugin, true, id, error)) << error;
        // The preset's JSON is read from the source tree, and its numbers are compared directly
        // with stored PARAM values. The document therefore uses the same units as the state.
        const auto doc = juce::JSON::parse(juce::File(CHIRP_SOURCE_DIR).getChildFile("resources/instrument")
                                               .getChildFile(juce::String("preset-") + id + ".json"));
        const auto xml = stateXml(*plugin);
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getStringAttribute("preset"), id);
        EXPECT_FLOAT_EQ(parameterValueFromXml(*xml, "crushMacro"), (float) doc["crush"]["macro"]);
        EXPECT_FLOAT_EQ(parameterValueFromXml(*xml, "crushTone"), (float) doc["crush"]["tone"]);
        EXPECT_FLOAT_EQ(parameterValueFromXml(*xml, "reverbMode"),
                        (float) reverbModes.indexOf(doc["reverb"]["mode"].toString()));
        EXPECT_FLOAT_EQ(parameterValueFromXml(*xml, "reverbMix"), (float) doc["reverb"]["mix"]);
        EXPECT_FLOAT_EQ(parameterValueFromXml(*xml, "outputGain"), (float) doc["output"]);
        // 24 is the value the test takes as the crushBits default.
        EXPECT_FLOAT_EQ(parameterValueFromXml(*xml, "crushBits"), 24.0f) << "the default, which the document leaves";

        HostSession::prepare(*plugin, 44100.0, 512);
        juce::AudioBuffer<float> audio(2, 22050);
        audio.clear();
        // The chord is held for the first 11025 samples, and the level check covers that same
        // stretch.
        HostSession::render(*plugin, audio, chordAt(0, 11025), 512);
        EXPECT_GT(rms(audio, 0, 11025), 1.0e-3) << "the picked preset plays";
    }

    // An unknown id must fail without loading anything, and must report exactly this message.
    auto plugin = loadModule(bundle);
    ASSERT_NE(plugin, nullptr);
    juce::String error;
    EXPECT_FALSE(HostSession::pickFactoryPreset(*plugin, true, "pads.no-such-pad", error));
    EXPECT_EQ(error, "no factory preset pads.no-such-pad");
}

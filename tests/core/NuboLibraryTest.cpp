/*
 * Tests how NuboLibrary turns embedded resources into a sorted list of factory presets, how it
 * reports documents it cannot read, and how it handles the per-user preset folder. ResourceSet
 * builds in-memory resource lists whose bytes outlive the library. Each test builds a NuboLibrary
 * from such a list, in instrument or effect mode, and checks factoryPresets, loadErrors and
 * bankLoaded. UserPresetsTest gives every test a temporary home folder and a one-preset factory
 * library, so saving, listing, overwrite checks and program compilation run against real files.
 * FileSizeLimit and a hard link recreate a full disk and a folder that ignores letter case.
 */
#include "NuboLibrary.h"

#include "PresetDocument.h"
#include "SampleBankFixture.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// Resources held by the test: the library points into their bytes.
struct ResourceSet
{
    // Each copy lives in its own heap string, so its data address stays put when storage grows,
    // and the pointer kept in resources stays valid. A library built from resources must therefore
    // not outlive this ResourceSet.
    void add(const juce::String& fileName, const std::string& bytes)
    {
        storage.push_back(std::make_unique<std::string>(bytes));
        // Resources keep the order of the add calls, which is the order the library reads them in.
        resources.push_back({ fileName, storage.back()->data(), storage.back()->size() });
    }

    // Stores a sample bank holding exactly the named samples under the bank's file name. Any
    // document whose tone names a sample missing from it fails with an unknown-sample error.
    void addBank(std::initializer_list<std::string> names)
    {
        const auto bytes = makeBankBytes(names);
        add("PixwickSamples.bin", std::string(bytes.begin(), bytes.end()));
    }

    // A small instrument document.
    void addPreset(const juce::String& fileName, const juce::String& id, const juce::String& name,
                   const juce::String& category, const juce::String& extra = {})
    {
        // The document is built by plain concatenation. id, name and category go in as they are,
        // so they must hold no quote or backslash. A non-empty extra must begin with a comma so
        // that it adds members, as in R"(,"order":1)".
        add(fileName, (R"({"id":")" + id + R"(","name":")" + name + R"(","category":")" + category
                       + R"(","program":{"tones":[{"sample":"piano"}]})" + extra + "}")
                          .toStdString());
    }

    // Owns the bytes that every entry in resources points into.
    std::vector<std::unique_ptr<std::string>> storage;
    std::vector<EmbeddedResource> resources;
};

// Reduces presets to their ids in list order, so that a whole sort order is compared in one
// EXPECT_EQ.
std::vector<juce::String> idsOf(const std::vector<Preset>& presets)
{
    std::vector<juce::String> ids;
    for (const auto& p : presets)
        ids.push_back(p.id);
    return ids;
}

using Ids = std::vector<juce::String>;

// Resources go in file-name order, which differs from the expected order, so only the sort can
// produce the expected result.
TEST(NuboLibrary, SortsByCategoryRankThenOrderThenNaturalName)
{
    ResourceSet set;
    set.addBank({ "piano" });
    // Resource order is file-name order; the sort must not depend on it except for full ties.
    set.addPreset("preset-01.json", "keys.a", "Anything", "Keys", R"(,"order":1)");
    set.addPreset("preset-02.json", "pads.ten", "Pad 10", "Pads", R"(,"order":5)");
    // At equal order, names compare naturally and ignore letter case, so "pad 2" comes before "Pad
    // 10".
    set.addPreset("preset-03.json", "pads.two", "pad 2", "Pads", R"(,"order":5)");
    // A preset with no order comes after every ordered preset in its category, whatever its name.
    set.addPreset("preset-04.json", "pads.default", "A first by name", "Pads");
    // A fractional order of 2.9 stays below 3 and is not rounded.
    set.addPreset("preset-05.json", "pads.frac", "Zed", "Pads", R"(,"order":2.9)");
    // "User" and the lowercase "pads" of the next line are both unranked. They sink below every
    // ranked category and are ordered by name, "Aaa" before "Aab".
    set.addPreset("preset-06.json", "user.cat", "Aaa", "User", R"(,"order":0)");
    set.addPreset("preset-07.json", "lower.pads", "Aab", "pads", R"(,"order":0)");
    set.addPreset("preset-08.json", "pads.bells", "Bells", "Pads", R"(,"order":7)");
    set.addPreset("preset-09.json", "pads.bell", "bell", "Pads", R"(,"order":7)");
    // "Twin" and "TWIN" tie on every key, so their file order decides.
    set.addPreset("preset-10.json", "atmos.twin-1", "Twin", "Atmos");
    set.addPreset("preset-11.json", "atmos.twin-2", "TWIN", "Atmos");
    // A negative order still places this preset after all of Pads, because category rank is
    // compared first.
    set.addPreset("preset-12.json", "strings.neg", "S", "Strings", R"(,"order":-3)");
    // An order given as the text "3" is read as a number, which places this preset between 2.9 and
    // the order-5 presets.
    set.addPreset("preset-13.json", "pads.three", "Pad 3", "Pads", R"(,"order":"3")");

    NuboLibrary library(set.resources, true);
    EXPECT_TRUE(library.bankLoaded);
    EXPECT_TRUE(library.loadErrors.isEmpty()) << library.loadErrors.joinIntoString("\n");
    // Traced: Pads by order 2.9, 3, 5, 5, 7, 7, then unordered; Strings; Keys; Atmos in file
    // order; then the unranked User and pads.
    EXPECT_EQ(idsOf(library.factoryPresets),
              (Ids { "pads.frac", "pads.three", "pads.two", "pads.ten", "pads.bell", "pads.bells", "pads.default",
                     "strings.neg", "keys.a", "atmos.twin-1", "atmos.twin-2", "user.cat", "lower.pads" }));
}

// In effect mode, category ranks play no part, so order and then name decide. A missing category
// becomes "FX" and a given one is kept. No bank is needed and none is reported missing.
TEST(NuboLibrary, EffectRanksEveryCategoryAlikeAndNeedsNoBank)
{
    ResourceSet set;
    set.add("preset-fx-b.json", R"({"id":"fx.b","name":"B","order":2})");
    set.add("preset-fx-a.json", R"({"id":"fx.a","name":"A","category":"Pads","order":2})");
    set.add("preset-fx-c.json", R"({"id":"fx.c","name":"C","order":1})");

    NuboLibrary library(set.resources, false);
    EXPECT_FALSE(library.bankLoaded);
    EXPECT_TRUE(library.loadErrors.isEmpty()) << library.loadErrors.joinIntoString("\n");
    // fx.c has order 1; fx.a and fx.b share order 2 and are split by name.
    EXPECT_EQ(idsOf(library.factoryPresets), (Ids { "fx.c", "fx.a", "fx.b" }));
    EXPECT_EQ(library.factoryPresets[1].category, "Pads");
    EXPECT_EQ(library.factoryPresets[0].category, "FX");
}

// categoryIndex compares exactly, letter case included. It gives the nine instrument categories
// ranks 0 to 8 and gives 100 to anything else. In effect mode every category gets 100.
TEST(NuboLibrary, CategoryRanks)
{
    ResourceSet set;
    NuboLibrary instrument(set.resources, true);
    NuboLibrary effect(set.resources, false);
    const juce::StringArray nine { "Pads", "Strings", "Choirs", "Bells/Mallets", "Keys",
                                   "Leads", "Basses", "Drums", "Atmos" };
    for (int i = 0; i < nine.size(); ++i)
    {
        EXPECT_EQ(categoryIndex(instrument, nine[i]), i);
        EXPECT_EQ(categoryIndex(effect, nine[i]), 100);
    }
    // Lowercase "pads", empty text and the bare prefix "Bells" all miss the exact match.
    for (const char* other : { "pads", "User", "", "FX", "Bells" })
        EXPECT_EQ(categoryIndex(instrument, other), 100) << other;
}

TEST(NuboLibrary, DocumentsThatFailAreLeftOutWithTheirFileName)
{
    ResourceSet set;
    set.addBank({ "piano" });
    set.addPreset("preset-a.json", "pads.good", "Good", "Pads");
    // An output given as text fails field checks, and the message carries the id because the id
    // was already read.
    set.addPreset("preset-b.json", "pads.bad", "Bad", "Pads", R"(,"output":"loud")");
    // Text that does not parse, and the empty document below, both fail before any id is known, so
    // their messages give only the file name.
    set.add("preset-c.json", "{ this is not JSON");
    set.add("preset-d.json", "");
    // Sample lookup is case-sensitive: the bank holds "piano", not "Piano".
    set.add("preset-e.json", R"({"id":"pads.odd","name":"Odd","program":{"tones":[{"sample":"Piano"}]}})");
    // The length is passed explicitly because the bytes contain a zero byte that would otherwise
    // end the string.
    set.add("preset-f.json", std::string("\xff\xfe\x00{\xc3(\x80garbage", 14));
    // Not preset documents: never read.
    set.add("Preset-f.json", "{ broken");
    set.add("preset-g.JSON", "{ broken");
    set.add("preset-h.json.txt", "{ broken");
    set.add("notes.txt", "{ broken");

    NuboLibrary library(set.resources, true);
    EXPECT_EQ(idsOf(library.factoryPresets), (Ids { "pads.good" }));
    // Errors follow file-name order, one per failed document. Each is prefixed by its file name,
    // and by its id when the id was read.
    EXPECT_EQ(library.loadErrors, juce::StringArray({
                                      "preset-b.json: pads.bad: output must be a number",
                                      "preset-c.json: a preset needs an id and a name",
                                      "preset-d.json: a preset needs an id and a name",
                                      "preset-e.json: pads.odd: unknown sample \"Piano\"",
                                      "preset-f.json: a preset needs an id and a name",
                                  }));
}

// For a missing bank and for a bank whose first byte is changed, bankLoaded is false. The bank
// error comes first, and every instrument document then fails on its sample.
TEST(NuboLibrary, AMissingOrDamagedBankFailsEveryInstrumentDocument)
{
    for (bool damaged : { false, true })
    {
        ResourceSet set;
        if (damaged)
        {
            auto bytes = makeBankBytes({ "piano" });
            bytes[0] = 'X';
            set.add("PixwickSamples.bin", std::string(bytes.begin(), bytes.end()));
        }
        set.addPreset("preset-a.json", "pads.a", "A", "Pads");

        NuboLibrary library(set.resources, true);
        EXPECT_FALSE(library.bankLoaded);
        EXPECT_TRUE(library.factoryPresets.empty());
        EXPECT_EQ(library.loadErrors, juce::StringArray({ "The sample bank is missing or damaged.",
                                                          "preset-a.json: pads.a: unknown sample \"piano\"" }));
    }
    // A bank cut short inside its last block is damaged too.
    ResourceSet set;
    const auto bytes = makeBankBytes({ "piano" });
    // Dropping only the final byte is enough to reject the bank.
    set.add("PixwickSamples.bin", std::string(bytes.begin(), bytes.end() - 1));
    EXPECT_FALSE(NuboLibrary(set.resources, true).bankLoaded);
}

// findPreset returns null both for a different letter case and for the empty id.
TEST(NuboLibrary, FindPresetComparesIdsExactly)
{
    ResourceSet set;
    set.addBank({ "piano" });
    set.addPreset("preset-a.json", "pads.a", "A", "Pads");
    set.addPreset("preset-b.json", "pads.b", "B", "Pads");
    NuboLibrary library(set.resources, true);
    ASSERT_NE(library.findPreset("pads.b"), nullptr);
    EXPECT_EQ(library.findPreset("pads.b")->name, "B");
    EXPECT_EQ(library.findPreset("Pads.b"), nullptr);
    EXPECT_EQ(library.findPreset(""), nullptr);
}

TEST(NuboLibrary, ThisModulesEmbeddedResourcesAllRead)
{
    // The test runner carries the instrument's resources.
    const auto resources = moduleResources();
    bool hasBank = false;
    for (const auto& r : resources)
    {
        EXPECT_TRUE(r.fileName.isNotEmpty());
        EXPECT_NE(r.data, nullptr) << r.fileName;
        hasBank = hasBank || r.fileName == "PixwickSamples.bin";
    }

    // This constructor reads the module's own resources. Its preset order must match a library
    // built explicitly from the same list.
    NuboLibrary library(true);
    EXPECT_EQ(idsOf(library.factoryPresets), idsOf(NuboLibrary(resources, true).factoryPresets));
    // Without a bank, the first load error is the bank message and the remaining checks are
    // skipped.
    if (!hasBank)
    {
        EXPECT_EQ(library.loadErrors[0], "The sample bank is missing or damaged.");
        GTEST_SKIP() << "this build embeds no sample bank";
    }
    EXPECT_TRUE(library.bankLoaded);
    EXPECT_TRUE(library.loadErrors.isEmpty()) << library.loadErrors.joinIntoString("\n");
    // The first three ids are checked only when all 109 shipped presets are present.
    if (library.factoryPresets.size() == 109)
    {
        EXPECT_EQ(library.factoryPresets[0].id, "pads.glass-halo");
        EXPECT_EQ(library.factoryPresets[1].id, "pads.polysynth-dawn");
        EXPECT_EQ(library.factoryPresets[2].id, "pads.pwm-drift");
    }
}

// The documents in the source tree, read as the modules embed them: bank first,
// then the preset documents in ascending file-name order.
struct ShippedResources : ResourceSet
{
    // Reads the preset-*.json files of resources/<presetFolder> without descending into
    // subfolders. They are sorted by file name so that they arrive in the order the modules embed
    // them. Only the instrument gets the bank, and it is added before any document.
    explicit ShippedResources(const juce::String& presetFolder)
    {
        const juce::File root(CHIRP_SOURCE_DIR);
        auto files = root.getChildFile("resources").getChildFile(presetFolder).findChildFiles(
            juce::File::findFiles, false, "preset-*.json");
        std::sort(files.begin(), files.end(),
                  [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
        if (presetFolder == "instrument")
            addFile(root.getChildFile("resources/PixwickSamples.bin"));
        for (const auto& f : files)
            addFile(f);
        // Counts the preset files found; the bank is not counted. Zero means the folder has no
        // documents, and the test then skips that module.
        numDocuments = files.size();
    }

    // A file that cannot be loaded adds no resource, though numDocuments still counts it.
    void addFile(const juce::File& f)
    {
        juce::MemoryBlock data;
        if (f.loadFileAsData(data))
            add(f.getFileName(), std::string(static_cast<const char*>(data.getData()), data.getSize()));
    }

    int numDocuments = 0;
};

TEST(NuboLibrary, ShippedDocumentsAllRead)
{
    const struct
    {
        const char* folder;
        bool isInstrument;
        size_t count;
        Ids firstIds;
    } modules[] = {
        { "instrument", true, 109, { "pads.glass-halo", "pads.polysynth-dawn", "pads.pwm-drift" } },
        { "fx", false, 18, { "fx.console-room", "fx.cartridge-crunch", "fx.half-rate-hall" } },
    };
    // Counts the modules that had documents, so that the test skips only when neither had any.
    int checked = 0;
    for (const auto& m : modules)
    {
        SCOPED_TRACE(m.folder);
        ShippedResources shipped(m.folder);
        if (shipped.numDocuments == 0)
            continue;
        ++checked;
        NuboLibrary library(shipped.resources, m.isInstrument);
        EXPECT_TRUE(library.loadErrors.isEmpty()) << library.loadErrors.joinIntoString("\n");
        EXPECT_EQ(library.factoryPresets.size(), m.count);
        // Guards the slice of the first three ids below against a shorter list.
        ASSERT_GE(library.factoryPresets.size(), 3u);
        const auto ids = idsOf(library.factoryPresets);
        EXPECT_EQ(Ids(ids.begin(), ids.begin() + 3), m.firstIds);
    }
    if (checked == 0)
        GTEST_SKIP() << "no preset documents in the source tree yet";
}

// From these cases: ASCII letters, digits, spaces and the characters ( ) _ - are kept, and
// everything else is dropped, including dots, slashes and tabs. Surrounding spaces are trimmed. A
// name left with nothing becomes "Preset". For example, "../../etc/passwd" loses its dots and
// slashes and becomes "etcpasswd.json".
TEST(PresetFileName, KeepsOnlySafeCharacters)
{
    const struct
    {
        juce::String name;
        juce::String file;
    } cases[] = {
        { "My Pad #2!", "My Pad 2.json" },
        { "   (x)   ", "(x).json" },
        { "...", "Preset.json" },
        { "", "Preset.json" },
        { juce::String::fromUTF8("Caf\xc3\xa9"), "Caf.json" },
        { "a/b\\c:d", "abcd.json" },
        { "../../etc/passwd", "etcpasswd.json" },
        { "Lead_1-A (soft)", "Lead_1-A (soft).json" },
        { juce::String::fromUTF8("\xe9\x9f\xb3"), "Preset.json" },
        { "Tab\tName", "TabName.json" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(presetFileName(c.name), c.file) << c.name;
}

// Every test here gets its own HOME, so the per-user folder is a fresh temporary one.
class UserPresetsTest : public ::testing::Test
{
protected:
    // The bank holds piano at index 0 and bell at index 1. The single factory preset uses bell,
    // with a tune, an LFO rate and a curve that later tests look for in compiled user presets.
    void SetUp() override
    {
        ASSERT_TRUE(temporaryHome.created);

        resources.addBank({ "piano", "bell" });
        resources.add("preset-a.json", R"({"id":"pads.glass-halo","name":"Glass Halo","program":{"tones":[
                {"sample":"bell","tune":7}],"lfo":{"rateHz":3}},"crush":{"curve":{"bitsAtHalf":9}}})");
        // The instrument and effect libraries share one resource list but use separate user
        // folders.
        instrument = std::make_unique<NuboLibrary>(resources.resources, true);
        effect = std::make_unique<NuboLibrary>(resources.resources, false);
        ASSERT_EQ(instrument->factoryPresets.size(), 1u);
    }

    // The user preset's curve, reverb output volume and crushMacro differ from the factory
    // preset's, so compiled results show which source each value came from.
    static Preset userPreset(const juce::String& name, const juce::String& base = "pads.glass-halo")
    {
        Preset p;
        p.id = "user:" + name;
        p.name = name;
        p.category = "User";
        p.isUser = true;
        p.base = base;
        p.curve.bitsAtHalf = 3.0f;
        p.reverbOutputVolume[1] = 0x2000;
        p.parameters = { { "crushMacro", 75.0f } };
        return p;
    }

    // Writes the JSON directly, bypassing writeUserPresetFile, so a test can choose any file name
    // and path.
    static void writeJson(const juce::File& file, const Preset& p)
    {
        ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(file.replaceWithText(juce::JSON::toString(presetToJson(p))));
    }

    // Lists entries whose names begin with a dot, which is where a temporary file left behind by a
    // save would show.
    static juce::StringArray hiddenFilesIn(const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false, ".*"))
            names.add(f.getFileName());
        return names;
    }

    // temporaryHome is declared before home, so it is built first and home binds to a folder that
    // already exists.
    TemporaryHome temporaryHome;
    const juce::File& home = temporaryHome.folder;
    ResourceSet resources;
    std::unique_ptr<NuboLibrary> instrument, effect;
};

TEST_F(UserPresetsTest, FoldersLiveUnderTheUsersConfigFolder)
{
    // The per-user folders are derived from HOME/.config, one subfolder per mode.
    EXPECT_EQ(userAppDataDirectory(), home.getChildFile(".config"));
    EXPECT_EQ(instrument->userPresetFolder(), home.getChildFile(".config/Chirpwell/Presets/Instrument"));
    EXPECT_EQ(effect->userPresetFolder(), home.getChildFile(".config/Chirpwell/Presets/FX"));
    EXPECT_FALSE(instrument->userPresetFolder().exists()); // asking creates nothing
    EXPECT_TRUE(instrument->loadUserPresets().empty());
}

// A successful write must not change the error string and must produce UTF-8 with CRLF line ends.
TEST_F(UserPresetsTest, WrittenFileIsUtf8WithoutBomAndCrLfLineEnds)
{
    auto preset = userPreset("My Pad #2!");
    // The added non-ASCII characters and the trailing space vanish from the file name, which stays
    // "My Pad 2.json".
    preset.name = juce::String::fromUTF8("My Pad #2! \xe2\x99\xaa");
    juce::String error = "untouched";
    ASSERT_TRUE(instrument->writeUserPresetFile(preset, error));
    EXPECT_EQ(error, "untouched");

    const auto file = instrument->userPresetFolder().getChildFile("My Pad 2.json");
    ASSERT_TRUE(file.existsAsFile());
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '{'); // no byte-order mark
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    // Every line feed must follow a carriage return. A lone LF fails at its position.
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
        {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
    // A doubled CR would mean that line ends were converted twice.
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
    EXPECT_TRUE(hiddenFilesIn(file.getParentDirectory()).isEmpty()); // no temporary file left

    Preset back;
    juce::String readError;
    // The file is read back through parsePreset to confirm that the name, base and parameters
    // round-trip.
    ASSERT_TRUE(parsePreset(juce::JSON::parse(juce::String::fromUTF8(text.data(), (int) text.size())), true, nullptr,
                            back, readError))
        << readError;
    EXPECT_EQ(back.name, preset.name);
    EXPECT_EQ(back.base, "pads.glass-halo");
    EXPECT_EQ(back.parameters, preset.parameters);
}

TEST_F(UserPresetsTest, NamesThatMapToOneFileLeaveTheLastOneWritten)
{
    juce::String error;
    // "Dust!" and "Dust?" both lose their punctuation and map to Dust.json.
    ASSERT_TRUE(effect->writeUserPresetFile(userPreset("Dust!"), error));
    // Another name for the same file is refused unless the caller says to overwrite.
    EXPECT_FALSE(effect->writeUserPresetFile(userPreset("Dust?"), error));
    // The refusal names the file and the preset name it already holds.
    EXPECT_EQ(error, "Dust.json already holds the preset \"Dust!\".");
    ASSERT_EQ(effect->loadUserPresets().at(0).name, "Dust!");
    juce::File written;
    // Passing true overwrites. The optional pointer receives the file that was written.
    ASSERT_TRUE(effect->writeUserPresetFile(userPreset("Dust?"), error, true, &written));
    EXPECT_EQ(written, effect->userPresetFolder().getChildFile("Dust.json"));
    // Exactly one entry remains, so the overwrite left no temporary file behind.
    const auto files = effect->userPresetFolder().findChildFiles(juce::File::findFilesAndDirectories, false, "*");
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].getFileName(), "Dust.json");
    const auto listed = effect->loadUserPresets();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Dust?");
}

TEST_F(UserPresetsTest, SavingAsksBeforeReplacingAFileOfAnotherPreset)
{
    const auto folder = effect->userPresetFolder();
    ASSERT_TRUE(folder.createDirectory().wasOk());
    // Broken.json holds no readable preset, so it has no name to report.
    ASSERT_TRUE(folder.getChildFile("Broken.json").replaceWithText("{ not json"));
    juce::String error;
    ASSERT_TRUE(effect->writeUserPresetFile(userPreset("Same"), error));
    const auto same = folder.getChildFile("Same.json");
    // The same file under another spelling, as a folder whose names ignore
    // letter case shows it (a hard link stands in for one here).
    const auto sameSpelledOtherwise = folder.getChildFile("same.JSON");
    // A hard link gives the same file a second name that differs only in letter case.
    ASSERT_EQ(::link(same.getFullPathName().toRawUTF8(), sameSpelledOtherwise.getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        const char* name;
        juce::File ownFile; // the loaded user preset's file
        bool refused;
        const char* otherName;
    };
    // Every name without an ASCII letter or digit shares "Preset.json".
    ASSERT_TRUE(effect->writeUserPresetFile(userPreset(juce::String::fromUTF8("\xd0\x91\xd0\xb0\xd1\x81")), error));
    // Each case gives the name to save, the file the preset was loaded from, whether the save is
    // refused, and the name the check reports. Order matters because successful saves replace
    // files.
    const Case cases[] = {
        // The loaded preset saved again under its own name, read from its file
        // under another spelling (first: a save gives the file a new identity) and as it is.
        { "Same", sameSpelledOtherwise, false, "Same" },
        { "Same", same, false, "Same" },
        { "Same", {}, true, "Same" },                    // another preset of that name, not the loaded one
        { "Same", folder.getChildFile("Broken.json"), true, "Same" },
        { "Broken", {}, true, "" },                      // a file that holds no readable name
        { "Broken", folder.getChildFile("Broken.json"), true, "" },
        { "New one", {}, false, "" },                    // no file yet
        { "\xe4\xbd\xa0\xe5\xa5\xbd", {}, true, "\xd0\x91\xd0\xb0\xd1\x81" }, // both become Preset.json
    };
    for (const auto& c : cases)
    {
        const auto name = juce::String::fromUTF8(c.name);
        SCOPED_TRACE(juce::String(c.name) + " loaded from " + c.ownFile.getFileName());
        juce::String other;
        // saveWouldReplaceOtherPreset reports the name held in the target file through other, left
        // empty when that file holds no readable name.
        EXPECT_EQ(effect->saveWouldReplaceOtherPreset(name, c.ownFile, other), c.refused);
        EXPECT_EQ(other, juce::String::fromUTF8(c.otherName));
        // Captured so that a refused write can be shown to leave the file's contents unchanged.
        const auto before = effect->userPresetFileFor(name).loadFileAsString();
        auto preset = userPreset(name);
        preset.sourceFile = c.ownFile;
        // Without the overwrite flag, the write succeeds exactly when the check does not refuse.
        EXPECT_EQ(effect->writeUserPresetFile(preset, error), !c.refused);
        if (c.refused)
            EXPECT_EQ(effect->userPresetFileFor(name).loadFileAsString(), before);
    }
    // Listed presets remember the file they were read from.
    ASSERT_TRUE(sameSpelledOtherwise.deleteFile());
    for (const auto& preset : effect->loadUserPresets())
        EXPECT_EQ(preset.sourceFile, effect->userPresetFileFor(preset.name)) << preset.name;
}

// A name's file name may take up to 255 bytes; the temporary file that a save
// writes first has a short name of its own, so it never runs past that.
TEST_F(UserPresetsTest, TheLongestFileNamesAreWrittenThroughAShortTemporaryFile)
{
    // 250 characters plus ".json" give a 255-byte file name, the longest case.
    for (const int length : { 128, 237, 250 })
    {
        SCOPED_TRACE(length);
        const auto name = juce::String::repeatedString("a", length);
        juce::String error;
        juce::File written;
        ASSERT_TRUE(effect->writeUserPresetFile(userPreset(name), error, true, &written)) << error;
        EXPECT_EQ(written.getFileName(), name + ".json");
        EXPECT_TRUE(written.existsAsFile());
        // No hidden file means the temporary file was renamed or removed even at the longest
        // length.
        EXPECT_TRUE(hiddenFilesIn(written.getParentDirectory()).isEmpty());
    }
}

TEST_F(UserPresetsTest, ListingReadsOnlyUsablePresetFiles)
{
    const auto folder = instrument->userPresetFolder();
    writeJson(folder.getChildFile("b.json"), userPreset("Pad 10"));
    writeJson(folder.getChildFile("a.json"), userPreset("Pad 2"));
    writeJson(folder.getChildFile("c.json"), userPreset("bell"));
    writeJson(folder.getChildFile("d.json"), userPreset("Bells"));
    // For the instrument, a preset with an empty base and one whose base is not a factory preset
    // are both left out.
    writeJson(folder.getChildFile("no-base.json"), userPreset("No Base", ""));
    writeJson(folder.getChildFile("gone.json"), userPreset("Gone", "pads.deleted"));
    // Files in subfolders are not read.
    writeJson(folder.getChildFile("sub/inner.json"), userPreset("Inner"));
    writeJson(folder.getChildFile("notes.txt"), userPreset("Text"));
    writeJson(folder.getChildFile("Upper.JSON"), userPreset("Upper"));
    // What an interrupted save leaves behind: a complete document under a hidden temporary name.
    writeJson(folder.getChildFile(".Pad 2_temp5f3a91c2.json"), userPreset("Half Saved"));
    ASSERT_TRUE(folder.getChildFile("broken.json").replaceWithText("{ \"id\": "));
    ASSERT_TRUE(folder.getChildFile("empty.json").replaceWithText(""));
    // Eight bytes are written, including a zero byte, so the length is given explicitly.
    ASSERT_TRUE(folder.getChildFile("binary.json").replaceWithData("\xff\xfe\x00{\xc3(\x80\x01", 8));
    Preset noName = userPreset("x");
    noName.name = "";
    writeJson(folder.getChildFile("noname.json"), noName);
    // Nesting deep enough to exhaust the stack of a reader that descends into it.
    ASSERT_TRUE(folder.getChildFile("deep.json").replaceWithText(juce::String::repeatedString("[", 300000)));
    ASSERT_TRUE(folder.getChildFile("deep2.json").replaceWithText(juce::String::repeatedString("{\"a\":", 300000)));
    // Brackets inside texts are no nesting.
    writeJson(folder.getChildFile("brackets.json"),
              userPreset("Zz " + juce::String::repeatedString("[{", 100) + juce::String::repeatedString("}]", 100)));

    std::vector<juce::String> names;
    // The listing is sorted naturally and ignores letter case, giving "bell", "Bells", "Pad 2",
    // "Pad 10", whatever the file names.
    const auto listed = instrument->loadUserPresets();
    for (const auto& p : listed)
    {
        names.push_back(p.name);
        EXPECT_TRUE(p.isUser) << p.name;
    }
    // JSON-named files match whatever the letter case of their extension; a
    // name longer than the name field takes is cut to its length.
    EXPECT_EQ(names, (Ids { "bell", "Bells", "Pad 2", "Pad 10", "Upper",
                            ("Zz " + juce::String::repeatedString("[{", 100)).substring(0, maxPresetNameLength) }));

    // The effect keeps presets whatever their base.
    const auto fxFolder = effect->userPresetFolder();
    // Written to the effect's own folder, which the instrument listing above never sees.
    writeJson(fxFolder.getChildFile("x.json"), userPreset("No Base", ""));
    writeJson(fxFolder.getChildFile("y.json"), userPreset("Gone", "pads.deleted"));
    names.clear();
    for (const auto& p : effect->loadUserPresets())
        names.push_back(p.name);
    EXPECT_EQ(names, (Ids { "Gone", "No Base" }));
}

TEST_F(UserPresetsTest, AFolderThatCannotBeMadeIsReported)
{
    // A plain file where the configuration folder should be: nothing can go below it.
    ASSERT_TRUE(home.getChildFile(".config").replaceWithText("not a folder"));
    juce::String error;
    EXPECT_FALSE(instrument->writeUserPresetFile(userPreset("Pad"), error));
    // The error names the folder that could not be created. Listing that folder yields nothing.
    EXPECT_EQ(error, "Couldn't create " + instrument->userPresetFolder().getFullPathName());
    EXPECT_TRUE(instrument->loadUserPresets().empty());
}

// Stands in for a full disk: the process may not make any file longer than a few bytes.
class FileSizeLimit
{
public:
    // Lowers only the soft file-size limit and ignores SIGXFSZ. A write past the limit then fails
    // with an error instead of ending the process. The destructor restores the saved limit first
    // and then the previous handler.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    // The limits in force before the constructor ran.
    rlimit saved {};
    void (*previousHandler)(int) = SIG_DFL;
};

TEST_F(UserPresetsTest, AFailedWriteIsReportedAndKeepsThePreviousFile)
{
    juce::String error;
    ASSERT_TRUE(instrument->writeUserPresetFile(userPreset("Keep"), error));
    const auto file = instrument->userPresetFolder().getChildFile("Keep.json");
    const auto before = file.loadFileAsString();

    auto changed = userPreset("Keep");
    changed.parameters["crushMacro"] = 5.0f;
    // Because sourceFile names the existing file, the save is not refused as replacing another
    // preset, and the failure must come from the write itself.
    changed.sourceFile = file; // the same preset saved again
    // Limit 0 lets no byte be written; limit 10 cuts the document short partway through.
    for (rlim_t limit : { rlim_t(0), rlim_t(10) }) // nothing fits; a short write
    {
        bool written = true;
        {
            FileSizeLimit fullDisk(limit);
            written = instrument->writeUserPresetFile(changed, error);
        }
        EXPECT_FALSE(written) << "limit " << limit;
        EXPECT_EQ(error, "Couldn't write " + file.getFullPathName());
        // The previous contents survive, so a failed write never touches the target before the new
        // data is complete.
        EXPECT_EQ(file.loadFileAsString(), before);
        EXPECT_TRUE(hiddenFilesIn(file.getParentDirectory()).isEmpty());
    }
}

TEST_F(UserPresetsTest, AFailedReplaceIsReportedAndKeepsWhatWasThere)
{
    // A non-empty folder holds the preset's file name: the new file cannot replace it.
    const auto blocker = instrument->userPresetFolder().getChildFile("Pad.json");
    // Creating inside.txt also creates a folder named Pad.json in the place of the preset file.
    ASSERT_TRUE(blocker.getChildFile("inside.txt").create().wasOk());
    juce::String error;
    EXPECT_FALSE(instrument->writeUserPresetFile(userPreset("Pad"), error));
    // The replace error names the target path, and the folder and its contents stay as they were.
    EXPECT_EQ(error, "Couldn't write " + blocker.getFullPathName());
    EXPECT_TRUE(blocker.getChildFile("inside.txt").existsAsFile());
    EXPECT_TRUE(hiddenFilesIn(blocker.getParentDirectory()).isEmpty());
}

TEST_F(UserPresetsTest, CompiledUserPresetPlaysItsBaseProgramWithItsOwnSound)
{
    // The factory preset compiles from its own document: its bell tone resolves to sample index 1,
    // and reverbOutputVolume[1] keeps 0x4000.
    const auto& factory = instrument->factoryPresets[0];
    auto compiledFactory = instrument->compileProgram(factory);
    ASSERT_EQ(compiledFactory->program.tones.size(), 1u);
    EXPECT_EQ(compiledFactory->program.tones[0].sample, 1);
    EXPECT_EQ(compiledFactory->curve.bitsAtHalf, 9.0f);
    EXPECT_EQ(compiledFactory->reverbOutputVolume[1], 0x4000);

    // Saved and listed again, as the browser does.
    juce::String error;
    ASSERT_TRUE(instrument->writeUserPresetFile(userPreset("Mine"), error));
    const auto listed = instrument->loadUserPresets();
    ASSERT_EQ(listed.size(), 1u);
    // The listed user preset takes its program from its base (tune 7, LFO 3 Hz) but keeps its own
    // curve and reverb output volume, while index 0 keeps the base value.
    auto compiled = instrument->compileProgram(listed[0]);
    ASSERT_EQ(compiled->program.tones.size(), 1u);
    EXPECT_EQ(compiled->program.tones[0].tune, 7.0f);
    EXPECT_EQ(compiled->program.lfo.rateHz, 3.0f);
    EXPECT_EQ(compiled->curve.bitsAtHalf, 3.0f);
    EXPECT_EQ(compiled->reverbOutputVolume[0], 0x4000);
    EXPECT_EQ(compiled->reverbOutputVolume[1], 0x2000);

    // Only user presets borrow a program, and only from a base that exists.
    auto notUser = userPreset("Mine");
    // With isUser cleared, the base program is not borrowed and the preset has no tones.
    notUser.isUser = false;
    EXPECT_TRUE(instrument->compileProgram(notUser)->program.tones.empty());
    // A user preset whose base is not a factory preset also compiles with no tones.
    EXPECT_TRUE(instrument->compileProgram(userPreset("Lost", "pads.deleted"))->program.tones.empty());
}
} // namespace

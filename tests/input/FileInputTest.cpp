// Files in the per-user folder and fetched manifests: the update cache, user
// preset files and the bytes of a version manifest. Damaged, hostile or
// unusual files read as the documented fallback (defaults, a skipped preset, a
// failed check) and never hang or crash the host.
#include "InputFixtures.h"
#include "InputSafety.h"
#include "NuboFxProcessor.h"
#include "NuboInstrumentProcessor.h"
#include "PresetDocument.h"
#include "ProductConfig.h"
#include "UiSettings.h"
#include "UpdateChecker.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace juce
{
// Declared here so the manifest test can dispatch queued messages one at a time; the loop there
// sleeps whenever this reports nothing was pending.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
// Shared by the name and notes tests as a string holding a character that JUCE's writer escapes as
// a surrogate pair, as escapedPiano shows.
const juce::String piano = juce::String::fromUTF8("Piano \xF0\x9F\x8E\xB9");

std::string repeated(char c, size_t n) { return std::string(n, c); }

// A string literal's bytes, zero bytes included (not its terminator).
template <size_t N>
std::string literal(const char (&bytes)[N])
{
    // N counts the terminator, so it is dropped: literal("\0") has N of 2 and gives one zero byte.
    return std::string(bytes, N - 1);
}

// JUCE's writer escapes a character above U+FFFF as a surrogate pair.
std::string escapedPiano() { return "Piano \\ud83c\\udfb9"; }

// A failed ASSERT here ends only this helper, not the calling test.
void writeBytes(const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

// A valid effect preset document whose id is "user:" plus the name, so the tests can vary only the
// name.
std::string effectPresetDocument(const juce::String& name)
{
    Preset p;
    p.id = "user:" + name;
    p.name = name;
    p.category = "User";
    p.base = "fx.console-room";
    p.parameters = { { "crushTone", 12.0f } };
    return juce::JSON::toString(presetToJson(p)).toStdString();
}

// Names come in the loader's order; callers sort or search them.
juce::StringArray listedNames(const NuboLibrary& library)
{
    juce::StringArray names;
    for (const auto& p : library.loadUserPresets())
        names.add(p.name);
    return names;
}
} // namespace

// ---------------------------------------------------------------------------
// update_check.json

TEST(CacheFiles, HostileFilesReadAsDefaults)
{
    PrivateHome home;
    const auto file = home.configFolder().getChildFile("update_check.json");
    // Wraps a head in 60,000 opening and closing brackets and a final brace; a 16-character head
    // gives 120,017 characters.
    const auto deep = [](const std::string& head) { return head + repeated('[', 60000) + repeated(']', 60000) + "}"; };

    const std::pair<const char*, std::string> cases[] = {
        // The depth check counted only double-quoted strings, so the single-quoted
        // '"' hid every "[" from it and the reader overflowed the stack.
        { "single-quoted string holding a double quote", deep(R"({"a":'"',"b":)") },
        { "double-quoted string holding a single quote", deep(R"({"a":"'","b":)") },
        { "escaped quotes in both kinds", deep(R"({"a":'\'"',"c":"\"'","b":)") },
        { "closing brackets first", R"(]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})" + deep(R"({"b":)") },
        { "just deeper than a cache ever nests", R"({"notes":"x","b":)" + repeated('[', 16) + repeated(']', 16) + "}" },
    };
    // Every case overwrites the same file and must read as defaults: no check time and no notes.
    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE(what);
        writeBytes(file, text);
        const auto cache = UpdateCheck::loadCacheFile(file);
        EXPECT_EQ(cache.lastCheckedAtMs, 0);
        EXPECT_TRUE(cache.notes.isEmpty());
    }
}

TEST(CacheFiles, NotesAboveUffffSurviveSaveAndLoad)
{
    PrivateHome home;
    const auto file = home.configFolder().getChildFile("update_check.json");

    UpdateCheck::Cache cache;
    cache.lastCheckedAtMs = 1700000000000;
    cache.remoteVersion = "2.0.0";
    // The notes mix the wide character, a second one of the same kind, a CRLF break and an
    // accented letter, all of which must come back unchanged.
    cache.notes = piano + juce::String::fromUTF8(" \xF0\x9F\x8E\xB8\r\nCaf\xC3\xA9");
    ASSERT_TRUE(UpdateCheck::saveCacheFile(file, cache));
    EXPECT_EQ(UpdateCheck::loadCacheFile(file).notes, cache.notes);

    // Files written before, as JUCE writes them, and halves without a partner.
    const std::pair<std::string, juce::String> files[] = {
        { R"({"notes": ")" + escapedPiano() + R"("})", piano },
        { R"({"notes": ')" + escapedPiano() + R"('})", piano },
        { R"({"notes": "\\ud83c\\udfb9"})", "\\ud83c\\udfb9" },
    };
    // In the third case the raw string doubles each backslash, so JSON unescaping leaves the
    // backslash text itself, not a character.
    for (const auto& [text, notes] : files)
    {
        SCOPED_TRACE(text);
        writeBytes(file, text);
        EXPECT_EQ(UpdateCheck::loadCacheFile(file).notes, notes);
    }
    // Single backslashes here are JSON escapes: an unpaired high half, a pair in reversed order,
    // and a high half followed by an ordinary character; each must still give some notes rather
    // than the empty fallback.
    for (const char* lone : { R"({"notes": "a\ud83c b"})", R"({"notes": "a\udfb9\ud83c"})", R"({"notes": "\ud83c\u0041"})" })
    {
        SCOPED_TRACE(lone);
        writeBytes(file, lone);
        EXPECT_TRUE(UpdateCheck::loadCacheFile(file).notes.isNotEmpty());
    }
}

// ---------------------------------------------------------------------------
// User preset files

TEST(UserPresetFiles, OnlyRegularFilesOfSensibleSizeAreRead)
{
    PrivateHome home;
    NuboFxProcessor fx;
    const auto folder = fx.library->userPresetFolder();
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const auto elsewhere = home.folder.getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory().wasOk());

    const auto at = [&](const char* name) { return folder.getChildFile(name).getFullPathName().toStdString(); };
    // Links are made with absolute paths, so where a link points does not depend on the working
    // folder.
    const auto link = [&](const std::string& target, const char* name)
    { ASSERT_EQ(::symlink(target.c_str(), at(name).c_str()), 0) << name; };
    // Spaces go in just after the opening brace, so the document stays valid JSON and is exactly
    // total bytes long; total must be at least the document's size.
    const auto padded = [&](const juce::String& name, size_t total)
    {
        auto doc = effectPresetDocument(name);
        doc.insert(1, total - doc.size(), ' ');
        return doc;
    };

    writeBytes(folder.getChildFile("good.json"), effectPresetDocument("Good"));
    writeBytes(elsewhere.getChildFile("target.json"), effectPresetDocument("Linked"));
    link(elsewhere.getChildFile("target.json").getFullPathName().toStdString(), "linked.json");
    // Exactly 1 MiB is still listed while one byte more is not, which pins the size cap.
    writeBytes(folder.getChildFile("limit.json"), padded("At The Limit", 1024 * 1024));
    writeBytes(folder.getChildFile("huge.json"), padded("Too Big", 1024 * 1024 + 1));
    ASSERT_EQ(::mkfifo(at("fifo.json").c_str(), 0600), 0);
    const auto outsideFifo = elsewhere.getChildFile("fifo").getFullPathName().toStdString();
    ASSERT_EQ(::mkfifo(outsideFifo.c_str(), 0600), 0);
    link(outsideFifo, "fifo-link.json");
    // Device links must be refused: reading /dev/zero never ends.
    link("/dev/zero", "zero.json");
    link("/dev/null", "null.json");
    link(elsewhere.getFullPathName().toStdString(), "folder-link.json");
    // Its target is never created, so the link dangles.
    link(at("dangling-target.json"), "dangling.json");
    writeBytes(folder.getChildFile("deep.json"),
               R"({"id":"user:Deep","name":"Deep","a":'"',"b":)" + repeated('[', 60000) + repeated(']', 60000) + "}");

    auto names = listedNames(*fx.library);
    names.sort(false);
    // Only regular files within the cap are read, a link to one outside the folder included;
    // FIFOs, devices, a folder link, a dangling link, the oversized file and the over-deep one are
    // all skipped.
    EXPECT_EQ(names.joinIntoString("|"), "At The Limit|Good|Linked");
}

TEST(UserPresetFiles, NamesAboveUffffSurviveSaveAndRestore)
{
    PrivateHome home;
    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE(instrument ? "instrument" : "effect");
        // Both processor kinds share NuboProcessorBase, so the same steps run on each.
        const auto make = [instrument]() -> std::unique_ptr<NuboProcessorBase>
        {
            if (instrument)
                return std::make_unique<NuboInstrumentProcessor>();
            return std::make_unique<NuboFxProcessor>();
        };

        auto saved = make();
        setPlain(*saved, "crushTone", 21.0f);
        juce::String error;
        ASSERT_TRUE(saved->saveUserPreset(piano, error)) << error;
        EXPECT_TRUE(listedNames(*saved->library).contains(piano));
        const auto state = stateOf(*saved);

        auto restored = make();
        restore(*restored, state);
        // The state names the current preset by id; the id matches only if restore found the saved
        // user file.
        EXPECT_EQ(restored->getCurrentPreset().id, "user:" + piano) << "not the first factory preset";
        EXPECT_EQ(restored->getCurrentPreset().name, piano);
        EXPECT_FLOAT_EQ(plain(*restored, "crushTone"), 21.0f);
    }
}

// A name of 64,000 characters took about a second per paint of the browser's
// name box. A name read from a file is cut to the length the name field takes;
// the file still lists, loads and is found again by its full id.
TEST(UserPresetFiles, AVeryLongNameIsListedCutToTheNameFieldsLength)
{
    PrivateHome home;
    NuboFxProcessor fx;
    const auto longName = juce::String::repeatedString("x", 64000);
    const auto file = fx.library->userPresetFolder().getChildFile("Long.json");
    writeBytes(file, effectPresetDocument(longName));

    const auto listed = fx.library->loadUserPresets();
    ASSERT_EQ(listed.size(), 1u);
    // The listed name is cut to 128 characters while the id keeps all 64,000, so the file is found
    // again by its full id.
    EXPECT_EQ(listed[0].name, juce::String::repeatedString("x", 128));
    EXPECT_EQ(listed[0].id, "user:" + longName);
    EXPECT_EQ(listed[0].sourceFile, file);

    fx.loadPreset(listed[0]);
    const auto state = stateOf(fx);
    NuboFxProcessor restored;
    restore(restored, state);
    EXPECT_EQ(restored.getCurrentPreset().sourceFile, file);
    EXPECT_EQ(restored.getCurrentPreset().name.length(), 128);
}

// ---------------------------------------------------------------------------
// ui_settings.json

namespace
{
// Loads the settings from a file, starting from values that are not the
// defaults. A load that still waits after five seconds (on a FIFO) is released
// by opening the FIFO's other end, and reported.
UiSettings loadWithin5s(const juce::File& file)
{
    auto pending = std::async(std::launch::async, [file] {
        // The settings start away from the defaults (scheme 0, scale 1.0 in the checks), so a
        // result equal to the defaults shows the loader reset them.
        UiSettings settings { 1, 1.25f };
        loadUiSettings(settings, file);
        return settings;
    });
    // The load runs on its own thread so that a hang can be timed out instead of blocking the
    // test.
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    {
        ADD_FAILURE() << "loading " << file.getFullPathName() << " hung";
        // Opening the write end without blocking succeeds only while a reader waits on the FIFO,
        // and closing it at once gives that reader end-of-file.
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    // get waits for the task, which has returned by now or will after the release above.
    return pending.get();
}
} // namespace

TEST(UiSettingsFiles, HostileFilesReadAsDefaults)
{
    PrivateHome home;
    const auto file = uiSettingsFile();
    // The path must lie inside the private home, so no case touches the user's real settings.
    ASSERT_EQ(file, home.configFolder().getChildFile("ui_settings.json"));
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    const auto path = file.getFullPathName().toStdString();
    // Same padding as for presets: spaces after the brace give a valid document of exactly total
    // bytes.
    const auto padded = [](size_t total) {
        std::string doc = R"({"scheme": "daylight", "scale": 1.25})";
        doc.insert(1, total - doc.size(), ' ');
        return doc;
    };

    struct Case
    {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        // JUCE's reader recursed once per "[" and overflowed the stack.
        { "64 KB of [", [&] { writeBytes(file, repeated('[', 64 * 1024)); } },
        { "deeper than settings ever nest", [&] { writeBytes(file, R"({"scheme": "daylight", "x": )" + repeated('[', 17) + repeated(']', 17) + "}"); } },
        { "larger than any settings file", [&] { writeBytes(file, padded(64 * 1024 + 1)); } },
        // Opening a FIFO waited for a writer; reading /dev/zero never ended.
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
        { "a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); } },
        { "a folder", [&] { ASSERT_TRUE(file.createDirectory().wasOk()); } },
    };
    // Each case builds one entry at the path, loads it within five seconds and expects the
    // defaults.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.make();
        const auto settings = loadWithin5s(file);
        EXPECT_EQ(settings.scheme, 0);
        EXPECT_EQ(settings.scale, 1.0f);
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
    }

    // Files within the limits still read, a padded one up to the cap included.
    writeBytes(file, padded(64 * 1024));
    auto settings = loadWithin5s(file);
    EXPECT_EQ(settings.scheme, 1);
    EXPECT_EQ(settings.scale, 1.25f);
    // A byte-order mark and CRLF line breaks must not stop a valid file from reading.
    writeBytes(file, "\xEF\xBB\xBF{\r\n  \"scheme\": \"daylight\",\r\n  \"scale\": 0.9\r\n}");
    settings = loadWithin5s(file);
    EXPECT_EQ(settings.scheme, 1);
    EXPECT_EQ(settings.scale, 0.9f);
}

// A save replaces whatever stands at the path with a regular file, without
// opening it: a FIFO does not block it and a link's target is left alone.
TEST(UiSettingsFiles, SavingReplacesHostileFilesWithoutFollowingThem)
{
    PrivateHome home;
    const auto file = uiSettingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    const auto path = file.getFullPathName().toStdString();
    const auto target = home.folder.getChildFile("elsewhere.json");
    writeBytes(target, "untouched");

    struct Case
    {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
        { "a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); } },
        { "a link to another file", [&] { ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), path.c_str()), 0); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.make();
        // Saving also runs on its own thread, so a save that opens a FIFO and waits is caught by
        // the timeout.
        auto saving = std::async(std::launch::async, [file] { saveUiSettings(UiSettings { 1, 1.5f }, file); });
        ASSERT_EQ(saving.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "saving hung";
        struct stat info {};
        // lstat looks at the entry itself, not a link's target, so a regular file here proves the
        // link was replaced.
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        const auto settings = loadWithin5s(file);
        EXPECT_EQ(settings.scheme, 1);
        EXPECT_EQ(settings.scale, 1.5f);
        // The link's former target keeps its bytes, so the save did not write through the link.
        EXPECT_EQ(target.loadFileAsString(), "untouched");
        ::unlink(path.c_str());
    }
}

// ---------------------------------------------------------------------------
// Manifest bytes

TEST(ManifestBytes, NulCharactersAreFoundInEveryEncoding)
{
    // In the UTF-16 cases a zero byte inside a code unit is not a NUL; only a whole zero unit is,
    // as in the BOM, brace, two zero bytes, brace case.
    const std::pair<std::string, bool> cases[] = {
        { "{\"version\": \"1.0\"}", false },
        { literal("{\"version\": \"1.0\"}\0junk"), true },
        { literal("\xEF\xBB\xBF{}\0"), true },
        { literal("\xFF\xFE{\0}\0"), false },   // UTF-16 little-endian "{}"
        { literal("\xFE\xFF\0{\0}"), false },   // UTF-16 big-endian "{}"
        { literal("\xFF\xFE{\0\0\0}\0"), true },
        { literal("\xFE\xFF\0{\0\0\0}"), true },
        { literal("\0"), true },
    };
    for (const auto& [bytes, nul] : cases)
        EXPECT_EQ(holdsNulCharacter(bytes), nul) << juce::String::toHexString(bytes.data(), (int) bytes.size());
}

TEST(ManifestBytes, AManifestWithANulAndJunkAfterItIsRefused)
{
    PrivateHome home;
    ScopedEnv noInterval("PIXWICK_UPDATE_CHECK_INTERVAL_MS", std::nullopt);
    const auto manifest = home.folder.getChildFile("version.json");

    const std::pair<std::string, bool> cases[] = {
        { literal("{\"version\": \"99.0.0\"}\0{\"junk"), false },
        { "{\"version\": \"99.0.0\"}", true },
    };
    for (const auto& [bytes, accepted] : cases)
    {
        SCOPED_TRACE(accepted ? "without NUL" : "with NUL");
        writeBytes(manifest, bytes);
        // Points the version lookup at the local file; it is set before the checker is built and
        // started.
        ScopedEnv url("PIXWICK_VERSION_URL", manifest.getFullPathName().toStdString());
        UpdateCheck::Checker checker(getProductConfig());
        std::optional<UpdateCheck::Cache> result;
        ASSERT_TRUE(checker.start(true, [&](UpdateCheck::Cache c) { result = std::move(c); }));
        // The result is awaited by dispatching queued messages for up to ten seconds, sleeping 2
        // ms whenever none is pending.
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (!result && juce::Time::getMillisecondCounter() < end)
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(2);
        ASSERT_TRUE(result.has_value());
        // A refused manifest leaves no remote version and no update, while the clean one reports
        // 99.0.0 as available.
        EXPECT_EQ(result->remoteVersion, accepted ? "99.0.0" : "");
        EXPECT_EQ(result->updateAvailable, accepted);
    }
}

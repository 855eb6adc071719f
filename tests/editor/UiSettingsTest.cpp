// Interface settings file (ui_settings.json), palettes and the embedded display font.
#include "EditorTestSupport.h"
#include "EmbeddedResources.h"
#include "Palette.h"
#include "PixelFont.h"
#include "TestEnvironment.h"
#include "UiSettings.h"

#include <gtest/gtest.h>

#include <optional>

using editortest::TempFolder;

namespace
{
// One row of the load table. The name serves both as the trace label and as the file name. When
// content is nullopt, no file is written, so the load sees a path that does not exist. The scheme
// and scale fields are the values expected after loading.
struct LoadCase
{
    const char* name;
    std::optional<const char*> content; // nullopt: no file at all
    int scheme;
    float scale;
};

// When the scale key is absent, the expected scale is 1.0. A numeric scale is clamped to
// 0.75..1.5, so 2 gives 1.5 and 0.5 gives 0.75. Text that parses as a number counts, so "1.25"
// gives 1.25 and "inf" gives 1.5. Null, an object, "large" and "nan" all give 0.75, while true
// gives 1.0. Only the exact lowercase "daylight" selects scheme 1.
const LoadCase loadCases[] = {
    { "missing file", std::nullopt, 0, 1.0f },
    { "empty file", "", 0, 1.0f },
    { "malformed", "{ \"scheme\": \"daylight\", ", 0, 1.0f },
    { "array root", "[ \"daylight\", 1.25 ]", 0, 1.0f },
    { "number root", "1.25", 0, 1.0f },
    { "empty object", "{}", 0, 1.0f },
    { "daylight without scale", "{ \"scheme\": \"daylight\" }", 1, 1.0f },
    { "capitalised scheme", "{ \"scheme\": \"Daylight\", \"scale\": 1.0 }", 0, 1.0f },
    { "numeric scheme", "{ \"scheme\": 1 }", 0, 1.0f },
    { "unknown scheme", "{ \"scheme\": \"night\", \"scale\": 1.5 }", 0, 1.5f },
    { "scale above range", "{ \"scale\": 2 }", 0, 1.5f },
    { "scale below range", "{ \"scale\": 0.5 }", 0, 0.75f },
    { "scale as text", "{ \"scale\": \"1.25\" }", 0, 1.25f },
    { "scale null", "{ \"scale\": null }", 0, 0.75f },
    { "scale not a number", "{ \"scale\": \"large\" }", 0, 0.75f },
    { "scale true", "{ \"scale\": true }", 0, 1.0f },
    { "scale object", "{ \"scale\": { \"value\": 1.25 } }", 0, 0.75f },
    { "scale text nan", "{ \"scale\": \"nan\" }", 0, 0.75f },
    { "scale text inf", "{ \"scale\": \"inf\" }", 0, 1.5f },
    { "scale text -inf", "{ \"scale\": \"-inf\" }", 0, 0.75f },
    { "huge scale", "{ \"scale\": 1e308 }", 0, 1.5f },
    { "both set", "{ \"scheme\": \"daylight\", \"scale\": 1.1 }", 1, 1.1f },
};
} // namespace

TEST(UiSettingsFile, LoadFollowsTheRulesForEveryKindOfContent)
{
    TempFolder temp;
    // Every case builds its path from this folder, so an empty File here would make every case
    // meaningless.
    ASSERT_NE(temp.folder, juce::File());

    for (const auto& c : loadCases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, named after the case with spaces turned into hyphens, e.g.
        // "scale text nan" becomes "scale-text-nan.json". The missing-file case therefore names a
        // file that is never written.
        const auto file = temp.folder.getChildFile(juce::String(c.name).replaceCharacter(' ', '-') + ".json");
        // An empty string still writes an empty file, which is a different case from no file at
        // all.
        if (c.content)
            ASSERT_TRUE(file.replaceWithText(*c.content));

        // Stale values must not survive a load.
        UiSettings settings { 1, 1.3f };
        // The settings start at {1, 1.3}, which no case expects in full. A load that left either
        // field untouched on failure would therefore show up as a mismatch.
        loadUiSettings(settings, file);
        EXPECT_EQ(settings.scheme, c.scheme);
        EXPECT_FLOAT_EQ(settings.scale, c.scale);
    }
}

// A directory sitting at the settings path, and a default-constructed File, are both treated as
// unreadable and reset to scheme 0 and scale 1.0.
TEST(UiSettingsFile, FolderOrUnreadableFileGivesDefaults)
{
    TempFolder temp;
    const auto folderInPlace = temp.folder.getChildFile("ui_settings.json");
    ASSERT_TRUE(folderInPlace.createDirectory().wasOk());

    UiSettings settings { 1, 1.5f };
    loadUiSettings(settings, folderInPlace);
    EXPECT_EQ(settings.scheme, 0);
    EXPECT_FLOAT_EQ(settings.scale, 1.0f);

    settings = { 1, 1.5f };
    loadUiSettings(settings, juce::File());
    EXPECT_EQ(settings.scheme, 0);
    EXPECT_FLOAT_EQ(settings.scale, 1.0f);
}

TEST(UiSettingsFile, SavedTextAfterDaylightAt125Percent)
{
    TempFolder temp;
    // uiSettingsFileIn only joins "Chirpwell/ui_settings.json" onto the folder it is given.
    const auto file = uiSettingsFileIn(temp.folder);
    EXPECT_EQ(file, temp.folder.getChildFile("Chirpwell").getChildFile("ui_settings.json"));
    EXPECT_FALSE(file.getParentDirectory().exists()) << "finding the file creates nothing";

    // Saving creates the missing Chirpwell folder. The text uses CRLF line endings and a two-space
    // indent, stores the scheme by name, and writes the scale with a decimal point even when it is
    // whole (1.0).
    saveUiSettings(UiSettings { 1, 1.25f }, file);
    EXPECT_EQ(file.loadFileAsString(), "{\r\n  \"scheme\": \"daylight\",\r\n  \"scale\": 1.25\r\n}");

    saveUiSettings(UiSettings {}, file);
    EXPECT_EQ(file.loadFileAsString(), "{\r\n  \"scheme\": \"console\",\r\n  \"scale\": 1.0\r\n}");

    // The loaded settings start from non-default values, so the assertions prove the load actually
    // read the console/1.0 file.
    UiSettings loaded { 1, 1.5f };
    loadUiSettings(loaded, file);
    EXPECT_EQ(loaded.scheme, 0);
    EXPECT_FLOAT_EQ(loaded.scale, 1.0f);
}

TEST(UiSettingsFile, UnknownApplicationFolderWritesNothing)
{
    // An empty application-data folder must not become a folder at the root.
    EXPECT_EQ(uiSettingsFileIn(juce::File()), juce::File());

    // An empty folder joined with "Chirpwell" could land at the filesystem root. The state
    // beforehand is recorded so the check also holds on a machine where that path already exists.
    const juce::File atRoot("/Chirpwell");
    const bool existedBefore = atRoot.exists();
    saveUiSettings(UiSettings { 1, 1.25f }, uiSettingsFileIn(juce::File()));
    EXPECT_EQ(atRoot.exists(), existedBefore);
}

TEST(UiSettingsFile, FailedSaveLeavesEverythingAsItWas)
{
    TempFolder temp;
    // The parent "folder" is a file: nothing can be created below it.
    const auto blocker = temp.folder.getChildFile("Chirpwell");
    // A plain file takes the Chirpwell name, so the folder the save needs cannot be created.
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));

    saveUiSettings(UiSettings { 1, 1.25f }, uiSettingsFileIn(temp.folder));
    // The save has to give up without replacing or rewriting the blocking file.
    EXPECT_TRUE(blocker.existsAsFile());
    EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
}

TEST(UiSettingsFile, LivesInThePerUserFolder)
{
    TempFolder temp;
    // HOME is pointed at the temporary folder for this scope. The settings file then resolves
    // under .config/Chirpwell, and resolving it creates no folders.
    ScopedEnv home("HOME", temp.folder.getFullPathName().toStdString());
    EXPECT_EQ(uiSettingsFile(), temp.folder.getChildFile(".config/Chirpwell/ui_settings.json"));
    EXPECT_FALSE(temp.folder.getChildFile(".config/Chirpwell").exists());
}

TEST(Palettes, CurrentPaletteFollowsTheStoredScheme)
{
    Palette console, daylight;
    makeConsolePalette(console);
    makeDaylightPalette(daylight);
    EXPECT_EQ(console.background, juce::Colour(0xFF231E2Bu));
    EXPECT_EQ(daylight.background, juce::Colour(0xFFEEE0BFu));
    // The spare slot holds the screen colour; dividers are translucent.
    EXPECT_EQ(console.spare, console.screen);
    EXPECT_EQ(daylight.spare, daylight.screen);
    EXPECT_EQ(console.divider, juce::Colour(0x14FFFFFFu));
    EXPECT_EQ(daylight.divider, juce::Colour(0x24292432u));

    // uiSettings() returns shared settings that currentPalette reads. A copy is taken here and put
    // back at the end so later tests see the original scheme.
    auto& settings = uiSettings();
    const auto saved = settings;
    // Only scheme 1 selects daylight. Scheme 0 and the out-of-range values 2 and -1 all give the
    // console palette.
    for (const auto& [scheme, daylightExpected] : { std::pair { 0, false }, { 1, true }, { 2, false }, { -1, false } })
    {
        SCOPED_TRACE(scheme);
        settings.scheme = scheme;
        // currentPalette is called again after each change, so it must follow the stored scheme
        // rather than a value captured earlier.
        EXPECT_EQ(currentPalette().background, daylightExpected ? daylight.background : console.background);
        EXPECT_EQ(currentPalette().screenText, daylightExpected ? daylight.screenText : console.screenText);
    }
    settings = saved;
}

TEST(DisplayFont, ShipsWithItsLicenceAndIsEmbedded)
{
    // The shipped font file, its licence text and the embedded copy among moduleResources must all
    // agree on a byte size of 117132.
    const juce::File resources = juce::File(CHIRP_SOURCE_DIR).getChildFile("resources");
    EXPECT_EQ(resources.getChildFile(displayFontFileName).getSize(), 117132);
    EXPECT_TRUE(resources.getChildFile("RubikMonoOne-OFL.txt").loadFileAsString().contains("SIL OPEN FONT LICENSE"));

    // If no resource has the font's file name, this stays 0 and the size check fails instead of
    // reading a missing entry.
    size_t embeddedSize = 0;
    for (const auto& resource : moduleResources())
        if (resource.fileName == displayFontFileName)
            embeddedSize = resource.size;
    EXPECT_EQ(embeddedSize, 117132u);

    // The display font must come back under the embedded typeface name at the requested height.
    // The sans font must keep the bold style flag it was given.
    const auto font = getDisplayFont(18.0f);
    EXPECT_EQ(font.getTypefaceName(), "Rubik Mono One");
    EXPECT_FLOAT_EQ(font.getHeight(), 18.0f);

    const auto sans = getSansFont(13.0f, juce::Font::bold);
    EXPECT_TRUE(sans.isBold());
    EXPECT_FLOAT_EQ(sans.getHeight(), 13.0f);
}

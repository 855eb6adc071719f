// The preset browser: categories, stepping with wrap, saving and deleting the
// user's own presets, and the alerts on the way.

#include "EditorWindowSupport.h"

#include "NuboFxProcessor.h"
#include "NuboInstrumentProcessor.h"
#include "PresetDocument.h"

using namespace editortest;

namespace
{
class PresetBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override { ignoreXErrors(); }

    // A user preset file as the user might have left it: any file name, any preset name.
    static void writeUserFile(const NuboProcessorBase& processor, const juce::String& fileName, const juce::String& name)
    {
        Preset preset = processor.library->factoryPresets.empty() ? Preset {} : processor.library->factoryPresets[0];
        preset.id = "user:" + name;
        preset.name = name;
        preset.category = "User";
        preset.isUser = true;
        preset.base = processor.isInstrument ? processor.library->factoryPresets[0].id : juce::String();
        const auto folder = processor.library->userPresetFolder();
        ASSERT_TRUE(folder.createDirectory().wasOk());
        ASSERT_TRUE(folder.getChildFile(fileName).replaceWithText(juce::JSON::toString(presetToJson(preset))));
    }

    static const Preset* findByName(const std::vector<Preset>& presets, const juce::String& name)
    {
        for (const auto& p : presets)
            if (p.name == name)
                return &p;
        return nullptr;
    }

    static juce::String storedName(const juce::File& file)
    {
        return juce::JSON::parse(file.loadFileAsString()).getProperty("name", {}).toString();
    }

    PrivateHome home;
};
} // namespace

TEST_F(PresetBrowserTest, InstrumentListsItsCategoriesThenUserAndTheEffectOneList)
{
    NuboInstrumentProcessor instrument;
    PresetBrowser browser(instrument, true);
    EXPECT_EQ(browser.categories.joinIntoString(","), "Pads,Strings,Choirs,Bells/Mallets,Keys,Leads,Basses,Drums,Atmos,User");
    EXPECT_EQ(browser.selectedCategory, 0); // the first factory preset is a pad
    EXPECT_EQ(browser.visiblePresets.front()->id, instrument.getCurrentPreset().id);
    for (const auto* preset : browser.visiblePresets)
        EXPECT_EQ(preset->category, "Pads");
    browser.selectCategory(browser.categories.indexOf("User"));
    EXPECT_TRUE(browser.visiblePresets.empty()); // no user presets yet
    EXPECT_FALSE(browser.deleteButton.isEnabled());

    NuboFxProcessor effect;
    writeUserFile(effect, "Mine.json", "Mine");
    PresetBrowser fx(effect, false);
    EXPECT_EQ(fx.categories, juce::StringArray { "Presets" });
    EXPECT_FALSE(fx.categoryList.isVisible());
    ASSERT_EQ(fx.visiblePresets.size(), effect.library->factoryPresets.size() + 1);
    EXPECT_EQ(fx.visiblePresets.back()->name, "Mine");
    for (size_t i = 0; i < effect.library->factoryPresets.size(); ++i)
        EXPECT_EQ(fx.visiblePresets[i], &effect.library->factoryPresets[i]);
}

TEST_F(PresetBrowserTest, SavingWritesTheSanitisedFileAndShowsTheUserCategory)
{
    NuboInstrumentProcessor processor;
    PresetBrowser browser(processor, true);
    browser.nameEditor.setText("My Pad #2!");
    browser.saveButton.onClick();
    pumpUntil([&] { return processor.getCurrentPreset().isUser; }, 1000);

    const auto file = processor.library->userPresetFolder().getChildFile("My Pad 2.json");
    EXPECT_EQ(processor.library->userPresetFolder().getFileName(), "Instrument");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(storedName(file), "My Pad #2!");
    EXPECT_EQ(browser.nameEditor.getText(), "");
    EXPECT_EQ(browser.categories[browser.selectedCategory], "User");
    ASSERT_EQ(browser.visiblePresets.size(), 1u);
    EXPECT_EQ(browser.visiblePresets[0]->id, processor.getCurrentPreset().id);
    EXPECT_EQ(processor.getCurrentPreset().sourceFile, file);
    pumpFor(50);
    EXPECT_TRUE(browser.deleteButton.isEnabled());

    // The effect's presets go to their own folder.
    NuboFxProcessor effect;
    PresetBrowser fx(effect, false);
    fx.nameEditor.setText("  Dusty  ");
    fx.saveUserPresetFromBrowser();
    EXPECT_TRUE(effect.library->userPresetFolder().getChildFile("Dusty.json").existsAsFile());
    EXPECT_EQ(effect.library->userPresetFolder().getFileName(), "FX");
}

TEST_F(PresetBrowserTest, ABlankNameShowsTheAlertAndKeepsTheText)
{
    NuboFxProcessor processor;
    PresetBrowser browser(processor, false);
    for (const char* name : { "", "   " })
    {
        browser.nameEditor.setText(name);
        browser.nameEditor.onReturnKey(); // Return does what "Save As" does
        ASSERT_TRUE(pumpUntil([] { return !openAlerts().empty(); }, 2000));
        auto* alert = openAlerts().front();
        EXPECT_EQ(alert->getName(), "Couldn't save the preset");
        EXPECT_EQ(alertMessage(*alert), "Give the preset a name.");
        EXPECT_EQ(alert->getNumButtons(), 1);
        EXPECT_TRUE(answerAlert("OK"));
        EXPECT_EQ(browser.nameEditor.getText(), name);
    }
    EXPECT_FALSE(processor.library->userPresetFolder().exists());
}

TEST_F(PresetBrowserTest, ANameThatSharesAnotherPresetsFileIsSavedOnlyAfterAsking)
{
    NuboFxProcessor processor;
    PresetBrowser browser(processor, false);
    browser.nameEditor.setText("Bass!");
    browser.saveUserPresetFromBrowser();
    const auto file = processor.library->userPresetFolder().getChildFile("Bass.json");
    ASSERT_EQ(storedName(file), "Bass!");

    browser.nameEditor.setText("Bass?");
    browser.saveUserPresetFromBrowser();
    ASSERT_TRUE(pumpUntil([] { return !openAlerts().empty(); }, 2000));
    EXPECT_EQ(openAlerts().front()->getName(), "Replace the preset?");
    EXPECT_TRUE(alertMessage(*openAlerts().front()).contains("Bass!"));
    EXPECT_TRUE(answerAlert("Cancel"));
    EXPECT_EQ(storedName(file), "Bass!");
    EXPECT_EQ(browser.nameEditor.getText(), "Bass?");

    browser.saveUserPresetFromBrowser();
    EXPECT_TRUE(answerAlert("Replace"));
    EXPECT_EQ(storedName(file), "Bass?");
    EXPECT_EQ(processor.getCurrentPreset().name, "Bass?");
    EXPECT_EQ(browser.nameEditor.getText(), "");

    // Saving the same name again replaces its own file without asking.
    browser.nameEditor.setText("Bass?");
    browser.saveUserPresetFromBrowser();
    pumpFor(50);
    EXPECT_TRUE(openAlerts().empty());
    EXPECT_EQ(browser.nameEditor.getText(), "");
}

TEST_F(PresetBrowserTest, DeleteRemovesExactlyTheFileThePresetWasReadFrom)
{
    NuboInstrumentProcessor processor;
    // "Gone" lives in a file renamed by hand; the file its name maps to holds another preset.
    writeUserFile(processor, "Moved by hand.json", "Gone");
    writeUserFile(processor, "Gone.json", "Other");
    const auto folder = processor.library->userPresetFolder();

    PresetBrowser browser(processor, true);
    const auto* gone = findByName(browser.userPresets, "Gone");
    ASSERT_NE(gone, nullptr);
    const Preset goneCopy = *gone;
    processor.loadPreset(goneCopy);
    pumpFor(50);
    ASSERT_TRUE(browser.deleteButton.isEnabled());

    browser.deleteButton.onClick();
    ASSERT_TRUE(pumpUntil([] { return !openAlerts().empty(); }, 2000));
    EXPECT_EQ(openAlerts().front()->getName(), "Delete the preset?");
    EXPECT_TRUE(answerAlert("Cancel"));
    EXPECT_TRUE(folder.getChildFile("Moved by hand.json").existsAsFile());

    browser.deleteButton.onClick();
    EXPECT_TRUE(answerAlert("Delete"));
    EXPECT_FALSE(folder.getChildFile("Moved by hand.json").exists());
    EXPECT_TRUE(folder.getChildFile("Gone.json").existsAsFile());
    EXPECT_EQ(storedName(folder.getChildFile("Gone.json")), "Other");
    // The deleted preset still sounds and is still named; it can't be deleted twice.
    EXPECT_EQ(processor.getCurrentPreset().name, "Gone");
    EXPECT_FALSE(browser.deleteButton.isEnabled());
    EXPECT_EQ(findByName(browser.userPresets, "Gone"), nullptr);
    EXPECT_EQ(browser.userPresets.size(), 1u);

    // Stepping from a preset that is in no list: ">" loads the second entry, "<" the last.
    browser.stepPreset(+1);
    EXPECT_EQ(processor.getCurrentPreset().id, processor.library->factoryPresets[1].id);
    processor.loadPreset(goneCopy);
    browser.stepPreset(-1);
    EXPECT_EQ(processor.getCurrentPreset().name, "Other");
    EXPECT_EQ(browser.categories[browser.selectedCategory], "User");
}

TEST_F(PresetBrowserTest, SteppingWrapsAcrossCategoriesAndUserPresets)
{
    NuboInstrumentProcessor processor;
    const auto& factory = processor.library->factoryPresets;
    {
        PresetBrowser browser(processor, true);
        // "<" on the first factory preset with no user presets: the last one, an Atmos preset.
        browser.previousButton.onClick();
        EXPECT_EQ(processor.getCurrentPreset().id, factory.back().id);
        EXPECT_EQ(browser.categories[browser.selectedCategory], "Atmos");
        browser.nextButton.onClick();
        EXPECT_EQ(processor.getCurrentPreset().id, factory.front().id);
        EXPECT_EQ(browser.categories[browser.selectedCategory], "Pads");
    }

    writeUserFile(processor, "Zed.json", "Zed");
    PresetBrowser browser(processor, true);
    processor.loadPreset(factory.back());
    struct Step
    {
        int delta;
        const char* expectedName; // empty: the first factory preset
        const char* category;
    };
    const Step steps[] = { { +1, "Zed", "User" }, { +1, "", "Pads" }, { -1, "Zed", "User" } };
    for (const auto& step : steps)
    {
        browser.stepPreset(step.delta);
        const auto current = processor.getCurrentPreset();
        EXPECT_EQ(current.name, *step.expectedName ? juce::String(step.expectedName) : factory.front().name);
        EXPECT_EQ(browser.categories[browser.selectedCategory], step.category);
    }
    // A click on a row loads that preset and leaves the category as it is.
    browser.selectCategory(browser.categories.indexOf("Keys"));
    browser.presetModel.rowClicked(1);
    EXPECT_EQ(processor.getCurrentPreset().id, browser.visiblePresets[1]->id);
    EXPECT_EQ(processor.getCurrentPreset().category, "Keys");
    browser.presetModel.rowClicked(999); // beyond the list: nothing
    EXPECT_EQ(processor.getCurrentPreset().id, browser.visiblePresets[1]->id);
}

TEST_F(PresetBrowserTest, ListModelsAnswerClicksAndReturnAlike)
{
    NuboInstrumentProcessor processor;
    PresetBrowser browser(processor, true);
    EXPECT_EQ(browser.categoryModel.getNumRows(), browser.categories.size());
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &browser, &browser, now, {}, now, 1, false);

    // A click on a category row, or Return on it, shows that category.
    const int keys = browser.categories.indexOf("Keys");
    const int leads = browser.categories.indexOf("Leads");
    browser.categoryModel.listBoxItemClicked(keys, click);
    EXPECT_EQ(browser.selectedCategory, keys);
    browser.categoryModel.returnKeyPressed(leads);
    EXPECT_EQ(browser.selectedCategory, leads);
    EXPECT_EQ(browser.presetModel.getNumRows(), (int) browser.visiblePresets.size());
    ASSERT_GE(browser.visiblePresets.size(), 2u);

    // Return on a preset row loads that preset, as a click does.
    browser.presetModel.returnKeyPressed(1);
    EXPECT_EQ(processor.getCurrentPreset().id, browser.visiblePresets[1]->id);
    browser.presetModel.listBoxItemClicked(0, click);
    EXPECT_EQ(processor.getCurrentPreset().id, browser.visiblePresets[0]->id);
    browser.presetModel.returnKeyPressed(-1); // no row selected: nothing
    EXPECT_EQ(processor.getCurrentPreset().id, browser.visiblePresets[0]->id);
    EXPECT_EQ(browser.selectedCategory, leads);
}

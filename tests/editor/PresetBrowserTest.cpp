// The preset browser: categories, stepping with wrap, saving and deleting the
// user's own presets, and the alerts on the way.

#include "EditorWindowSupport.h"

#include "EditorAlerts.h"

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

    // The size the pages give the browser: its questions open over it when it stands alone.
    static void layOut(PresetBrowser& browser)
    {
        browser.setSize(browser.useCategories ? 256 : 222, browser.useCategories ? 492 : 290);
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
    layOut(browser);
    for (const char* name : { "", "   " })
    {
        browser.nameEditor.setText(name);
        browser.nameEditor.onReturnKey(); // Return does what "Save As" does
        ASSERT_TRUE(pumpUntil([&] { return !openAlerts(browser).empty(); }, 2000));
        auto* alert = openAlerts(browser).front();
        EXPECT_EQ(alert->getName(), "Couldn't save the preset");
        EXPECT_EQ(alertMessage(*alert).replace("\n", " "), "Give the preset a name."); // wrapped to the browser
        EXPECT_EQ(alert->getButtonTexts(), juce::StringArray { "OK" });
        EXPECT_TRUE(answerAlert(browser, "OK"));
        EXPECT_EQ(browser.nameEditor.getText(), name);
    }
    EXPECT_FALSE(processor.library->userPresetFolder().exists());
}

TEST_F(PresetBrowserTest, ANameThatSharesAnotherPresetsFileIsSavedOnlyAfterAsking)
{
    NuboFxProcessor processor;
    PresetBrowser browser(processor, false);
    layOut(browser);
    browser.nameEditor.setText("Bass!");
    browser.saveUserPresetFromBrowser();
    const auto file = processor.library->userPresetFolder().getChildFile("Bass.json");
    ASSERT_EQ(storedName(file), "Bass!");

    browser.nameEditor.setText("Bass?");
    browser.saveUserPresetFromBrowser();
    ASSERT_TRUE(pumpUntil([&] { return !openAlerts(browser).empty(); }, 2000));
    EXPECT_EQ(openAlerts(browser).front()->getName(), "Replace the preset?");
    EXPECT_TRUE(alertMessage(*openAlerts(browser).front()).contains("Bass!"));
    EXPECT_TRUE(answerAlert(browser, "Cancel"));
    EXPECT_EQ(storedName(file), "Bass!");
    EXPECT_EQ(browser.nameEditor.getText(), "Bass?");

    browser.saveUserPresetFromBrowser();
    EXPECT_TRUE(answerAlert(browser, "Replace"));
    EXPECT_EQ(storedName(file), "Bass?");
    EXPECT_EQ(processor.getCurrentPreset().name, "Bass?");
    EXPECT_EQ(browser.nameEditor.getText(), "");

    // Saving the same name again replaces its own file without asking.
    browser.nameEditor.setText("Bass?");
    browser.saveUserPresetFromBrowser();
    pumpFor(50);
    EXPECT_TRUE(openAlerts(browser).empty());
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
    layOut(browser);
    const auto* gone = findByName(browser.userPresets, "Gone");
    ASSERT_NE(gone, nullptr);
    const Preset goneCopy = *gone;
    processor.loadPreset(goneCopy);
    pumpFor(50);
    ASSERT_TRUE(browser.deleteButton.isEnabled());

    browser.deleteButton.onClick();
    ASSERT_TRUE(pumpUntil([&] { return !openAlerts(browser).empty(); }, 2000));
    EXPECT_EQ(openAlerts(browser).front()->getName(), "Delete the preset?");
    EXPECT_TRUE(answerAlert(browser, "Cancel"));
    EXPECT_TRUE(folder.getChildFile("Moved by hand.json").existsAsFile());

    browser.deleteButton.onClick();
    EXPECT_TRUE(answerAlert(browser, "Delete"));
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

// Saving under the name of a user preset that is not the loaded one asks
// first, from a factory preset and from another user preset alike; Cancel
// leaves that file byte for byte. The loaded preset saved again under its own
// name is updated without a question.
TEST_F(PresetBrowserTest, SavingOverAnotherUserPresetAsksFirstInBothPlugins)
{
    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE(instrument ? "instrument" : "effect");
        const auto processor = makeProcessor(instrument);
        const auto folder = processor->library->userPresetFolder();
        folder.deleteRecursively();
        writeUserFile(*processor, "Mine.json", "Mine");
        writeUserFile(*processor, "Other.json", "Other");
        const auto mine = folder.getChildFile("Mine.json");
        juce::MemoryBlock before;
        ASSERT_TRUE(mine.loadFileAsData(before));

        PresetBrowser browser(*processor, instrument);
        layOut(browser);
        const auto* other = findByName(browser.userPresets, "Other");
        ASSERT_NE(other, nullptr);
        const Preset otherPreset = *other;
        const Preset factoryPreset = processor->library->factoryPresets.front();
        for (const auto* loaded : { &factoryPreset, &otherPreset })
        {
            SCOPED_TRACE(loaded->name);
            processor->loadPreset(*loaded);
            browser.nameEditor.setText("Mine");
            browser.saveUserPresetFromBrowser();
            ASSERT_TRUE(pumpUntil([&] { return !openAlerts(browser).empty(); }, 2000));
            EXPECT_EQ(openAlerts(browser).front()->getName(), "Replace the preset?");
            EXPECT_TRUE(alertMessage(*openAlerts(browser).front()).contains("\"Mine\""));
            EXPECT_TRUE(answerAlert(browser, "Cancel"));
            juce::MemoryBlock after;
            ASSERT_TRUE(mine.loadFileAsData(after));
            EXPECT_EQ(after, before);
            EXPECT_EQ(processor->getCurrentPreset().id, loaded->id);
            EXPECT_EQ(browser.nameEditor.getText(), "Mine");
        }

        browser.saveUserPresetFromBrowser();
        EXPECT_TRUE(answerAlert(browser, "Replace"));
        EXPECT_EQ(processor->getCurrentPreset().name, "Mine");
        EXPECT_EQ(processor->getCurrentPreset().sourceFile, mine);
        EXPECT_EQ(storedName(mine), "Mine");
        EXPECT_EQ(storedName(folder.getChildFile("Other.json")), "Other");

        browser.nameEditor.setText("  Mine ");
        pumpFor(20); // as typing would: the field's value settles before the click
        browser.saveUserPresetFromBrowser();
        pumpFor(50);
        EXPECT_TRUE(openAlerts(browser).empty());
        EXPECT_EQ(browser.nameEditor.getText(), "");
        EXPECT_EQ(processor->getCurrentPreset().sourceFile, mine);
    }
}

// After "Save As" the new preset is the current one: its row is selected and
// scrolled into view, in the instrument's "User" list and in the effect's one
// list, where it follows the factory presets.
TEST_F(PresetBrowserTest, SaveAsSelectsTheNewPresetAndScrollsItIntoView)
{
    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE(instrument ? "instrument" : "effect");
        const auto processor = makeProcessor(instrument);
        processor->library->userPresetFolder().deleteRecursively();
        for (int i = 1; i <= 20; ++i)
        {
            const auto name = "Old " + juce::String(i).paddedLeft('0', 2);
            writeUserFile(*processor, name + ".json", name);
        }

        PresetBrowser browser(*processor, instrument);
        layOut(browser);
        browser.nameEditor.setText("Zz New");
        browser.saveUserPresetFromBrowser();
        pumpFor(20);
        ASSERT_TRUE(openAlerts(browser).empty());

        int row = -1;
        for (int i = 0; i < (int) browser.visiblePresets.size(); ++i)
            if (browser.visiblePresets[(size_t) i]->name == "Zz New")
                row = i;
        ASSERT_EQ(row, (int) browser.visiblePresets.size() - 1);
        EXPECT_EQ(browser.presetList.getSelectedRow(), row);
        auto* view = browser.presetList.getViewport();
        const int top = row * browser.presetList.getRowHeight();
        EXPECT_GE(top, view->getViewPositionY());
        EXPECT_LE(top + browser.presetList.getRowHeight(), view->getViewPositionY() + view->getViewHeight());
        EXPECT_GT(view->getViewPositionY(), 0) << "the list scrolled";
    }
}

// The name field takes only names that can be saved: 128 characters, typed or
// pasted. The longest name is saved without a temporary file running past the
// file system's limit for a name.
TEST_F(PresetBrowserTest, TheNameFieldTakesOnlyNamesThatCanBeSaved)
{
    NuboFxProcessor processor;
    PresetBrowser browser(processor, false);
    browser.nameEditor.insertTextAtCaret(juce::String::repeatedString("n", 250));
    EXPECT_EQ(browser.nameEditor.getText(), juce::String::repeatedString("n", 128));
    browser.nameEditor.insertTextAtCaret("more");
    EXPECT_EQ(browser.nameEditor.getText().length(), 128);

    browser.saveUserPresetFromBrowser();
    pumpFor(50);
    EXPECT_TRUE(openAlerts(browser).empty());
    const auto folder = processor.library->userPresetFolder();
    EXPECT_TRUE(folder.getChildFile(juce::String::repeatedString("n", 128) + ".json").existsAsFile());
    EXPECT_EQ(folder.findChildFiles(juce::File::findFilesAndDirectories, false).size(), 1);
    EXPECT_EQ(processor.getCurrentPreset().name.length(), 128);
}

// A question whose message holds a long path (a failed save of the longest
// name) opens inside the editor at every interface scale, with the window at
// the screen's left edge: no window of its own appears, the path is wrapped so
// that every line fits the card, and the card lies within the editor's content.
TEST_F(PresetBrowserTest, QuestionsOpenInsideTheEditorAndWrapLongPaths)
{
    const auto name = juce::String::repeatedString("x", 128);
    for (const float scale : { 0.75f, 1.0f, 1.5f })
    {
        SCOPED_TRACE(scale);
        uiSettings().scale = scale;
        NuboFxProcessor processor;
        const auto blocker = processor.library->userPresetFolder().getChildFile(name + ".json");
        ASSERT_TRUE(blocker.getChildFile("inside").create().wasOk()); // the file can't replace a folder
        NuboEditor editor(processor);
        uiSettings().scale = scale;
        editor.applyAppearance();
        editor.addToDesktop(0);
        editor.setTopLeftPosition(0, 20);
        editor.setVisible(true);
        const int windows = desktopWindows();

        auto& browser = editor.fxPage->browser;
        browser.nameEditor.setText(name);
        browser.saveUserPresetFromBrowser();
        ASSERT_TRUE(pumpUntil([&] { return !openAlerts(browser).empty(); }, 2000));
        auto* alert = openAlerts(browser).front();
        EXPECT_EQ(alert->getName(), "Couldn't save the preset");
        EXPECT_TRUE(editor.isParentOf(alert));
        pumpFor(20);
        EXPECT_EQ(desktopWindows(), windows);
        EXPECT_FALSE(anAlertWindowIsOnTheDesktop());

        const auto card = editor.content.getLocalArea(alert, alert->getCardBounds());
        EXPECT_TRUE(editor.content.getLocalBounds().contains(card)) << card.toString();
        EXPECT_TRUE(alert->getCardBounds().contains(alert->getMessageBounds()));

        const auto message = alertMessage(*alert);
        const auto expected = "Couldn't write " + blocker.getFullPathName();
        EXPECT_EQ(message.removeCharacters(" \n"), expected.removeCharacters(" "));
        const auto lines = juce::StringArray::fromLines(message);
        EXPECT_GE(lines.size(), 3) << message;
        const auto font = alert->getMessageFont();
        for (const auto& line : lines)
            EXPECT_LE(font.getStringWidthFloat(line), (float) alert->getMessageBounds().getWidth()) << line;
        EXPECT_TRUE(answerAlert(browser, "OK"));
        EXPECT_TRUE(openAlerts(browser).empty());
        editor.removeFromDesktop();
        processor.library->userPresetFolder().deleteRecursively();
    }
    uiSettings() = UiSettings {};
}

// Each of the browser's questions answers by key and by button: Return gives
// the first button's answer and Escape the last's. Only the confirming answer
// changes a file; Cancel, Escape and the failed save's OK change none. No
// question opens a window of its own or a modal state.
TEST_F(PresetBrowserTest, EachQuestionAnswersByKeyAndByButton)
{
    enum class Ask
    {
        replace,
        remove,
        failedSave
    };
    struct Case
    {
        Ask ask;
        const char* how; // "Return", "Escape" or a button's text
        bool changesTheFile;
    };
    const Case cases[] = {
        { Ask::replace, "Return", true },     { Ask::replace, "Escape", false },   { Ask::replace, "Replace", true },
        { Ask::replace, "Cancel", false },    { Ask::remove, "Return", true },     { Ask::remove, "Escape", false },
        { Ask::remove, "Delete", true },      { Ask::remove, "Cancel", false },    { Ask::failedSave, "Return", false },
        { Ask::failedSave, "Escape", false }, { Ask::failedSave, "OK", false },
    };
    for (const auto& c : cases)
    {
        const juce::String how(c.how);
        SCOPED_TRACE(juce::String((int) c.ask) + " " + how);
        NuboFxProcessor processor;
        const auto folder = processor.library->userPresetFolder();
        folder.deleteRecursively();
        writeUserFile(processor, "Mine.json", "Mine");
        const auto mine = folder.getChildFile("Mine.json");
        juce::MemoryBlock before;
        ASSERT_TRUE(mine.loadFileAsData(before));
        PresetBrowser browser(processor, false);
        layOut(browser);
        const int windows = desktopWindows();

        juce::String title;
        juce::StringArray buttons;
        if (c.ask == Ask::replace)
        {
            processor.loadPreset(processor.library->factoryPresets[1]); // not what the file holds
            browser.nameEditor.setText("Mine");
            browser.saveUserPresetFromBrowser();
            title = "Replace the preset?";
            buttons = { "Replace", "Cancel" };
        }
        else if (c.ask == Ask::remove)
        {
            const Preset loaded = *findByName(browser.userPresets, "Mine");
            processor.loadPreset(loaded);
            pumpFor(20);
            browser.deleteButton.onClick();
            title = "Delete the preset?";
            buttons = { "Delete", "Cancel" };
        }
        else
        {
            browser.nameEditor.setText(" ");
            browser.saveUserPresetFromBrowser();
            title = "Couldn't save the preset";
            buttons = { "OK" };
        }
        const auto open = openAlerts(browser);
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0]->getName(), title);
        EXPECT_EQ(open[0]->getButtonTexts(), buttons);
        EXPECT_EQ(desktopWindows(), windows);
        EXPECT_FALSE(anAlertWindowIsOnTheDesktop());
        EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);

        if (how == "Return" || how == "Escape")
            EXPECT_TRUE(open[0]->keyPressed(juce::KeyPress(how == "Return" ? juce::KeyPress::returnKey
                                                                           : juce::KeyPress::escapeKey)));
        else
            EXPECT_TRUE(answerAlert(browser, how));
        EXPECT_TRUE(openAlerts(browser).empty());

        juce::MemoryBlock after;
        const bool changed = !mine.loadFileAsData(after) || after != before;
        EXPECT_EQ(changed, c.changesTheFile);
        EXPECT_EQ(folder.findChildFiles(juce::File::findFilesAndDirectories, false).size(),
                  c.ask == Ask::remove && c.changesTheFile ? 0 : 1);
        if (c.ask == Ask::replace)
            EXPECT_EQ(browser.nameEditor.getText(), c.changesTheFile ? "" : "Mine");
    }
}

// While a question is open in the editor, a click anywhere over the editor's
// controls (the browser's buttons and list, the name field, the page tabs)
// lands on the question; once it is answered, clicks reach them again. The
// name field gives up the keyboard focus when the question opens.
TEST_F(PresetBrowserTest, AQuestionInTheEditorBlocksTheControlsBeneathIt)
{
    ignoreXErrors();
    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE(instrument ? "instrument" : "effect");
        const auto processor = makeProcessor(instrument);
        processor->library->userPresetFolder().deleteRecursively();
        writeUserFile(*processor, "Mine.json", "Mine");
        NuboEditor editor(*processor);
        editor.addToDesktop(0);
        editor.setVisible(true);
        auto& browser = instrument ? editor.playPage->browser : editor.fxPage->browser;
        const Preset mine = *findByName(browser.userPresets, "Mine");
        processor->loadPreset(mine);
        pumpFor(20);

        const std::vector<juce::Component*> controls { &browser.saveButton, &browser.deleteButton,
                                                       &browser.nameEditor, &browser.presetList,
                                                       &browser.nextButton, editor.tabButtons.getLast() };
        const auto hitOver = [&](juce::Component* c)
        { return editor.getComponentAt(editor.getLocalPoint(c, c->getLocalBounds().getCentre())); };
        for (auto* c : controls)
            ASSERT_TRUE(hitOver(c) == c || c->isParentOf(hitOver(c))) << c->getName();

        browser.deleteButton.onClick();
        ASSERT_EQ(openAlerts(browser).size(), 1u);
        auto* question = openAlerts(browser).front();
        EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), nullptr);
        for (auto* c : controls)
        {
            const auto* hit = hitOver(c);
            EXPECT_TRUE(hit == question || question->isParentOf(hit)) << c->getName();
        }

        EXPECT_TRUE(answerAlert(browser, "Cancel"));
        for (auto* c : controls)
            EXPECT_TRUE(hitOver(c) == c || c->isParentOf(hitOver(c))) << c->getName();
        EXPECT_TRUE(processor->library->userPresetFolder().getChildFile("Mine.json").existsAsFile());
        editor.removeFromDesktop();
    }
}

// A question still open when the editor closes goes with it: the file it asked
// about is unchanged, its confirming answer is never acted on (not even a
// click on "Delete" still on its way), and nothing is left on the desktop.
TEST_F(PresetBrowserTest, AQuestionOpenWhenTheEditorClosesGoesWithIt)
{
    ignoreXErrors();
    for (const bool clickOnTheWay : { false, true })
    {
        SCOPED_TRACE(clickOnTheWay ? "a click on Delete on its way" : "left open");
        NuboInstrumentProcessor processor;
        processor.library->userPresetFolder().deleteRecursively();
        writeUserFile(processor, "Mine.json", "Mine");
        const auto file = processor.library->userPresetFolder().getChildFile("Mine.json");
        juce::MemoryBlock before;
        ASSERT_TRUE(file.loadFileAsData(before));
        const int windows = desktopWindows();

        auto editor = std::make_unique<NuboEditor>(processor);
        editor->addToDesktop(0);
        editor->setVisible(true);
        auto& browser = editor->playPage->browser;
        const Preset mine = *findByName(browser.userPresets, "Mine");
        processor.loadPreset(mine);
        pumpFor(20);
        browser.deleteButton.onClick();
        ASSERT_EQ(openAlerts(browser).size(), 1u);
        juce::Component::SafePointer<EditorQuestion> question(openAlerts(browser).front());
        if (clickOnTheWay)
            for (auto* child : question->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*>(child))
                    if (button->getButtonText() == "Delete")
                        button->triggerClick(); // delivered by the message loop, after the editor is gone

        editor.reset();
        EXPECT_EQ(question.getComponent(), nullptr);
        pumpFor(100);
        juce::MemoryBlock after;
        ASSERT_TRUE(file.loadFileAsData(after));
        EXPECT_EQ(after, before);
        EXPECT_EQ(processor.getCurrentPreset().sourceFile, file);
        EXPECT_EQ(desktopWindows(), windows);
    }
}

// Inside a real editor of each plug-in, at every interface scale and in both
// schemes, a question dims what lies beneath it and shows its card in the
// panel colour; it stays open while the appearance changes. With
// CHIRP_QUESTION_SHOTS=<folder> set, every picture is also written there as a
// PNG to look at.
TEST_F(PresetBrowserTest, AQuestionDimsTheEditorAndShowsItsCardAtEveryScaleInBothSchemes)
{
    ignoreXErrors();
    const auto shots = juce::SystemStats::getEnvironmentVariable("CHIRP_QUESTION_SHOTS", {});
    const auto longName = juce::String::repeatedString("x", 128);
    const auto pixelAt = [](const juce::Image& image, juce::Point<float> p)
    { return image.getPixelAt(juce::roundToInt(p.x), juce::roundToInt(p.y)); };
    struct Appearance
    {
        int scheme;
        float scale;
    };
    const Appearance appearances[] = { { 0, 0.75f }, { 0, 1.0f }, { 0, 1.5f }, { 1, 0.75f }, { 1, 1.0f }, { 1, 1.5f } };
    const ScopedScheme restoreScheme(uiSettings().scheme);

    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE(instrument ? "instrument" : "effect");
        const auto processor = makeProcessor(instrument);
        const auto folder = processor->library->userPresetFolder();
        folder.deleteRecursively();
        writeUserFile(*processor, "Mine.json", "Mine");
        ASSERT_TRUE(folder.getChildFile(longName + ".json").getChildFile("inside").create().wasOk());
        NuboEditor editor(*processor);
        auto& browser = instrument ? editor.playPage->browser : editor.fxPage->browser;
        processor->loadPreset(*findByName(browser.userPresets, "Mine"));
        pumpFor(20);

        // As the settings page applies a choice; the editor as its window shows it.
        const auto show = [&](const Appearance& a)
        {
            uiSettings().scheme = a.scheme;
            uiSettings().scale = a.scale;
            editor.applyAppearance();
            return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
        };
        std::vector<juce::Image> before;
        for (const auto& a : appearances)
            before.push_back(show(a));

        const std::function<void()> asks[] = {
            [&] { browser.deleteButton.onClick(); },
            [&]
            {
                browser.nameEditor.setText(longName);
                browser.saveUserPresetFromBrowser();
            },
        };
        const char* kinds[] = { "delete", "failed-save" };
        for (int k = 0; k < 2; ++k)
        {
            SCOPED_TRACE(kinds[k]);
            asks[k]();
            ASSERT_EQ(openAlerts(browser).size(), 1u);
            auto* question = openAlerts(browser).front();
            for (size_t i = 0; i < std::size(appearances); ++i)
            {
                const auto& a = appearances[i];
                const auto name = juce::String(instrument ? "instrument" : "fx")
                                  + (a.scheme == 1 ? "-daylight" : "-console") + "-"
                                  + juce::String(juce::roundToInt(a.scale * 100.0f)) + "-" + kinds[k];
                SCOPED_TRACE(name);
                const auto image = show(a);
                if (shots.isNotEmpty())
                {
                    const auto file = juce::File(shots).getChildFile(name + ".png");
                    file.deleteFile();
                    juce::FileOutputStream out(file);
                    ASSERT_TRUE(out.openedOk());
                    juce::PNGImageFormat().writeImageToStream(image, out);
                }

                // Beside the card the editor is darker than before; inside it, the panel colour.
                ASSERT_EQ(openAlerts(browser), std::vector<EditorQuestion*> { question });
                const auto card = question->getCardBounds().toFloat();
                const auto beside = editor.getLocalPoint(&editor.content, juce::Point<float>(6.0f, 90.0f));
                EXPECT_LT(pixelAt(image, beside).getPerceivedBrightness(),
                          0.75f * pixelAt(before[i], beside).getPerceivedBrightness());
                const auto inside = editor.getLocalPoint(question, juce::Point<float>(card.getX() + 8.0f, card.getCentreY()));
                EXPECT_EQ(pixelAt(image, inside), currentPalette().panel);
            }
            EXPECT_TRUE(answerAlert(browser, question->getButtonTexts().strings.getLast()));
        }
        EXPECT_TRUE(folder.getChildFile("Mine.json").existsAsFile());
        folder.deleteRecursively();
    }
    uiSettings() = UiSettings {};
}

// Alert text breaks at blanks where it can and inside a word only where the
// word alone is too wide, after a "/" when one is in reach; every line fits.
TEST(AlertText, WrapsAtBlanksAndInsideLongWords)
{
    const juce::Font font(15.0f);
    const float width = 200.0f;
    const auto path = "/home/someone/.config/Chirpwell/Presets/FX/" + juce::String::repeatedString("x", 60) + ".json";
    struct Case
    {
        juce::String text;
        const char* expectedStart; // the first line
    };
    const Case cases[] = {
        { "Give the preset a name.", "Give the preset a name." },
        { "Couldn't write " + path, "Couldn't write" },
        { "first line\nsecond line", "first line" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto wrapped = wrapAlertText(c.text, font, width);
        const auto lines = juce::StringArray::fromLines(wrapped);
        EXPECT_EQ(lines[0], c.expectedStart);
        for (const auto& line : lines)
            EXPECT_LE(font.getStringWidthFloat(line), width) << line;
        EXPECT_EQ(wrapped.removeCharacters(" \n"), c.text.removeCharacters(" \n"));
    }
    // The path breaks after a folder name.
    const auto pathLines = juce::StringArray::fromLines(wrapAlertText("Couldn't write " + path, font, width));
    EXPECT_TRUE(pathLines[1].endsWithChar('/')) << pathLines[1];
}

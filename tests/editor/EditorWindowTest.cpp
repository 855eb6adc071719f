// The editor window: layout tables of every page at the sizes in use, window
// size per interface scale, page switching, the meter and the focus rules.

#include "EditorWindowSupport.h"

#include "NuboFxProcessor.h"
#include "NuboInstrumentProcessor.h"
#include "Palette.h"
#include "UiSettings.h"

using namespace editortest;

namespace
{
// Each test builds a processor and a NuboEditor, then compares what the editor shows against the
// expected values: dumpLayout flattens the component tree into LayoutRow values, and expectLayout
// looks up each Expected row among them by type, text and parameter and checks its bounds. The
// EditorWindow fixture gives every test a fresh, empty HOME folder that is restored afterwards.
// Tests that change the global uiSettings reset them to defaults before they end. The timer tests
// stop the editor's timer and call timerCallback by hand, so the tick count is exact. The tests
// that put a window on the desktop call ignoreXErrors first.
struct Expected
{
    const char* type;
    // The label, or for choice buttons the text of their first button; pages and containers have
    // empty text.
    const char* text;
    // An empty string matches a row with any parameter, because findRows skips the parameter check
    // when none is given.
    const char* parameter;
    // Shifting by the origin lets a page's table be written in the page's own coordinates.
    juce::Rectangle<int> bounds; // relative to the origin given to expectLayout
};

// Each expected row must match exactly one row of the dump.
void expectLayout(const std::vector<LayoutRow>& rows, std::initializer_list<Expected> table, juce::Point<int> origin)
{
    // Rows that the table does not name are ignored, so each table checks only the controls it
    // lists.
    for (const auto& e : table)
    {
        // The trace puts the row's identity into every failure message, because the same bounds
        // check runs for each row.
        SCOPED_TRACE(std::string(e.type) + " '" + e.text + "' " + e.parameter);
        const auto found = findRows(rows, e.type, e.text, e.parameter);
        // A fatal assertion here leaves expectLayout, not the whole test, so a missing or
        // ambiguous row skips only its own bounds check.
        ASSERT_EQ(found.size(), 1u);
        // For example, the Play page's Crush knob at (582, 46) plus the page origin (14, 64) is
        // expected at (596, 110) in content coordinates.
        EXPECT_EQ(found[0].bounds, e.bounds + origin);
    }
}

// Every page sits at this point of the editor's content, as the instrument test shows with page
// bounds of (14, 64, 892, 562).
const juce::Point<int> pageOrigin { 14, 64 };

// The preset browser's buttons relative to the browser: 256 x 492 in the
// instrument, 222 x 290 in the effect.
void expectBrowserLayout(const std::vector<LayoutRow>& rows, juce::Point<int> browserOrigin, bool categories)
{
    // Both tables start the controls 12 pixels in and end them 15 short of the browser's width:
    // 241 of 256, and 207 of 222.
    if (categories)
        expectLayout(rows,
                     { { "TextButton", "<", "", { 12, 10, 34, 34 } },
                       { "TextButton", ">", "", { 207, 10, 34, 34 } },
                       { "TextButton", "Save As", "", { 12, 446, 112, 32 } },
                       { "TextButton", "Delete", "", { 130, 446, 111, 32 } } },
                     browserOrigin);
    else
        expectLayout(rows,
                     { { "TextButton", "<", "", { 12, 10, 34, 34 } },
                       { "TextButton", ">", "", { 173, 10, 34, 34 } },
                       { "TextButton", "Save As", "", { 12, 244, 95, 32 } },
                       { "TextButton", "Delete", "", { 113, 244, 94, 32 } } },
                     browserOrigin);
}

// Because the home is a member, it is made before each test body runs and is torn down after the
// editor and processor locals are gone.
class EditorWindow : public ::testing::Test
{
protected:
    PrivateHome home;
};
} // namespace

// The processors are declared outside the loop so that each outlives the editor made for it in the
// loop body.
TEST_F(EditorWindow, BothProcessorsOpenTheEditor)
{
    NuboInstrumentProcessor instrument;
    NuboFxProcessor effect;
    // The casts give the initializer list a single element type, so one loop can cover both
    // processor classes.
    for (juce::AudioProcessor* processor : { (juce::AudioProcessor*) &instrument, (juce::AudioProcessor*) &effect })
    {
        EXPECT_TRUE(processor->hasEditor());
        // The unique_ptr owns the editor, which is deleted at the end of each pass.
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
        ASSERT_NE(dynamic_cast<NuboEditor*>(editor.get()), nullptr);
        EXPECT_EQ(processor->getActiveEditor(), editor.get());
    }
}

TEST_F(EditorWindow, InstrumentPagesFollowTheLayoutTables)
{
    NuboInstrumentProcessor processor;
    NuboEditor editor(processor);
    // At the default scale of 1.0 the window is exactly the 920 x 640 content, so later bounds are
    // checked only when the size is right.
    ASSERT_EQ(editor.getWidth(), 920);
    ASSERT_EQ(editor.getHeight(), 640);
    EXPECT_EQ(editor.content.getBounds(), juce::Rectangle<int>(0, 0, 920, 640));

    const auto rows = dumpLayout(editor);
    // The tabs are direct children of the content, so the origin is zero; they are 112 wide with
    // 6-pixel gaps and end at 906, 14 from the right edge.
    expectLayout(rows,
                 { { "TextButton", "Play", "", { 558, 14, 112, 34 } },
                   { "TextButton", "Crush", "", { 676, 14, 112, 34 } },
                   { "TextButton", "Settings", "", { 794, 14, 112, 34 } } },
                 {});
    // All three pages are built at once and share one area, and only the first page is visible.
    for (const std::string page : { "PlayPage", "CrushPanel", "SettingsPage" })
    {
        // Page rows carry no text, so an empty text finds them.
        const auto found = findRows(rows, page, "");
        ASSERT_EQ(found.size(), 1u) << page;
        EXPECT_EQ(found[0].bounds, juce::Rectangle<int>(14, 64, 892, 562)) << page;
        EXPECT_EQ(found[0].visible, page == "PlayPage") << page;
    }
    EXPECT_TRUE(findRows(rows, "TextButton", "Play")[0].toggled);
    // The instrument has no FX page and no input bar anywhere in its tree.
    EXPECT_TRUE(findRows(rows, "FxPage", "").empty());
    EXPECT_TRUE(findRows(rows, "NuboBar", "Input").empty());

    // Play page.
    expectLayout(dumpLayout(editor, *editor.playPage),
                 { { "PresetBrowser", "", "", { 0, 0, 256, 492 } },
                   { "NuboKnob", "Crush", "crushMacro", { 582, 46, 94, 164 } },
                   { "NuboKnob", "Space", "reverbMix", { 680, 46, 94, 164 } },
                   { "NuboKnob", "Volume", "volume", { 778, 46, 95, 164 } },
                   { "NuboKnob", "Attack", "attack", { 582, 218, 94, 164 } },
                   { "NuboKnob", "Release", "release", { 680, 218, 94, 164 } },
                   { "NuboKnob", "Detune", "detune", { 778, 218, 95, 164 } },
                   { "NuboBar", "Voices", "voices", { 580, 390, 295, 42 } },
                   { "NuboBar", "Bend", "bendRange", { 580, 436, 295, 42 } },
                   { "Keyboard", "", "", { 2, 506, 885, 54 } } },
                 pageOrigin);
    auto& play = *editor.playPage;
    EXPECT_EQ(play.mascot.getBounds(), juce::Rectangle<int>(266, 0, 290, 492));
    EXPECT_EQ(play.performanceCard, juce::Rectangle<int>(566, 0, 326, 492));
    // The range from 36 to 96 holds 61 keys, and 36 of them are white, so each white key is 885 /
    // 36 wide.
    EXPECT_FLOAT_EQ(play.keyboard.getKeyWidth(), 885.0f / 36.0f);
    EXPECT_EQ(play.keyboard.getRangeStart(), 36);
    EXPECT_EQ(play.keyboard.getRangeEnd(), 96);
    // The keyboard does not take focus, so typing goes to other controls; the keyboard test
    // confirms this after a click.
    EXPECT_FALSE(play.keyboard.getWantsKeyboardFocus());
    // The browser is at the page origin here, so its button table is shifted by that origin alone.
    expectBrowserLayout(dumpLayout(editor, play.browser), pageOrigin, true);
    // These bounds come from getBounds and so are relative to the browser; the category list runs
    // from 12 to 99 and the preset list from 108 to 241.
    EXPECT_EQ(play.browser.categoryList.getBounds(), juce::Rectangle<int>(12, 52, 87, 350));
    EXPECT_EQ(play.browser.presetList.getBounds(), juce::Rectangle<int>(108, 52, 133, 350));
    EXPECT_EQ(play.browser.nameEditor.getBounds(), juce::Rectangle<int>(12, 410, 229, 30));

    // Crush page: no input bar, choice buttons 54 high.
    const auto crush = dumpLayout(editor, *editor.crushPanel);
    EXPECT_TRUE(findRows(crush, "NuboBar", "Input").empty());
    // The three top knobs are 154 + 92 + 93 = 339 wide, the same width as the snap chip below
    // them.
    expectLayout(crush,
                 { { "NuboKnob", "Crush", "crushMacro", { 14, 42, 154, 180 } },
                   { "NuboKnob", "Bits", "crushBits", { 168, 42, 92, 180 } },
                   { "NuboKnob", "Rate", "crushRate", { 260, 42, 93, 180 } },
                   { "ToggleChip", "Snap to console rates", "", { 14, 228, 339, 34 } },
                   { "ChoiceButtons", "Off", "crushAdpcm", { 394, 42, 481, 82 } },
                   { "ChoiceButtons", "Off", "xaStream", { 394, 150, 216, 92 } },
                   { "NuboKnob", "Tone", "crushTone", { 616, 128, 129, 134 } },
                   { "NuboKnob", "Drive", "crushDrive", { 745, 128, 130, 134 } },
                   { "ChoiceButtons", "Dirty", "crushAntiAlias", { 14, 344, 339, 54 } },
                   { "ChoiceButtons", "Crush first", "crushPlacement", { 14, 420, 339, 54 } },
                   { "NuboBar", "Crush mix", "crushMix", { 14, 504, 339, 44 } },
                   { "ChoiceButtons", "Room", "reverbMode", { 394, 328, 367, 220 } },
                   { "NuboKnob", "Space", "reverbMix", { 771, 328, 104, 176 } },
                   { "NuboBar", "Output", "outputGain", { 771, 504, 104, 44 } } },
                 pageOrigin);
    // The second card starts at 370 + 10 and 276 + 10, so the cards are separated by 10-pixel
    // gaps.
    EXPECT_EQ(editor.crushPanel->cards[0], juce::Rectangle<int>(0, 0, 370, 276));
    EXPECT_EQ(editor.crushPanel->cards[3], juce::Rectangle<int>(380, 286, 512, 276));

    // Settings page.
    expectLayout(dumpLayout(editor, *editor.settingsPage),
                 { { "ComboBox", "Console", "", { 14, 58, 200, 32 } },
                   { "ComboBox", "100%", "", { 14, 112, 200, 32 } },
                   { "TextButton", "Check", "", { 357, 72, 100, 32 } },
                   { "TextButton", "Get Latest Version", "", { 465, 72, 180, 32 } } },
                 pageOrigin);
    const auto& settings = *editor.settingsPage;
    EXPECT_EQ(settings.mascot.getBounds(), juce::Rectangle<int>(686, 0, 206, 562));
    // The about card takes the height its text needs at full size.
    EXPECT_EQ(settings.cards[0], juce::Rectangle<int>(0, 0, 333, 446));
    EXPECT_EQ(settings.cards[1], juce::Rectangle<int>(343, 0, 333, 446));
    EXPECT_EQ(settings.cards[2], juce::Rectangle<int>(0, 456, 676, 106));
}

TEST_F(EditorWindow, EffectShowsTwoTabsAndTheFxPageWithItsInputBar)
{
    NuboFxProcessor processor;
    NuboEditor editor(processor);
    const auto rows = dumpLayout(editor);
    // The effect's two tabs use the same right-hand slots as the instrument's last two; no slot is
    // left for a Play tab.
    expectLayout(rows,
                 { { "TextButton", "FX", "", { 676, 14, 112, 34 } },
                   { "TextButton", "Settings", "", { 794, 14, 112, 34 } } },
                 {});
    EXPECT_TRUE(findRows(rows, "TextButton", "Play").empty());
    EXPECT_TRUE(findRows(rows, "PlayPage", "").empty());
    EXPECT_TRUE(findRows(rows, "Keyboard", "").empty());
    ASSERT_EQ(findRows(rows, "FxPage", "").size(), 1u);
    EXPECT_TRUE(findRows(rows, "FxPage", "")[0].visible);
    EXPECT_TRUE(findRows(rows, "TextButton", "FX")[0].toggled);

    // The mascot takes rows 0 to 262, the browser starts 10 below at 272 and is 290 high, reaching
    // 562; the panel starts at 222 + 10.
    expectLayout(dumpLayout(editor, *editor.fxPage),
                 { { "PresetBrowser", "", "", { 0, 272, 222, 290 } }, { "CrushPanel", "", "", { 232, 0, 660, 562 } } },
                 pageOrigin);
    EXPECT_EQ(editor.fxPage->mascot.getBounds(), juce::Rectangle<int>(0, 0, 222, 262));
    // The browser origin is the page origin plus (0, 272), giving (14, 336) in content
    // coordinates.
    expectBrowserLayout(dumpLayout(editor, editor.fxPage->browser), pageOrigin + juce::Point<int>(0, 272), false);
    EXPECT_FALSE(editor.fxPage->browser.categoryList.isVisible());
    // With the category list hidden, the preset list spans the browser's full inner width, from 12
    // to 207.
    EXPECT_EQ(editor.fxPage->browser.presetList.getBounds(), juce::Rectangle<int>(12, 52, 195, 148));

    // The panel at 660 x 562, with the input bar below the crush-mix bar.
    expectLayout(dumpLayout(editor, editor.fxPage->crushPanel),
                 { { "NuboKnob", "Crush", "crushMacro", { 14, 42, 110, 180 } },
                   { "NuboKnob", "Bits", "crushBits", { 124, 42, 66, 180 } },
                   { "NuboKnob", "Rate", "crushRate", { 190, 42, 66, 180 } },
                   { "ToggleChip", "Snap to console rates", "", { 14, 228, 242, 34 } },
                   { "ChoiceButtons", "Off", "crushAdpcm", { 297, 42, 346, 82 } },
                   { "ChoiceButtons", "Off", "xaStream", { 297, 150, 155, 92 } },
                   { "NuboKnob", "Tone", "crushTone", { 458, 128, 92, 134 } },
                   { "NuboKnob", "Drive", "crushDrive", { 550, 128, 93, 134 } },
                   { "ChoiceButtons", "Dirty", "crushAntiAlias", { 14, 344, 242, 43 } },
                   { "ChoiceButtons", "Crush first", "crushPlacement", { 14, 409, 242, 43 } },
                   { "NuboBar", "Crush mix", "crushMix", { 14, 456, 242, 44 } },
                   { "NuboBar", "Input", "inputGain", { 14, 504, 242, 44 } },
                   { "ChoiceButtons", "Room", "reverbMode", { 297, 328, 232, 220 } },
                   { "NuboKnob", "Space", "reverbMix", { 539, 328, 104, 176 } },
                   { "NuboBar", "Output", "outputGain", { 539, 504, 104, 44 } } },
                 pageOrigin + juce::Point<int>(232, 0));
}

TEST_F(EditorWindow, WindowSizeFollowsTheScaleWhileTheLayoutStays)
{
    NuboFxProcessor processor;
    NuboEditor editor(processor);
    struct Case
    {
        float scale;
        int width, height;
    };
    // Each size is 920 x 640 times the scale; for example, 1.1 gives 1012 x 704 and 0.75 gives 690
    // x 480.
    for (const auto& c : { Case { 0.75f, 690, 480 }, Case { 1.0f, 920, 640 }, Case { 1.25f, 1150, 800 },
                           Case { 1.5f, 1380, 960 }, Case { 1.1f, 1012, 704 } })
    {
        SCOPED_TRACE(c.scale);
        uiSettings().scale = c.scale;
        editor.applyAppearance();
        EXPECT_EQ(editor.getWidth(), c.width);
        EXPECT_EQ(editor.getHeight(), c.height);
        // Only the window scales: the content keeps its layout size, and the transform below maps
        // it onto the whole window.
        EXPECT_EQ(editor.content.getBounds(), juce::Rectangle<int>(0, 0, 920, 640));
        EXPECT_EQ(editor.getLocalArea(&editor.content, editor.content.getLocalBounds()),
                  juce::Rectangle<int>(0, 0, c.width, c.height));
        EXPECT_EQ(editor.fxPage->crushPanel.getBounds(), juce::Rectangle<int>(232, 0, 660, 562));
    }
    // uiSettings is shared by every test in the process, so it is reset here to keep later tests
    // at the defaults.
    uiSettings() = UiSettings {};
}

TEST_F(EditorWindow, SettingsBoxesWriteTheFileAndApplyAtOnce)
{
    // A scale written by hand between the items selects none of them.
    uiSettings().scale = 1.1f;
    NuboInstrumentProcessor processor;
    NuboEditor editor(processor);
    // A selected id of 0 means that no item of the size box is chosen.
    EXPECT_EQ(editor.settingsPage->sizeBox.getSelectedId(), 0);
    EXPECT_EQ(editor.getWidth(), 1012);
    // The private HOME starts empty, so an existing file here could only have been written by
    // building the editor.
    EXPECT_FALSE(uiSettingsFile().exists()); // building the page writes nothing

    // The synchronous notification applies the change before the next line; the assertions show
    // that item id 125 stands for a scale of 1.25.
    editor.settingsPage->sizeBox.setSelectedId(125, juce::sendNotificationSync);
    EXPECT_EQ(uiSettings().scale, 1.25f);
    EXPECT_EQ(editor.getWidth(), 1150);
    EXPECT_EQ(editor.getHeight(), 800);
    UiSettings saved;
    // Reading the file back checks that the choice was written out, not only applied in memory.
    loadUiSettings(saved, uiSettingsFile());
    EXPECT_EQ(saved.scale, 1.25f);

    // As the assertions show, the theme box's item id 2 stores scheme 1.
    editor.settingsPage->themeBox.setSelectedId(2, juce::sendNotificationSync);
    loadUiSettings(saved, uiSettingsFile());
    EXPECT_EQ(saved.scheme, 1);
    EXPECT_EQ(editor.lookAndFeel.findColour(juce::ResizableWindow::backgroundColourId), currentPalette().background);
    EXPECT_EQ(currentPalette().background, juce::Colour(0xFFEEE0BF));
    uiSettings() = UiSettings {};
}

TEST_F(EditorWindow, ShowPageClampsAndShowsOnePageWithItsTabToggled)
{
    NuboInstrumentProcessor processor;
    NuboEditor editor(processor);
    struct Case
    {
        int index, shown;
    };
    // The cases alternate between pages so that each step changes which page is shown; -1 clamps
    // up to 0, and 7 clamps down to the last page, 2.
    for (const auto& c : { Case { -1, 0 }, Case { 1, 1 }, Case { 7, 2 }, Case { 0, 0 }, Case { 2, 2 } })
    {
        SCOPED_TRACE(c.index);
        editor.showPage(c.index);
        EXPECT_EQ(editor.currentPage, c.shown);
        for (int j = 0; j < editor.pages.size(); ++j)
        {
            EXPECT_EQ(editor.pages[j]->isVisible(), j == c.shown);
            EXPECT_EQ(editor.tabButtons[j]->getToggleState(), j == c.shown);
        }
    }
    // A click on a tab shows its page.
    editor.tabButtons[1]->triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return editor.currentPage == 1; }, 1000));
}

TEST_F(EditorWindow, MeterRisesAtOnceAndFallsByAStepPerTick)
{
    // A full-scale peak, then silence: 1.0 falls to 0 in 25 ticks.
    float level = nextMeterLevel(0.0f, 1.0f);
    EXPECT_EQ(level, 1.0f);
    int ticks = 0;
    while (level > 0.0f && ticks < 100)
    {
        level = nextMeterLevel(level, 0.0f);
        ++ticks;
    }
    EXPECT_EQ(ticks, 25);

    struct Case
    {
        float peak, expected;
    };
    // A peak of 0.1 is -20 dB, and 28/48 fits a scale where 0 dB reads 1 and -48 dB reads 0; peaks
    // above full scale clamp to 1, and zero or negative peaks give 0.
    for (const auto& c : { Case { 0.1f, 28.0f / 48.0f }, Case { 0.00398f, 0.0f }, Case { 2.0f, 1.0f },
                           Case { 0.0f, 0.0f }, Case { -0.5f, 0.0f } })
        EXPECT_NEAR(nextMeterLevel(0.0f, c.peak), c.expected, 1.0e-5f) << c.peak;
    // A peak below the level shown lets it fall by at most 0.04.
    EXPECT_NEAR(nextMeterLevel(0.9f, 0.1f), 0.86f, 1.0e-6f);

    // Through the editor: the timer takes the processor's peak and hands the
    // level to the Play page's knobs; the Crush page's knobs never pulse.
    NuboInstrumentProcessor processor;
    NuboEditor editor(processor);
    // With the timer stopped, only the explicit calls below tick the editor.
    editor.stopTimer();
    processor.peakLevel = 1.0f;
    editor.timerCallback();
    EXPECT_EQ(editor.meterLevel, 1.0f);
    // Reading the peak also clears it, so every tick sees only the peaks produced since the
    // previous one.
    EXPECT_EQ(processor.peakLevel.load(), 0.0f);
    const auto& knob = editor.playPage->crushKnob.slider.getProperties();
    EXPECT_EQ((double) knob["level"], 1.0);
    // Each tick moves the knobs' phase forward by 1/30.
    EXPECT_NEAR((double) knob["phase"], 1.0 / 30.0, 1.0e-6);
    EXPECT_FALSE(editor.crushPanel->crushKnob.slider.getProperties().contains("level"));
    for (int i = 0; i < 30; ++i)
        editor.timerCallback();
    EXPECT_EQ(editor.meterLevel, 0.0f);
    EXPECT_EQ((double) knob["level"], 0.0);
    // Once at 0 the knobs are left alone: the phase stops where the level reached 0.
    EXPECT_NEAR((double) knob["phase"], 26.0 / 30.0, 1.0e-4);
    EXPECT_EQ(editor.tickCount, 31);
}

TEST_F(EditorWindow, EveryThirdTickShowsTheSoundingVoicesOnTheVoicesBar)
{
    NuboInstrumentProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int note : { 60, 64, 67 })
        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
    // Three note-ons processed in one block leave voices sounding for the editor to report.
    processor.processBlock(buffer, midi);
    const int sounding = processor.getActiveVoiceCount();
    ASSERT_GT(sounding, 0);

    NuboEditor editor(processor);
    editor.stopTimer();
    const auto& bar = editor.playPage->voicesBar.slider.getProperties();
    editor.timerCallback();
    editor.timerCallback();
    // The first two ticks leave the property unset, so the default of 0 is what reads back.
    EXPECT_EQ((int) bar.getWithDefault("active", 0), 0);
    editor.timerCallback();
    // On the third tick the property becomes the processor's count of active voices.
    EXPECT_EQ((int) bar["active"], sounding);
}

TEST_F(EditorWindow, EffectTimerDrivesTheKnobsOfTheFxPagesPanel)
{
    NuboFxProcessor processor;
    NuboEditor editor(processor);
    editor.stopTimer();
    processor.peakLevel = 0.1f; // -20 dB
    editor.timerCallback();
    auto& panel = editor.fxPage->crushPanel;
    for (auto* knob : { &panel.crushKnob, &panel.bitsKnob, &panel.rateKnob, &panel.toneKnob, &panel.driveKnob,
                        &panel.spaceKnob })
    {
        SCOPED_TRACE(knob->label);
        const auto& properties = knob->slider.getProperties();
        // Every knob of the panel gets the same level and phase, so the loop checks all six
        // against one expected value.
        EXPECT_NEAR((double) properties["level"], 28.0 / 48.0, 1.0e-5);
        EXPECT_NEAR((double) properties["phase"], 1.0 / 30.0, 1.0e-6);
    }
    // The effect has no voices to show: every third tick passes without a Play page.
    editor.timerCallback();
    editor.timerCallback();
    // The tick counter still advances on every third tick, even though there is no Play page to
    // update.
    EXPECT_EQ(editor.tickCount, 3);
}

TEST_F(EditorWindow, KeyboardShowsC2ToC7AndAClickPlaysTheInstrument)
{
    NuboInstrumentProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    // This has to run before addToDesktop, which raises the X errors.
    ignoreXErrors();
    NuboEditor editor(processor);
    // The keyboard finds keys only where a click could reach them: in a window.
    editor.addToDesktop(0);
    editor.setVisible(true);
    auto& keyboard = editor.playPage->keyboard;

    // The 61 keys fill the keyboard exactly; no scroll buttons.
    EXPECT_EQ(keyboard.getLowestVisibleKey(), 36);
    // The right edge of the highest key matches the keyboard's width, so the 61 keys fill it
    // without a scroll range.
    EXPECT_NEAR(keyboard.getRectangleForKey(96).getRight(), (float) keyboard.getWidth(), 0.5f);
    for (auto* child : keyboard.getChildren())
        EXPECT_FALSE(child->isVisible());

    // The mouse events are built at a key's centre and handed straight to the keyboard's handlers
    // instead of going through the window system.
    auto mouse = [&](int note, bool down)
    {
        const auto centre = keyboard.getRectangleForKey(note).getCentre();
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e(source, centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &keyboard, &keyboard, now, centre,
                                 now, 1, false);
        if (down)
            keyboard.mouseDown(e);
        else
            keyboard.mouseUp(e);
    };
    for (int note : { 36, 61, 96 })
    {
        SCOPED_TRACE(note);
        EXPECT_EQ(keyboard.getNoteAndVelocityAtPosition(keyboard.getRectangleForKey(note).getCentre()).note, note);
    }

    // A click on the lowest key is a note the instrument plays in its next block.
    mouse(36, true);
    EXPECT_TRUE(processor.keyboardState.isNoteOn(1, 36));
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    // Eight blocks of 512 samples give the voice time to become audible; the peak is the largest
    // one seen across them.
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
        peak = juce::jmax(peak, buffer.getMagnitude(0, 0, buffer.getNumSamples()));
    }
    EXPECT_GT(processor.getActiveVoiceCount(), 0);
    EXPECT_GT(peak, 0.0f);
    mouse(36, false);
    EXPECT_FALSE(processor.keyboardState.isNoteOn(1, 36));
    // Even after a click, the keyboard has not taken focus.
    EXPECT_FALSE(keyboard.hasKeyboardFocus(true));
    editor.removeFromDesktop();
}

TEST_F(EditorWindow, KeyForwardingFollowsTheTopLevelComponent)
{
    ignoreXErrors();
    NuboFxProcessor processor;
    auto editor = std::make_unique<NuboEditor>(processor);
    auto& name = editor->fxPage->browser.nameEditor;

    // The editor inside a host's window: key presses reach that window's top component.
    juce::Component window;
    window.setSize(920, 640);
    window.addToDesktop(0);
    window.setVisible(true);
    window.addAndMakeVisible(*editor);
    // Adding the editor to the window moves the forwarder onto the window, the top-level
    // component.
    EXPECT_EQ(editor->keyForwarder.attachedTo.get(), &window);
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    // No component has focus, so a key press can reach the name field only through the forwarder.
    ASSERT_EQ(juce::Component::getCurrentlyFocusedComponent(), nullptr);

    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent click(source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &name, &name,
                                 juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
    // A mouse-down on the name field makes it the field that receives forwarded keys.
    editor->keyForwarder.mouseDown(click);
    EXPECT_TRUE(peer->handleKeyPress(juce::KeyPress('a', juce::ModifierKeys(), 'a')));
    EXPECT_EQ(name.getText(), "a");

    // Taken out of the window, the editor stops listening there.
    window.removeChildComponent(editor.get());
    // Once the editor is removed from the window, the forwarder is attached to the editor itself
    // again, so the window's peer no longer reaches the field.
    EXPECT_EQ(editor->keyForwarder.attachedTo.get(), editor.get());
    EXPECT_FALSE(peer->handleKeyPress(juce::KeyPress('b', juce::ModifierKeys(), 'b')));
    EXPECT_EQ(name.getText(), "a");

    // An editor closed inside the window leaves no listener behind.
    window.addAndMakeVisible(*editor);
    EXPECT_EQ(editor->keyForwarder.attachedTo.get(), &window);
    // Deleting the editor while it is still inside the window must also detach the forwarder, so
    // the next key press finds no listener.
    editor.reset();
    EXPECT_FALSE(peer->handleKeyPress(juce::KeyPress('c', juce::ModifierKeys(), 'c')));
    window.removeFromDesktop();
}

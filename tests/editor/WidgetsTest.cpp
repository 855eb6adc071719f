// Parameter-bound widgets: gestures, host changes, toggles that follow only
// their parameter, double-click defaults, unknown parameters and layouts.
#include "EditorTestSupport.h"
#include "NuboFxProcessor.h"
#include "NuboInstrumentProcessor.h"
#include "NuboLookAndFeel.h"
#include "ParameterWidgets.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using editortest::drawnBounds;
using editortest::pumpUntil;
using editortest::render;

namespace
{
// Records what a parameter tells its listeners, in denormalised units, and
// the state of a watched button at the start of each gesture.
class Recorder : public juce::AudioProcessorParameter::Listener
{
public:
    // The listener is added in the constructor and removed in the destructor, so a Recorder must
    // not outlive its parameter. Values are converted out of the normalised 0..1 range, so choice
    // index 2 is recorded as "value 2".
    Recorder(juce::RangedAudioParameter& p, const juce::Button* watchedButton = nullptr)
        : parameter(p), watched(watchedButton)
    {
        parameter.addListener(this);
    }
    ~Recorder() override { parameter.removeListener(this); }

    // This callback runs on whichever thread set the value, including the thread started by
    // setFromHostThread, which is why events are guarded by the mutex.
    void parameterValueChanged(int, float newValue) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        events.push_back("value " + juce::String(parameter.convertFrom0to1(newValue)).toStdString());
    }
    void parameterGestureChanged(int, bool starting) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        events.push_back(starting ? "begin" : "end");
        // The button's state is captured at the moment the gesture begins. This lets a test check
        // that the button had not already flipped itself before the parameter changed.
        if (starting && watched != nullptr)
            toggleAtGestureStart.push_back(watched->getToggleState());
    }

    // take returns the events recorded so far and empties the list, so each check sees only what
    // happened since the previous take.
    std::vector<std::string> take()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }

    // Holds one entry per gesture start, in order. It stays empty when no button was given to
    // watch.
    std::vector<bool> toggleAtGestureStart;

private:
    juce::RangedAudioParameter& parameter;
    const juce::Button* watched;
    std::mutex mutex;
    std::vector<std::string> events;
};

// A change that arrives from another thread, as host automation does.
void setFromHostThread(juce::RangedAudioParameter& parameter, float value)
{
    // The value is set on a separate thread, which is then joined. Listeners fire off the message
    // thread, so widgets learn of the change asynchronously, and the tests pump messages until it
    // shows.
    std::thread host([&] { parameter.setValueNotifyingHost(parameter.convertTo0to1(value)); });
    host.join();
}

// Returns the indices of the buttons currently shown as on, and an empty list when none is on.
std::vector<int> toggledButtons(const ChoiceButtons& panel)
{
    std::vector<int> on;
    for (int i = 0; i < panel.buttons.size(); ++i)
        if (panel.buttons[i]->getToggleState())
            on.push_back(i);
    return on;
}

// Builds a mouse event with a click count of 2 at (5, 5) and calls mouseDoubleClick on the target
// directly, without going through the desktop's event dispatch.
void doubleClick(juce::Component& target)
{
    const juce::Point<float> pos(5.0f, 5.0f);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(), 0.0f, 0.0f,
                             0.0f, 0.0f, 0.0f, &target, &target, now, pos, now, 2, false);
    target.mouseDoubleClick(e);
}

class WidgetTest : public ::testing::Test
{
protected:
    juce::RangedAudioParameter& param(const char* id) { return *processor.valueTreeState.getParameter(id); }

    // Google Test builds a new fixture for each test, so every test starts from a fresh processor
    // with default parameter values.
    NuboFxProcessor processor;
};
} // namespace

TEST_F(WidgetTest, ChipClickIsOneGestureAndTheSelectionFollowsTheParameter)
{
    auto& adpcm = param("crushAdpcm");
    ChoiceButtons panel(processor, "crushAdpcm", { "Off", "8-bit", "4-bit", "2-bit" }, 4, "ADPCM");
    panel.setSize(300, 80);
    // The panel shows the parameter's current choice straight after construction, without waiting
    // for any change.
    EXPECT_EQ(toggledButtons(panel), std::vector<int> { 0 }) << "the initial update shows the current choice";

    Recorder recorder(adpcm);
    panel.buttons[2]->triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return adpcm.convertFrom0to1(adpcm.getValue()) == 2.0f; }));
    // The predicate never becomes true, so this pumps for the whole limit of 20. That lets a late
    // gesture end arrive before take() is called.
    pumpUntil([&] { return false; }, 20);
    // A single click must produce exactly one gesture carrying exactly one value.
    EXPECT_EQ(recorder.take(), (std::vector<std::string> { "begin", "value 2", "end" }));
    EXPECT_EQ(toggledButtons(panel), std::vector<int> { 2 });

    // The chosen chip again: the choice stays, nothing else is sent.
    panel.buttons[2]->triggerClick();
    editortest::pumpFor(30);
    // Clicking the chip that is already chosen may send nothing, or a repeat of value 2. The only
    // rule checked is that no other value appears.
    for (const auto& e : recorder.take())
        EXPECT_TRUE(e == "begin" || e == "end" || e == "value 2") << e;
    EXPECT_EQ(toggledButtons(panel), std::vector<int> { 2 });

    // A host change toggles exactly the matching chip.
    setFromHostThread(adpcm, 3.0f);
    // After each host change exactly one chip is on, namely the one for the new index: first 3,
    // then 0.
    ASSERT_TRUE(pumpUntil([&] { return panel.buttons[3]->getToggleState(); }));
    EXPECT_EQ(toggledButtons(panel), std::vector<int> { 3 });
    setFromHostThread(adpcm, 0.0f);
    ASSERT_TRUE(pumpUntil([&] { return panel.buttons[0]->getToggleState(); }));
    EXPECT_EQ(toggledButtons(panel), std::vector<int> { 0 });
}

TEST_F(WidgetTest, ToggleChipStaysAsItIsUntilTheParameterReports)
{
    auto& snap = param("crushRateSnap");
    ToggleChip chip(processor, "crushRateSnap", "Snap");
    chip.setSize(60, 24);
    EXPECT_FALSE(chip.button.getToggleState());

    setFromHostThread(snap, 1.0f);
    ASSERT_TRUE(pumpUntil([&] { return chip.button.getToggleState(); }));

    // Clicking the chip that shows on asks for off; the chip is still on when
    // the parameter's gesture starts and turns off once the parameter reports.
    Recorder recorder(snap, &chip.button);
    chip.button.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return snap.getValue() < 0.5f; }));
    EXPECT_EQ(recorder.take(), (std::vector<std::string> { "begin", "value 0", "end" }));
    // The first entry, true, shows the chip had not turned itself off when the parameter's gesture
    // began. It turns off only once the parameter reports value 0, and the second click is the
    // mirror image of this.
    EXPECT_EQ(recorder.toggleAtGestureStart, std::vector<bool> { true });
    EXPECT_FALSE(chip.button.getToggleState());

    chip.button.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return snap.getValue() > 0.5f; }));
    EXPECT_EQ(recorder.toggleAtGestureStart, (std::vector<bool> { true, false }));
    EXPECT_TRUE(chip.button.getToggleState());
}

TEST(WidgetDefaults, KnobAndBarDoubleClickRestoreTheSnappedDefault)
{
    NuboInstrumentProcessor processor;
    struct Case
    {
        const char* id;
        float moveTo;
        float expectedDefault;
    };
    // "voices" is a whole-number parameter whose normalised default does not
    // map back onto 24 exactly.
    const Case cases[] = { { "voices", 50.0f, 24.0f }, { "crushBits", 6.5f, 24.0f }, { "crushAdpcm", 3.0f, 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto& parameter = *processor.valueTreeState.getParameter(c.id);
        // A knob and a bar are each attached to the same parameter and both tested. The parameter
        // is moved away from its default again before each slider.
        NuboKnob knob(processor, c.id, "Knob", 0);
        NuboBar bar(processor, c.id, "Bar", 16, false);

        for (juce::Slider* slider : { &knob.slider, &bar.slider })
        {
            parameter.setValueNotifyingHost(parameter.convertTo0to1(c.moveTo));
            // The slider already shows the host value here, with no message pumping, so the
            // attachment has updated it synchronously.
            ASSERT_FLOAT_EQ(static_cast<float>(slider->getValue()), c.moveTo);
            // The double-click return value is the default snapped to the slider's steps. For
            // voices that is 24, not whatever the normalised default converts back to.
            EXPECT_EQ(slider->getDoubleClickReturnValue(), c.expectedDefault);

            doubleClick(*slider);
            EXPECT_EQ(slider->getValue(), c.expectedDefault);
            // The double-click must reach the parameter through the attachment, not just move the
            // slider.
            EXPECT_FLOAT_EQ(parameter.convertFrom0to1(parameter.getValue()), c.expectedDefault);
        }
    }
}

TEST_F(WidgetTest, UnknownParameterShowsTheLabelOnly)
{
    NuboLookAndFeel lf;
    NuboKnob knob(processor, "noSuchParameter", "Crush", 0);
    NuboKnob known(processor, "crushMix", "Mix", 0);
    NuboBar bar(processor, "noSuchParameter", "Crush", 16, false);
    NuboBar knownBar(processor, "crushMix", "Mix", 16, false);
    // An unknown parameter ID leaves the knob with no parameter and no attachment, and the bar
    // with no attachment.
    EXPECT_EQ(knob.parameter, nullptr);
    EXPECT_EQ(knob.attachment, nullptr);
    EXPECT_EQ(bar.attachment, nullptr);

    for (auto* c : std::initializer_list<juce::Component*> { &knob, &known })
        c->setBounds(0, 0, 100, 120);
    for (auto* c : std::initializer_list<juce::Component*> { &bar, &knownBar })
        c->setBounds(0, 0, 200, 40);

    // Only the component's own paint runs here, not its children, so the drawn extent shows what
    // the widget itself draws.
    const auto paintOf = [](juce::Component& c) {
        return render(c.getWidth(), c.getHeight(), [&](juce::Graphics& g) { c.paint(g); });
    };
    // Without a parameter the knob draws only inside its top 20-pixel label strip. With one, it
    // also draws below 100 pixels.
    EXPECT_LE(drawnBounds(paintOf(knob)).getBottom(), 20) << "label strip only";
    EXPECT_GT(drawnBounds(paintOf(known)).getBottom(), 100) << "a known parameter shows its value";
    EXPECT_LT(drawnBounds(paintOf(bar)).getRight(), 100) << "left-aligned label only";
    EXPECT_GT(drawnBounds(paintOf(knownBar)).getRight(), 180) << "value text at the right";

    // Moving the unattached controls changes nothing and breaks nothing.
    knob.slider.setValue(knob.slider.getMaximum());
    bar.slider.setValue(bar.slider.getMaximum());

    ChoiceButtons panel(processor, "noSuchParameter", { "a", "b" }, 2, "Title");
    ToggleChip chip(processor, "noSuchParameter", "Chip");
    panel.buttons[1]->triggerClick();
    chip.button.triggerClick();
    editortest::pumpFor(30);
    // The chips follow only their parameter, and there is none, so clicks leave every button off.
    EXPECT_TRUE(toggledButtons(panel).empty());
    EXPECT_FALSE(chip.button.getToggleState());
}

TEST_F(WidgetTest, ChipGridRowsAndColumns)
{
    struct Case
    {
        const char* name;
        int items;
        int columns;
        const char* title;
        // Only a few buttons are checked in each case: the first, the last and, where useful, one
        // in the middle.
        std::vector<std::pair<int, juce::Rectangle<int>>> expected; // button index, bounds
    };
    // The panel is 203 x 154: the body inside the shadow is 200 x 150, less 7-px margins.
    const Case cases[] = {
        { "9 items in 3 columns", 9, 3, "", { { 0, { 7, 7, 58, 42 } }, { 4, { 70, 54, 58, 42 } }, { 8, { 133, 101, 58, 42 } } } },
        { "5 items in 4 columns, titled", 5, 4, "Mode", { { 0, { 7, 35, 42, 51 } }, { 3, { 148, 35, 42, 51 } }, { 4, { 7, 91, 42, 51 } } } },
        { "no columns", 3, 0, "", { { 0, { 7, 7, 186, 42 } }, { 2, { 7, 101, 186, 42 } } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::StringArray items;
        for (int i = 0; i < c.items; ++i)
            items.add(juce::String(i));
        ChoiceButtons panel(processor, "reverbMode", items, c.columns, c.title);
        // The shown bounds fit an inner area of 186 x 136 with 5-pixel gaps. Three columns are
        // (186 - 10) / 3 = 58 wide, truncated, at x = 7, 70 and 133. A title moves the rows down
        // to y = 35, and 0 columns lays out as a single full-width column.
        panel.setSize(203, 154);
        for (const auto& [index, bounds] : c.expected)
            EXPECT_EQ(panel.buttons[index]->getBounds(), bounds) << "button " << index;
    }
}

TEST_F(WidgetTest, KnobAndBarLayouts)
{
    struct Case
    {
        int variant;
        int height;
        juce::Rectangle<int> slider;
    };
    // In a 120-pixel knob, variant 0 leaves 20 pixels above and below the slider, and variant 1
    // leaves 16. At a height of 30 the slider's height is 0, never negative.
    for (const auto& c : { Case { 0, 120, { 0, 20, 100, 80 } }, Case { 1, 120, { 0, 16, 100, 88 } },
                           Case { 0, 30, { 0, 20, 100, 0 } } })
    {
        NuboKnob knob(processor, "crushMix", "Mix", c.variant);
        knob.setSize(100, c.height);
        EXPECT_EQ(knob.slider.getBounds(), c.slider) << "variant " << c.variant << ", height " << c.height;
    }

    NuboBar bar(processor, "crushMix", "Mix", 24, false);
    bar.setSize(200, 50);
    // The bar's slider takes the full width at y = 23 with a height of 22. It carries its style
    // and its block count (24 here) as component properties for drawing.
    EXPECT_EQ(bar.slider.getBounds(), juce::Rectangle<int>(0, 23, 200, 22));
    EXPECT_EQ(bar.slider.getProperties()["style"].toString(), "hp");
    EXPECT_EQ(static_cast<int>(bar.slider.getProperties()["blocks"]), 24);

    // setActive stores the active count in the slider's "active" property.
    bar.setActive(3);
    EXPECT_EQ(static_cast<int>(bar.slider.getProperties()["active"]), 3);
}

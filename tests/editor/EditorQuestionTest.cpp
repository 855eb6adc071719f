// Questions that open inside the editor: the answers their buttons and keys
// give, where they open and what they block, their lifetime against their
// layer and owner, dismissing them all, and the card's layout at every size
// a layer can have.

#include "EditorWindowSupport.h"

#include "EditorAlerts.h"

using namespace editortest;

namespace
{
struct Layer : juce::Component, QuestionLayer
{
};

// A layer holding a page with a control on it, as the editor's content holds
// its pages and their buttons.
struct Scene
{
    explicit Scene(int width = 920, int height = 640)
    {
        layer.setSize(width, height);
        layer.setVisible(true);
        layer.addAndMakeVisible(page);
        page.setBounds(layer.getLocalBounds());
        page.addAndMakeVisible(control);
        control.setBounds(20, 20, 90, 32);
    }

    Layer layer;
    juce::Component page;
    juce::TextButton control { "Beneath" };
};

// The answers recorded by callbacks, in the order they came.
struct Answers
{
    std::function<void(int)> record(const juce::String& who)
    {
        return [this, who](int result) { given.add(who + "=" + juce::String(result)); };
    }
    juce::StringArray given;
};

bool isOrIsInside(const juce::Component* hit, const juce::Component& c)
{
    return hit == &c || c.isParentOf(hit);
}
} // namespace

// Button order and answers are the framework alert's: one button answers 0 and
// takes both Return and Escape; with two, the first answers 1 and takes
// Return, the second 0 and Escape; with three, 1, 2 and 0, Return on the first
// and Escape on the last. The question has closed when its callback runs;
// other keys are left alone.
TEST(EditorQuestion, ButtonsAndKeysGiveTheFrameworksAnswers)
{
    ignoreXErrors();
    struct Case
    {
        juce::StringArray buttons;
        const char* how; // "Return", "Escape" or a button's text
        int expected;
    };
    const juce::StringArray one { "OK" }, two { "Replace", "Cancel" }, three { "Save", "Discard", "Cancel" };
    const Case cases[] = {
        { one, "Return", 0 },   { one, "Escape", 0 },     { one, "OK", 0 },
        { two, "Return", 1 },   { two, "Escape", 0 },     { two, "Replace", 1 },   { two, "Cancel", 0 },
        { three, "Return", 1 }, { three, "Escape", 0 },   { three, "Save", 1 },    { three, "Discard", 2 },
        { three, "Cancel", 0 },
    };
    for (const auto& c : cases)
    {
        const juce::String how(c.how);
        SCOPED_TRACE((c.buttons.joinIntoString("/") + " " + how).toStdString());
        Scene scene;
        int result = -1;
        int openWhenCalledBack = -1;
        showEditorAlert(scene.control, "Title", "Message.", c.buttons,
                        [&](int r)
                        {
                            result = r;
                            openWhenCalledBack = (int) openQuestionsIn(scene.layer).size();
                        });
        ASSERT_EQ(openQuestionsIn(scene.layer).size(), 1u);
        auto* question = openQuestionsIn(scene.layer).front();
        EXPECT_EQ(question->getButtonTexts(), c.buttons);

        for (const auto& other : { juce::KeyPress('r'), juce::KeyPress(juce::KeyPress::spaceKey),
                                   juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0) })
            EXPECT_FALSE(question->keyPressed(other)) << other.getTextDescription();
        ASSERT_EQ(openQuestionsIn(scene.layer).size(), 1u);
        EXPECT_EQ(result, -1);

        if (how == "Return" || how == "Escape")
            EXPECT_TRUE(question->keyPressed(juce::KeyPress(how == "Return" ? juce::KeyPress::returnKey
                                                                            : juce::KeyPress::escapeKey)));
        else
            EXPECT_TRUE(answerAlert(scene.control, how)); // a click on the button itself
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(openWhenCalledBack, 0);
        EXPECT_TRUE(openQuestionsIn(scene.layer).empty());
    }
}

// A question opens over the owner itself or its nearest ancestor that is a
// layer, else over the owner's top-level component; it covers all of it and
// follows its size, the newest on top, and stays above children added later.
// It blocks clicks to what lies beneath without being modal and takes no
// keyboard focus, and no window of its own appears on the desktop.
TEST(EditorQuestion, OpensOverItsLayerAndBlocksWhatLiesBeneath)
{
    ignoreXErrors();
    const int windows = desktopWindows();
    Scene scene;
    const auto beneath = scene.control.getBounds().getCentre();
    ASSERT_EQ(scene.layer.getComponentAt(beneath), &scene.control);

    Answers answers;
    showEditorAlert(scene.control, "First", "Message.", { "Replace", "Cancel" }, answers.record("first"));
    auto* first = openQuestionsIn(scene.layer).front();
    EXPECT_EQ(first->getParentComponent(), &scene.layer);
    EXPECT_EQ(first->getBounds(), scene.layer.getLocalBounds());
    EXPECT_EQ(first->getName(), "First");
    EXPECT_TRUE(isOrIsInside(scene.layer.getComponentAt(beneath), *first));
    EXPECT_FALSE(first->isCurrentlyModal());
    EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
    EXPECT_FALSE(first->getWantsKeyboardFocus());
    EXPECT_FALSE(first->getMouseClickGrabsKeyboardFocus());
    for (auto* child : first->getChildren())
    {
        EXPECT_FALSE(child->getWantsKeyboardFocus());
        EXPECT_FALSE(child->getMouseClickGrabsKeyboardFocus());
    }
    EXPECT_EQ(desktopWindows(), windows);

    scene.layer.setSize(500, 400);
    EXPECT_EQ(first->getBounds(), scene.layer.getLocalBounds());
    EXPECT_TRUE(first->getLocalBounds().contains(first->getCardBounds()));

    // The newest on top, above what the layer gains afterwards.
    showEditorAlert(scene.page, "Second", "Message.", { "OK" }, answers.record("second"));
    const auto open = openQuestionsIn(scene.layer);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0], first);
    juce::Component later;
    scene.layer.addAndMakeVisible(later);
    EXPECT_EQ(scene.layer.getChildren().getLast(), open[1]);

    EXPECT_TRUE(open[1]->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(first->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(answers.given, juce::StringArray({ "second=0", "first=0" }));
    EXPECT_EQ(scene.layer.getComponentAt(beneath), &scene.control);

    // Without a layer: over the top-level component, or the owner when it stands alone.
    juce::Component top, middle, owner;
    top.setSize(300, 300);
    top.addAndMakeVisible(middle);
    middle.addAndMakeVisible(owner);
    showEditorAlert(owner, "Alone", "Message.", { "OK" });
    EXPECT_EQ(&questionLayerFor(owner), &top);
    ASSERT_EQ(openQuestionsIn(top).size(), 1u);
    EXPECT_EQ(openQuestionsIn(top).front()->getBounds(), top.getLocalBounds());
    EXPECT_EQ(&questionLayerFor(scene.layer), &scene.layer);
    juce::Component standalone;
    EXPECT_EQ(&questionLayerFor(standalone), &standalone);
    dismissQuestionsIn(top);
    EXPECT_EQ(desktopWindows(), windows);
}

// A question never outlives its layer and never calls back into an owner that
// is gone: deleting the layer takes its questions without an answer, and an
// answer after the owner went is given to no one.
TEST(EditorQuestion, NeverOutlivesItsLayerNorCallsBackIntoAGoneOwner)
{
    ignoreXErrors();
    Answers answers;
    {
        auto scene = std::make_unique<Scene>();
        showEditorAlert(scene->control, "One", "Message.", { "Delete", "Cancel" }, answers.record("one"));
        showEditorAlert(scene->page, "Two", "Message.", { "OK" }, answers.record("two"));
        juce::Component::SafePointer<EditorQuestion> one(openQuestionsIn(scene->layer)[0]);
        juce::Component::SafePointer<EditorQuestion> two(openQuestionsIn(scene->layer)[1]);
        scene.reset();
        EXPECT_EQ(one.getComponent(), nullptr);
        EXPECT_EQ(two.getComponent(), nullptr);
    }
    pumpFor(20);
    EXPECT_TRUE(answers.given.isEmpty());

    Scene scene;
    auto owner = std::make_unique<juce::Component>();
    scene.page.addAndMakeVisible(*owner);
    showEditorAlert(*owner, "Gone", "Message.", { "Delete", "Cancel" }, answers.record("gone"));
    owner.reset();
    ASSERT_EQ(openQuestionsIn(scene.layer).size(), 1u);
    EXPECT_TRUE(openQuestionsIn(scene.layer).front()->pressButton("Delete"));
    EXPECT_TRUE(openQuestionsIn(scene.layer).empty());
    EXPECT_TRUE(answers.given.isEmpty());

    // A press on no such button changes nothing.
    showEditorAlert(scene.control, "Still", "Message.", { "OK" }, answers.record("still"));
    EXPECT_FALSE(openQuestionsIn(scene.layer).front()->pressButton("Cancel"));
    EXPECT_EQ(openQuestionsIn(scene.layer).size(), 1u);
    EXPECT_TRUE(answers.given.isEmpty());
    dismissQuestionsIn(scene.layer);
    EXPECT_EQ(answers.given, juce::StringArray { "still=0" });
}

// Dismissing answers every open question as Escape would, newest first and
// only while its owner exists; a question that an answer opens meanwhile is
// closed without an answer. Nothing is left open.
TEST(EditorQuestion, DismissingAnswersEachQuestionAsEscapeAndLeavesNoneOpen)
{
    ignoreXErrors();
    Scene scene;
    Answers answers;
    auto gone = std::make_unique<juce::Component>();
    scene.page.addAndMakeVisible(*gone);
    showEditorAlert(scene.control, "Three", "Message.", { "Save", "Discard", "Cancel" }, answers.record("three"));
    showEditorAlert(*gone, "Gone", "Message.", { "OK" }, answers.record("gone"));
    showEditorAlert(scene.control, "Two", "Message.", { "Replace", "Cancel" },
                    [&](int result)
                    {
                        answers.given.add("two=" + juce::String(result));
                        showEditorAlert(scene.control, "Next", "Message.", { "OK" }, answers.record("next"));
                    });
    gone.reset();
    ASSERT_EQ(openQuestionsIn(scene.layer).size(), 3u);

    dismissQuestionsIn(scene.layer);
    EXPECT_EQ(answers.given, juce::StringArray({ "two=0", "three=0" }));
    EXPECT_TRUE(openQuestionsIn(scene.layer).empty());
    EXPECT_EQ(scene.layer.getNumChildComponents(), 1); // the page alone
    pumpFor(20);
    EXPECT_EQ(answers.given.size(), 2);
}

// An answer may open the next question (a confirmed save that fails tells so):
// the new question is open once the first has closed.
TEST(EditorQuestion, AnAnswerMayOpenTheNextQuestion)
{
    ignoreXErrors();
    Scene scene;
    showEditorAlert(scene.control, "Replace the preset?", "Message.", { "Replace", "Cancel" },
                    [&](int result)
                    {
                        if (result == 1)
                            showEditorAlert(scene.control, "Couldn't save the preset", "Message.", { "OK" });
                    });
    EXPECT_TRUE(answerAlert(scene.control, "Replace"));
    const auto open = openQuestionsIn(scene.layer);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open.front()->getName(), "Couldn't save the preset");
}

// The card lies within the layer with a margin at every size a layer has (the
// editor's content, the browsers on their own); the message is wrapped to it,
// every line fits, and the card is as tall as its content needs. A message too
// long for the layer shows the lines that fit, the last ending in "...".
TEST(EditorQuestion, TheCardFitsEveryLayerAndCutsATooLongMessageShort)
{
    ignoreXErrors();
    const auto path = "/home/someone/.config/Chirpwell/Presets/Instrument/" + juce::String::repeatedString("x", 128)
                      + ".json";
    juce::String endless;
    for (int i = 1; i <= 80; ++i)
        endless << "Line number " << i << " of a message far too long for any card.\n";
    const juce::Point<int> sizes[] = { { 920, 640 }, { 222, 290 }, { 256, 492 } };
    struct Message
    {
        const char* name;
        juce::String text;
        bool tooLongFor[3]; // each of the sizes
    };
    const Message messages[] = {
        { "short", "Give the preset a name.", { false, false, false } },
        { "path", "Couldn't write " + path, { false, true, false } },
        { "endless", endless, { true, true, true } },
    };

    for (int s = 0; s < 3; ++s)
        for (const auto& m : messages)
        {
            const auto size = sizes[s];
            SCOPED_TRACE(size.toString() + " " + m.name);
            Scene scene(size.x, size.y);
            showEditorAlert(scene.control, "Couldn't save the preset", m.text, { "Replace", "Cancel" });
            auto* question = openQuestionsIn(scene.layer).front();
            const auto card = question->getCardBounds();
            const auto text = question->getMessageBounds();
            EXPECT_TRUE(scene.layer.getLocalBounds().reduced(10).contains(card)) << card.toString();
            EXPECT_TRUE(card.reduced(8).contains(text)) << text.toString();

            juce::Rectangle<int> previous;
            for (auto* child : question->getChildren())
            {
                const auto button = child->getBounds();
                EXPECT_TRUE(card.reduced(8).contains(button)) << button.toString();
                EXPECT_GE(button.getWidth(), 60);
                EXPECT_GE(button.getHeight(), 28);
                EXPECT_FALSE(button.intersects(text));
                EXPECT_FALSE(button.intersects(previous));
                previous = button;
            }

            const auto shown = question->getShownMessage();
            const auto lines = juce::StringArray::fromLines(shown);
            const auto font = question->getMessageFont();
            for (const auto& line : lines)
                EXPECT_LE(font.getStringWidthFloat(line), (float) text.getWidth()) << line;
            EXPECT_GE((float) text.getHeight(), font.getHeight() * (float) lines.size());

            const auto whole = m.text.removeCharacters(" \n");
            if (m.tooLongFor[s])
            {
                EXPECT_TRUE(shown.endsWith("...")) << shown;
                EXPECT_TRUE(whole.startsWith(shown.dropLastCharacters(3).removeCharacters(" \n")));
                EXPECT_GT(card.getHeight(), size.y / 2) << "the card takes the room there is";
            }
            else
            {
                EXPECT_EQ(shown.removeCharacters(" \n"), whole);
            }
            if (m.text == messages[0].text)
                EXPECT_LT(card.getHeight(), 200) << "the card is no taller than its content";
        }
}

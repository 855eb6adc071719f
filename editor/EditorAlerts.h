#pragma once
// Every question and alert the editor opens goes through here. It opens inside
// the editor, as an overlay over the editor's content: the host can neither
// put it behind the plug-in's window nor leave it on screen once the window is
// gone. The overlay dims the content, blocks clicks to the controls beneath and
// shows a card with the title, the message (wrapped to the card, long paths
// broken after a "/") and one button per answer.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// Marks the component that questions open over: the owner itself or its
// nearest ancestor that is one of these holds them. Without one (a browser on
// its own) they open over the owner's top-level component.
class QuestionLayer
{
public:
    virtual ~QuestionLayer();
};

// The component a question asked on behalf of owner opens over.
juce::Component& questionLayerFor(juce::Component& owner);

// One open question: a child of its layer covering all of it (and following
// its size), newest on top. It is not modal and never takes the keyboard
// focus; a component of the layer that has it (a text field) gives it up when
// the question opens, and the editor hands the question Return and Escape
// through keyPressed. Answering
// removes and deletes it first, then calls back (the callback may open the
// next question). When its layer is deleted, it goes too, without calling back.
class EditorQuestion : public juce::Component, private juce::ComponentListener
{
public:
    ~EditorQuestion() override;

    // The answer each button gives, in button order, as the framework's alerts
    // give them: 0 for one button; 1, 0 for two; 1, 2, 0 for three.
    static int answerForButton(int index, int numButtons);

    juce::StringArray getButtonTexts() const;
    // The message as shown: wrapped to the card, as many lines as fit, the
    // last one cut short with "..." when the rest does not fit.
    juce::String getShownMessage() const;
    // The card in this component's coordinates (its shadow included).
    juce::Rectangle<int> getCardBounds() const;
    // Where the message is drawn, in this component's coordinates, and its font.
    juce::Rectangle<int> getMessageBounds() const;
    juce::Font getMessageFont() const;

    // Answers as a click on the button with that text would; false when there
    // is no such button (and nothing happens).
    bool pressButton(const juce::String& text);
    // Answers with result: closes, then calls back while the owner exists.
    void answer(int result);

    // Return answers as the first button, Escape as the last (with one button,
    // both press it); any other key is left to others (false).
    bool keyPressed(const juce::KeyPress& key) override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // What showEditorAlert does: opens a question over owner's layer. The
    // question owns itself; the pointer is valid until it is answered or its
    // layer goes.
    static EditorQuestion* open(juce::Component& owner, const juce::String& title, const juce::String& message,
                                const juce::StringArray& buttons, std::function<void(int)> onResult);

private:
    class AnswerButton;

    EditorQuestion(juce::Component& layer, juce::Component& owner, const juce::String& title,
                   const juce::String& message, const juce::StringArray& buttons, std::function<void(int)> onResult);

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted(juce::Component& component) override;

    juce::Component::SafePointer<juce::Component> layer;
    juce::Component::SafePointer<juce::Component> owner;
    const juce::String message;
    std::function<void(int)> onResult;
    std::vector<std::unique_ptr<AnswerButton>> buttons;

    // Laid out by resized().
    juce::Rectangle<int> card;
    juce::Rectangle<float> titleArea;
    juce::Rectangle<int> messageArea;
    juce::StringArray shownLines;
    float lineHeight = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EditorQuestion)
};

// Opens a question over owner's layer (see QuestionLayer): title, message and
// one button per entry of buttons (one to three; none gives a single "OK").
// The answer is the framework's: 0 for a single button; with two, 1 for the
// first and 0 for the second or Escape; with three, 1, 2 and 0. onResult runs
// with the answer only while owner still exists; it may be empty.
void showEditorAlert(juce::Component& owner, const juce::String& title, const juce::String& message,
                     const juce::StringArray& buttons, std::function<void(int)> onResult = {});

// The questions open over layer, bottom to top.
std::vector<EditorQuestion*> openQuestionsIn(juce::Component& layer);

// Answers every question open over layer as Escape would (newest first, each
// calling back while its owner exists) and leaves none open: a question a
// callback opens meanwhile is closed without calling back.
void dismissQuestionsIn(juce::Component& layer);

// The message broken into lines no wider than maxWidth in font: at blanks
// where it can, and inside a word (after a "/" or "\\" where there is one) where
// a word alone is wider. Line breaks already in the text stay.
juce::String wrapAlertText(const juce::String& message, const juce::Font& font, float maxWidth);

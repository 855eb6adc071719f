#include "EditorAlerts.h"

#include "DrawingHelpers.h"
#include "Palette.h"
#include "PixelFont.h"
#include "UiSettings.h"

#include <cmath>

namespace
{
// The framework keeps this much of a message; the rest is never shown.
constexpr int longestMessage = 2048;

// The longest start of word, at least one character, no wider than maxWidth;
// cut after its last "/" or "\\" when there is one.
int fittingStart(const juce::String& word, const juce::Font& font, float maxWidth)
{
    int low = 1, high = word.length();
    while (low < high)
    {
        const int mid = (low + high + 1) / 2;
        if (font.getStringWidthFloat(word.substring(0, mid)) <= maxWidth)
            low = mid;
        else
            high = mid - 1;
    }
    const int separator = juce::jmax(word.substring(0, low).lastIndexOfChar('/'),
                                     word.substring(0, low).lastIndexOfChar('\\'));
    return separator > 0 && low < word.length() ? separator + 1 : low;
}
} // namespace

juce::String wrapAlertText(const juce::String& message, const juce::Font& font, float maxWidth)
{
    juce::StringArray lines;
    for (const auto& paragraph : juce::StringArray::fromLines(message.substring(0, longestMessage)))
    {
        juce::String line;
        for (auto word : juce::StringArray::fromTokens(paragraph, " ", {}))
        {
            const auto joined = line.isEmpty() ? word : line + " " + word;
            if (font.getStringWidthFloat(joined) <= maxWidth)
            {
                line = joined;
                continue;
            }
            if (line.isNotEmpty())
                lines.add(line);
            while (word.length() > 1 && font.getStringWidthFloat(word) > maxWidth)
            {
                const int cut = fittingStart(word, font, maxWidth);
                lines.add(word.substring(0, cut));
                word = word.substring(cut);
            }
            line = word;
        }
        lines.add(line);
    }
    return lines.joinIntoString("\n");
}

//==============================================================================
namespace
{
// The card's measures, in the layer's units (the editor's logical ones).
constexpr int layerMargin = 16;     // from the card to the layer's edges, at least
constexpr int widestText = 400;     // the message and title are never wider
constexpr int narrowestText = 260;  // nor narrower, where the layer has the room
constexpr int sidePadding = 22;     // inside the card's face, left and right
constexpr int topPadding = 18;
constexpr int bottomPadding = 16;
constexpr int shadowRight = 3;      // drawShadowedPanel's face leaves these to the shadow
constexpr int shadowBelow = 4;
constexpr int titleGap = 12;        // between the title and the message
constexpr int buttonsGap = 18;      // between the message and the buttons
constexpr int buttonHeight = 32;    // as the browser's buttons
constexpr int buttonSpacing = 10;
constexpr int narrowestButton = 88;
constexpr float cornerRadius = 10.0f;
constexpr float titleScale = 2.0f;  // the pixel font's largest, as the page cards' titles
constexpr float titleHeight = 16.0f * titleScale; // room for two lines at that scale
constexpr float sansTitleHeight = 17.0f;
// The outline colour over the content: Console's dark content needs more of
// it than Daylight's light one to read as dimmed behind the card.
constexpr float consoleDimAlpha = 0.7f;
constexpr float daylightDimAlpha = 0.55f;

juce::Font messageFont()
{
    return getSansFont(15.0f, juce::Font::plain);
}

juce::Font sansTitleFont()
{
    return getSansFont(sansTitleHeight, juce::Font::bold);
}

// A button wide enough for its text in the pixel font at the look-and-feel's
// largest scale, and its own gaps.
int naturalButtonWidth(const juce::String& text)
{
    return juce::jmax(narrowestButton, (int) std::ceil(pixelTextWidth(text, 2.0f, findTextGlyph)) + 32);
}

// line, shortened until it and "..." fit maxWidth, then "...".
juce::String cutShort(juce::String line, const juce::Font& font, float maxWidth)
{
    while (line.isNotEmpty() && font.getStringWidthFloat(line.trimEnd() + "...") > maxWidth)
        line = line.dropLastCharacters(1);
    return line.trimEnd() + "...";
}
} // namespace

QuestionLayer::~QuestionLayer() = default;

juce::Component& questionLayerFor(juce::Component& owner)
{
    if (dynamic_cast<QuestionLayer*>(&owner) != nullptr)
        return owner;
    if (auto* layer = dynamic_cast<juce::Component*>(owner.findParentComponentOfClass<QuestionLayer>()))
        return *layer;
    return *owner.getTopLevelComponent();
}

// A plain push button whose click answers the question. It answers from
// clicked(), which the button calls before anything else that could touch it
// once the question (and with it the button) is gone.
class EditorQuestion::AnswerButton : public juce::TextButton
{
public:
    AnswerButton(EditorQuestion& q, const juce::String& text, int answerGiven)
        : juce::TextButton(text), question(q), result(answerGiven)
    {
        setWantsKeyboardFocus(false);
        setMouseClickGrabsKeyboardFocus(false);
    }

    void clicked() override { question.answer(result); }

    EditorQuestion& question;
    const int result;
};

EditorQuestion::EditorQuestion(juce::Component& layerComponent, juce::Component& ownerComponent,
                               const juce::String& title, const juce::String& text, const juce::StringArray& answers,
                               std::function<void(int)> callback)
    : layer(&layerComponent), owner(&ownerComponent), message(text.substring(0, longestMessage)),
      onResult(std::move(callback))
{
    setName(title);
    setTitle(title);
    setDescription(message);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setInterceptsMouseClicks(true, true);
    setAlwaysOnTop(true);

    juce::StringArray texts(answers);
    texts.removeRange(3, texts.size());
    if (texts.isEmpty())
        texts.add("OK");
    for (int i = 0; i < texts.size(); ++i)
    {
        buttons.push_back(std::make_unique<AnswerButton>(*this, texts[i], answerForButton(i, texts.size())));
        addAndMakeVisible(*buttons.back());
    }
}

EditorQuestion* EditorQuestion::open(juce::Component& owner, const juce::String& title, const juce::String& message,
                                     const juce::StringArray& buttons, std::function<void(int)> onResult)
{
    auto& layer = questionLayerFor(owner);
    auto* question = new EditorQuestion(layer, owner, title, message, buttons, std::move(onResult));

    // Keys typed meanwhile belong to the question, not to a text field beneath.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && layer.isParentOf(focused))
        focused->giveAwayKeyboardFocus();

    layer.addComponentListener(question);
    question->setBounds(layer.getLocalBounds());
    layer.addAndMakeVisible(question);
    return question;
}

EditorQuestion::~EditorQuestion()
{
    if (auto* l = layer.getComponent())
        l->removeComponentListener(this);
    // The buttons go before the component that holds them.
    removeAllChildren();
    buttons.clear();
}

int EditorQuestion::answerForButton(int index, int numButtons)
{
    if (numButtons <= 1 || index == numButtons - 1)
        return 0;
    return index + 1;
}

juce::StringArray EditorQuestion::getButtonTexts() const
{
    juce::StringArray texts;
    for (const auto& b : buttons)
        texts.add(b->getButtonText());
    return texts;
}

juce::String EditorQuestion::getShownMessage() const
{
    return shownLines.joinIntoString("\n");
}

juce::Rectangle<int> EditorQuestion::getCardBounds() const
{
    return card;
}

juce::Rectangle<int> EditorQuestion::getMessageBounds() const
{
    return messageArea;
}

juce::Font EditorQuestion::getMessageFont() const
{
    return messageFont();
}

bool EditorQuestion::pressButton(const juce::String& text)
{
    for (const auto& b : buttons)
        if (b->getButtonText() == text)
        {
            answer(b->result);
            return true;
        }
    return false;
}

void EditorQuestion::answer(int result)
{
    // Closed before the callback runs: it may open the next question.
    auto callback = std::move(onResult);
    const auto stillThere = owner;
    delete this;
    if (callback && stillThere != nullptr)
        callback(result);
}

bool EditorQuestion::keyPressed(const juce::KeyPress& key)
{
    if (buttons.empty())
        return false;
    if (key == juce::KeyPress::returnKey)
    {
        answer(buttons.front()->result);
        return true;
    }
    if (key == juce::KeyPress::escapeKey)
    {
        answer(buttons.back()->result);
        return true;
    }
    return false;
}

void EditorQuestion::componentMovedOrResized(juce::Component& component, bool, bool wasResized)
{
    if (wasResized && &component == layer.getComponent())
        setBounds(component.getLocalBounds());
}

void EditorQuestion::componentBeingDeleted(juce::Component& component)
{
    // Whatever it asked can no longer be done: gone, without an answer.
    if (&component == layer.getComponent())
        delete this;
}

void EditorQuestion::resized()
{
    const auto area = getLocalBounds().reduced(layerMargin);
    const auto font = messageFont();
    const int chrome = 2 * sidePadding + shadowRight;

    // As wide as the longest paragraph, the title or the buttons need, within
    // the limits and the room the layer has.
    float natural = pixelTextWidth(getName(), titleScale, findTextGlyph);
    for (const auto& paragraph : juce::StringArray::fromLines(message))
        natural = juce::jmax(natural, font.getStringWidthFloat(paragraph));
    int buttonsWidth = -buttonSpacing;
    for (const auto& b : buttons)
        buttonsWidth += naturalButtonWidth(b->getButtonText()) + buttonSpacing;
    natural = juce::jmax(natural, (float) buttonsWidth);
    const int wanted = juce::jlimit(narrowestText, widestText, (int) std::ceil(natural) + 1);
    const int textWidth = juce::jmax(1, juce::jmin(wanted, area.getWidth() - chrome));

    // The title in the pixel font where it fits two lines, else in the sans font.
    const auto fit = fitPixelText(getName(), (float) textWidth, titleHeight, titleScale);
    const float titleH = fit.lines == 0 ? 2.0f * sansTitleHeight : (fit.lines == 1 ? 7.0f : 16.0f) * fit.scale;

    // As many lines of the message as fit the layer; the last one cut short.
    lineHeight = std::ceil(font.getHeight() * 1.2f);
    auto lines = juce::StringArray::fromLines(wrapAlertText(message, font, (float) textWidth));
    const int fixedHeight = topPadding + (int) std::ceil(titleH) + titleGap + buttonsGap + buttonHeight
                            + bottomPadding + shadowBelow;
    const int room = juce::jmax(1, (int) ((float) (area.getHeight() - fixedHeight) / lineHeight));
    if (lines.size() > room)
    {
        lines.removeRange(room, lines.size());
        lines.set(room - 1, cutShort(lines[room - 1], font, (float) textWidth));
    }
    shownLines = lines;

    const int height = fixedHeight + (int) std::ceil(lineHeight * (float) lines.size());
    card = juce::Rectangle<int>(textWidth + chrome, height).withCentre(area.getCentre());
    card = card.constrainedWithin(getLocalBounds());

    const int left = card.getX() + sidePadding;
    int y = card.getY() + topPadding;
    titleArea = juce::Rectangle<float>((float) left, (float) y, (float) textWidth, titleH);
    y += (int) std::ceil(titleH) + titleGap;
    messageArea = juce::Rectangle<int>(left, y, textWidth, (int) std::ceil(lineHeight * (float) lines.size()));

    // The buttons at their natural widths, right-aligned; shared out evenly
    // when the card is narrower than that.
    const int buttonsTop = messageArea.getBottom() + buttonsGap;
    const int n = (int) buttons.size();
    const bool naturalFits = buttonsWidth <= textWidth;
    int x = naturalFits ? left + textWidth - buttonsWidth : left;
    for (int i = 0; i < n; ++i)
    {
        const int w = naturalFits ? naturalButtonWidth(buttons[(size_t) i]->getButtonText())
                                   : (textWidth - (n - 1) * buttonSpacing) / n;
        buttons[(size_t) i]->setBounds(x, buttonsTop, w, buttonHeight);
        x += w + buttonSpacing;
    }
}

void EditorQuestion::paint(juce::Graphics& g)
{
    const auto& palette = currentPalette();
    // The content beneath dims; nothing there answers a click meanwhile.
    g.fillAll(palette.outline.withAlpha(uiSettings().scheme == 1 ? daylightDimAlpha : consoleDimAlpha));
    drawShadowedPanel(g, card.toFloat(), cornerRadius, palette.panel);

    g.setColour(palette.text);
    if (!drawPixelTextFitted(g, getName(), titleArea, juce::Justification::centredLeft, titleScale))
    {
        g.setFont(sansTitleFont());
        g.drawFittedText(getName(), titleArea.toNearestInt(), juce::Justification::centredLeft, 2, 0.8f);
    }

    g.setFont(messageFont());
    auto line = messageArea.toFloat().withHeight(lineHeight);
    for (const auto& text : shownLines)
    {
        g.drawText(text, line, juce::Justification::centredLeft, false);
        line.translate(0.0f, lineHeight);
    }
}

//==============================================================================
void showEditorAlert(juce::Component& owner, const juce::String& title, const juce::String& message,
                     const juce::StringArray& buttons, std::function<void(int)> onResult)
{
    EditorQuestion::open(owner, title, message, buttons, std::move(onResult));
}

std::vector<EditorQuestion*> openQuestionsIn(juce::Component& layer)
{
    std::vector<EditorQuestion*> questions;
    for (auto* child : layer.getChildren())
        if (auto* question = dynamic_cast<EditorQuestion*>(child))
            questions.push_back(question);
    return questions;
}

void dismissQuestionsIn(juce::Component& layer)
{
    std::vector<juce::Component::SafePointer<EditorQuestion>> open;
    for (auto* question : openQuestionsIn(layer))
        open.emplace_back(question);
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (auto* question = it->getComponent())
            question->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    // Whatever the answers opened is closed unanswered.
    for (auto* question : openQuestionsIn(layer))
        delete question;
}

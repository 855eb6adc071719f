#include "EditorAlerts.h"

namespace
{
// An alert keeps this far from the edges of its screen, as the framework does.
constexpr int screenMargin = 12;
// The framework's alert is at most this much wider than its text (its gaps
// at both sides and the look-and-feel's frame); a first guess that the
// opening corrects when the look-and-feel frames it otherwise.
constexpr int alertChrome = 90;
// The framework opens no alert narrower than this (its text and frame).
constexpr int narrowest = 400;
// Text is never wrapped narrower than this.
constexpr float narrowestText = 60.0f;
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

void showEditorAlert(juce::Component& owner, const juce::String& title, const juce::String& message,
                     const juce::StringArray& buttons, std::function<void(int)> onResult)
{
    // The alert draws at the owner's scale: measure everything in its units.
    const float scale = juce::jmax(juce::Component::getApproximateScaleFactorForComponent(&owner), 0.01f);
    auto* top = owner.getTopLevelComponent();
    const auto window = top->localAreaToGlobal(top->getLocalBounds()).toFloat() / scale;
    const auto screen = (owner.getParentMonitorArea().toFloat() / scale).getSmallestIntegerContainer()
                            .reduced(screenMargin);
    // An owner not yet in a window of its own has only the screen to fit.
    const int windowWidth = window.isEmpty() ? screen.getWidth() : (int) window.getWidth();
    const int widest = juce::jmax(narrowest, juce::jmin(windowWidth - 2 * screenMargin, screen.getWidth()));

    auto& lookAndFeel = owner.getLookAndFeel();
    std::unique_ptr<juce::AlertWindow> alert;
    // The alert, a window of its own, draws with the default look-and-feel.
    const auto font = juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowMessageFont();
    float textWidth = (float) (widest - alertChrome);
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto text = wrapAlertText(message, font, juce::jmax(textWidth, narrowestText));
        alert.reset(lookAndFeel.createAlertWindow(title, text, buttons[0], buttons[1], buttons[2],
                                                  juce::MessageBoxIconType::NoIcon, juce::jmax(buttons.size(), 1),
                                                  &owner));
        if (alert->getWidth() <= widest || textWidth <= narrowestText)
            break;
        textWidth -= (float) (alert->getWidth() - widest);
    }

    // Centred on the owner as the framework places it, then moved (never
    // shrunk) until it lies on the screen.
    auto bounds = alert->getBounds();
    bounds.setX(juce::jlimit(screen.getX(), juce::jmax(screen.getX(), screen.getRight() - bounds.getWidth()), bounds.getX()));
    bounds.setY(juce::jlimit(screen.getY(), juce::jmax(screen.getY(), screen.getBottom() - bounds.getHeight()), bounds.getY()));
    alert->setBounds(bounds);

    juce::Component::SafePointer<juce::Component> safeOwner(&owner);
    alert.release()->enterModalState(true,
                                     juce::ModalCallbackFunction::create(
                                         [safeOwner, onResult = std::move(onResult)](int result)
                                         {
                                             if (onResult && safeOwner != nullptr)
                                                 onResult(result);
                                         }),
                                     true);
}

#include "NuboEditor.h"

#include "DrawingHelpers.h"
#include "EditorAlerts.h"
#include "HostWindow.h"
#include "Palette.h"
#include "PixelFont.h"
#include "UiSettings.h"
#include "UpdateService.h"

#include <algorithm>
#include <cmath>
#include <utility>

//==============================================================================
UnfocusedKeyForwarder::~UnfocusedKeyForwarder()
{
    detach();
}

void UnfocusedKeyForwarder::attachTo(juce::Component& top)
{
    if (attachedTo.get() == &top)
        return;
    detach();
    attachedTo = &top;
    top.addKeyListener(this);
}

void UnfocusedKeyForwarder::detach()
{
    if (auto* c = attachedTo.get())
        c->removeKeyListener(this);
    attachedTo = nullptr;
}

namespace
{
bool endsTyping(const juce::KeyPress& key)
{
    return key.isKeyCode(juce::KeyPress::escapeKey) || key.isKeyCode(juce::KeyPress::returnKey);
}
} // namespace

bool UnfocusedKeyForwarder::keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // Heard first on a focused text editor: Escape ends the typing at once,
    // before the editor acts on it (a moment later). Return ends it when the
    // editor acts on it (textEditorReturnKeyPressed), just before its owner
    // does: the focus must leave after the owner has read the text it saves.
    auto* top = attachedTo.get();
    if (originatingComponent != nullptr && originatingComponent != top)
    {
        if (key.isKeyCode(juce::KeyPress::escapeKey))
            stopTyping();
        return false;
    }

    // The framework reports the press it announced: it is not left over.
    if (unreportedPress.has_value())
    {
        const auto handled = top != nullptr ? keyEventBeingHandled(*top) : std::nullopt;
        if (handled.has_value() && handled->number == unreportedPress->number)
            unreportedPress.reset();
        else
            passUnreportedPress();
    }

    // An open question takes Return and Escape; the editor beneath takes nothing.
    if (auto* layer = questionLayer.get())
    {
        const auto questions = openQuestionsIn(*layer);
        if (!questions.empty())
            return questions.back()->keyPressed(key) || passToHost(key);
    }
    // A focused component has had the key and left it.
    if (juce::Component::getCurrentlyFocusedComponent() != nullptr)
        return passToHost(key);
    if (auto* editor = dynamic_cast<juce::TextEditor*>(lastEditor.get()))
    {
        if (editor->isShowing() && editor->isEnabled())
        {
            const bool taken = editor->keyPressed(key);
            if (endsTyping(key))
                stopTyping();
            if (taken)
                return true;
        }
        else
        {
            stopTyping();
        }
    }
    return passToHost(key);
}

bool UnfocusedKeyForwarder::passToHost(const juce::KeyPress& key)
{
    auto* top = attachedTo.get();
    if (top == nullptr)
        return false;
    auto press = keyEventBeingHandled(*top);
    if (!press.has_value() || !press->isPress)
        press = keyEventFor(key, true);
    return press.has_value() && passToHost(*press, key);
}

bool UnfocusedKeyForwarder::passToHost(const HostKeyEvent& press, const juce::KeyPress& key)
{
    auto* top = attachedTo.get();
    if (top == nullptr || !passKeyToHostWindow(*top, press))
        return false;
    // A key held down repeats its press: it still owes one release.
    const bool owed = std::any_of(keysDownInHost.begin(), keysDownInHost.end(), [&](const KeyInHost& k)
                                  { return k.press.keycode == press.keycode; });
    if (!owed)
        keysDownInHost.push_back({ press, key });
    return true;
}

void UnfocusedKeyForwarder::passUnreportedPress()
{
    cancelPendingUpdate();
    if (auto press = std::exchange(unreportedPress, std::nullopt))
        passToHost(*press, {});
}

void UnfocusedKeyForwarder::handleAsyncUpdate()
{
    passUnreportedPress();
}

bool UnfocusedKeyForwarder::keyStateChanged(bool isKeyDown, juce::Component* originatingComponent)
{
    // A release reaches the text editor's listeners and then the top-level
    // component's: it is handled once, at the top.
    auto* top = attachedTo.get();
    if (top == nullptr || originatingComponent != top)
        return false;
    const auto handled = keyEventBeingHandled(*top);
    if (unreportedPress.has_value() && !(handled.has_value() && handled->number == unreportedPress->number))
        passUnreportedPress();

    if (isKeyDown)
    {
        // The framework reports most keys next (keyPressed); the press is
        // left over when it does not. Only a key whose release it reports
        // too: the host must not be left with a key held down (Alt pressed
        // after Shift reads as another symbol than Alt, but is released as Alt).
        if (handled.has_value() && handled->isPress && juce::Component::getCurrentlyFocusedComponent() == nullptr
            && frameworkReportsReleaseOf(handled->keycode))
        {
            unreportedPress = handled;
            triggerAsyncUpdate();
        }
        return false;
    }

    // The user's release of a key the host has the press of goes out as it
    // came; a key whose press was rebuilt is released once it is up.
    bool released = false;
    for (auto it = keysDownInHost.begin(); it != keysDownInHost.end();)
    {
        const bool real = it->press.number != 0;
        if (real && handled.has_value() && !handled->isPress && handled->keycode == it->press.keycode)
        {
            released = true;
            it = keysDownInHost.erase(it);
        }
        else if (!real && !juce::KeyPress::isKeyCurrentlyDown(it->key.getKeyCode()))
        {
            auto release = it->press;
            release.isPress = false;
            passKeyToHostWindow(*top, release);
            it = keysDownInHost.erase(it);
        }
        else
        {
            ++it;
        }
    }
    if (released)
        passKeyToHostWindow(*top, *handled);
    return false;
}

void UnfocusedKeyForwarder::mouseDown(const juce::MouseEvent& event)
{
    juce::TextEditor* clicked = nullptr;
    if (auto* c = event.eventComponent)
    {
        clicked = dynamic_cast<juce::TextEditor*>(c);
        if (clicked == nullptr)
            clicked = c->findParentComponentOfClass<juce::TextEditor>();
    }
    if (clicked != nullptr)
        startTyping(*clicked);
    else
        stopTyping();
}

void UnfocusedKeyForwarder::textEditorReturnKeyPressed(juce::TextEditor&)
{
    stopTyping();
}

void UnfocusedKeyForwarder::startTyping(juce::TextEditor& editor)
{
    if (lastEditor.get() != &editor)
        stopTyping();
    lastEditor = &editor;
    typingBegan = juce::Time::getMillisecondCounter();
    focusTakenBack = false;
    startTimer(30);
    editor.setWantsKeyboardFocus(true);
    if (editor.isShowing() && !editor.hasKeyboardFocus(false))
        editor.grabKeyboardFocus();
}

void UnfocusedKeyForwarder::stopTyping()
{
    stopTimer();
    if (auto* editor = dynamic_cast<juce::TextEditor*>(lastEditor.get()))
        editor->setWantsKeyboardFocus(false);
    lastEditor = nullptr;
    auto* focused = dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent());
    if (auto* top = attachedTo.get(); focused != nullptr && top != nullptr && top->isParentOf(focused))
        focused->giveAwayKeyboardFocus();
}

namespace
{
// The host's answer to a click comes within moments of it; later, a move of
// the focus is the user's own.
constexpr juce::uint32 hostAnswerTime = 1000;
} // namespace

bool UnfocusedKeyForwarder::mayTakeFocusBack() const
{
    return lastEditor.get() != nullptr && !focusTakenBack
           && juce::Time::getMillisecondCounter() - typingBegan <= hostAnswerTime;
}

bool UnfocusedKeyForwarder::takeFocusBackForTyping()
{
    auto* top = attachedTo.get();
    auto* peer = top != nullptr ? top->getPeer() : nullptr;
    if (!mayTakeFocusBack() || peer == nullptr || peer->isFocused() || !hostHoldsFocusAround(*top))
        return false;
    focusTakenBack = true;
    // The text editor has the focus again when the window has it.
    peer->grabFocus();
    return true;
}

void UnfocusedKeyForwarder::timerCallback()
{
    takeFocusBackForTyping();
    if (!mayTakeFocusBack())
        stopTimer();
}

void disableKeyboardFocusRecursively(juce::Component& c)
{
    c.setMouseClickGrabsKeyboardFocus(false);
    for (auto* child : c.getChildren())
    {
        if (dynamic_cast<juce::TextEditor*>(child) != nullptr)
            continue;
        child->setWantsKeyboardFocus(false);
        disableKeyboardFocusRecursively(*child);
    }
}

void forEachTextEditor(juce::Component& c, const std::function<void(juce::TextEditor&)>& fn)
{
    for (auto* child : c.getChildren())
    {
        if (auto* editor = dynamic_cast<juce::TextEditor*>(child))
            fn(*editor);
        else
            forEachTextEditor(*child, fn);
    }
}

float nextMeterLevel(float previousLevel, float peak)
{
    const float dB = peak > 0.0f ? juce::jmax(20.0f * std::log10(peak), -100.0f) : -100.0f;
    const float x = juce::jlimit(0.0f, 1.0f, (dB + 48.0f) / 48.0f);
    return x > previousLevel ? x : juce::jmax(previousLevel - 0.04f, x);
}

//==============================================================================
NuboEditor::Content::Content(NuboEditor& owner) : editor(owner)
{
    // The content fills all of itself, so nothing behind it is painted again.
    setOpaque(true);
}

NuboEditor::Content::~Content() = default;

void NuboEditor::Content::paint(juce::Graphics& g)
{
    const auto& palette = currentPalette();
    const bool daylight = uiSettings().scheme == 1;
    const int width = getWidth();
    const int height = getHeight();

    // The mascot's panel covers its inside with solid colours at every paint
    // (it repaints 24 times a second): nothing of the background there shows.
    if (auto* stage = editor.shownStage(); stage != nullptr && stage->isVisible())
        for (const auto& r : stage->opaqueArea())
            g.excludeClipRegion(getLocalArea(stage, r));

    g.fillAll(palette.background);

    // Only the dots inside the area being repainted: the knobs repaint 30 times a second.
    const auto clip = g.getClipBounds();
    const int firstRow = juce::jmax(0, (clip.getY() - 6 - 1) / 16);
    juce::RectangleList<float> dots;
    for (int y = 6 + 16 * firstRow; y < height && y < clip.getBottom(); y += 16)
    {
        const int start = (y / 16) % 2 == 1 ? 14 : 6;
        const int firstColumn = juce::jmax(0, (clip.getX() - start - 1) / 16);
        for (int x = start + 16 * firstColumn; x < width && x < clip.getRight(); x += 16)
            if (g.clipRegionIntersects({ x, y, 2, 2 })) // the repainted area may be several small pieces
                dots.addWithoutMerging({ (float) x, (float) y, 2.0f, 2.0f });
    }
    g.setColour(palette.outline.withAlpha(daylight ? 0.08f : 0.35f));
    g.fillRectList(dots);

    // The title, badge and tagline lie in the header, which the knobs' pulse never touches.
    if (!g.clipRegionIntersects({ 0, 0, width, juce::jmin(height, headerHeight) }))
        return;
    const auto shadow = daylight ? palette.accentLight : palette.outline;
    const juce::String title("Chirpwell");
    g.setColour(shadow);
    drawPixelText(g, title, { 16.0f, 14.0f }, 2.0f, findLogoGlyph);
    g.setColour(palette.text);
    drawPixelText(g, title, { 14.0f, 12.0f }, 2.0f, findLogoGlyph);

    const bool instrument = editor.processor.isInstrument;
    if (!instrument)
    {
        const float b = 14.0f + pixelTextWidth(title + " ", 2.0f, findLogoGlyph) + 2.0f;
        g.setColour(shadow);
        drawPixelText(g, "FX", { b + 2.0f, 14.0f }, 2.0f, findLogoGlyph);
        g.setColour(palette.accent);
        drawPixelText(g, "FX", { b, 12.0f }, 2.0f, findLogoGlyph);
    }

    g.setColour(palette.textDim);
    drawPixelTextInRect(g, instrument ? "90s console pads and synths" : "90s console crush and reverb for any sound",
                        { 14.0f, 48.0f, (float) juce::jmax(width - 28, 0), 12.0f }, juce::Justification::centredLeft, 1.5f);
}

void NuboEditor::Content::resized()
{
    const int W = juce::jmax(getWidth() - 28, 0);
    const int header = juce::jmin(getHeight(), headerHeight);

    int e = W;
    for (int i = editor.tabButtons.size(); --i >= 0;)
    {
        const int w = juce::jmin(e, 112);
        e -= w;
        editor.tabButtons[i]->setBounds(14 + e, 14, w, 34);
        e -= juce::jmin(e, 6);
    }

    const int r = juce::jmax(getHeight(), 0) - header;
    for (auto* page : editor.pages)
        page->setBounds(14, header, W, r - juce::jmin(r, 14));
}

//==============================================================================
NuboEditor::NuboEditor(NuboProcessorBase& p) : juce::AudioProcessorEditor(p), processor(p), content(*this)
{
    lookAndFeel.applyPaletteColours();
    setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(content);

    juce::StringArray tabTexts;
    if (p.isInstrument)
    {
        playPage = std::make_unique<PlayPage>(p);
        crushPanel = std::make_unique<CrushPanel>(p, false);
        pages.add(playPage.get());
        pages.add(crushPanel.get());
        tabTexts.addArray({ "Play", "Crush" });
    }
    else
    {
        fxPage = std::make_unique<FxPage>(p);
        pages.add(fxPage.get());
        tabTexts.add("FX");
    }
    settingsPage = std::make_unique<SettingsPage>(p);
    settingsPage->onAppearanceChanged = [this] { applyAppearance(); };
    pages.add(settingsPage.get());
    tabTexts.add("Settings");

    for (int i = 0; i < tabTexts.size(); ++i)
    {
        auto* button = tabButtons.add(new juce::TextButton(tabTexts[i]));
        button->setButtonText(tabTexts[i]);
        button->getProperties().set("style", "tab");
        button->onClick = [this, i] { showPage(i); };
        content.addAndMakeVisible(button);
    }
    for (auto* page : pages)
        content.addChildComponent(page);

    setMouseClickGrabsKeyboardFocus(false);
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    disableKeyboardFocusRecursively(content);
    content.addMouseListener(&keyForwarder, true);
    forEachTextEditor(content, [this](juce::TextEditor& editor)
                      {
                          editor.onEscapeKey = [&editor] { editor.giveAwayKeyboardFocus(); };
                          // It takes the focus when clicked into, through the forwarder.
                          editor.setWantsKeyboardFocus(false);
                          editor.addKeyListener(&keyForwarder);
                          editor.addListener(&keyForwarder);
                      });
    keyForwarder.questionLayer = &content;
    attachKeyForwarder();
    keepFrameworkXErrorsFromHost();
    noteFrameworkKeyEvents();

    processor.addChangeListener(this);
    processor.updateService->addChangeListener(this);

    showPage(0);
    applyAppearance();
    startTimer(33);
}

NuboEditor::~NuboEditor()
{
    // Closing the editor answers an open question as Cancel would.
    dismissQuestionsIn(content);
    keyForwarder.stopTyping();
    processor.removeChangeListener(this);
    processor.updateService->removeChangeListener(this);
    keyForwarder.detach();
    content.removeMouseListener(&keyForwarder);
    setLookAndFeel(nullptr);
    // Pages go before the content that holds them; the members then follow in reverse order.
    pages.clear();
    tabButtons.clear();
    settingsPage.reset();
    fxPage.reset();
    crushPanel.reset();
    playPage.reset();
}

void NuboEditor::attachKeyForwarder()
{
    keyForwarder.attachTo(*getTopLevelComponent());
}

void NuboEditor::focusOfChildComponentChanged(FocusChangeType)
{
    // The focus left the editor: a save, a page hiding, the window losing it
    // (unless the host only answered the click into the text editor).
    if (!hasKeyboardFocus(true) && !keyForwarder.takeFocusBackForTyping())
        keyForwarder.stopTyping();
}

void NuboEditor::parentHierarchyChanged()
{
    attachKeyForwarder();
}

void NuboEditor::showPage(int index)
{
    keyForwarder.stopTyping();
    const int i = index < 0 ? 0 : juce::jmin(index, pages.size() - 1);
    currentPage = i;
    for (int j = 0; j < pages.size(); ++j)
    {
        pages[j]->setVisible(j == i);
        tabButtons[j]->setToggleState(j == i, juce::dontSendNotification);
    }
    if (pages[i] == settingsPage.get())
    {
        processor.updateService->checkForUpdates(false);
        settingsPage->refresh();
    }
}

void NuboEditor::applyAppearance()
{
    lookAndFeel.applyPaletteColours();
    const float s = uiSettings().scale;
    content.setTransform(juce::AffineTransform::scale(s));
    setSize(juce::roundToInt((float) contentWidth * s), juce::roundToInt((float) contentHeight * s));
    content.sendLookAndFeelChange();
    content.repaint();
}

void NuboEditor::paint(juce::Graphics& g)
{
    // The content fills every pixel it covers whole, scaled or not; only what
    // lies beside it shows the editor's own background.
    const auto covered = content.getBounds().toFloat().transformedBy(content.getTransform());
    g.excludeClipRegion(wholeUnitsWithin(covered));
    g.fillAll(currentPalette().background);
}

namespace
{
// Tab moves between the components that want the focus; none is chosen by default.
struct NoDefaultFocusTraverser : juce::KeyboardFocusTraverser
{
    juce::Component* getDefaultComponent(juce::Component*) override { return nullptr; }
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> NuboEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<NoDefaultFocusTraverser>();
}

MascotStage* NuboEditor::shownStage() const
{
    auto* page = pages[currentPage];
    if (page == nullptr)
        return nullptr;
    if (playPage != nullptr && page == playPage.get())
        return &playPage->mascot;
    if (fxPage != nullptr && page == fxPage.get())
        return &fxPage->mascot;
    if (settingsPage != nullptr && page == settingsPage.get())
        return &settingsPage->mascot;
    return nullptr;
}

void NuboEditor::resized()
{
    content.setBounds(0, 0, contentWidth, contentHeight);
}

void NuboEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    content.repaint();
}

void NuboEditor::timerCallback()
{
    const float peak = processor.peakLevel.exchange(0.0f);
    meterLevel = nextMeterLevel(meterLevel, peak);
    animPhase = std::fmod(animPhase + 1.0f / 30.0f, 1000.0f);

    if (playPage != nullptr)
        playPage->setKnobActivity(meterLevel, animPhase);
    if (fxPage != nullptr)
    {
        fxPage->mascot.level = meterLevel;
        fxPage->crushPanel.setKnobActivity(meterLevel, animPhase);
    }
    if (settingsPage != nullptr)
        settingsPage->mascot.level = meterLevel;

    ++tickCount;
    if (tickCount % 3 == 0 && playPage != nullptr)
        playPage->voicesBar.setActive(processor.getActiveVoiceCount());
}

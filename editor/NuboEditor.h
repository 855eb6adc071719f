#pragma once
// The plug-in window of both plug-ins: a fixed 920 x 640 layout (header with
// page tabs, pages below) drawn scaled by the interface scale, a 33 ms timer
// that drives the meter-reactive knobs, and the keyboard-focus rules that keep
// the host's shortcuts working while a preset name can still be typed.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "CrushPanel.h"
#include "EditorAlerts.h"
#include "FxPage.h"
#include "HostWindow.h"
#include "NuboLookAndFeel.h"
#include "NuboProcessorBase.h"
#include "PlayPage.h"
#include "SettingsPage.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The editor's keyboard: a text editor holds the keyboard focus only from a
// click into it until Return, Escape, a click elsewhere or the focus leaving
// the editor (a save, its page hiding, the window losing the focus); the
// forwarder hears the clicks, and the keys and Return of every text editor.
// Keys that reach the top-level component go to an open question (Return,
// Escape), else to the text editor clicked last while nothing has the focus
// (for hosts that never hand the plug-in the focus), and whatever nothing
// takes goes on to the host as the user's key made it, press and release.
class UnfocusedKeyForwarder : public juce::KeyListener,
                              public juce::MouseListener,
                              public juce::TextEditor::Listener,
                              private juce::AsyncUpdater,
                              private juce::Timer
{
public:
    ~UnfocusedKeyForwarder() override;

    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyStateChanged(bool isKeyDown, juce::Component* originatingComponent) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;

    // Registers on top as key listener, leaving the component it was on before.
    void attachTo(juce::Component& top);
    void detach();

    // Typing in editor begins (it takes the focus) or ends (it gives the
    // focus away, and keys are no longer forwarded to it).
    void startTyping(juce::TextEditor& editor);
    void stopTyping();

    // The window lost the input focus to the host's own window around it just
    // after the click that began the typing: the host answering that click
    // (a window manager or toolkit focusing its window) took it, not the user.
    // The editor's window takes the focus back, once a click, and the typing
    // goes on; false, changing nothing, in every other case. Asked when the
    // framework sees the focus go, and every 30 ms for a second after the
    // click (the framework misses a focus that came and went before it looked).
    bool takeFocusBackForTyping();

    juce::WeakReference<juce::Component> attachedTo;
    juce::WeakReference<juce::Component> lastEditor;
    // Where the editor's questions open; its topmost one takes Return and Escape.
    juce::WeakReference<juce::Component> questionLayer;

private:
    // Hands the host the key press being handled, or one rebuilt from key
    // where that is unknown.
    bool passToHost(const juce::KeyPress& key);
    bool passToHost(const HostKeyEvent& press, const juce::KeyPress& key);
    // A key went down that no component took and the framework reported no
    // key press for (Menu, Pause, a letter its locale cannot spell): the host
    // gets it once the framework is done with that event.
    void passUnreportedPress();
    void handleAsyncUpdate() override;
    void timerCallback() override;
    // Typing goes on, it began within the host's answer time, and the focus
    // was not taken back since.
    bool mayTakeFocusBack() const;

    // Keys handed to the host whose release it is still owed, as they went
    // out, with the framework's KeyPress for those that were rebuilt.
    struct KeyInHost
    {
        HostKeyEvent press;
        juce::KeyPress key;
    };
    std::vector<KeyInHost> keysDownInHost;
    std::optional<HostKeyEvent> unreportedPress;

    // When the typing began (milliseconds), and whether the focus was taken back since.
    juce::uint32 typingBegan = 0;
    bool focusTakenBack = false;
};

// No component at or below c takes the keyboard focus when clicked; text editors
// and what lies inside them keep their own settings.
void disableKeyboardFocusRecursively(juce::Component& c);

// Calls fn for every text editor among c's descendants, depth first in child
// order, without searching inside text editors.
void forEachTextEditor(juce::Component& c, const std::function<void(juce::TextEditor&)>& fn);

class NuboEditor : public juce::AudioProcessorEditor, public juce::ChangeListener, public juce::Timer
{
public:
    explicit NuboEditor(NuboProcessorBase& processor);
    ~NuboEditor() override;

    void showPage(int index);
    void applyAppearance();

    void parentHierarchyChanged() override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void timerCallback() override;
    // The editor holds the focus of everything inside it, and offers none by
    // default: a window that gains the focus leaves every component without it.
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // The fixed-size layout the editor draws scaled; its questions open over it.
    class Content : public juce::Component, public QuestionLayer
    {
    public:
        explicit Content(NuboEditor& owner);
        ~Content() override;
        void paint(juce::Graphics& g) override;
        void resized() override;

    private:
        NuboEditor& editor;
    };

    static constexpr int contentWidth = 920;
    static constexpr int contentHeight = 640;
    static constexpr int headerHeight = 64;

    NuboProcessorBase& processor;
    NuboLookAndFeel lookAndFeel;
    UnfocusedKeyForwarder keyForwarder;
    Content content;
    std::unique_ptr<PlayPage> playPage;
    std::unique_ptr<CrushPanel> crushPanel;
    std::unique_ptr<FxPage> fxPage;
    std::unique_ptr<SettingsPage> settingsPage;
    juce::OwnedArray<juce::TextButton> tabButtons;
    juce::Array<juce::Component*> pages;
    int currentPage = 0;
    int tickCount = 0;
    float meterLevel = 0.0f;
    float animPhase = 0.0f;

    // The mascot stage of the page shown, if it has one.
    MascotStage* shownStage() const;

private:
    void attachKeyForwarder();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuboEditor)
};

// The meter's ballistics: the level a tick shows for a peak, given the level
// shown before (instant rise, a fall of at most 0.04 per tick).
float nextMeterLevel(float previousLevel, float peak);

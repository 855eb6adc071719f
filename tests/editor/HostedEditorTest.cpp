// The editor inside a host's window, as a host on X11 holds it: which
// component has the keyboard focus after each thing a user does, keys that
// nothing in the editor takes reaching the host's window as the user's key
// made them, and X errors on the framework's own connection kept from the
// host's error handler.

// GoogleTest before the X headers, whose macros take some of its names.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "EditorWindowSupport.h"
#include "EditorAlerts.h"
#include "HostWindow.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

using namespace editortest;

namespace
{
// X event types; X.h's name for the first is the framework's class name.
constexpr int xKeyPress = 2;
constexpr int xKeyRelease = 3;

// A host's window, made on a display connection of the test's own, holding a
// top-level component as the framework's plug-in wrapper does: brought to the
// front, with the input focus, by every click. The editor sits inside it.
class HostedEditor
{
public:
    explicit HostedEditor(bool instrument, bool hostWindowShown = true)
        : host(XOpenDisplay(nullptr)), processor(makeProcessor(instrument))
    {
        ignoreXErrors();
        if (host == nullptr)
            return;
        hostWindow = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 920, 640, 0, 0, 0);
        if (hostWindowShown)
            XMapWindow(host, hostWindow);
        XSync(host, False);

        editor = std::make_unique<NuboEditor>(*processor);
        wrapper.setBroughtToFrontOnMouseClick(true);
        wrapper.setOpaque(true);
        wrapper.setSize(920, 640);
        wrapper.addAndMakeVisible(*editor);
        wrapper.addToDesktop(0, (void*) hostWindow);
        wrapper.setVisible(true);
        pumpFor(100);
        keysAtHost(); // nothing yet; drops whatever the window system sent
    }

    ~HostedEditor()
    {
        if (host == nullptr)
            return;
        wrapper.removeFromDesktop();
        editor.reset();
        XDestroyWindow(host, hostWindow);
        XCloseDisplay(host);
    }

    PresetBrowser& browser() { return editor->playPage != nullptr ? editor->playPage->browser : editor->fxPage->browser; }
    juce::Component& knob()
    {
        return editor->playPage != nullptr ? (juce::Component&) editor->playPage->crushKnob
                                           : (juce::Component&) editor->fxPage->crushPanel.crushKnob;
    }

    // A press and release of the left button at a point of the editor's layout.
    void clickAt(juce::Point<int> point)
    {

        auto* peer = wrapper.getPeer();
        ASSERT_NE(peer, nullptr);
        const auto at = point.toFloat();
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {},
                               juce::MouseInputSource::defaultPressure, 0.0f, time);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                               juce::MouseInputSource::defaultPressure, 0.0f, time + 1);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {},
                               juce::MouseInputSource::defaultPressure, 0.0f, time + 2);
        pumpFor(60); // the window system's focus events arrive
    }

    void click(juce::Component& c) { clickAt(wrapper.getLocalArea(&c, c.getLocalBounds()).getCentre()); }

    // A key pressed and released while the editor's window has the input focus,
    // handed to the framework as a KeyPress of the test's own making.
    bool press(const juce::KeyPress& key)
    {
        auto* peer = wrapper.getPeer();
        const bool taken = peer != nullptr && peer->handleKeyPress(key);
        if (peer != nullptr)
            peer->handleKeyUpOrDown(false);
        return taken;
    }

    // Keys pressed on the X server as a keyboard does (through XTest): each
    // held down in turn, then all released in the opposite order.
    void pressOnKeyboard(const std::vector<KeySym>& syms)
    {
        std::vector<KeyCode> codes;
        for (const auto sym : syms)
            codes.push_back(XKeysymToKeycode(host, sym));
        for (const auto code : codes)
            XTestFakeKeyEvent(host, code, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            XTestFakeKeyEvent(host, *it, False, CurrentTime);
        XSync(host, False);
        pumpFor(80);
    }

    // Key events the host's window received since the last call, in order:
    // waits (on a busy machine too) until at least atLeast have come, then a
    // moment more for any that follow them.
    std::vector<XKeyEvent> keysAtHost(size_t atLeast = 0)
    {
        std::vector<XKeyEvent> keys;
        const auto collect = [&]
        {
            XSync(host, False);
            XEvent event;
            const auto isKeyAtHost = [](::Display*, XEvent* e, XPointer window)
            {
                return (e->type == xKeyPress || e->type == xKeyRelease) && e->xkey.window == *(::Window*) window
                           ? True
                           : False;
            };
            while (XCheckIfEvent(host, &event, isKeyAtHost, (XPointer) &hostWindow))
                keys.push_back(event.xkey);
            return keys.size() >= atLeast;
        };
        pumpUntil(collect, 3000);
        pumpFor(60);
        collect();
        return keys;
    }

    ::Window editorWindow() { return (::Window) (juce::pointer_sized_uint) wrapper.getPeer()->getNativeHandle(); }

    ::Window inputFocus()
    {
        ::Window focus = 0;
        int revertTo = 0;
        XGetInputFocus(host, &focus, &revertTo);
        return focus;
    }

    KeyCode keycodeOf(KeySym sym) { return XKeysymToKeycode(host, sym); }

    ::Display* host;
    ::Window hostWindow = 0;
    std::unique_ptr<NuboProcessorBase> processor;
    juce::Component wrapper;
    std::unique_ptr<NuboEditor> editor;
};

class HostedEditorTest : public ::testing::Test
{
protected:
    PrivateHome home;
};
} // namespace

// No component holds the keyboard focus, so that the host keeps its keys,
// except a text field after a click into it; Escape, Return, a click elsewhere,
// a page switch and the window losing the focus each end that, and the window
// regaining the focus gives it to nothing.
TEST_F(HostedEditorTest, OnlyAClickIntoTheNameFieldGivesItTheFocus)
{
    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE(instrument ? "instrument" : "effect");
        HostedEditor h(instrument);
        ASSERT_NE(h.host, nullptr);
        auto& name = h.browser().nameEditor;
        auto& tabs = h.editor->tabButtons;
        auto* peer = h.wrapper.getPeer();
        ASSERT_NE(peer, nullptr);

        struct Step
        {
            const char* what;
            std::function<void()> act;
            bool nameFocused;
            size_t questions = 0;
        };
        const Step steps[] = {
            { "the editor opened", [] {}, false },
            { "a click on the header", [&] { h.clickAt({ 300, 30 }); }, false },
            { "a click on a page tab and back", [&] { h.click(*tabs.getLast()); h.click(*tabs[0]); }, false },
            { "a click on a knob", [&] { h.click(h.knob()); }, false },
            { "a click into the name field", [&] { h.click(name); }, true },
            { "Escape in the field", [&] { h.press(juce::KeyPress(juce::KeyPress::escapeKey)); }, false },
            { "a click into the field, then on a knob", [&] { h.click(name); h.click(h.knob()); }, false },
            { "a click into the field, then on the header", [&] { h.click(name); h.clickAt({ 300, 30 }); }, false },
            { "a click into the field, then the window losing and regaining the focus",
              [&]
              {
                  h.click(name);
                  peer->handleFocusLoss();
                  pumpFor(20);
                  peer->handleFocusGain();
                  pumpFor(20);
              },
              false },
            { "a click into the field, then a page switch",
              [&]
              {
                  h.click(name);
                  h.editor->showPage(1);
                  h.editor->showPage(0);
              },
              false },
            { "a name typed and Return (a save)",
              [&]
              {
                  h.click(name);
                  h.press(juce::KeyPress('k', {}, 'k'));
                  h.press(juce::KeyPress(juce::KeyPress::returnKey));
              },
              false },
            // The save emptied the field, so Return now asks for a name.
            { "Return in the empty field: a question",
              [&]
              {
                  h.click(name);
                  h.press(juce::KeyPress(juce::KeyPress::returnKey));

              },
              false, 1 },
            { "a click into the field under the question", [&] { h.click(name); }, false, 1 },
            { "Escape answers the question", [&] { h.press(juce::KeyPress(juce::KeyPress::escapeKey)); }, false },
            { "a click into the field again", [&] { h.click(name); }, true },
        };
        for (const auto& step : steps)
        {
            SCOPED_TRACE(step.what);
            step.act();
            pumpFor(20);
            EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), step.nameFocused ? &name : nullptr);
            EXPECT_EQ(openQuestionsIn(h.editor->content).size(), step.questions);
        }
        EXPECT_EQ(h.processor->getCurrentPreset().name, "k");
    }
}

namespace
{
// The keyboard map of the test's X server, loaded through the X keyboard
// extension as setxkbmap loads one; the server's own (one US layout, nothing
// locked) is back when the test is done.
class KeyboardMap
{
public:
    explicit KeyboardMap(::Display* d) : display(d) {}
    ~KeyboardMap()
    {
        load("pc+us+inet(evdev)");
        XkbLockGroup(display, XkbUseCoreKbd, 0);
        XkbLockModifiers(display, XkbUseCoreKbd, numLockMask(), 0);
        XSync(display, False);
    }

    // symbols: the layouts, such as "pc+de+inet(evdev)" or "pc+us+ru:2+inet(evdev)".
    bool load(const char* symbols)
    {
        XkbComponentNamesRec names {};
        names.keycodes = const_cast<char*>("evdev+aliases(qwerty)");
        names.types = const_cast<char*>("complete");
        names.compat = const_cast<char*>("complete");
        names.symbols = const_cast<char*>(symbols);
        names.geometry = const_cast<char*>("pc(pc105)");
        auto* map = XkbGetKeyboardByName(display, XkbUseCoreKbd, &names, XkbGBN_AllComponentsMask,
                                         XkbGBN_AllComponentsMask & ~XkbGBN_GeometryMask, True);
        if (map == nullptr)
            return false;
        XkbFreeKeyboard(map, XkbAllComponentsMask, True);
        XSync(display, False);
        return true;
    }

    void lockGroup(unsigned int group)
    {
        XkbLockGroup(display, XkbUseCoreKbd, group);
        XSync(display, False);
    }

    void setNumLock(bool on)
    {
        XkbLockModifiers(display, XkbUseCoreKbd, numLockMask(), on ? numLockMask() : 0);
        XSync(display, False);
    }

    unsigned int numLockMask() const { return XkbKeysymToModifiers(display, XK_Num_Lock); }
    unsigned int modifiersOf(KeySym sym) const { return XkbKeysymToModifiers(display, sym); }

private:
    ::Display* display;
};

// The keys the framework keeps to itself as modifiers: their presses and
// releases stay in the editor, their state goes with every key passed on.
bool frameworkModifier(KeySym sym)
{
    for (const KeySym m : { XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Num_Lock,
                            XK_Caps_Lock, XK_Scroll_Lock })
        if (sym == m)
            return true;
    return false;
}

std::string describe(const std::vector<XKeyEvent>& keys)
{
    std::string text;
    for (const auto& k : keys)
        text += std::string(k.type == xKeyPress ? "press " : "release ") + std::to_string(k.keycode) + " state 0x"
                + juce::String::toHexString((int) k.state).toStdString() + "; ";
    return text;
}
} // namespace

// Keys that no text field takes reach the window the host holds the editor in
// as the X server delivered them: the keycode of the key pressed and the whole
// state (modifiers, NumLock, level 3, keyboard group), press and release, the
// keypad and keys the framework reports no key for included.
TEST_F(HostedEditorTest, KeysReachTheHostWindowAsTheUserPressedThem)
{
    HostedEditor h(true);
    ASSERT_NE(h.host, nullptr);
    KeyboardMap keyboard(h.host);
    const unsigned int group2 = 1u << 13;

    struct Case
    {
        const char* what;
        const char* layouts; // the keyboard map's symbols
        std::vector<KeySym> keys; // held down in turn, released in reverse
        bool numLock = false;
        unsigned int group = 0;
    };
    const Case cases[] = {
        { "space", "pc+us+inet(evdev)", { XK_space } },
        { "numpad Enter", "pc+us+inet(evdev)", { XK_KP_Enter } },
        { "numpad +", "pc+us+inet(evdev)", { XK_KP_Add } },
        { "Ctrl + numpad +", "pc+us+inet(evdev)", { XK_Control_L, XK_KP_Add } },
        { "numpad 0, NumLock off", "pc+us+inet(evdev)", { XK_KP_Insert } },
        { "numpad 0, NumLock on", "pc+us+inet(evdev)", { XK_KP_0 }, true },
        { "numpad Enter, NumLock on", "pc+us+inet(evdev)", { XK_KP_Enter }, true },
        { "Shift + a letter", "pc+us+inet(evdev)", { XK_Shift_L, XK_a } },
        { "Ctrl + S", "pc+us+inet(evdev)", { XK_Control_L, XK_s } },
        { "Home and F5", "pc+us+inet(evdev)", { XK_Home, XK_F5 } },
        { "Menu, a key the framework reports none for", "pc+us+inet(evdev)", { XK_Menu } },
        // Alt after Shift reads as Meta, a key the framework reports no key
        // for but keeps as a modifier at its release: the host gets neither.
        { "Shift + Alt", "pc+us+inet(evdev)", { XK_Shift_L, XK_Alt_L } },
        { "AltGr + Q on a German layout (@)", "pc+de+inet(evdev)", { XK_ISO_Level3_Shift, XK_q } },
        { "a letter on the second of two layouts", "pc+us+ru:2+inet(evdev)", { XK_a }, false, 1 },
        { "Shift + a letter on the second layout, NumLock on", "pc+us+ru:2+inet(evdev)", { XK_Shift_L, XK_a }, true, 1 },
    };

    h.clickAt({ 300, 30 }); // the header: the window takes the input focus, nothing inside it does
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(keyboard.load(c.layouts));
        keyboard.setNumLock(c.numLock);
        keyboard.lockGroup(c.group);
        pumpFor(40); // the framework hears of the new map
        h.keysAtHost();

        // What the X server delivers: a key's state holds the modifiers of the
        // keys down before it, the locks and the group.
        std::vector<std::tuple<int, KeyCode, unsigned int>> expected;
        unsigned int state = (c.numLock ? keyboard.numLockMask() : 0) | (c.group != 0 ? group2 : 0);
        for (const auto sym : c.keys)
        {
            if (!frameworkModifier(sym))
                expected.emplace_back(xKeyPress, XKeysymToKeycode(h.host, sym), state);
            state |= keyboard.modifiersOf(sym);
        }
        for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it)
        {
            if (!frameworkModifier(*it))
                expected.emplace_back(xKeyRelease, XKeysymToKeycode(h.host, *it), state);
            state &= ~keyboard.modifiersOf(*it);
        }

        h.pressOnKeyboard(c.keys);
        const auto keys = h.keysAtHost(expected.size());
        ASSERT_EQ(keys.size(), expected.size()) << describe(keys);
        for (size_t i = 0; i < keys.size(); ++i)
        {
            EXPECT_EQ(keys[i].type, std::get<0>(expected[i])) << describe(keys);
            EXPECT_EQ(keys[i].keycode, std::get<1>(expected[i])) << describe(keys);
            EXPECT_EQ(keys[i].state, std::get<2>(expected[i])) << describe(keys);
            EXPECT_TRUE(keys[i].send_event);
            EXPECT_NE(keys[i].time, (Time) CurrentTime);
        }
    }

    // A key another client sends the editor's window (a host handing on keys
    // it has no use for) never goes back to the host.
    ASSERT_TRUE(keyboard.load("pc+us+inet(evdev)"));
    keyboard.setNumLock(false);
    keyboard.lockGroup(0);
    pumpFor(40);
    h.keysAtHost();
    XEvent sent {};
    sent.xkey.type = xKeyPress;
    sent.xkey.window = h.editorWindow();
    sent.xkey.root = DefaultRootWindow(h.host);
    sent.xkey.time = CurrentTime;
    sent.xkey.keycode = h.keycodeOf(XK_space);
    sent.xkey.same_screen = True;
    XSendEvent(h.host, sent.xkey.window, False, NoEventMask, &sent);
    sent.xkey.type = xKeyRelease;
    XSendEvent(h.host, sent.xkey.window, False, NoEventMask, &sent);
    XSync(h.host, False);
    pumpFor(80);
    EXPECT_TRUE(h.keysAtHost().empty());
}

// Typed into the name field after a click into it, keys go to the field and
// the host sees none of them, only those the field does not take; after
// Escape, or a click on a knob, they reach the host again instead of the field.
TEST_F(HostedEditorTest, KeysTypedIntoTheNameFieldStayThere)
{
    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE(instrument ? "instrument" : "effect");
        HostedEditor h(instrument);
        ASSERT_NE(h.host, nullptr);
        auto& name = h.browser().nameEditor;
        const auto spaceKeycode = h.keycodeOf(XK_space);

        h.click(name);
        h.pressOnKeyboard({ XK_a });
        h.pressOnKeyboard({ XK_Shift_L, XK_b });
        h.pressOnKeyboard({ XK_space });
        h.pressOnKeyboard({ XK_KP_1 }); // NumLock off: End, which moves the caret
        h.pressOnKeyboard({ XK_c });
        pumpUntil([&] { return name.getText() == "aB c"; });
        EXPECT_EQ(name.getText(), "aB c");
        EXPECT_TRUE(h.keysAtHost().empty());

        // A key the field does not take goes on, its release at once too.
        h.pressOnKeyboard({ XK_F5 });
        auto keys = h.keysAtHost(2);
        ASSERT_EQ(keys.size(), 2u) << describe(keys);
        EXPECT_EQ(keys[0].type, xKeyPress);
        EXPECT_EQ(keys[1].type, xKeyRelease);
        EXPECT_EQ(keys[1].keycode, h.keycodeOf(XK_F5));
        EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), &name);

        h.pressOnKeyboard({ XK_Escape });
        h.pressOnKeyboard({ XK_space });
        EXPECT_EQ(name.getText(), "aB c");
        keys = h.keysAtHost(2);
        ASSERT_EQ(keys.size(), 2u) << describe(keys);
        EXPECT_EQ(keys[0].keycode, spaceKeycode);

        h.click(name);
        h.click(h.knob());
        h.pressOnKeyboard({ XK_space });
        EXPECT_EQ(name.getText(), "aB c");
        keys = h.keysAtHost(2);
        ASSERT_EQ(keys.size(), 2u) << describe(keys);
        EXPECT_EQ(keys[1].type, xKeyRelease);
        EXPECT_EQ(keys[1].keycode, spaceKeycode);
    }
}

// A host, or its window manager, may answer the click into the name field by
// taking the input focus into its own window around the editor. That click
// began the typing: the editor's window takes the focus back and the typing
// goes on. The focus going to another window of the desktop ends the typing,
// and so does the host taking it long after the click.
TEST_F(HostedEditorTest, TheHostAnsweringTheClickIntoTheFieldLeavesTheTypingOn)
{
    HostedEditor h(true);
    ASSERT_NE(h.host, nullptr);
    auto& name = h.browser().nameEditor;
    // The host's own focus window inside its window, as toolkits keep one.
    const auto hostFocusWindow = XCreateSimpleWindow(h.host, h.hostWindow, 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(h.host, hostFocusWindow);
    const auto elsewhere = XCreateSimpleWindow(h.host, DefaultRootWindow(h.host), 940, 0, 50, 50, 0, 0, 0);
    XMapWindow(h.host, elsewhere);
    XSync(h.host, False);

    struct Case
    {
        const char* what;
        ::Window focusTo;
        int afterMs; // after the click
        bool typingGoesOn;
    };
    const Case cases[] = {
        { "the host's window around the editor, at once", h.hostWindow, 0, true },
        { "the host's focus window inside its window, at once", hostFocusWindow, 0, true },
        { "another window of the desktop, at once", elsewhere, 0, false },
        { "the host's window around the editor, long after", h.hostWindow, 1500, false },
    };
    const auto focused = [] { return juce::Component::getCurrentlyFocusedComponent(); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        h.clickAt({ 300, 30 });
        name.clear();
        h.click(name);
        ASSERT_EQ(focused(), &name);
        pumpFor(c.afterMs);
        XSetInputFocus(h.host, c.focusTo, RevertToParent, CurrentTime);
        XSync(h.host, False);
        if (c.typingGoesOn)
        {
            // The editor's window has the focus back, and the field with it.
            EXPECT_TRUE(pumpUntil([&] { return h.inputFocus() == h.editorWindow() && focused() == &name; }, 3000));
        }
        else
        {
            EXPECT_TRUE(pumpUntil([&] { return focused() == nullptr; }, 3000));
            EXPECT_EQ(h.inputFocus(), c.focusTo);
            // The editor's window gets the focus again (a click on its title,
            // say): the field does not, and keys go on to the host.
            XSetInputFocus(h.host, h.editorWindow(), RevertToParent, CurrentTime);
            XSync(h.host, False);
            EXPECT_TRUE(pumpUntil([&] { return h.wrapper.getPeer()->isFocused(); }, 3000));
            pumpFor(60);
        }
        h.keysAtHost();
        h.pressOnKeyboard({ XK_x });
        const auto keys = h.keysAtHost(c.typingGoesOn ? 0 : 2);
        pumpUntil([&] { return name.getText() == (c.typingGoesOn ? "x" : ""); });
        EXPECT_EQ(focused(), c.typingGoesOn ? &name : nullptr);
        EXPECT_EQ(name.getText(), c.typingGoesOn ? "x" : "");
        EXPECT_EQ(keys.size(), c.typingGoesOn ? 0u : 2u) << describe(keys);
    }
    XDestroyWindow(h.host, elsewhere);
    XDestroyWindow(h.host, hostFocusWindow);
}

// A key that did not come from the X server (a KeyPress made by other code)
// goes to the host rebuilt: the key giving its character or function, with
// its Shift, Control and Alt.
TEST_F(HostedEditorTest, AKeyNotFromTheServerReachesTheHostRebuilt)
{
    HostedEditor h(false);
    ASSERT_NE(h.host, nullptr);
    h.clickAt({ 300, 30 });
    struct Case
    {
        juce::KeyPress key;
        KeySym sym;
        unsigned int state;
    };
    const Case cases[] = {
        { juce::KeyPress(' ', {}, ' '), XK_space, 0 },
        { juce::KeyPress('s', juce::ModifierKeys::ctrlModifier, 0x13), XK_s, ControlMask },
        { juce::KeyPress('A', juce::ModifierKeys::shiftModifier, 'A'), XK_A, ShiftMask },
        { juce::KeyPress(juce::KeyPress::homeKey), XK_Home, 0 },
        { juce::KeyPress(juce::KeyPress::F5Key), XK_F5, 0 },
        { juce::KeyPress(juce::KeyPress::returnKey), XK_Return, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key.getTextDescription());
        EXPECT_TRUE(h.press(c.key));
        const auto keys = h.keysAtHost(2);
        ASSERT_EQ(keys.size(), 2u) << describe(keys);
        EXPECT_EQ(keys[0].type, xKeyPress);
        EXPECT_EQ(keys[1].type, xKeyRelease);
        for (const auto& k : keys)
        {
            EXPECT_EQ(k.keycode, h.keycodeOf(c.sym));
            EXPECT_EQ(k.state, c.state);
        }
    }
}

// A window of its own on the desktop, or one without the input focus, passes
// nothing on: the key stays unused, as it was.
TEST_F(HostedEditorTest, AWindowNotHeldByAHostOrWithoutTheFocusPassesNoKeys)
{
    NuboFxProcessor processor;
    NuboEditor editor(processor);
    editor.addToDesktop(0);
    editor.setVisible(true);
    pumpFor(50);
    const juce::KeyPress space(' ', {}, ' ');
    const auto rebuilt = keyEventFor(space, true);
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_FALSE(passKeyToHostWindow(editor, *rebuilt));
    EXPECT_FALSE(editor.keyForwarder.keyPressed(space, &editor));
    editor.removeFromDesktop();

    HostedEditor h(false);
    ASSERT_NE(h.host, nullptr);
    h.clickAt({ 300, 30 });
    XSetInputFocus(h.host, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(h.host, False);
    pumpFor(50);
    EXPECT_FALSE(h.press(space));
    EXPECT_TRUE(h.keysAtHost().empty());
}

// For hosts that never hand the plug-in the focus: keys that reach the
// editor go to the text field clicked last, until Escape ends that.
TEST_F(HostedEditorTest, WithoutTheFocusKeysGoToTheFieldClickedLastUntilEscape)
{
    HostedEditor h(true, false); // the host's window is not shown: nothing can take the focus
    ASSERT_NE(h.host, nullptr);
    auto& name = h.browser().nameEditor;
    h.click(name);
    ASSERT_EQ(juce::Component::getCurrentlyFocusedComponent(), nullptr);
    EXPECT_TRUE(h.press(juce::KeyPress('a', {}, 'a')));
    EXPECT_TRUE(h.press(juce::KeyPress('b', {}, 'b')));
    EXPECT_EQ(name.getText(), "ab");
    EXPECT_TRUE(h.press(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(h.press(juce::KeyPress(' ', {}, ' ')));
    EXPECT_EQ(name.getText(), "ab");
    EXPECT_EQ(h.editor->keyForwarder.lastEditor.get(), nullptr);
}

//==============================================================================
namespace
{
// A stand-in for a host's error handler that ends the process: it records
// every error it is handed.
std::vector<std::pair<::Display*, unsigned char>> errorsAtHost;
int hostErrorHandler(::Display* display, XErrorEvent* error)
{
    errorsAtHost.emplace_back(display, error->error_code);
    return 0;
}

// A window that existed once and is gone.
::Window destroyedWindow(::Display* display)
{
    const auto w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, w);
    XSync(display, False);
    return w;
}

// The requests that race a host destroying the windows: the walk up the window
// tree behind the focus test, and the property read behind the minimised test.
void provokeErrors(::Display* display)
{
    const auto gone = destroyedWindow(display);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, gone, &root, &parent, &children, &n) != 0 && children != nullptr)
        XFree(children);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, gone, XA_WM_NAME, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                           &data)
            == Success
        && data != nullptr)
        XFree(data);
    XSync(display, False);
}

class XErrorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host's handler comes first; ours, once installed, stays for the
        // process (ctest runs every test in a process of its own).
        if (xErrorHandlerInstalled())
            GTEST_SKIP() << "an earlier test in this process installed the editor's error handler";
        errorsAtHost.clear();
        before = XSetErrorHandler(&hostErrorHandler);
        installed = true;
    }
    void TearDown() override
    {
        if (installed)
            XSetErrorHandler(before);
    }

    XErrorHandler before = nullptr;
    bool installed = false;
    PrivateHome home;
};
} // namespace

// Errors on the framework's connection never reach the host's handler once an
// editor exists; errors on the host's own connection still do.
TEST_F(XErrorsTest, ErrorsOnTheFrameworksConnectionStayAwayFromTheHost)
{
    NuboFxProcessor processor;
    NuboEditor editor(processor);
    auto* framework = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE(framework, nullptr);

    provokeErrors(framework);
    EXPECT_TRUE(errorsAtHost.empty());

    auto* hostDisplay = XOpenDisplay(nullptr);
    ASSERT_NE(hostDisplay, nullptr);
    provokeErrors(hostDisplay);
    ASSERT_EQ(errorsAtHost.size(), 2u);
    for (const auto& [display, code] : errorsAtHost)
    {
        EXPECT_EQ(display, hostDisplay);
        EXPECT_EQ(code, BadWindow);
    }
    XCloseDisplay(hostDisplay);
}

// A kept connection's errors are ignored until it closes; then the handler it
// replaced is the process's handler again, unless another party installed one
// over it meanwhile, which stays.
TEST_F(XErrorsTest, TheHandlerLeavesWithTheLastKeptConnection)
{
    auto* kept = XOpenDisplay(nullptr);
    auto* other = XOpenDisplay(nullptr);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(keepXErrorsFromHost(kept));
    EXPECT_TRUE(keepXErrorsFromHost(kept)); // once is enough
    provokeErrors(kept);
    EXPECT_TRUE(errorsAtHost.empty());
    provokeErrors(other);
    EXPECT_EQ(errorsAtHost.size(), 2u);

    const auto ours = XSetErrorHandler(&hostErrorHandler);
    XSetErrorHandler(ours);
    XCloseDisplay(kept);
    const auto current = XSetErrorHandler(&hostErrorHandler);
    EXPECT_EQ(current, &hostErrorHandler);
    // An error that another thread was handing to ours as it left still goes
    // on to the handler it had replaced.
    errorsAtHost.clear();
    XErrorEvent error {};
    error.error_code = BadWindow;
    ours(other, &error);
    EXPECT_EQ(errorsAtHost.size(), 1u);

    // Another party's handler installed over ours stays when the connection closes.
    kept = XOpenDisplay(nullptr);
    ASSERT_TRUE(keepXErrorsFromHost(kept));
    XErrorHandler another = [](::Display*, XErrorEvent*) { return 0; };
    EXPECT_EQ(XSetErrorHandler(another), ours);
    XCloseDisplay(kept);
    EXPECT_EQ(XSetErrorHandler(&hostErrorHandler), another);
    // Ours, which the other party may still call, passes everything on.
    errorsAtHost.clear();
    ours(other, &error);
    EXPECT_EQ(errorsAtHost.size(), 1u);
    XCloseDisplay(other);
}

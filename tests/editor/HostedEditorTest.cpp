// The editor inside a host's window, as a host on X11 holds it: which
// component has the keyboard focus after each thing a user does, keys that
// nothing in the editor takes reaching the host's window, and X errors on the
// framework's own connection kept from the host's error handler.

// GoogleTest before the X headers, whose macros take some of its names.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "EditorWindowSupport.h"
#include "EditorAlerts.h"
#include "HostWindow.h"

#include <functional>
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

    // A key pressed and released while the editor's window has the input focus.
    bool press(const juce::KeyPress& key)
    {
        auto* peer = wrapper.getPeer();
        const bool taken = peer != nullptr && peer->handleKeyPress(key);
        if (peer != nullptr)
            peer->handleKeyUpOrDown(false);
        return taken;
    }

    // Key events the host's window received since the last call.
    std::vector<XKeyEvent> keysAtHost()
    {
        std::vector<XKeyEvent> keys;
        pumpFor(40);
        XSync(host, False);
        XEvent event;
        while (XCheckTypedWindowEvent(host, hostWindow, xKeyPress, &event)
               || XCheckTypedWindowEvent(host, hostWindow, xKeyRelease, &event))
            keys.push_back(event.xkey);
        return keys;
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

// Keys that no text field takes reach the window the host holds the editor in,
// press and release, with their modifiers; keys typed into the name field
// after a click into it do not, and after Escape they reach the host again
// instead of the field.
TEST_F(HostedEditorTest, KeysNothingTakesReachTheHostWindow)
{
    for (const bool instrument : { true, false })
    {
        SCOPED_TRACE(instrument ? "instrument" : "effect");
        HostedEditor h(instrument);
        ASSERT_NE(h.host, nullptr);
        auto& name = h.browser().nameEditor;
        const juce::KeyPress space(' ', {}, ' ');

        h.clickAt({ 300, 30 });
        EXPECT_TRUE(h.press(space));
        auto keys = h.keysAtHost();
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].type, xKeyPress);
        EXPECT_EQ(keys[1].type, xKeyRelease);
        for (const auto& k : keys)
        {
            EXPECT_EQ(k.keycode, h.keycodeOf(XK_space));
            EXPECT_EQ(k.state, 0u);
            EXPECT_TRUE(k.send_event);
        }

        // With modifiers, and keys the framework codes apart from characters.
        struct Case
        {
            juce::KeyPress key;
            KeySym sym;
            unsigned int state;
        };
        const Case cases[] = {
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
            keys = h.keysAtHost();
            ASSERT_FALSE(keys.empty());
            EXPECT_EQ(keys[0].type, xKeyPress);
            EXPECT_EQ(keys[0].keycode, h.keycodeOf(c.sym));
            EXPECT_EQ(keys[0].state, c.state);
        }

        // Typed into the field after a click into it: the host sees none of it.
        h.click(name);
        h.press(juce::KeyPress('a', {}, 'a'));
        h.press(juce::KeyPress('b', {}, 'b'));
        EXPECT_EQ(name.getText(), "ab");
        EXPECT_TRUE(h.keysAtHost().empty());

        // Escape ends the typing: the next space goes to the host, not the field.
        h.press(juce::KeyPress(juce::KeyPress::escapeKey));
        EXPECT_TRUE(h.press(space));
        EXPECT_EQ(name.getText(), "ab");
        EXPECT_EQ(h.keysAtHost().size(), 2u);

        // So does a click on a knob.
        h.click(name);
        h.click(h.knob());
        EXPECT_TRUE(h.press(space));
        EXPECT_EQ(name.getText(), "ab");
        EXPECT_EQ(h.keysAtHost().size(), 2u);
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
    EXPECT_FALSE(passKeyToHostWindow(editor, space, true));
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

    XCloseDisplay(kept);
    const auto current = XSetErrorHandler(&hostErrorHandler);
    EXPECT_EQ(current, &hostErrorHandler);

    // Another party's handler installed over ours stays when the connection closes.
    kept = XOpenDisplay(nullptr);
    ASSERT_TRUE(keepXErrorsFromHost(kept));
    XErrorHandler another = [](::Display*, XErrorEvent*) { return 0; };
    const auto ours = XSetErrorHandler(another);
    XCloseDisplay(kept);
    EXPECT_EQ(XSetErrorHandler(&hostErrorHandler), another);
    // Ours, which the other party may still call, passes everything on.
    errorsAtHost.clear();
    XErrorEvent error {};
    error.error_code = BadWindow;
    ours(other, &error);
    EXPECT_EQ(errorsAtHost.size(), 1u);
    XCloseDisplay(other);
}

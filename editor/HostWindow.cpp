// The framework keeps its X11 declarations (its window system, the X library
// it loads at run time) behind this switch; only this file needs them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostWindow.h"

#include <array>
#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <utility>

namespace
{
// The X event type of a key press: X.h names it KeyPress, a name the framework
// takes back for its own class.
constexpr int keyPressEvent = 2;

// The framework's key codes on X11: a character is its own code; the function
// and cursor keys carry the X keysym's low byte under a marker bit; Tab,
// Return, Escape and Backspace carry their keysym's low byte alone.
KeySym keysymOf(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const int extendedMarker = juce::KeyPress::F1Key & ~0xff;
    if ((code & extendedMarker) != 0)
        return (KeySym) (0xff00 | (code & 0xff));
    if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey || code == juce::KeyPress::escapeKey
        || code == juce::KeyPress::backspaceKey)
        return (KeySym) (0xff00 | code);
    if (code < 0x100)
        return (KeySym) code; // Latin-1: the keysym is the character
    return (KeySym) (0x01000000 | code);
}

unsigned int modifierStateOf(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return (mods.isShiftDown() ? ShiftMask : 0u) | (mods.isCtrlDown() ? ControlMask : 0u)
           | (mods.isAltDown() ? Mod1Mask : 0u);
}

::Display* frameworkDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

// The root and the parent of window w; false when the server does not know w.
// Under the X lock.
bool queryParent(::Display* display, ::Window w, ::Window& root, ::Window& parent)
{
    auto* x = juce::X11Symbols::getInstance();
    ::Window* children = nullptr;
    unsigned int numChildren = 0;
    if (w == 0 || x->xQueryTree(display, w, &root, &parent, &children, &numChildren) == 0)
        return false;
    if (children != nullptr)
        x->xFree(children);
    return true;
}

// The window at the top of w's tree, just under the root; 0 when it is unknown.
::Window topLevelOf(::Display* display, ::Window w)
{
    for (int depth = 0; w != 0 && depth < 64; ++depth)
    {
        ::Window root = 0, parent = 0;
        if (!queryParent(display, w, root, parent))
            return 0;
        if (parent == root)
            return w;
        w = parent;
    }
    return 0;
}

//==============================================================================
// The framework reads every event of its display connection through one entry
// of its table of X library functions, on the message thread, and handles each
// before it reads the next. Ours stands in that entry: it notes the key event
// just read, so that while the framework turns it into key callbacks (which
// say less: the keypad folded onto the main keys, no NumLock, level 3 or
// keyboard group) the event itself is known.
using EventReader = int (*)(::Display*, XEvent*);
EventReader frameworkReader = nullptr;
std::optional<HostKeyEvent> eventBeingHandled;
juce::uint64 keyEventsRead = 0;

int readEventNotingKeys(::Display* display, XEvent* event)
{
    const int result = frameworkReader != nullptr ? frameworkReader(display, event) : 0;
    if (event->type == keyPressEvent || event->type == KeyRelease)
    {
        const auto& k = event->xkey;
        HostKeyEvent e;
        e.isPress = k.type == keyPressEvent;
        e.keycode = k.keycode;
        e.state = k.state;
        e.time = k.time;
        e.window = k.window;
        e.x = k.x;
        e.y = k.y;
        e.xRoot = k.x_root;
        e.yRoot = k.y_root;
        e.sameScreen = k.same_screen != False;
        e.sentByClient = k.send_event != False;
        e.number = ++keyEventsRead;
        eventBeingHandled = e;
    }
    else
    {
        eventBeingHandled.reset();
    }
    return result;
}
} // namespace

void noteFrameworkKeyEvents()
{
    // The window system fills the table when it starts, and makes it anew when
    // it starts again after a shutdown: the entry is ours from then on.
    auto* windowSystem = juce::XWindowSystem::getInstance();
    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;
    auto* symbols = juce::X11Symbols::getInstance();
    if (symbols->xNextEvent == &readEventNotingKeys)
        return;
    frameworkReader = symbols->xNextEvent;
    eventBeingHandled.reset();
    symbols->xNextEvent = &readEventNotingKeys;
}

std::optional<HostKeyEvent> keyEventBeingHandled(juce::Component& top)
{
    auto* peer = top.getPeer();
    if (peer == nullptr || !eventBeingHandled.has_value()
        || eventBeingHandled->window != (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle())
        return {};
    return eventBeingHandled;
}

bool frameworkReportsReleaseOf(unsigned int keycode)
{
    auto* display = frameworkDisplay();
    if (display == nullptr)
        return false;
    KeySym sym = NoSymbol;
    {
        const juce::XWindowSystemUtilities::ScopedXLock xLock;
        sym = juce::X11Symbols::getInstance()->xkbKeycodeToKeysym(display, (KeyCode) keycode, 0, 0);
    }
    switch (sym)
    {
        case NoSymbol:
        case XK_Shift_L:
        case XK_Shift_R:
        case XK_Control_L:
        case XK_Control_R:
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Num_Lock:
        case XK_Caps_Lock:
        case XK_Scroll_Lock:
            return false;
        default:
            return true;
    }
}

std::optional<HostKeyEvent> keyEventFor(const juce::KeyPress& key, bool isPress)
{
    auto* display = frameworkDisplay();
    if (display == nullptr || !key.isValid())
        return {};
    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto keycode = juce::X11Symbols::getInstance()->xKeysymToKeycode(display, keysymOf(key));
    if (keycode == 0)
        return {};
    HostKeyEvent e;
    e.isPress = isPress;
    e.keycode = keycode;
    e.state = modifierStateOf(key);
    return e;
}

bool passKeyToHostWindow(juce::Component& top, const HostKeyEvent& key)
{
    auto* peer = top.getPeer();
    auto* display = frameworkDisplay();
    // Without the input focus the host has its keys already, and may be the
    // one handing this key to the editor: it must not come back to it.
    if (peer == nullptr || display == nullptr || key.keycode == 0 || key.sentByClient || !peer->isFocused())
        return false;

    auto* x = juce::X11Symbols::getInstance();
    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const juce::XWindowSystemUtilities::ScopedXLock xLock;

    ::Window root = 0, parent = 0;
    if (!queryParent(display, window, root, parent) || parent == 0 || parent == root)
        return false;

    // The pointer as the host's window sees it.
    int px = 0, py = 0;
    ::Window child = 0;
    if (key.number != 0 && x->xTranslateCoordinates(display, window, parent, key.x, key.y, &px, &py, &child) == 0)
        px = py = 0;

    XEvent event {};
    event.xkey.type = key.isPress ? keyPressEvent : KeyRelease;
    event.xkey.display = display;
    event.xkey.window = parent;
    event.xkey.root = root;
    event.xkey.subwindow = None;
    event.xkey.time = key.time != 0 ? (::Time) key.time : CurrentTime;
    event.xkey.x = px;
    event.xkey.y = py;
    event.xkey.x_root = key.xRoot;
    event.xkey.y_root = key.yRoot;
    event.xkey.state = key.state;
    event.xkey.keycode = key.keycode;
    event.xkey.same_screen = key.sameScreen ? True : False;
    // With no event mask the event goes to the client that made the window: the host.
    x->xSendEvent(display, parent, False, NoEventMask, &event);
    x->xFlush(display);
    return true;
}

bool hostHoldsFocusAround(juce::Component& top)
{
    auto* peer = top.getPeer();
    auto* display = frameworkDisplay();
    if (peer == nullptr || display == nullptr)
        return false;
    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    ::Window focus = 0;
    int revertTo = 0;
    juce::X11Symbols::getInstance()->xGetInputFocus(display, &focus, &revertTo);
    if (focus == None || focus == PointerRoot || focus == window)
        return false;
    const auto ours = topLevelOf(display, window);
    return ours != 0 && topLevelOf(display, focus) == ours;
}

//==============================================================================
// X keeps one error handler for the whole process, shared by the host and every
// plug-in in it. Ours ignores errors on the connections kept here and hands
// every other one to the handler it replaced. It is installed while at least
// one kept connection is open; when the last one closes it is taken out again,
// unless another party has installed a handler over it since (which may call
// ours), in which case it stays, passing everything on. Another party may do
// that at any time, and may keep calling ours after this module is closed: so
// from the first install on, the module stays loaded until the process ends.
namespace
{
using ErrorHandler = int (*)(::Display*, XErrorEvent*);
using CloseHook = int (*)(::Display*, XExtCodes*);

// The X library's functions this needs, from the copy the framework loaded.
struct XLibrary
{
    ErrorHandler (*setErrorHandler)(ErrorHandler) = nullptr;
    XExtCodes* (*addExtension)(::Display*) = nullptr;
    CloseHook (*setCloseDisplay)(::Display*, int, CloseHook) = nullptr;

    bool isComplete() const { return setErrorHandler != nullptr && addExtension != nullptr && setCloseDisplay != nullptr; }
};

const XLibrary& xLibrary()
{
    static const XLibrary library = [] {
        XLibrary l;
        // Never closed: the library stays loaded as long as any client uses it.
        if (void* handle = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL))
        {
            l.setErrorHandler = reinterpret_cast<decltype(l.setErrorHandler)>(::dlsym(handle, "XSetErrorHandler"));
            l.addExtension = reinterpret_cast<decltype(l.addExtension)>(::dlsym(handle, "XAddExtension"));
            l.setCloseDisplay = reinterpret_cast<decltype(l.setCloseDisplay)>(::dlsym(handle, "XESetCloseDisplay"));
        }
        return l;
    }();
    return library;
}

struct KeptConnection
{
    std::atomic<::Display*> display { nullptr };
    int extension = 0; // the number under which the close hook is registered
};

// Plain statics, valid until the module is unmapped: the handler may run after
// every object of the module has been destroyed.
std::array<KeptConnection, 4> keptConnections;
std::atomic<ErrorHandler> replacedHandler { nullptr };
std::mutex keeperLock;
bool handlerInChain = false; // ours is installed, current or under another party's

int ignoreErrorsOnKeptConnections(::Display* display, XErrorEvent* error)
{
    for (auto& kept : keptConnections)
        if (display != nullptr && kept.display.load() == display)
            return 0;
    const auto next = replacedHandler.load();
    return next != nullptr ? next(display, error) : 0;
}

void keepThisModuleLoaded()
{
    static bool kept = false; // under keeperLock
    if (std::exchange(kept, true))
        return;
    ::Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(&ignoreErrorsOnKeptConnections), &info) != 0 && info.dli_fname != nullptr)
        ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // never closed
}

// Takes our handler out when it is the current one; otherwise leaves the
// other party's in place. Returns whether ours is out. Under keeperLock.
bool takeHandlerOut()
{
    if (!handlerInChain)
        return true;
    const auto& x = xLibrary();
    const auto current = x.setErrorHandler(replacedHandler.load());
    if (current == &ignoreErrorsOnKeptConnections)
    {
        // The replaced handler stays noted: an error being handled on another
        // thread at this moment still goes on to it.
        handlerInChain = false;
        return true;
    }
    x.setErrorHandler(current);
    return false;
}

int onKeptConnectionClosing(::Display* display, XExtCodes*)
{
    const std::lock_guard<std::mutex> lock(keeperLock);
    bool anyLeft = false;
    for (auto& kept : keptConnections)
    {
        if (kept.display.load() == display)
            kept.display = nullptr;
        anyLeft = anyLeft || kept.display.load() != nullptr;
    }
    if (!anyLeft)
        takeHandlerOut();
    return 0;
}

// When the process ends, or the module is unloaded because keeping it loaded
// failed, with a connection still kept (its framework never closed it): nothing
// of ours stays behind in the X library where that can be helped.
struct ReleaseAtUnload
{
    ~ReleaseAtUnload()
    {
        const std::lock_guard<std::mutex> lock(keeperLock);
        if (!handlerInChain)
            return;
        for (auto& kept : keptConnections)
            if (auto* display = kept.display.load())
                xLibrary().setCloseDisplay(display, kept.extension, nullptr);
        takeHandlerOut();
    }
} releaseAtUnload;
} // namespace

bool keepXErrorsFromHost(void* displayPointer)
{
    auto* display = static_cast<::Display*>(displayPointer);
    const auto& x = xLibrary();
    if (display == nullptr || !x.isComplete())
        return false;

    const std::lock_guard<std::mutex> lock(keeperLock);
    KeptConnection* free = nullptr;
    for (auto& kept : keptConnections)
    {
        if (kept.display.load() == display)
            return true;
        if (free == nullptr && kept.display.load() == nullptr)
            free = &kept;
    }
    if (free == nullptr)
        return false;

    // The X library calls the hook from inside XCloseDisplay, after its last
    // exchange with the server: errors up to then are still ignored.
    auto* codes = x.addExtension(display);
    if (codes == nullptr)
        return false;
    x.setCloseDisplay(display, codes->extension, &onKeptConnectionClosing);
    free->extension = codes->extension;
    free->display = display;

    if (!handlerInChain)
    {
        keepThisModuleLoaded();
        replacedHandler = x.setErrorHandler(&ignoreErrorsOnKeptConnections);
        handlerInChain = true;
    }
    return true;
}

bool xErrorHandlerInstalled()
{
    const std::lock_guard<std::mutex> lock(keeperLock);
    return handlerInChain;
}

void keepFrameworkXErrorsFromHost()
{
    if (auto* windowSystem = juce::XWindowSystem::getInstance())
        if (auto* display = windowSystem->getDisplay())
            keepXErrorsFromHost(display);
}

// The framework keeps its X11 declarations (its window system, the X library
// it loads at run time) behind this switch; only this file needs them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostWindow.h"

#include <array>
#include <atomic>
#include <dlfcn.h>
#include <mutex>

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
} // namespace

bool passKeyToHostWindow(juce::Component& top, const juce::KeyPress& key, bool isDown)
{
    auto* peer = top.getPeer();
    auto* display = frameworkDisplay();
    // Without the input focus the host has its keys already, and may be the
    // one handing this key to the editor: it must not come back to it.
    if (peer == nullptr || display == nullptr || !key.isValid() || !peer->isFocused())
        return false;

    auto* x = juce::X11Symbols::getInstance();
    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const juce::XWindowSystemUtilities::ScopedXLock xLock;

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int numChildren = 0;
    if (window == 0 || x->xQueryTree(display, window, &root, &parent, &children, &numChildren) == 0)
        return false;
    if (children != nullptr)
        x->xFree(children);
    if (parent == 0 || parent == root)
        return false;

    const auto keycode = x->xKeysymToKeycode(display, keysymOf(key));
    if (keycode == 0)
        return false;

    XEvent event {};
    event.xkey.type = isDown ? keyPressEvent : KeyRelease;
    event.xkey.display = display;
    event.xkey.window = parent;
    event.xkey.root = root;
    event.xkey.subwindow = None;
    event.xkey.time = CurrentTime;
    event.xkey.state = modifierStateOf(key);
    event.xkey.keycode = keycode;
    event.xkey.same_screen = True;
    // With no event mask the event goes to the client that made the window: the host.
    x->xSendEvent(display, parent, False, NoEventMask, &event);
    x->xFlush(display);
    return true;
}

//==============================================================================
// X keeps one error handler for the whole process, shared by the host and every
// plug-in in it. Ours ignores errors on the connections kept here and hands
// every other one to the handler it replaced. It is installed while at least
// one kept connection is open; when the last one closes it is taken out again,
// unless another party has installed a handler over it since (which may call
// ours), in which case it stays, passing everything on, and this module stays
// loaded so that it never points into unloaded code.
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
        handlerInChain = false;
        replacedHandler = nullptr;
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
    if (!anyLeft && !takeHandlerOut())
        keepThisModuleLoaded();
    return 0;
}

// When the module is unloaded with a connection still kept (its framework
// never closed it), nothing of ours may stay behind in the X library.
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

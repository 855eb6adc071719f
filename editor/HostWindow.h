#pragma once
// The editor's window inside the host's window, on X11: what the plug-in owes
// the host it lives in. Keys that nothing in the editor takes go on to the
// host's window as the user's key made them, and X errors raised on the
// framework's own display connection never reach the host's error handler,
// which may end the host. All of it is a no-op where there is no X display.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// One key event as the X server delivers it: the physical key (keycode) and
// the whole state at the time (Shift, Lock, Control, Mod1 to Mod5, which carry
// Alt, NumLock and level 3, and the keyboard group in bits 13 and 14).
struct HostKeyEvent
{
    bool isPress = true;
    unsigned int keycode = 0;
    unsigned int state = 0;
    unsigned long time = 0; // the server's time; 0 for "now"
    unsigned long window = 0; // the window it was delivered to
    int x = 0, y = 0; // the pointer, in that window
    int xRoot = 0, yRoot = 0; // and on the screen
    bool sameScreen = true;
    // Sent by another client (a host handing the plug-in keys), not by the
    // server from the keyboard: such a key never goes back to the host.
    bool sentByClient = false;
    // The count of key events the framework had read before this one, plus 1:
    // tells events apart. 0 for an event rebuilt from the framework's KeyPress.
    juce::uint64 number = 0;
};

// Starts noting the key events the framework reads from its display
// connection, so that the one it is handling can be passed on as it came.
// Called by every editor; does nothing after the first call.
void noteFrameworkKeyEvents();

// The key press or release the framework is handling at this moment, when it
// is one and was delivered to top's window: what the user's key made.
std::optional<HostKeyEvent> keyEventBeingHandled(juce::Component& top);

// Whether the framework reports the release of the key with this keycode
// (keyStateChanged): it does for every key but those it keeps as modifiers
// (Shift, Control, Alt, the locks), judged by the key's first symbol.
bool frameworkReportsReleaseOf(unsigned int keycode);

// Where the real event is unknown (a KeyPress that did not come from the X
// server), the event the framework's KeyPress most likely came from: the first
// key of the keyboard map that gives its character or function, with Shift,
// Control and Alt from its modifiers. Empty without an X display or such a key.
std::optional<HostKeyEvent> keyEventFor(const juce::KeyPress& key, bool isPress);

// Hands a key event to the window the host holds the editor's window in (the
// parent of top's native window), as sent by the host's own X server. Only
// while top's window holds the input focus (the host gets every key itself
// otherwise, and may be the one handing this key to the editor), and never a
// key another client sent (a host handing on keys it has no use for: passed
// back, it would come back again); false for those, when the window is not
// held by another (a desktop window of its own), or without an X display.
bool passKeyToHostWindow(juce::Component& top, const HostKeyEvent& event);

// Whether the X input focus is on another window inside the same top-level
// window as top's: the host has taken the focus into its own window around
// the editor. False without an X display.
bool hostHoldsFocusAround(juce::Component& top);

// From the first call until the framework's display connection closes,
// errors raised on that connection are ignored and every other error goes on
// to the handler that was installed before. Called by every editor; the
// connection is open while one exists.
void keepFrameworkXErrorsFromHost();

// The same for any display connection (a void* is a Display*): errors raised
// on it are ignored until it closes. False when there is no X library or too
// many connections are kept already.
bool keepXErrorsFromHost(void* display);

// Whether the handler above is installed (current or under another party's).
bool xErrorHandlerInstalled();

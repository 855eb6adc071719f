#pragma once
// The editor's window inside the host's window, on X11: what the plug-in owes
// the host it lives in. Keys that nothing in the editor takes go on to the
// host's window, and X errors raised on the framework's own display
// connection never reach the host's error handler, which may end the host.
// Both are no-ops where there is no X display.

#include <juce_gui_basics/juce_gui_basics.h>

// Hands a key that nothing in the editor took to the window the host holds the
// editor's window in (the parent of top's native window), as a key press or,
// with isDown false, its release. Only while top's window holds the input
// focus (the host gets every key itself otherwise); false when it does not, when
// the window is not held by another (a desktop window of its own), or without
// an X display.
bool passKeyToHostWindow(juce::Component& top, const juce::KeyPress& key, bool isDown);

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

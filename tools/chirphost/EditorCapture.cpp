/*
 * Opens a hosted module's editor as a desktop window, clicks into it with synthetic X button
 * events and reads its pixels back from the X server. Click and capture each open a short-lived
 * XConnection of their own and find the editor's top-level X window through windowOf. They only
 * work after the OpenEditor constructor has put the editor on the desktop; otherwise they return
 * false or an empty image. pumpMessages runs after opening and after each button event, so the
 * module gets time to paint and react.
 */
#include "EditorCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace juce
{
// Dispatches one message from the system queue; with true it returns false instead of blocking
// when nothing is pending, which pumpMessages uses to decide when to sleep.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

void pumpMessages(int milliseconds)
{
    // Deadline on the millisecond counter, e.g. 300 ms after now; the loop sleeps 1 ms whenever
    // the queue is empty so it does not spin.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

void ignoreXErrors()
{
    // The handler is process-wide in Xlib, so it also covers JUCE's own connection, and it stays
    // installed after OpenEditor is gone.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

namespace
{
// One connection of our own for reading pixels and sending clicks.
struct XConnection
{
    // A null argument makes Xlib use the DISPLAY environment variable; display stays null when no
    // server answers, and every user checks for that.
    XConnection() : display(XOpenDisplay(nullptr)) {}
    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    Display* display;
};

// Returns 0 when the component has no peer, that is, when it is not on the desktop.
Window windowOf(const juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr ? (Window) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}
} // namespace

OpenEditor::OpenEditor(juce::AudioPluginInstance& plugin, int settleMs)
{
    ignoreXErrors();
    // The editor can be null; every other member then returns early and isOpen reports false.
    editor.reset(plugin.createEditorIfNeeded());
    if (editor == nullptr)
        return;
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible(true);
    {
        // The pointer rests outside the window, so no key or button shows it hovering.
        XConnection x;
        if (x.display != nullptr)
        {
            const Window root = DefaultRootWindow(x.display);
            // Moves the pointer to the screen's last pixel, e.g. (1023, 767) on a 1024x768 screen,
            // which lies outside the editor at (0, 0) unless the editor covers the whole screen.
            XWarpPointer(x.display, 0, root, 0, 0, 0, 0, DisplayWidth(x.display, DefaultScreen(x.display)) - 1,
                         DisplayHeight(x.display, DefaultScreen(x.display)) - 1);
            XFlush(x.display);
        }
    }
    pumpMessages(settleMs);
}

OpenEditor::~OpenEditor()
{
    if (editor != nullptr)
    {
        editor->setVisible(false);
        editor->removeFromDesktop();
        editor.reset();
    }
}

juce::Rectangle<int> OpenEditor::size() const
{
    return editor != nullptr ? editor->getLocalBounds() : juce::Rectangle<int>();
}

bool OpenEditor::click(juce::Point<int> point)
{
    XConnection x;
    const Window top = editor != nullptr ? windowOf(*editor) : 0;
    if (x.display == nullptr || top == 0)
        return false;

    // The deepest window under the point: the module's own.
    Window target = top, child = 0;
    int tx = point.x, ty = point.y;
    // Walks down the window tree: each step translates the point from the top window into target's
    // coordinates and reports the child containing it, e.g. (40, 20) becomes (30, 15) in a child
    // at (10, 5); the loop ends when no child remains.
    for (;;)
    {
        int cx = 0, cy = 0;
        if (!XTranslateCoordinates(x.display, top, target, point.x, point.y, &cx, &cy, &child))
            return false;
        tx = cx;
        ty = cy;
        if (child == 0)
            break;
        target = child;
    }

    for (int type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = x.display;
        event.xbutton.window = target;
        event.xbutton.root = DefaultRootWindow(x.display);
        event.xbutton.x = tx;
        event.xbutton.y = ty;
        event.xbutton.button = Button1;
        // The release carries Button1Mask, because X reports the button state as it was just
        // before the event.
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        event.xbutton.time = CurrentTime;
        // With propagate set to True, the event goes to the nearest ancestor that selected the
        // mask if target did not select it.
        XSendEvent(x.display, target, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XFlush(x.display);
        pumpMessages(60);
    }
    return true;
}

juce::Image OpenEditor::capture() const
{
    XConnection x;
    const Window top = editor != nullptr ? windowOf(*editor) : 0;
    if (x.display == nullptr || top == 0)
        return {};

    const Window root = DefaultRootWindow(x.display);
    int rx = 0, ry = 0;
    Window child = 0;
    // The window's position on the root window is needed because pixels are read from the root, so
    // anything covering the editor on screen is captured too.
    XTranslateCoordinates(x.display, top, root, 0, 0, &rx, &ry, &child);
    const int w = editor->getWidth();
    const int h = editor->getHeight();
    // If the rectangle reaches past the screen, the request fails, the silenced error handler lets
    // XGetImage return null, and the result is an empty image.
    XImage* image = XGetImage(x.display, root, rx, ry, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};

    juce::Image result(juce::Image::RGB, w, h, false);
    {
        juce::Image::BitmapData pixels(result, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int px = 0; px < w; ++px)
            {
                const auto p = XGetPixel(image, px, y);
                // Reads red from bits 16–23, green from 8–15 and blue from 0–7, e.g. 0x336699
                // becomes (0x33, 0x66, 0x99).
                pixels.setPixelColour(px, y, juce::Colour((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                                          (juce::uint8) (p & 0xff)));
            }
    }
    // Frees the XImage and its pixel data; result already holds a copy of the pixels.
    XDestroyImage(image);
    return result;
}

#pragma once
// Small helpers of the editor tests: a private temporary folder, a message
// pump for the test runner's message thread, a colour scheme for one scope,
// and software-rendered images.

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "UiSettings.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>

// JUCE's own message pump step (Linux); the test runner is the message thread.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace editortest
{
// Switches the module's colour scheme for one scope.
class ScopedScheme
{
public:
    explicit ScopedScheme(int scheme) : saved(uiSettings().scheme) { uiSettings().scheme = scheme; }
    ~ScopedScheme() { uiSettings().scheme = saved; }

private:
    int saved;
};

// A folder of its own, made atomically with mkdtemp, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        const auto base = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString();
        std::string pattern = base + "/chirp-editor-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            folder = juce::File(juce::String(pattern));
    }
    ~TempFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    juce::File folder;
};

// Runs the message loop until done() or the time limit; returns done().
template <typename Predicate>
bool pumpUntil(Predicate done, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

inline void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

// Under Xvfb without a window manager, putting a window on the desktop raises
// X errors (a missing window-type atom), and Xlib's default handler ends the
// process: install one that ignores them.
inline void ignoreXErrors()
{
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    static const bool installed = [] {
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return false;
        auto set = reinterpret_cast<SetHandler>(::dlsym(x11, "XSetErrorHandler"));
        if (set == nullptr)
            return false;
        set([](void*, void*) { return 0; });
        return true;
    }();
    (void) installed;
}

// A colour no drawing routine uses, as the background of test images.
inline const juce::Colour backdrop { 0xFF00FF00u };

// An image filled with the backdrop, drawn into by paint.
template <typename Paint>
juce::Image render(int width, int height, Paint&& paint)
{
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(backdrop);
    paint(g);
    return image;
}

// The bounding box of every pixel that differs from the backdrop.
inline juce::Rectangle<int> drawnBounds(const juce::Image& image)
{
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != backdrop)
            {
                x0 = juce::jmin(x0, x);
                y0 = juce::jmin(y0, y);
                x1 = juce::jmax(x1, x);
                y1 = juce::jmax(y1, y);
            }
    return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

inline bool sameImages(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}
} // namespace editortest

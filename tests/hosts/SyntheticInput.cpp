/*
 * Drives the X server through a display connection of its own. The constructor opens the display
 * from $DISPLAY and checks for XTest; click and type send fake events only when both succeeded.
 * pixels reads the root window, so it sees what every window shows on screen, and shows searches
 * that for one colour. Each input call ends with XSync, so its events have reached the server
 * before it returns.
 */
#include "hosts/SyntheticInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

SyntheticInput::SyntheticInput()
    : display (XOpenDisplay (nullptr))
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    available = display != nullptr && XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);
}

SyntheticInput::~SyntheticInput()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

void SyntheticInput::click (juce::Point<int> screenPosition)
{
    if (! available)
        return;

    // Screen -1 moves the pointer on the current screen; button 1 is the left button.
    XTestFakeMotionEvent (display, -1, screenPosition.x, screenPosition.y, CurrentTime);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XSync (display, False);
}

void SyntheticInput::type (const juce::String& text)
{
    if (! available)
        return;

    for (const auto c : text)
    {
        // The keysyms of these characters are their ASCII codes.
        jassert ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ');
        const auto keycode = XKeysymToKeycode (display, (KeySym) c);

        // A keysym with no key in the server's keymap gives keycode 0, and that character is
        // skipped.
        if (keycode == 0)
            continue;

        XTestFakeKeyEvent (display, keycode, True, CurrentTime);
        XTestFakeKeyEvent (display, keycode, False, CurrentTime);
    }

    XSync (display, False);
}

std::vector<juce::uint32> SyntheticInput::pixels (juce::Rectangle<int> screenArea) const
{
    std::vector<juce::uint32> result;

    if (display == nullptr || screenArea.isEmpty())
        return result;

    auto* image = XGetImage (display, DefaultRootWindow (display), screenArea.getX(), screenArea.getY(),
                             (unsigned int) screenArea.getWidth(), (unsigned int) screenArea.getHeight(),
                             AllPlanes, ZPixmap);

    if (image == nullptr)
        return result;

    result.reserve ((size_t) screenArea.getWidth() * (size_t) screenArea.getHeight());

    // The mask keeps the low 24 bits of each pixel value, the 0xRRGGBB form that shows compares
    // against.
    for (int y = 0; y < screenArea.getHeight(); ++y)
        for (int x = 0; x < screenArea.getWidth(); ++x)
            result.push_back ((juce::uint32) XGetPixel (image, x, y) & 0xffffffu);

    XDestroyImage (image);
    return result;
}

bool SyntheticInput::shows (juce::Rectangle<int> screenArea, juce::uint32 rgb) const
{
    const auto all = pixels (screenArea);
    return std::find (all.begin(), all.end(), rgb) != all.end();
}

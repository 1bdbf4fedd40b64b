// Mouse and keyboard input made up on the X server, as a user's (the XTest extension), and the
// colours the screen shows. It has a connection of its own to the display in $DISPLAY, apart from
// the framework's, so it reaches every window on that display: the host's, and those of a
// plug-in with its own copy of the framework.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

struct _XDisplay;

class SyntheticInput
{
public:
    SyntheticInput();
    ~SyntheticInput();

    // Whether the display could be opened and has the XTest extension.
    bool isAvailable() const noexcept { return available; }

    // Moves the pointer to a point on the screen and presses and releases the left button there.
    void click (juce::Point<int> screenPosition);

    // Presses and releases the keys of the text, one after the other: lower-case letters, digits
    // and spaces.
    void type (const juce::String& text);

    // The colours (0xRRGGBB) of an area of the screen, row by row; empty when it cannot be read.
    std::vector<juce::uint32> pixels (juce::Rectangle<int> screenArea) const;

    // Whether any pixel of the area has the colour.
    bool shows (juce::Rectangle<int> screenArea, juce::uint32 rgb) const;

private:
    _XDisplay* display = nullptr;
    bool available = false;

    SyntheticInput (const SyntheticInput&) = delete;
    SyntheticInput& operator= (const SyntheticInput&) = delete;
};

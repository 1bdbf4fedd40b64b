#pragma once

#include <juce_graphics/juce_graphics.h>

// Fonts of the feedback dialog, on the editor's embedded Inter typefaces. Unlike VX7Fonts the
// height is taken as given, without scaling.
struct VX7DialogFonts
{
    static juce::Font regular (float height);
    static juce::Font bold (float height);
};

#pragma once

#include <juce_graphics/juce_graphics.h>

// Fonts of the feedback dialog, on the embedded Inter typefaces it shares with the editor
// (VX7Typefaces). Unlike the editor's VX7Fonts the height is taken as given, without scaling.
struct VX7DialogFonts
{
    static juce::Font regular (float height);
    static juce::Font bold (float height);
};

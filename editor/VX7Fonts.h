#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's text fonts, on the Inter Regular and Bold typefaces embedded in the binary.
//
// The typefaces are VX7Typefaces', parsed once per process and shared with the feedback dialog;
// every call returns a fresh Font on them. Sizes are nominal: the font height is size * 1.05.
struct VX7Fonts
{
    static juce::Typeface::Ptr getRegularFace();
    static juce::Typeface::Ptr getBoldFace();

    static juce::Font regular (float size);
    static juce::Font bold (float size);

    static constexpr float heightScale = 1.05f;
};

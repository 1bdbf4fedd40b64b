#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's text fonts, on the Inter Regular and Bold typefaces embedded in the binary.
//
// Each typeface is parsed from the embedded bytes once per process, on first use, and shared;
// every call returns a fresh Font on it. Sizes are nominal: the font height is size * 1.05.
struct VX7Fonts
{
    static juce::Typeface::Ptr getRegularFace();
    static juce::Typeface::Ptr getBoldFace();

    static juce::Font regular (float size);
    static juce::Font bold (float size);

    static constexpr float heightScale = 1.05f;
};

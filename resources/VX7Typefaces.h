#pragma once

#include <juce_graphics/juce_graphics.h>

// The two Inter typefaces embedded in the binary, shared by the editor's fonts (VX7Fonts) and
// the feedback dialog's (VX7DialogFonts). Each is parsed from the embedded bytes once per
// process, on first use; every call returns the same typeface.
struct VX7Typefaces
{
    static juce::Typeface::Ptr regular();
    static juce::Typeface::Ptr bold();
};

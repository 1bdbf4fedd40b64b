/*
 * Builds fonts on the embedded regular and bold typefaces, scaling each nominal size by
 * heightScale.
 */
#include "editor/VX7Fonts.h"

#include "resources/VX7Typefaces.h"

juce::Typeface::Ptr VX7Fonts::getRegularFace()
{
    return VX7Typefaces::regular();
}

juce::Typeface::Ptr VX7Fonts::getBoldFace()
{
    return VX7Typefaces::bold();
}

juce::Font VX7Fonts::regular (float size)
{
    juce::Font font (getRegularFace());
    // For example, size 10 gives a height of 10.5.
    font.setHeight (size * heightScale);
    return font;
}

juce::Font VX7Fonts::bold (float size)
{
    juce::Font font (getBoldFace());
    font.setHeight (size * heightScale);
    return font;
}

/*
 * Builds dialog fonts from the shared regular and bold typefaces, keeping each requested height
 * unchanged.
 */
#include "feedback/VX7DialogFonts.h"

#include "resources/VX7Typefaces.h"

juce::Font VX7DialogFonts::regular (float height)
{
    juce::Font font (VX7Typefaces::regular());
    font.setHeight (height);
    return font;
}

juce::Font VX7DialogFonts::bold (float height)
{
    juce::Font font (VX7Typefaces::bold());
    font.setHeight (height);
    return font;
}

#include "feedback/VX7DialogFonts.h"

#include "editor/VX7Fonts.h"

juce::Font VX7DialogFonts::regular (float height)
{
    juce::Font font (VX7Fonts::getRegularFace());
    font.setHeight (height);
    return font;
}

juce::Font VX7DialogFonts::bold (float height)
{
    juce::Font font (VX7Fonts::getBoldFace());
    font.setHeight (height);
    return font;
}

#include "editor/VX7Fonts.h"

#include "BinaryData.h"

juce::Typeface::Ptr VX7Fonts::getRegularFace()
{
    static const juce::Typeface::Ptr face = juce::Typeface::createSystemTypefaceFor (BinaryData::InterRegular_ttf,
                                                                                    (size_t) BinaryData::InterRegular_ttfSize);
    return face;
}

juce::Typeface::Ptr VX7Fonts::getBoldFace()
{
    static const juce::Typeface::Ptr face = juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_ttf,
                                                                                    (size_t) BinaryData::InterBold_ttfSize);
    return face;
}

juce::Font VX7Fonts::regular (float size)
{
    juce::Font font (getRegularFace());
    font.setHeight (size * heightScale);
    return font;
}

juce::Font VX7Fonts::bold (float size)
{
    juce::Font font (getBoldFace());
    font.setHeight (size * heightScale);
    return font;
}

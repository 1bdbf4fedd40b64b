/*
 * Turns the regular and bold font resources compiled into BinaryData into typefaces, each held in
 * a function-local static.
 */
#include "resources/VX7Typefaces.h"

#include "BinaryData.h"

juce::Typeface::Ptr VX7Typefaces::regular()
{
    // C++ runs a local static's initialiser once, even on concurrent first calls; BinaryData sizes
    // are int, hence the cast.
    static const juce::Typeface::Ptr face = juce::Typeface::createSystemTypefaceFor (BinaryData::InterRegular_ttf,
                                                                                    (size_t) BinaryData::InterRegular_ttfSize);
    return face;
}

juce::Typeface::Ptr VX7Typefaces::bold()
{
    static const juce::Typeface::Ptr face = juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_ttf,
                                                                                    (size_t) BinaryData::InterBold_ttfSize);
    return face;
}

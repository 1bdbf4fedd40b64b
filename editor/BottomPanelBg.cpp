/*
 * Paints a rounded gradient card with its caption and two radial halos. The caption box and halo
 * centres are static functions of the panel size, so other code can place things at the same
 * spots; paint calls them with its own size.
 */
#include "editor/BottomPanelBg.h"

#include "editor/VX7Fonts.h"

BottomPanelBg::~BottomPanelBg() = default;

namespace
{
// The controls sit in the panel with three equal gaps beside 297 pixels of content.
float contentGap (float width) { return (width - 297.0f) / 3.0f; }
}

juce::Rectangle<int> BottomPanelBg::captionArea (float width, float height)
{
    const float g = contentGap (width);
    // Example: width 600 gives a gap of 101, so the 200 x 105 caption box starts at x 299 and is
    // centred vertically.
    return { juce::roundToInt (2.0f * g + 97.0f), juce::roundToInt ((height - 105.0f) / 2.0f), 200, 105 };
}

std::array<juce::Point<float>, 2> BottomPanelBg::glowCentres (float width, float height)
{
    const float a = 2.0f * contentGap (width) + 107.5f;
    const float y = height / 2.0f - 4.0f;
    return { juce::Point<float> (a + 42.0f, y), juce::Point<float> (a + 137.0f, y) };
}

void BottomPanelBg::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xB8121A2A), 0.0f, 0.0f,
                                             juce::Colour (0xAD0A101E), w, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 10.5f);

    g.setFont (VX7Fonts::bold (13.5f));
    g.setColour (juce::Colour (0xBFB4945C));
    g.drawText ("REDUCTION", captionArea (w, h), juce::Justification::centredTop, true);

    for (const auto& c : glowCentres (w, h))
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x0A00C8DC), c.x, c.y,
                                                 juce::Colours::transparentBlack, c.x, c.y + glowRadius, true));
        // The 105 px square starts glowRadius left of the centre and 57 above mid height, so it
        // sits about half a pixel off the gradient's centre; the gradient fades out over 53 px.
        g.fillEllipse (c.x - glowRadius, h / 2.0f - 57.0f, 105.0f, 105.0f);
    }
}

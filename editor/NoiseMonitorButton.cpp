/*
 * Draws and toggles the switch: mouseDown flips isOn, reports it and repaints. paint draws the
 * frame, with a tinted inside when on, then the headphones icon and the caption, centred as one
 * group.
 */
#include "editor/NoiseMonitorButton.h"

#include "editor/VX7Fonts.h"

#include <cmath>

NoiseMonitorButton::NoiseMonitorButton() = default;

NoiseMonitorButton::~NoiseMonitorButton() = default;

void NoiseMonitorButton::mouseDown (const juce::MouseEvent&)
{
    // isOn is flipped before onToggle runs, so the callback receives the new state.
    isOn = ! isOn;

    if (onToggle)
        onToggle (isOn);

    repaint();
}

void NoiseMonitorButton::paint (juce::Graphics& g)
{
    constexpr float corner = 5.3f;
    const float W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> bounds (0.0f, 0.0f, W, H);

    g.setColour (juce::Colour (isOn ? 0xFF1C1000 : 0xFF0E1622));
    g.fillRoundedRectangle (bounds, corner);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x33));
    g.drawLine (4.0f, 1.5f, W - 4.0f, 1.5f, 1.0f);

    g.setColour (juce::Colour (0xCC000000));
    g.drawRoundedRectangle (bounds, corner, 1.0f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x26));
    g.drawLine (5.0f, 0.5f, W - 5.0f, 0.5f, 1.0f);

    if (isOn)
    {
        g.setColour (juce::Colour (0x1FD0AA75));
        g.fillRoundedRectangle (bounds.reduced (2.0f), 4.0f);
    }

    const juce::String text ("DELTA");
    const auto font = VX7Fonts::bold (12.0f);
    const juce::Colour textColour (isOn ? 0xFFF0CA95 : 0xD9C89B5A);
    const juce::Colour iconColour = isOn ? textColour : juce::Colour (0x47C89B5A);

    const float tw = font.getStringWidthFloat (text);
    // The icon's 10-pixel box plus a 5-pixel gap take 15 px before the text: with W = 63 and a
    // 40-pixel caption, x0 = 4.
    const float x0 = (W - (15.0f + tw)) / 2.0f, y0 = (H - 10.0f) / 2.0f;

    // Headphones, drawn on a 130-unit grid over the 10-pixel icon box.
    {
        constexpr float u = 1.0f / 13.0f;
        const auto at = [&] (float x, float y) { return juce::Point<float> (x0 + x * u, y0 + y * u); };

        juce::Path band;
        // Headband: two quadratic arcs from x 18 to 112 rising to y 15. The ear cups below cover x
        // 3 to 33 and 97 to 127, y 65 to 103, all within the box.
        band.startNewSubPath (at (18.0f, 80.0f));
        band.quadraticTo (at (18.0f, 15.0f), at (65.0f, 15.0f));
        band.quadraticTo (at (112.0f, 15.0f), at (112.0f, 80.0f));

        g.setColour (iconColour);
        g.strokePath (band, juce::PathStrokeType (15.0f * u, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.fillRoundedRectangle (x0 + 3.0f * u, y0 + 65.0f * u, 30.0f * u, 38.0f * u, 12.0f * u);
        g.fillRoundedRectangle (x0 + 97.0f * u, y0 + 65.0f * u, 30.0f * u, 38.0f * u, 12.0f * u);
    }

    g.setFont (font);
    g.setColour (textColour);
    // The text box starts 15 px right of x0, is one pixel wider than the rounded-up caption width,
    // and spans the full height with the text centred vertically.
    g.drawText (text, (int) (x0 + 15.0f), 0, (int) std::ceil (tw) + 1, (int) H, juce::Justification::centredLeft, true);
}

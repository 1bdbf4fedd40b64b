/*
 * Paints the backdrop in three passes over the full area, each blending over the ones before.
 * hatchLines is a pure static helper that paint calls with the current size.
 */
#include "editor/EditorBackground.h"

#include <cmath>

EditorBackground::~EditorBackground() = default;

std::vector<juce::Line<float>> EditorBackground::hatchLines (float width, float height)
{
    // cos 38 and sin 38: the step between lines (across them) and, turned by 90 degrees, the
    // direction along them.
    constexpr float c = 0.7880107f, s = 0.6156615f;

    const float d = std::sqrt (width * width + height * height);
    // This is the number of lines needed on each side of the centre. A 400 by 300 window gives d =
    // 500 and n = 22, so i runs from -24 to 23: 48 lines, matching the reserve.
    const int n = (int) (d / hatchSpacing);
    const juce::Point<float> centre (width * 0.5f, height * 0.5f);
    // Each line reaches d to both sides of its foot, and no window pixel is farther than d / 2
    // from the centre, so every line crosses the window completely.
    const juce::Point<float> along (-s * d, c * d);

    std::vector<juce::Line<float>> lines;
    lines.reserve ((size_t) (2 * n + 4));

    for (int i = -n - 2; i <= n + 1; ++i)
    {
        const auto p = centre + juce::Point<float> (c, s) * (hatchSpacing * (float) i);
        lines.emplace_back (p + along, p - along);
    }

    return lines;
}

void EditorBackground::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> area (0.0f, 0.0f, w, h);

    juce::ColourGradient base (juce::Colour (0xFF1E2430), 0.0f, 0.0f, juce::Colour (0xFF0C1018), w, h, false);
    base.addColour (0.42, juce::Colour (0xFF141A24));
    g.setGradientFill (base);
    g.fillRect (area);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x33784108), 0.45f * w, 0.35f * h,
                                             juce::Colours::transparentBlack, 0.45f * w, 0.97f * h, true));
    g.fillRect (area);

    g.setColour (juce::Colour (0x04FFFFFF));
    for (const auto& line : hatchLines (w, h))
        g.drawLine (line, 1.0f);
}

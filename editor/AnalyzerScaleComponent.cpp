/*
 * Paints the analyser's fixed scale from the current size alone: frequency labels along the
 * bottom, a soft band with a thin line through it at mid height, and four dB labels at the left.
 */
#include "editor/AnalyzerScaleComponent.h"

#include "editor/VX7Fonts.h"

AnalyzerScaleComponent::AnalyzerScaleComponent() = default;

AnalyzerScaleComponent::~AnalyzerScaleComponent() = default;

void AnalyzerScaleComponent::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();

    g.setFont (VX7Fonts::regular (12.5f));

    g.setColour (juce::Colour (0xD1D4B481));
    // Each label is centred in a 38 px box at position times width: at width 600, "1k" lands at
    // 339.8, rounded to 340, so its box spans 321 to 359.
    for (const auto& mark : frequencyMarks)
        g.drawText (mark.label, juce::Rectangle<int> (juce::roundToInt (mark.position * W) - 19, juce::roundToInt (H) - 18, 38, 17),
                    juce::Justification::centred, false);

    // H / 2 + 0.5 is where EQCurveComponent::yForGain puts 0 dB, so this line lies under the
    // curve's zero.
    const float centre = H / 2.0f + 0.5f;
    g.setColour (juce::Colour (0x2ED4B481));
    g.fillRect (juce::Rectangle<float> (0.0f, centre - 1.5f, W, 3.0f));
    g.setColour (juce::Colour (0x73D4B481));
    g.fillRect (juce::Rectangle<float> (0.0f, centre - 0.5f, W, 1.0f));

    // The display spans +-18 dB over the full height; positive labels start with a blank.
    static constexpr struct { const char* text; float fraction; } levelMarks[] = {
        { " 12", 2.0f / 3.0f }, { " 6", 1.0f / 3.0f }, { "-6", -1.0f / 3.0f }, { "-12", -2.0f / 3.0f } };

    g.setColour (juce::Colour (0x8CD4B481));
    for (const auto& mark : levelMarks)
        g.drawText (mark.text, juce::Rectangle<int> (2, juce::roundToInt (H / 2.0f - mark.fraction * H / 2.0f + 0.5f) - 8, 26, 16),
                    juce::Justification::left, true);
}

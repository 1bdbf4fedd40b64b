#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The scale of the spectrum display, over the whole window: frequency labels along the bottom,
// dB labels at the left (+-18 dB over the full height) and the 0 dB centre line. It has no state
// and does not take the mouse. Message thread only.
class AnalyzerScaleComponent : public juce::Component
{
public:
    AnalyzerScaleComponent();
    ~AnalyzerScaleComponent() override;

    void paint (juce::Graphics& g) override;

    // The labelled frequencies and where they lie, as fractions of the width, on the 20 Hz - 20 kHz
    // logarithmic axis. The spectrum display draws its major grid lines at the same places.
    struct FrequencyMark
    {
        const char* label;
        float position;
    };

    static constexpr std::array<FrequencyMark, 8> frequencyMarks { {
        { "50", 0.1326466f }, { "100", 0.2329898f }, { "200", 0.3333331f }, { "500", 0.4659797f },
        { "1k", 0.5663229f }, { "2k", 0.6666662f }, { "5k", 0.7993128f }, { "10k", 0.8996561f } } };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalyzerScaleComponent)
};

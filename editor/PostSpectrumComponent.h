#pragma once

#include "editor/DisplayData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The live spectrum display behind the curve, over the whole window: a dark background with
// shaded edges and faint scan lines, a frequency grid on the 20 Hz - 20 kHz logarithmic axis, the
// signal entering the noise reducer in cyan and the processed signal in amber. While the DELTA
// monitor is on only the processed signal is drawn.
//
// It analyses nothing: it draws DisplayData's smoothed spectra as the editor's timer left them,
// mapping bins to frequencies with sampleRate (which the timer keeps current). The four paths
// are kept between paints so that a steady display reuses their storage. Does not take the
// mouse. Message thread only.
class PostSpectrumComponent : public juce::Component
{
public:
    explicit PostSpectrumComponent (const DisplayData* data);
    ~PostSpectrumComponent() override;

    void paint (juce::Graphics& g) override;

    // Builds the curve of a 1025-bin spectrum, one point per pixel column x = 0, 1, .. <= width,
    // each sampling the spectrum at its column's centre frequency by linear interpolation between
    // bins (the last segment is extended above bin 1024); a level of 1 lies at 8 % below the top.
    // fillPath becomes the same curve closed along the bottom, 2 pixels below the height. Both
    // paths are cleared first; a width of 0 or less, or no sample rate, leaves them empty.
    void buildSpectrumPaths (const float* magnitudes, float width, float height, float sampleRate,
                             juce::Path& fillPath, juce::Path& linePath) const;

    // The y of the curve of a 1025-bin spectrum at pixel column x, as buildSpectrumPaths places it.
    static float curveY (const float* magnitudes, int x, float width, float height, float sampleRate) noexcept;

    // Minor grid frequencies in Hz.
    static constexpr std::array<float, 20> SUB_GRID { 20.0f, 30.0f, 40.0f, 60.0f, 70.0f, 80.0f, 90.0f,
                                                      300.0f, 400.0f, 600.0f, 700.0f, 800.0f, 900.0f,
                                                      3000.0f, 4000.0f, 6000.0f, 7000.0f, 8000.0f, 9000.0f, 20000.0f };

    // The bottom strip left free of grid lines for the frequency labels.
    static constexpr float labelStripHeight = 17.0f;

    float sampleRate = 44100.0f;

    // Paint the static layers (background, edge shades, scan lines, grid) from an image drawn
    // once per size instead of drawing them every time. The picture is the same either way.
    bool cacheStaticLayer = true;

    const DisplayData* getDisplayData() const noexcept { return displayData; }

private:
    void paintStaticLayers (juce::Graphics& g) const;
    void paintSpectra (juce::Graphics& g);

    const DisplayData* displayData = nullptr;
    juce::Image staticLayer;

    juce::Path inputFill, inputLine, outputFill, outputLine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PostSpectrumComponent)
};

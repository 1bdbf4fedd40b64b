#pragma once

#include "editor/DisplayData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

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

    // Invalidates what changed since the last call: for each group of pixel columns, the band
    // between the curves as they were and as they are now, widened by the strokes and their
    // antialiasing; the whole display when its size, sample rate or monitor state changed (and
    // on the first call). Nothing at all while the curves stand still. The editor's timer calls
    // it after each update of the display data (and the editor widens what it invalidates to
    // whole rows). Allocates only when the width changes.
    void repaintMovedCurves();

    // Columns per invalidated rectangle, and the rows added above and below the curves' travel
    // (half the thicker stroke, its joins and a pixel of antialiasing, with a pixel to spare).
    static constexpr int columnsPerArea = 16;
    static constexpr int curveMargin = 3;

private:
    void paintStaticLayers (juce::Graphics& g) const;
    void paintSpectra (juce::Graphics& g);

    const DisplayData* displayData = nullptr;
    juce::Image staticLayer;

    juce::Path inputFill, inputLine, outputFill, outputLine;

    // The curves' heights at each point x = 0 .. width as of the last repaintMovedCurves(), with
    // what they were drawn from; the previous heights are kept in the spare pair.
    std::vector<float> shownInputY, shownOutputY, spareInputY, spareOutputY;
    float shownRate = 0.0f;
    bool shownMonitoring = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PostSpectrumComponent)
};

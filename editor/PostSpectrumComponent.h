#pragma once

#include "editor/DisplayData.h"
#include "editor/VX7ImageBands.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

// The live spectrum display behind the curve, over the whole window: a dark background with
// shaded edges and faint scan lines, a frequency grid on the 20 Hz - 20 kHz logarithmic axis, the
// signal entering the noise reducer in cyan and the processed signal in amber. While the DELTA
// monitor is on only the processed signal is drawn.
//
// It analyses nothing: it draws DisplayData's smoothed spectra as the editor's timer left them,
// mapping bins to frequencies with sampleRate (which the timer keeps current).
//
// With the software renderer at a pixel scale of 1 it keeps a picture of the whole display (the
// static layers with both spectra over them) and paints by copying it, in bands of rows that the
// clip touches. The picture's pixels are its own: each spectrum is a filled span per pixel column
// whose top edge is anti-aliased by the area of the pixel below the curve's segment, and a line
// whose pixels are covered by their distance from the curve. Each pixel follows from the static
// layers and the curves alone, so a paint cut by any clip gives exactly the pixels of a full one;
// between paints only the columns whose curves moved are composed again, and in them only the
// rows the curves travelled through. Other renderers and scales, and the plain mode, draw the
// same picture with the framework's paths; the four paths are kept between paints so that they
// reuse their storage.
// Does not take the mouse. Message thread only.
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

    // Paint from the kept picture where the renderer allows it (see above); off, every paint
    // draws the static layers and the curves' paths as they are.
    bool paintFromPicture = true;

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

    // Stroke widths of the input (cyan) and processed (amber) curves.
    static constexpr float inputLineWidth = 1.5f;
    static constexpr float outputLineWidth = 2.0f;

private:
    void paintStaticLayers (juce::Graphics& g) const;
    void paintSpectra (juce::Graphics& g);

    // Brings the picture up to date with the size, the rate, the monitor state and the curves.
    void updatePicture();
    void computeCurves (std::vector<float>& inputY, std::vector<float>& outputY);
    struct ColumnCurve;
    void composeRanges();

    const DisplayData* displayData = nullptr;

    // Fractional bin read by each pixel column's point, for columnBinsWidth and columnBinsRate.
    std::vector<float> columnBins;
    int columnBinsWidth = -1;
    float columnBinsRate = 0.0f;
    void updateColumnBins();

    // The picture, the static layers it is composed on, the curves it shows (empty: none drawn)
    // and what it was composed for; the fills' colours row by row as the framework's vertical
    // gradients give them.
    juce::Image picture, staticLayer;

    // The picture in bands of rows, as images that share its pixels.
    static constexpr int pictureBandHeight = 16;
    VX7ImageBands pictureBands;

    // Most columns of the static layers are the same, row by row: which are, and that common
    // column under no fill, the input's, the output's and both.
    std::vector<juce::uint8> columnIsCommon;
    std::vector<std::array<juce::PixelRGB, 4>> clearComposites;

    // The alphas of the curves' fills and lines in the column being composed.
    std::vector<juce::uint8> coverAlphas;

    // Per pixel column, the rows to compose again: two ranges, first and end row of each.
    std::vector<std::array<int, 4>> rowRanges;
    std::vector<float> pictureInputY, pictureOutputY, nextInputY, nextOutputY;
    std::vector<juce::PixelARGB> inputFillRows, outputFillRows;
    float pictureRate = 0.0f;
    bool pictureMonitoring = false, pictureComplete = false;

    juce::Path inputFill, inputLine, outputFill, outputLine;

    // The curves' heights at each point x = 0 .. width as of the last repaintMovedCurves(), with
    // what they were drawn from; the previous heights are kept in the spare pair.
    std::vector<float> shownInputY, shownOutputY, spareInputY, spareOutputY;
    float shownRate = 0.0f;
    bool shownMonitoring = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PostSpectrumComponent)
};

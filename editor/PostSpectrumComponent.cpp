#include "editor/PostSpectrumComponent.h"

#include "editor/AnalyzerScaleComponent.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// ln (20000 / 20): the span of the logarithmic frequency axis shared with the curve and the scale.
constexpr float logFrequencySpan = 6.90776f;
constexpr int lastSegmentStart = 1023;
constexpr float edgeShadeSize = 50.0f;

const juce::Colour inputFillTop (0x7300B4DC), inputFillBottom (0x2E003C78), inputLineColour (0xBF38E8FF);
const juce::Colour outputFillTop (0x73FFA028), outputFillBottom (0x1FB45000), outputLineColour (0xD9FFB43C);

// The fractional bin that pixel column x samples, at its centre frequency.
float columnBin (int x, float width, float rate) noexcept
{
    const float binWidth = rate / 2048.0f;
    const float hz = 20.0f * std::exp (((float) x + 0.5f) / width * logFrequencySpan);
    return hz / binWidth;
}

// The curve's y at a fractional bin, interpolating between bins (the last segment extended).
float yAtBin (const float* magnitudes, float bin, float height) noexcept
{
    const int i = (int) juce::jlimit (0.0f, (float) lastSegmentStart, bin);  // trunc, clamped
    const float v = magnitudes[i] + (magnitudes[i + 1] - magnitudes[i]) * (bin - (float) i);
    return height - v * height * 0.92f;
}

// The colours of a vertical linear gradient from (0, 0) to (0, height) row by row, as the
// software renderer picks them: its lookup table, sampled at the pixels' centres.
std::vector<juce::PixelARGB> gradientRows (juce::Colour top, juce::Colour bottom, int height)
{
    std::vector<juce::PixelARGB> rows ((size_t) juce::jmax (0, height));

    if (height <= 0)
        return rows;

    const juce::ColourGradient gradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) height, false);
    const int numEntries = juce::jlimit (1, 256, 3 * height);
    std::vector<juce::PixelARGB> table ((size_t) numEntries + 1);
    gradient.createLookupTable (table.data(), numEntries);
    table[(size_t) numEntries] = table[(size_t) numEntries - 1];

    constexpr int scaleBits = 12;
    const int scale = juce::roundToInt ((double) ((juce::int64) numEntries << scaleBits) / (double) height);
    const int start = juce::roundToInt (-0.5f * (float) scale);

    for (int y = 0; y < height; ++y)
        rows[(size_t) y] = table[(size_t) juce::jlimit (0, numEntries, (y * scale - start) >> scaleBits)];

    return rows;
}

forcedinline void blendWithAlpha (juce::PixelRGB& pixel, juce::PixelARGB colour, juce::uint8 alpha) noexcept
{
    if (alpha == 255)
        pixel.blend (colour);
    else if (alpha > 0)
        pixel.blend (colour, alpha);
}

}

// What one curve lays over one pixel column: its fill's top edge across the column, and the
// segments of its line from the point left of the column to the one two to its right.
struct PostSpectrumComponent::ColumnCurve
{
    ColumnCurve (const std::vector<float>& ys, int x, float lineWidth) noexcept
        : reach (0.5f * lineWidth + 0.5f), px ((float) x + 0.5f)
    {
        const int last = (int) ys.size() - 1;
        const float a = ys[(size_t) x], b = ys[(size_t) x + 1];
        lo = std::min (a, b);
        hi = std::max (a, b);
        mid = 0.5f * (a + b);

        const int first = std::max (0, x - 1), end = std::min (last, x + 2);
        top = std::numeric_limits<float>::max();
        bottom = std::numeric_limits<float>::lowest();

        for (int i = first; i < end; ++i)
        {
            auto& s = segments[(size_t) numSegments++];
            s.ax = (float) i;
            s.ay = ys[(size_t) i];
            s.dy = ys[(size_t) i + 1] - s.ay;
            s.inverseLengthSquared = 1.0f / (1.0f + s.dy * s.dy);
            top = std::min (top, std::min (s.ay, s.ay + s.dy) - reach);
            bottom = std::max (bottom, std::max (s.ay, s.ay + s.dy) + reach);
        }

        // Rows r whose pixels' centres r + 0.5 lie within reach.
        top -= 0.5f;
        bottom -= 0.5f;
    }

    // The alphas with which the fill and the line cover the pixels of rows first .. end - 1:
    // the fill by the area of the pixel below its top edge, the line by the distance of the
    // pixel's centre from the curve (a pixel centred on it is covered, one half a pixel beyond its
    // edge is not). The alphas of row r go to fillAlpha[r] and lineAlpha[r]; the rows within the
    // line's reach are taken in vector passes, a chunk at a time.
    void cover (int first, int end, juce::uint8* fillAlpha, juce::uint8* lineAlpha) const noexcept
    {
        // Rows above the line's reach take nothing, rows below it the whole fill and none of the line.
        const int reachFirst = juce::jlimit (first, end, (int) std::ceil (top));
        const int reachEnd = juce::jlimit (reachFirst, end, (int) std::floor (bottom) + 1);
        std::fill (fillAlpha + first, fillAlpha + reachFirst, (juce::uint8) 0);
        std::fill (lineAlpha + first, lineAlpha + reachFirst, (juce::uint8) 0);
        std::fill (fillAlpha + reachEnd, fillAlpha + end, (juce::uint8) 255);
        std::fill (lineAlpha + reachEnd, lineAlpha + end, (juce::uint8) 0);

        constexpr int chunk = 64;
        alignas (32) float rows[chunk], d2[chunk];
        const float reachSquared = reach * reach, twiceSpan = 2.0f * (hi - lo);

        for (int start = reachFirst; start < reachEnd; start += chunk)
        {
            const int n = std::min (chunk, reachEnd - start);
            auto* fillOut = fillAlpha + start;
            auto* lineOut = lineAlpha + start;

            for (int i = 0; i < n; ++i)
                rows[i] = (float) (start + i);

            for (int i = 0; i < n; ++i)
            {
                // The area of the rows above v that lies below the edge: the integral of
                // max (0, v - y) over the column.
                const float r = rows[i], next = r + 1.0f;
                const float nextInside = (next - lo) * (next - lo) / twiceSpan, rowInside = (r - lo) * (r - lo) / twiceSpan;
                const float untilNext = next <= lo ? 0.0f : (next >= hi ? next - mid : nextInside);
                const float untilRow = r <= lo ? 0.0f : (r >= hi ? r - mid : rowInside);
                const float between = untilNext - untilRow;
                const float coverage = next <= lo ? 0.0f : (r >= hi ? 1.0f : between);
                fillOut[i] = (juce::uint8) (int) (coverage * 255.0f + 0.5f);
                d2[i] = reachSquared;
            }

            for (int k = 0; k < numSegments; ++k)
            {
                const auto& s = segments[(size_t) k];

                for (int i = 0; i < n; ++i)
                {
                    const float py = rows[i] + 0.5f;
                    const float along = ((px - s.ax) + (py - s.ay) * s.dy) * s.inverseLengthSquared;
                    const float t = along < 0.0f ? 0.0f : (along > 1.0f ? 1.0f : along);
                    const float ex = s.ax + t - px, ey = s.ay + t * s.dy - py;
                    const float e2 = ex * ex + ey * ey;
                    d2[i] = e2 < d2[i] ? e2 : d2[i];
                }
            }

            for (int i = 0; i < n; ++i)
            {
                const float covered = reach - std::sqrt (d2[i]);
                const float coverage = covered < 0.0f ? 0.0f : (covered > 1.0f ? 1.0f : covered);
                lineOut[i] = (juce::uint8) (int) (coverage * 255.0f + 0.5f);
            }
        }
    }

    struct Segment
    {
        float ax, ay, dy, inverseLengthSquared;
    };

    std::array<Segment, 3> segments;
    int numSegments = 0;
    float reach, px, lo, hi, mid, top, bottom;
};

namespace
{
void fillShade (juce::Graphics& g, juce::Rectangle<float> band, juce::Point<float> dark, juce::Point<float> clear,
                juce::uint8 alpha)
{
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (alpha), dark,
                                             juce::Colours::transparentBlack, clear, false));
    g.fillRect (band);
}
}

PostSpectrumComponent::PostSpectrumComponent (const DisplayData* data) : displayData (data) {}

float PostSpectrumComponent::curveY (const float* magnitudes, int x, float width, float height, float rate) noexcept
{
    return yAtBin (magnitudes, columnBin (x, width, rate), height);
}

PostSpectrumComponent::~PostSpectrumComponent() = default;

void PostSpectrumComponent::buildSpectrumPaths (const float* magnitudes, float width, float height, float rate,
                                                juce::Path& fillPath, juce::Path& linePath) const
{
    fillPath.clear();
    linePath.clear();

    if (! (width > 0.0f && rate > 0.0f))
        return;

    for (int x = 0; (float) x <= width; ++x)
    {
        const juce::Point<float> point ((float) x, curveY (magnitudes, x, width, height, rate));

        // The fill is built alongside rather than copied, so steady paints reuse its storage.
        if (x == 0)
        {
            linePath.startNewSubPath (point);
            fillPath.startNewSubPath (point);
        }
        else
        {
            linePath.lineTo (point);
            fillPath.lineTo (point);
        }
    }

    fillPath.lineTo (width, height + 2.0f);
    fillPath.lineTo (0.0f, height + 2.0f);
    fillPath.closeSubPath();
}

void PostSpectrumComponent::repaintMovedCurves()
{
    const int width = getWidth();

    if (displayData == nullptr || width <= 0 || getHeight() <= 0 || ! (sampleRate > 0.0f))
    {
        shownInputY.clear();
        repaint();
        return;
    }

    const auto points = (size_t) width + 1;

    const bool sameLayout = shownInputY.size() == points && shownRate == sampleRate
                            && shownMonitoring == displayData->monitoring;
    shownRate = sampleRate;
    shownMonitoring = displayData->monitoring;

    if (shownInputY.size() != points)
        for (auto* v : { &shownInputY, &shownOutputY, &spareInputY, &spareOutputY })
            v->assign (points, 0.0f);

    // The previous heights go to the spare pair, the new ones are computed as paint() places them.
    std::swap (shownInputY, spareInputY);
    std::swap (shownOutputY, spareOutputY);

    computeCurves (shownInputY, shownOutputY);

    if (! sameLayout)
    {
        repaint();
        return;
    }

    const bool inputShown = ! displayData->monitoring;

    for (int start = 0; start < width; start += columnsPerArea)
    {
        const int end = std::min (start + columnsPerArea, width);

        // Pixel columns start .. end - 1 are touched by the segments (and their strokes) from the
        // points two columns to their left to the points two columns to their right.
        const auto first = (size_t) std::max (0, start - 2);
        const auto last = (size_t) std::min (width, end + 2);
        float top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();

        const auto addTravel = [&] (const std::vector<float>& now, const std::vector<float>& before)
        {
            if (std::equal (now.begin() + (std::ptrdiff_t) first, now.begin() + (std::ptrdiff_t) last + 1,
                            before.begin() + (std::ptrdiff_t) first))
                return;

            for (size_t i = first; i <= last; ++i)
            {
                top = std::min ({ top, now[i], before[i] });
                bottom = std::max ({ bottom, now[i], before[i] });
            }
        };

        addTravel (shownOutputY, spareOutputY);
        if (inputShown)
            addTravel (shownInputY, spareInputY);

        if (top <= bottom)
        {
            const int y0 = (int) std::floor (top) - curveMargin;
            const int y1 = (int) std::ceil (bottom) + curveMargin;
            repaint (start, y0, end - start, y1 - y0);
        }
    }
}

void PostSpectrumComponent::updateColumnBins()
{
    if (columnBinsWidth == getWidth() && columnBinsRate == sampleRate)
        return;

    columnBinsWidth = getWidth();
    columnBinsRate = sampleRate;
    columnBins.resize ((size_t) juce::jmax (0, columnBinsWidth + 1));

    for (size_t x = 0; x < columnBins.size(); ++x)
        columnBins[x] = columnBin ((int) x, (float) columnBinsWidth, sampleRate);
}

void PostSpectrumComponent::computeCurves (std::vector<float>& inputY, std::vector<float>& outputY)
{
    updateColumnBins();
    const float H = (float) getHeight();
    inputY.resize (columnBins.size());
    outputY.resize (columnBins.size());

    for (size_t x = 0; x < columnBins.size(); ++x)
    {
        inputY[x] = yAtBin (displayData->smoothedInput.data(), columnBins[x], H);
        outputY[x] = yAtBin (displayData->smoothedOutput.data(), columnBins[x], H);
    }
}

void PostSpectrumComponent::paint (juce::Graphics& g)
{
    // The picture is copied at whole pixels, so only the software renderer at scale 1 gives
    // exactly the pixels it holds; other renderers and scales draw the layers as they are.
    auto& context = g.getInternalContext();

    if (paintFromPicture && dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) != nullptr
        && context.getPhysicalPixelScaleFactor() == 1.0f && getWidth() > 0 && getHeight() > 0)
    {
        updatePicture();

        pictureBands.draw (g);

        return;
    }

    paintStaticLayers (g);
    paintSpectra (g);
}

void PostSpectrumComponent::updatePicture()
{
    const int width = getWidth(), height = getHeight();

    if (picture.getWidth() != width || picture.getHeight() != height)
    {
        // Drawn once per size, the static layers are opaque: kept without the alpha channel.
        juce::Image layer (juce::Image::ARGB, width, height, false);
        {
            juce::Graphics lg (layer);
            paintStaticLayers (lg);
        }
        inputFillRows = gradientRows (inputFillTop, inputFillBottom, height);
        outputFillRows = gradientRows (outputFillTop, outputFillBottom, height);

        staticLayer = layer.convertedToFormat (juce::Image::RGB);

        // Most columns of the static layers are the same, row by row, as the middle one: those
        // read it from one column instead of the whole image.
        {
            const juce::Image::BitmapData data (staticLayer, juce::Image::BitmapData::readOnly);
            const auto at = [&data] (int x, int y) { return *reinterpret_cast<const juce::PixelRGB*> (data.getPixelPointer (x, y)); };
            const int middle = width / 2;

            // The common column under no fill, the input's, the output's and both.
            clearComposites.resize ((size_t) height);
            for (int y = 0; y < height; ++y)
            {
                auto& clear = clearComposites[(size_t) y];
                clear.fill (at (middle, y));
                clear[1].blend (inputFillRows[(size_t) y]);
                clear[2].blend (outputFillRows[(size_t) y]);
                clear[3].blend (inputFillRows[(size_t) y]);
                clear[3].blend (outputFillRows[(size_t) y]);
            }

            columnIsCommon.assign ((size_t) width, 1);
            for (int x = 0; x < width; ++x)
                for (int y = 0; y < height; ++y)
                    if (at (x, y).getNativeARGB() != clearComposites[(size_t) y][0].getNativeARGB())
                    {
                        columnIsCommon[(size_t) x] = 0;
                        break;
                    }
        }

        picture = staticLayer.createCopy();
        pictureBands.clear();

        for (int y = 0; y < height; y += pictureBandHeight)
            pictureBands.add (picture, { 0, y, width, std::min (pictureBandHeight, height - y) });

        rowRanges.assign ((size_t) width, {});
        pictureComplete = false;
    }

    const bool curvesDrawn = displayData != nullptr && sampleRate > 0.0f;
    const bool monitoring = displayData != nullptr && displayData->monitoring;

    if (curvesDrawn)
        computeCurves (nextInputY, nextOutputY);
    else
    {
        nextInputY.clear();
        nextOutputY.clear();
    }

    const bool sameLayout = pictureComplete && pictureRate == sampleRate && pictureMonitoring == monitoring
                            && pictureInputY.size() == nextInputY.size();
    pictureRate = sampleRate;
    pictureMonitoring = monitoring;
    pictureComplete = true;
    std::swap (pictureInputY, nextInputY);
    std::swap (pictureOutputY, nextOutputY);
    const auto& before = nextInputY;
    const auto& beforeOutput = nextOutputY;

    if (! sameLayout)
    {
        for (int x = 0; x < width; ++x)
            rowRanges[(size_t) x] = { 0, height, 0, 0 };

        composeRanges();
        return;
    }

    if (pictureInputY.empty())
        return;

    // A pixel column depends on the points from the one left of it to the one two to its right:
    // compose again the rows that each curve travelled through there, widened by its line.
    const bool inputShown = ! monitoring;
    const int last = width;

    const auto travel = [&] (const std::vector<float>& now, const std::vector<float>& was, int first, int end,
                             int& firstRow, int& endRow)
    {
        firstRow = endRow = 0;

        if (std::equal (now.begin() + first, now.begin() + end + 1, was.begin() + first))
            return;

        float top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();

        for (int i = first; i <= end; ++i)
        {
            top = std::min ({ top, now[(size_t) i], was[(size_t) i] });
            bottom = std::max ({ bottom, now[(size_t) i], was[(size_t) i] });
        }

        firstRow = juce::jlimit (0, height, (int) std::floor (top) - curveMargin);
        endRow = juce::jlimit (0, height, (int) std::ceil (bottom) + curveMargin);
    };

    for (int x = 0; x < width; ++x)
    {
        const int first = std::max (0, x - 1), end = std::min (last, x + 2);
        auto& ranges = rowRanges[(size_t) x];
        travel (pictureOutputY, beforeOutput, first, end, ranges[0], ranges[1]);

        if (inputShown)
            travel (pictureInputY, before, first, end, ranges[2], ranges[3]);
        else
            ranges[2] = ranges[3] = 0;
    }

    composeRanges();
}

void PostSpectrumComponent::composeRanges()
{
    const int width = getWidth(), height = getHeight();
    const juce::Image::BitmapData target (picture, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData under (staticLayer, juce::Image::BitmapData::readOnly);

    const bool curvesDrawn = ! pictureInputY.empty();
    const bool inputShown = curvesDrawn && ! pictureMonitoring;
    const juce::PixelARGB inputLinePixel (inputLineColour.getPixelARGB()), outputLinePixel (outputLineColour.getPixelARGB());

    // The alphas of the input's fill and line and the output's in one column, row by row.
    coverAlphas.resize ((size_t) height * 4);
    auto* inputFillAlphas = coverAlphas.data();
    auto* inputLineAlphas = inputFillAlphas + height;
    auto* outputFillAlphas = inputLineAlphas + height;
    auto* outputLineAlphas = outputFillAlphas + height;

    for (int x = 0; x < width; ++x)
    {
        // The rows to compose: one or two ranges, taken as one where they meet.
        auto ranges = rowRanges[(size_t) x];
        if (ranges[0] >= ranges[1] || (ranges[2] < ranges[3] && ranges[2] < ranges[0]))
        {
            std::swap (ranges[0], ranges[2]);
            std::swap (ranges[1], ranges[3]);
        }
        if (ranges[2] < ranges[3] && ranges[2] <= ranges[1])
        {
            ranges[1] = std::max (ranges[1], ranges[3]);
            ranges[2] = ranges[3] = 0;
        }

        if (ranges[0] >= ranges[1])
            continue;

        const int first = ranges[0], last = ranges[2] < ranges[3] ? ranges[3] : ranges[1];

        const auto cover = [&] (bool shown, const std::vector<float>& ys, float lineWidth, juce::uint8* fillAlpha, juce::uint8* lineAlpha)
        {
            if (shown)
                ColumnCurve (ys, x, lineWidth).cover (first, last, fillAlpha, lineAlpha);
            else
                for (auto* alphas : { fillAlpha, lineAlpha })
                    std::fill (alphas + first, alphas + last, (juce::uint8) 0);
        };

        cover (inputShown, pictureInputY, inputLineWidth, inputFillAlphas, inputLineAlphas);
        cover (curvesDrawn, pictureOutputY, outputLineWidth, outputFillAlphas, outputLineAlphas);

        const bool common = columnIsCommon[(size_t) x] != 0;

        for (int i = 0; i < 4; i += 2)
            for (int row = ranges[(size_t) i]; row < ranges[(size_t) i + 1]; ++row)
            {
                auto& pixel = reinterpret_cast<juce::PixelRGB*> (target.getLinePointer (row))[x];
                const auto inputFillAlpha = inputFillAlphas[row], inputLineAlpha = inputLineAlphas[row];
                const auto outputFillAlpha = outputFillAlphas[row], outputLineAlpha = outputLineAlphas[row];

                // Away from the lines and the fills' edges, a pixel of the common column is one of
                // four.
                if (common && (inputLineAlpha | outputLineAlpha) == 0 && (inputFillAlpha == 0 || inputFillAlpha == 255)
                    && (outputFillAlpha == 0 || outputFillAlpha == 255))
                {
                    pixel = clearComposites[(size_t) row][(inputFillAlpha != 0 ? 1u : 0u) + (outputFillAlpha != 0 ? 2u : 0u)];
                    continue;
                }

                // In the order the paths are drawn: the input's fill and line, then the output's.
                auto composed = common ? clearComposites[(size_t) row][0]
                                       : reinterpret_cast<const juce::PixelRGB*> (under.getLinePointer (row))[x];
                blendWithAlpha (composed, inputFillRows[(size_t) row], inputFillAlpha);
                blendWithAlpha (composed, inputLinePixel, inputLineAlpha);
                blendWithAlpha (composed, outputFillRows[(size_t) row], outputFillAlpha);
                blendWithAlpha (composed, outputLinePixel, outputLineAlpha);
                pixel = composed;
            }
    }
}

void PostSpectrumComponent::paintStaticLayers (juce::Graphics& g) const
{
    const float W = (float) getWidth(), H = (float) getHeight();

    g.fillAll (juce::Colour (0xFF020508));

    fillShade (g, { 0.0f, 0.0f, W, edgeShadeSize }, { 0.0f, 0.0f }, { 0.0f, edgeShadeSize }, 0xE6);
    fillShade (g, { 0.0f, H - edgeShadeSize, W, edgeShadeSize }, { 0.0f, H }, { 0.0f, H - edgeShadeSize }, 0xE6);
    fillShade (g, { 0.0f, 0.0f, edgeShadeSize, H }, { 0.0f, 0.0f }, { edgeShadeSize, 0.0f }, 0xB2);
    fillShade (g, { W - edgeShadeSize, 0.0f, edgeShadeSize, H }, { W, 0.0f }, { W - edgeShadeSize, 0.0f }, 0xB2);

    if (getHeight() >= 2)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x0A));
        for (int y = 1; (float) y < H; y += 2)
            g.fillRect (juce::Rectangle<float> (0.0f, (float) y, W, 1.0f));
    }

    const float gridHeight = H - labelStripHeight;

    if (gridHeight > 0.0f)
    {
        g.setColour (juce::Colour (0x38D4B481));

        for (const float hz : SUB_GRID)
        {
            const int x = juce::roundToInt (W * std::log (std::max (20.0f, hz) / 20.0f) / logFrequencySpan);
            g.fillRect (juce::Rectangle<float> ((float) x, 0.0f, 1.0f, gridHeight));
        }

        for (const auto& mark : AnalyzerScaleComponent::frequencyMarks)
            g.fillRect (juce::Rectangle<float> ((float) juce::roundToInt (mark.position * W), 0.0f, 1.0f, gridHeight));
    }
}

void PostSpectrumComponent::paintSpectra (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();

    inputFill.clear();
    inputLine.clear();
    outputFill.clear();
    outputLine.clear();

    if (displayData != nullptr)
    {
        buildSpectrumPaths (displayData->smoothedInput.data(), W, H, sampleRate, inputFill, inputLine);
        buildSpectrumPaths (displayData->smoothedOutput.data(), W, H, sampleRate, outputFill, outputLine);
    }

    const juce::PathStrokeType thinStroke (inputLineWidth, juce::PathStrokeType::beveled, juce::PathStrokeType::butt);

    if (displayData == nullptr || ! displayData->monitoring)
    {
        g.setGradientFill (juce::ColourGradient (inputFillTop, 0.0f, 0.0f, inputFillBottom, 0.0f, H, false));
        g.fillPath (inputFill);
        g.setColour (inputLineColour);
        g.strokePath (inputLine, thinStroke);
    }

    g.setGradientFill (juce::ColourGradient (outputFillTop, 0.0f, 0.0f, outputFillBottom, 0.0f, H, false));
    g.fillPath (outputFill);
    g.setColour (outputLineColour);
    g.strokePath (outputLine, juce::PathStrokeType (outputLineWidth, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));
}

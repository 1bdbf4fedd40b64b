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
    const float binWidth = rate / 2048.0f;
    const float hz = 20.0f * std::exp (((float) x + 0.5f) / width * logFrequencySpan);
    const float bin = hz / binWidth;
    const int i = (int) juce::jlimit (0.0f, (float) lastSegmentStart, bin);  // trunc, clamped
    const float v = magnitudes[i] + (magnitudes[i + 1] - magnitudes[i]) * (bin - (float) i);
    return height - v * height * 0.92f;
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

    const float W = (float) width, H = (float) getHeight();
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

    for (size_t x = 0; x < points; ++x)
    {
        shownInputY[x] = curveY (displayData->smoothedInput.data(), (int) x, W, H, sampleRate);
        shownOutputY[x] = curveY (displayData->smoothedOutput.data(), (int) x, W, H, sampleRate);
    }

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

void PostSpectrumComponent::paint (juce::Graphics& g)
{
    // The static layers are opaque, so with the software renderer, which draws the image, an
    // image of them put down at whole pixels gives exactly the pixels that drawing them gives.
    // Drawn once, they are kept without the alpha channel, all of whose values are opaque: the
    // renderer then copies the pixels instead of blending them, from a smaller image. Other
    // renderers and other scales draw them as they are.
    auto& context = g.getInternalContext();

    if (cacheStaticLayer && dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) != nullptr
        && context.getPhysicalPixelScaleFactor() == 1.0f)
    {
        if (staticLayer.getWidth() != getWidth() || staticLayer.getHeight() != getHeight())
        {
            juce::Image layer (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), false);
            {
                juce::Graphics lg (layer);
                paintStaticLayers (lg);
            }
            staticLayer = layer.convertedToFormat (juce::Image::RGB);
        }

        g.drawImageAt (staticLayer, 0, 0);
    }
    else
    {
        paintStaticLayers (g);
    }

    paintSpectra (g);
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

    const juce::PathStrokeType thinStroke (1.5f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt);

    if (displayData == nullptr || ! displayData->monitoring)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x7300B4DC), 0.0f, 0.0f,
                                                 juce::Colour (0x2E003C78), 0.0f, H, false));
        g.fillPath (inputFill);
        g.setColour (juce::Colour (0xBF38E8FF));
        g.strokePath (inputLine, thinStroke);
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x73FFA028), 0.0f, 0.0f,
                                             juce::Colour (0x1FB45000), 0.0f, H, false));
    g.fillPath (outputFill);
    g.setColour (juce::Colour (0xD9FFB43C));
    g.strokePath (outputLine, juce::PathStrokeType (2.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));
}

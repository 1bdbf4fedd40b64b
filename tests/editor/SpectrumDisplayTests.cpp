// Guards the spectrum display and its scale: one curve point per pixel column sampled at the
// column's frequency (the last bin segment extended above bin 1024), the input curve hidden
// while monitoring, scan lines and grid only where the height leaves room for them, and the
// display drawing the editor's own record.

#include "editor/EditorTestSupport.h"
#include "editor/PluginEditor.h"
#include "editor/RecordingGraphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vx7test;

namespace
{
// Centre frequency of pixel column x on the 20 Hz - 20 kHz logarithmic axis (6.90776 standing
// for ln 1000, as the display has it).
double columnFrequency (int x, double width)
{
    return 20.0 * std::exp ((x + 0.5) / width * 6.90776);
}

// Counts pixels of the picture whose colour leans clearly towards cyan or towards amber.
struct Hues
{
    int cyan = 0, amber = 0;
};

Hues huesOf (const juce::Image& image)
{
    Hues h;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
            h.cyan += (b > r + 40 && g > r + 30) ? 1 : 0;
            h.amber += (r > b + 60 && g > b + 20) ? 1 : 0;
        }
    return h;
}
}

//==============================================================================
TEST (SpectrumDisplay, OnePointPerColumnAtTheColumnsFrequency)
{
    // A rising line tells how far along the bins a column reads, and goes on straight past bin
    // 1024; alternating bins tell that a column interpolates between its own two neighbours, and
    // that past bin 1024 the fall from bin 1023 (odd, 1) to bin 1024 (even, 0) carries on.
    enum Shape { line, alternating };

    const auto level = [] (Shape shape, int k) { return shape == line ? (float) k / 1024.0f : (float) (k % 2); };

    const auto expectedLevel = [] (Shape shape, double bin)
    {
        if (shape == line)
            return bin / 1024.0;

        const double segment = std::min (std::floor (bin), 1023.0);
        const double frac = bin - segment;
        return (int) segment % 2 == 0 ? frac : 1.0 - frac;
    };

    const struct { float width, rate; int columns; bool reachesPastLastBin; } cases[] = {
        { 945.0f, 44100.0f, 946, false },
        { 945.0f, 32000.0f, 946, true },   // above 16 kHz the last segment is extended
        { 945.0f, 48000.0f, 946, false },
        { 300.5f, 44100.0f, 301, false },
    };

    PostSpectrumComponent display (nullptr);
    const float height = 462.0f;

    for (const auto shape : { line, alternating })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << (shape == line ? "line" : "alternating") << ", width " << c.width
                                             << " at " << c.rate << " Hz");
            DisplayData::Spectrum magnitudes {};
            for (int k = 0; k < DisplayData::numBins; ++k)
                magnitudes[(size_t) k] = level (shape, k);

            juce::Path fill, curve;
            display.buildSpectrumPaths (magnitudes.data(), c.width, height, c.rate, fill, curve);

            const auto points = pointsOf (curve);
            ASSERT_EQ ((int) points.size(), c.columns);

            bool sawPastLastBin = false;
            for (int x = 0; x < c.columns; ++x)
            {
                const double bin = columnFrequency (x, c.width) / (c.rate / 2048.0);
                sawPastLastBin = sawPastLastBin || bin > 1024.0;

                ASSERT_EQ (points[(size_t) x].x, (float) x);
                ASSERT_NEAR (points[(size_t) x].y, height - expectedLevel (shape, bin) * height * 0.92, 0.25) << "column " << x;
            }

            EXPECT_EQ (sawPastLastBin, c.reachesPastLastBin);

            // The fill is the same curve, closed 2 pixels below the bottom.
            const auto filled = pointsOf (fill);
            ASSERT_EQ (filled.size(), points.size() + 2);
            EXPECT_TRUE (std::equal (points.begin(), points.end(), filled.begin()));
            EXPECT_EQ (filled[points.size()], juce::Point<float> (c.width, height + 2.0f));
            EXPECT_EQ (filled[points.size() + 1], juce::Point<float> (0.0f, height + 2.0f));
        }
}

TEST (SpectrumDisplay, NothingToBuildWithoutWidthOrRate)
{
    PostSpectrumComponent display (nullptr);
    DisplayData::Spectrum magnitudes {};
    magnitudes.fill (0.5f);

    for (const auto& [width, rate] : { std::pair (0.0f, 44100.0f), std::pair (-3.0f, 44100.0f), std::pair (945.0f, 0.0f) })
    {
        juce::Path fill, curve;
        fill.addRectangle (0.0f, 0.0f, 5.0f, 5.0f);  // left over from before: replaced
        display.buildSpectrumPaths (magnitudes.data(), width, 462.0f, rate, fill, curve);
        EXPECT_TRUE (fill.isEmpty()) << width << " " << rate;
        EXPECT_TRUE (curve.isEmpty()) << width << " " << rate;
    }
}

//==============================================================================
namespace
{
struct DisplayFixture
{
    DisplayFixture()
    {
        data.smoothedInput.fill (0.8f);
        data.smoothedOutput.fill (0.3f);
        display.setSize (945, 462);
    }

    DisplayData data;
    PostSpectrumComponent display { &data };
};
}

TEST (SpectrumDisplay, MonitoringHidesTheInputCurveOnly)
{
    for (const bool monitoring : { false, true })
    {
        SCOPED_TRACE (monitoring);
        DisplayFixture f;
        f.data.monitoring = monitoring;

        const auto hues = huesOf (render (f.display));

        if (monitoring)
            EXPECT_EQ (hues.cyan, 0);
        else
            EXPECT_GT (hues.cyan, 945 * 50);  // the band between the two curves at least

        EXPECT_GT (hues.amber, 945);  // the amber line across the width
    }
}

TEST (SpectrumDisplay, ScanLinesFromTwoPixelsAndGridAbove17)
{
    const juce::Colour scanLine = juce::Colours::black.withAlpha ((juce::uint8) 0x0A);
    const juce::Colour grid (0x38D4B481);

    for (const int height : { 0, 1, 2, 3, 17, 18, 19, 462 })
    {
        SCOPED_TRACE (height);
        DisplayFixture f;
        f.display.setSize (945, height);
        const auto painted = paintRecorded (f.display);

        // Rows 1, 3, 5, ... below the height, each across the whole width.
        const auto scanLines = painted.areasFilledWith (scanLine);
        ASSERT_EQ ((int) scanLines.size(), height / 2);
        for (size_t i = 0; i < scanLines.size(); ++i)
            EXPECT_EQ (scanLines[i], juce::Rectangle<float> (0.0f, (float) (2 * i + 1), 945.0f, 1.0f));

        // 20 minor and 8 major lines down to the label strip, only where there is room for them.
        const auto gridLines = painted.areasFilledWith (grid);
        ASSERT_EQ ((int) gridLines.size(), height > 17 ? 28 : 0);
        for (const auto& r : gridLines)
        {
            EXPECT_EQ (r.getY(), 0.0f);
            EXPECT_EQ (r.getWidth(), 1.0f);
            EXPECT_EQ (r.getHeight(), (float) height - 17.0f);
        }

        if (height > 17)
        {
            // 100 Hz, 1 kHz and 10 kHz lie a third, about 0.566 and about 0.9 across.
            const auto hasLineAt = [&] (float x)
            {
                return std::any_of (gridLines.begin(), gridLines.end(), [x] (auto r) { return r.getX() == x; });
            };
            EXPECT_TRUE (hasLineAt (220.0f));
            EXPECT_TRUE (hasLineAt (535.0f));
            EXPECT_TRUE (hasLineAt (850.0f));
            EXPECT_TRUE (hasLineAt (0.0f));    // 20 Hz
            EXPECT_TRUE (hasLineAt (945.0f));  // 20 kHz, on the right edge
        }
    }
}

TEST (SpectrumDisplay, ScaleDrawsTheCentreLineAtZeroDecibels)
{
    AnalyzerScaleComponent scale;
    scale.setSize (945, 462);
    const auto painted = paintRecorded (scale);

    const auto glow = painted.areasFilledWith (juce::Colour (0x2ED4B481));
    const auto line = painted.areasFilledWith (juce::Colour (0x73D4B481));
    ASSERT_EQ (glow.size(), 1u);
    ASSERT_EQ (line.size(), 1u);
    EXPECT_EQ (glow[0], juce::Rectangle<float> (0.0f, 230.0f, 945.0f, 3.0f));
    EXPECT_EQ (line[0], juce::Rectangle<float> (0.0f, 231.0f, 945.0f, 1.0f));
}

TEST (SpectrumDisplay, EditorShowsItsLiveSpectra)
{
    // Spectra published by the left reducer reach the picture through the refresh tick.
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);

    const auto cyanAfterTicks = [&] (float inputLevel, bool monitorOn)
    {
        {
            auto& r = p.noiseReducerL;
            const juce::ScopedLock lock (r.displayLock);
            r.inputSpectrum.assign (1025, inputLevel);
            r.outputSpectrum.assign (1025, 0.2f);
        }

        if (e.monitorButton.isOn != monitorOn)
            e.monitorButton.mouseDown (mouseEvent (e.monitorButton, { 5.0f, 5.0f }));

        for (int i = 0; i < 30; ++i)
            e.timerCallback();

        return huesOf (render (e.postSpectrum));
    };

    const auto silent = cyanAfterTicks (0.0f, false);
    const auto loud = cyanAfterTicks (0.9f, false);
    const auto monitored = cyanAfterTicks (0.9f, true);

    EXPECT_GT (loud.cyan, silent.cyan + 945 * 100);
    EXPECT_EQ (monitored.cyan, 0);
    EXPECT_GT (monitored.amber, 945);
}

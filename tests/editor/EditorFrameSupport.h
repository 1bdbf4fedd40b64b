#pragma once

// Drives the real editor of a real processor frame by frame without a display, the way a window
// does: the editor sits in a top-level window whose peer keeps a backing image, collects the
// areas that components invalidate, and paints them into the image through the framework's own
// paint path when asked. Audio runs through the processor between ticks so the spectra are live.
// Shared by the picture tests and the editor frame benchmark.

#include "editor/PluginEditor.h"
#include "editor/VX7AnimationClock.h"
#include "editor/VX7SparseLayerImage.h"
#include "processor/PluginProcessor.h"
#include "tests/editor/EditorTestSupport.h"
#include "tools/BandHandleClick.h"
#include "tools/DemoSignal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vx7test
{
// The offscreen peer of the editor tests, with a backing image.
class BackingStorePeer : public OffscreenPeer
{
public:
    BackingStorePeer (juce::Component& c, int flags) : OffscreenPeer (c, flags) {}

    // Paints the areas invalidated since the last call into the backing image, as a window's
    // refresh does; returns the number of pixels painted.
    juce::int64 paintPending()
    {
        dirty.clipTo (getBounds().withZeroOrigin());

        if (dirty.isEmpty())
            return 0;

        if (backing.getWidth() != getBounds().getWidth() || backing.getHeight() != getBounds().getHeight())
            backing = juce::Image (juce::Image::ARGB, getBounds().getWidth(), getBounds().getHeight(), true);

        juce::int64 pixels = 0;
        for (const auto& r : dirty)
            pixels += (juce::int64) r.getWidth() * r.getHeight();

        {
            juce::LowLevelGraphicsSoftwareRenderer context (backing, {}, dirty);
            handlePaint (context);
        }

        dirty.clear();
        return pixels;
    }

    const juce::Image& getBacking() const noexcept { return backing; }

    void repaint (const juce::Rectangle<int>& area) override { dirty.add (area); }
    void performAnyPendingRepaintsNow() override { paintPending(); }

private:
    juce::RectangleList<int> dirty;
    juce::Image backing;
};

// A top-level window around the editor whose peer is a BackingStorePeer.
class BackingStoreWindow : public juce::Component
{
public:
    explicit BackingStoreWindow (juce::Component& content)
    {
        setBounds (content.getBounds().withZeroOrigin());
        setOpaque (true);
        addAndMakeVisible (content);
        setVisible (true);
        addToDesktop (0);
    }

    ~BackingStoreWindow() override
    {
        removeFromDesktop();
        removeAllChildren();
    }

    BackingStorePeer& peer() { return *static_cast<BackingStorePeer*> (getPeer()); }

protected:
    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override
    {
        return new BackingStorePeer (*this, styleFlags);
    }
};

// A processor with its editor in a backing-store window, fed from a looped signal. The animation
// clock is held from a fixed start and moves on by one refresh interval with each tick's audio,
// as it does between the ticks of a window, so that every run draws the same animation phases.
struct EditorFrames
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr juce::uint32 clockStartMs = 987654;

    EditorFrames()
    {
        VX7AnimationClock::hold (clockMs);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        editor.reset (dynamic_cast<VelmoraAudioProcessorEditor*> (processor.createEditorIfNeeded()));
        jassert (editor != nullptr);
        editor->stopTimer();   // the frames are ticked by hand
        window = std::make_unique<BackingStoreWindow> (*editor);
    }

    ~EditorFrames()
    {
        window.reset();
        editor.reset();
        processor.releaseResources();
        VX7AnimationClock::release();
    }

    void set (const char* id, float plainValue)
    {
        auto* parameter = processor.apvts.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Presses and releases a band's handle where it is drawn, as a click does: the band's panel
    // opens.
    void pressBandHandle (int band)
    {
        clickBandHandle (editor->eqCurve, band);
    }

    // The plain way of painting, for comparison: every tick repaints the whole window, no layer
    // comes from a cache and the background is painted under the spectrum display.
    void setPlainPainting (bool on)
    {
        fullRepaints = on;
        editor->postSpectrum.paintFromPicture = ! on;
        editor->postSpectrum.setOpaque (! on);
        editor->noiseKnob.paintFromImages = ! on;
        editor->resonanceKnob.paintFromImages = ! on;

        for (auto* c : std::initializer_list<juce::Component*> { &editor->bottomPanel, &editor->learnButton,
                                                                  &editor->monitorButton })
            c->setBufferedToImage (! on);

        for (auto* c : std::initializer_list<juce::Component*> { &editor->analyzerScale, &editor->eqCurve, &editor->header })
            c->setCachedComponentImage (on ? nullptr : new VX7SparseLayerImage (*c));
    }

    // One refresh interval of audio through the processor, and of time on the animation clock.
    void playOneTick()
    {
        clockMs += (juce::uint32) VelmoraAudioProcessorEditor::refreshIntervalMs;
        VX7AnimationClock::hold (clockMs);

        const auto samples = juce::roundToInt (sampleRate * VelmoraAudioProcessorEditor::refreshIntervalMs / 1000.0);
        juce::MidiBuffer midi;

        for (int done = 0; done < samples;)
        {
            const auto n = juce::jmin (blockSize, samples - done, signal.getNumSamples() - position);
            block.setSize (2, n, false, false, true);

            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, signal, c, position, n);

            processor.processBlock (block, midi);
            done += n;
            position = (position + n) % signal.getNumSamples();
        }
    }

    // The editor's tick and the window's refresh of what it invalidated.
    juce::int64 tickAndPaint()
    {
        editor->timerCallback();

        if (fullRepaints)
            editor->repaint();

        return window->peer().paintPending();
    }

    // The whole editor rendered afresh, as the snapshot tool renders it.
    juce::Image snapshot()
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    VelmoraAudioProcessor processor;
    std::unique_ptr<VelmoraAudioProcessorEditor> editor;
    std::unique_ptr<BackingStoreWindow> window;
    juce::AudioBuffer<float> signal { DemoSignal::voicedToneOverHiss (sampleRate, 4.0, true) };
    juce::AudioBuffer<float> block { 2, blockSize };
    int position = 0;
    bool fullRepaints = false;
    juce::uint32 clockMs = clockStartMs;
};

// Number of pixels in which two images of the same size differ (all of them if the sizes differ).
inline juce::int64 differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return (juce::int64) juce::jmax (a.getWidth() * a.getHeight(), b.getWidth() * b.getHeight(), 1);

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    juce::int64 count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
            {
                if (count < 5 && std::getenv ("VX7_PIXEL_DEBUG") != nullptr)
                    std::printf ("pixel %d,%d: %08x vs %08x\n", x, y, (unsigned) da.getPixelColour (x, y).getARGB(),
                                 (unsigned) db.getPixelColour (x, y).getARGB());
                ++count;
            }

    return count;
}

//==============================================================================
// The tolerance within which a picture may differ from the picture the editor drew before it
// painted its spectra itself and its knobs' glow from steps: a person comparing the two side
// by side sees the same picture.
//
// - Within one pixel of either spectrum curve's line, and inside the knobs' glow (a knob's area
//   above its switch), pixels may differ by any amount: the curves' edges are anti-aliased
//   another way (within half a pixel of the same shape) and the glow stands at its step.
// - Everywhere else no channel differs by more than maxLevelsElsewhere.
// - The mean difference over every channel of the whole picture stays below maxMeanLevels.
struct PictureTolerance
{
    static constexpr int maxLevelsElsewhere = 4;
    static constexpr double maxMeanLevels = 1.0;
};

struct PictureDifference
{
    juce::int64 pixelsBeyondTolerance = 0;  // outside the curves' edges and the glow
    int largestElsewhere = 0;                // levels
    double meanLevels = 0.0;                 // over every channel of the whole picture
    juce::Point<int> firstBeyond { -1, -1 };

    bool withinTolerance() const noexcept
    {
        return pixelsBeyondTolerance == 0 && meanLevels < PictureTolerance::maxMeanLevels;
    }
};

// Marks where an editor's picture may differ by more than a few levels: the rows within one pixel
// of the lines of the spectra it shows (in the columns the lines pass through and their two
// neighbours), and the knobs above their switches.
inline std::vector<juce::uint8> looseAreas (const VelmoraAudioProcessorEditor& editor)
{
    const int width = editor.getWidth(), height = editor.getHeight();
    std::vector<juce::uint8> loose ((size_t) (width * height), 0);
    const auto& display = editor.postSpectrum;
    const auto* data = display.getDisplayData();
    const auto W = (float) display.getWidth(), H = (float) display.getHeight();

    const auto markCurve = [&] (const float* levels, float lineWidth)
    {
        std::vector<float> ys ((size_t) display.getWidth() + 1);
        for (size_t x = 0; x < ys.size(); ++x)
            ys[x] = PostSpectrumComponent::curveY (levels, (int) x, W, H, display.sampleRate);

        for (int x = 0; x < width; ++x)
        {
            float top = ys[(size_t) x], bottom = top;
            for (int i = std::max (0, x - 1); i <= std::min ((int) ys.size() - 1, x + 2); ++i)
            {
                top = std::min (top, ys[(size_t) i]);
                bottom = std::max (bottom, ys[(size_t) i]);
            }

            const int first = juce::jlimit (0, height, (int) std::floor (top - 0.5f * lineWidth) - 1);
            const int last = juce::jlimit (0, height, (int) std::ceil (bottom + 0.5f * lineWidth) + 1);
            for (int y = first; y < last; ++y)
                loose[(size_t) (y * width + x)] = 1;
        }
    };

    if (data != nullptr && display.sampleRate > 0.0f)
    {
        if (! data->monitoring)
            markCurve (data->smoothedInput.data(), PostSpectrumComponent::inputLineWidth);
        markCurve (data->smoothedOutput.data(), PostSpectrumComponent::outputLineWidth);
    }

    for (const auto* knob : { &editor.noiseKnob, &editor.resonanceKnob })
    {
        const auto glow = knob->getBounds().withTrimmedBottom (30).getIntersection (editor.getLocalBounds());
        for (int y = glow.getY(); y < glow.getBottom(); ++y)
            for (int x = glow.getX(); x < glow.getRight(); ++x)
                loose[(size_t) (y * width + x)] = 1;
    }

    return loose;
}

inline PictureDifference comparePictures (const juce::Image& before, const juce::Image& after,
                                          const std::vector<juce::uint8>& loose)
{
    PictureDifference d;

    if (before.getBounds() != after.getBounds() || loose.size() != (size_t) (before.getWidth() * before.getHeight()))
    {
        d.pixelsBeyondTolerance = juce::jmax (1, before.getWidth() * before.getHeight());
        d.meanLevels = 255.0;
        return d;
    }

    double sum = 0.0;

    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
        {
            const auto a = before.getPixelAt (x, y), b = after.getPixelAt (x, y);
            const int levels[] = { std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                   std::abs (a.getBlue() - b.getBlue()) };
            const int largest = std::max ({ levels[0], levels[1], levels[2] });
            sum += levels[0] + levels[1] + levels[2];

            if (loose[(size_t) (y * before.getWidth() + x)] != 0)
                continue;

            d.largestElsewhere = std::max (d.largestElsewhere, largest);

            if (largest > PictureTolerance::maxLevelsElsewhere)
            {
                if (d.pixelsBeyondTolerance++ == 0)
                    d.firstBeyond = { x, y };
            }
        }

    d.meanLevels = sum / (3.0 * before.getWidth() * before.getHeight());
    return d;
}
}

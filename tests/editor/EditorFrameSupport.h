#pragma once

// Drives the real editor of a real processor frame by frame without a display, the way a window
// does: the editor sits in a top-level window whose peer keeps a backing image, collects the
// areas that components invalidate, and paints them into the image through the framework's own
// paint path when asked. Audio runs through the processor between ticks so the spectra are live.
// Shared by the picture tests and the editor frame benchmark.

#include "editor/PluginEditor.h"
#include "editor/VX7AnimationClock.h"
#include "processor/PluginProcessor.h"
#include "tests/editor/EditorTestSupport.h"
#include "tools/BandHandleClick.h"
#include "tools/DemoSignal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

// A processor with its editor in a backing-store window, fed from a looped signal.
struct EditorFrames
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    EditorFrames()
    {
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
        editor->postSpectrum.cacheStaticLayer = ! on;
        editor->postSpectrum.setOpaque (! on);
    }

    // One refresh interval of audio through the processor.
    void playOneTick()
    {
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
}

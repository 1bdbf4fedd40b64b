// Cost of the editor's frames: the refresh tick plus the repaint of what it invalidated, at
// 945 x 462 in software, with live spectra (a voiced tone over hiss running through the
// processor between frames, noise reduction, resonance and two equaliser bands on, band 3's
// panel open). A window's backing store is stood in for by an offscreen peer that paints the
// invalidated areas through the framework's own paint path, as a real window does.
//
// The animation clock is held and moved on by one refresh interval per tick, as between the ticks
// of a window at 30 frames a second, so the knobs' glow moves as fast as it would on screen.
//
// Prints the cost per frame and the share of one core at 30 frames a second, in the editor's
// normal mode and in the plain mode (every layer drawn every time with the framework's paths and
// gradients, the background painted under the spectrum display), and the targets: the editor
// at most a third of plain painting with live spectra, at most 0.5 ms a frame while silence
// comes in, and no pixel painted by a still editor. Plain timing program: the median of several
// passes, in processor time of the running thread (on a shared machine, time taken from it by
// other work shows in the figures).

#include "bench/BenchTiming.h"
#include "tests/editor/EditorFrameSupport.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
    constexpr int framesPerPass = 150;
    constexpr int passes = 7;

    using vx7bench::median;
    using vx7bench::threadSeconds;

    // Milliseconds per frame of tick + paint; audio between frames is not counted.
    double timeFrames (vx7test::EditorFrames& frames, double& pixelsPerFrame)
    {
        double seconds = 0.0;
        juce::int64 pixels = 0;

        for (int i = 0; i < framesPerPass; ++i)
        {
            frames.playOneTick();
            const auto start = threadSeconds();
            pixels += frames.tickAndPaint();
            seconds += threadSeconds() - start;
        }

        pixelsPerFrame = (double) pixels / framesPerPass;
        return 1000.0 * seconds / framesPerPass;
    }
}

int main()
{
    juce::JUCEApplicationBase::createInstance = nullptr;
    const juce::ScopedJuceInitialiser_GUI gui;

    vx7test::EditorFrames frames;
    frames.set ("nrEnabled", 1.0f);
    frames.set ("resoEnabled", 1.0f);
    frames.set ("eq1En", 1.0f);
    frames.set ("eq1Freq", 80.0f);
    frames.set ("eq3En", 1.0f);
    frames.set ("eq3Freq", 3000.0f);
    frames.set ("eq3Gain", 4.5f);
    frames.set ("eq3Q", 1.4f);
    frames.pressBandHandle (2);

    // Ticks that are not timed, for the spectra to settle.
    const auto settle = [&frames] (int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            frames.playOneTick();
            frames.tickAndPaint();
        }
    };

    // Prints and returns the median milliseconds per frame of the editor as it is set now.
    const auto measure = [&frames] (const char* name)
    {
        std::vector<double> times;
        double pixels = 0.0;

        for (int pass = 0; pass < passes; ++pass)
            times.push_back (timeFrames (frames, pixels));

        const auto perFrame = median (times);
        std::printf ("%-34s %12.3f %14.0f %15.1f%%\n", name, perFrame, pixels, perFrame * 30.0 / 10.0);
        return perFrame;
    };

    settle (60);

    std::printf ("Editor frames at %d x %d, software renderer, live spectra; tick + paint of what it invalidated\n\n",
                 frames.editor->getWidth(), frames.editor->getHeight());
    std::printf ("%-34s %12s %14s %16s\n", "mode", "ms/frame", "pixels/frame", "core at 30 fps");

    frames.setPlainPainting (true);
    const auto plain = measure ("plain: no cached layers");
    frames.setPlainPainting (false);
    const auto running = measure ("editor as it runs");

    // The same editor while the host's transport stands still: silence comes in, the spectra
    // fall to the display floor and stay there.
    frames.signal.clear();
    settle (300);
    const auto silent = measure ("editor as it runs, input silent");

    // A still editor: nothing comes in, both stages are off, so nothing animates.
    frames.set ("nrEnabled", 0.0f);
    frames.set ("resoEnabled", 0.0f);
    settle (3);
    juce::int64 stillPixels = 0;
    for (int i = 0; i < framesPerPass; ++i)
        stillPixels += frames.tickAndPaint();

    const auto ratio = running / plain;
    std::printf ("\nframe cost against plain painting: %.3f (target <= 0.333: %s)\n",
                 ratio, ratio <= 1.0 / 3.0 ? "met" : "MISSED");
    std::printf ("frame cost while silence comes in: %.3f ms (target <= 0.5 ms: %s)\n",
                 silent, silent <= 0.5 ? "met" : "MISSED");
    std::printf ("pixels painted by a still editor in %d ticks: %lld (target 0: %s)\n",
                 framesPerPass, (long long) stillPixels, stillPixels == 0 ? "met" : "MISSED");
    return 0;
}

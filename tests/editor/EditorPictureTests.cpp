// The editor draws the same picture however it gets there, and a still editor draws nothing.
// The spectrum display draws its static layers from a cached image and, being opaque, spares the
// background under it; ticks invalidate only what changed. After every few ticks of live spectra
// in a window, the window's backing store must equal, pixel for pixel, the editor rendered afresh,
// and that render must equal the plain one (every layer drawn, the background painted first). The
// animation clock is held, so the animated controls draw the same phase in every render.

#include "tests/editor/EditorFrameSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    struct HeldClock
    {
        HeldClock()  { VX7AnimationClock::hold (987654); }
        ~HeldClock() { VX7AnimationClock::release(); }
    };

    struct PictureCase
    {
        const char* name;
        std::function<void (vx7test::EditorFrames&)> setUp;
        std::function<void (vx7test::EditorFrames&, int tick)> duringTicks;
    };

    void processingOn (vx7test::EditorFrames& f)
    {
        f.set ("nrEnabled", 1.0f);
        f.set ("resoEnabled", 1.0f);
        f.set ("eq1En", 1.0f);
        f.set ("eq1Freq", 80.0f);
        f.set ("eq3En", 1.0f);
        f.set ("eq3Freq", 3000.0f);
        f.set ("eq3Gain", 4.5f);
        f.set ("eq3Q", 1.4f);
    }

    const PictureCase cases[] = {
        { "Defaults", [] (vx7test::EditorFrames&) {}, nullptr },
        { "ProcessingWithBandPanelOpen", [] (vx7test::EditorFrames& f) { processingOn (f); f.pressBandHandle (2); }, nullptr },
        { "DeltaMonitorSwitchedOnAndOff", processingOn,
          [] (vx7test::EditorFrames& f, int tick)
          {
              // As a click on the switch does.
              if (tick == 20 || tick == 45)
              {
                  auto& button = f.editor->monitorButton;
                  button.isOn = tick == 20;
                  button.onToggle (button.isOn);
                  button.repaint();
              }
          } },
        { "HostAutomatesABandAndTheOutputGain", processingOn,
          [] (vx7test::EditorFrames& f, int tick)
          {
              f.set ("eq3Gain", -6.0f + 0.25f * (float) (tick % 40));
              if (tick % 15 == 0)
                  f.set ("outputGain", (float) (tick % 30) * 0.2f - 3.0f);
          } },
        { "LearningRun", [] (vx7test::EditorFrames& f) { f.editor->learnButton.onClick(); }, nullptr },
        { "HostMovesSwitchedOffKnobs",
          [] (vx7test::EditorFrames& f) { f.set ("nrEnabled", 0.0f); f.set ("resoEnabled", 0.0f); },
          [] (vx7test::EditorFrames& f, int tick)
          {
              // Still knobs are repainted only when the host changes them.
              if (tick % 10 == 0)
                  f.set ("velmoraAmount", (float) (tick % 30) / 30.0f);
              if (tick % 14 == 0)
                  f.set ("resoAmount", (float) (tick % 28) / 28.0f);
              if (tick == 25 || tick == 40)
                  f.set ("resoEnabled", tick == 25 ? 1.0f : 0.0f);
          } },
    };
}

class EditorPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P (EditorPicture, WindowAndFreshRendersEqualThePlainPicture)
{
    const HeldClock clock;
    vx7test::EditorFrames frames;
    GetParam().setUp (frames);

    juce::int64 painted = 0, frameArea = 0;
    int comparisons = 0;

    for (int tick = 1; tick <= 60; ++tick)
    {
        if (GetParam().duringTicks)
            GetParam().duringTicks (frames, tick);

        frames.playOneTick();
        painted += frames.tickAndPaint();
        frameArea += (juce::int64) frames.editor->getWidth() * frames.editor->getHeight();

        if (tick % 6 != 0)
            continue;

        const auto fresh = frames.snapshot();
        ASSERT_EQ (vx7test::differingPixels (frames.window->peer().getBacking(), fresh), 0) << "after tick " << tick;

        frames.setPlainPainting (true);
        const auto uncached = frames.snapshot();
        frames.setPlainPainting (false);
        ASSERT_EQ (vx7test::differingPixels (uncached, fresh), 0) << "after tick " << tick;
        ++comparisons;
    }

    EXPECT_EQ (comparisons, 10);
    EXPECT_GT (painted, 0);
    EXPECT_LE (painted, frameArea);
}

// Without audio the spectra stand still; with both stages off nothing animates. After the first
// frame a tick invalidates nothing, until the host changes something that is drawn.
TEST (EditorFrames, AStillEditorPaintsOnlyWhatTheHostChanges)
{
    const HeldClock clock;
    vx7test::EditorFrames frames;
    frames.set ("nrEnabled", 0.0f);
    frames.set ("resoEnabled", 0.0f);

    EXPECT_GT (frames.tickAndPaint(), 0);

    for (int tick = 0; tick < 5; ++tick)
        EXPECT_EQ (frames.tickAndPaint(), 0) << "tick " << tick;

    const auto knobRows = frames.editor->noiseKnob.getBounds();
    frames.set ("velmoraAmount", 0.25f);
    const auto painted = frames.tickAndPaint();
    EXPECT_GE (painted, (juce::int64) knobRows.getHeight() * frames.editor->getWidth());
    EXPECT_LT (painted, (juce::int64) frames.editor->getWidth() * frames.editor->getHeight() / 2);
    EXPECT_EQ (vx7test::differingPixels (frames.window->peer().getBacking(), frames.snapshot()), 0);

    EXPECT_EQ (frames.tickAndPaint(), 0);
}

INSTANTIATE_TEST_SUITE_P (Editor, EditorPicture, ::testing::ValuesIn (cases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

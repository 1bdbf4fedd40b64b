// The editor draws the same picture however it gets there, and a still editor draws nothing.
// The spectrum display paints from a picture it composes itself, the knobs and the layers over
// the display from images, and ticks invalidate only what changed. After every few ticks of live
// spectra in a window, the window's backing store must equal, pixel for pixel, the editor
// rendered afresh; and that render must look as the plain one does (every layer drawn with the
// framework's paths and gradients, the background painted first), within the tolerance that
// PictureTolerance states. The snapshot tool's picture of the demo is held to the same tolerance
// against the picture it gave before the display and the knobs drew from their own pixels
// (tests/editor/reference/editor-demo-before.png), and, since it is the same on every run, exactly
// to the picture it gives now (tests/editor/reference/editor-demo.png). The animation clock is
// held and moved on by the ticks, so the animated controls draw the same phases in every run.

#include "tests/editor/EditorFrameSupport.h"
#include "tools/SnapshotSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace
{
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

TEST_P (EditorPicture, WindowEqualsFreshRenderAndLooksAsThePlainPicture)
{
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
        const auto plain = frames.snapshot();
        frames.setPlainPainting (false);
        const auto difference = vx7test::comparePictures (plain, fresh, vx7test::looseAreas (*frames.editor));
        ASSERT_TRUE (difference.withinTolerance())
            << "after tick " << tick << ": " << difference.pixelsBeyondTolerance << " pixels beyond "
            << vx7test::PictureTolerance::maxLevelsElsewhere << " levels (the first at " << difference.firstBeyond.toString()
            << "), mean difference " << difference.meanLevels << " levels";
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

// A knob whose stage is on draws its glow as it stands at the start of each step: without audio
// and with nothing changed by the host, a tick repaints (the knob's rows only) exactly when the
// clock has entered another step, and the window still equals a fresh render.
TEST (EditorFrames, AGlowingKnobRepaintsOncePerStep)
{
    vx7test::EditorFrames frames;
    frames.set ("nrEnabled", 1.0f);
    frames.set ("resoEnabled", 0.0f);
    EXPECT_GT (frames.tickAndPaint(), 0);

    const auto knobRows = (juce::int64) frames.editor->noiseKnob.getHeight() * frames.editor->getWidth();
    int repaints = 0;

    for (int tick = 0; tick < 30; ++tick)
    {
        const auto stepBefore = ReductionKnob::glowStep (frames.clockMs);
        frames.clockMs += (juce::uint32) VelmoraAudioProcessorEditor::refreshIntervalMs;
        VX7AnimationClock::hold (frames.clockMs);
        const bool newStep = ReductionKnob::glowStep (frames.clockMs) != stepBefore;

        const auto painted = frames.tickAndPaint();
        EXPECT_EQ (painted > 0, newStep) << "tick " << tick;
        EXPECT_LE (painted, knobRows) << "tick " << tick;
        repaints += painted > 0 ? 1 : 0;
    }

    // 990 ms of ticks from 987654 ms: ten steps of 100 ms begin.
    EXPECT_EQ (repaints, 10);
    EXPECT_EQ (vx7test::differingPixels (frames.window->peer().getBacking(), frames.snapshot()), 0);
}

INSTANTIATE_TEST_SUITE_P (Editor, EditorPicture, ::testing::ValuesIn (cases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
    // The README's command for the picture of the demo (docs/editor.png).
    constexpr juce::uint32 demoClockMs = 987654;
    const std::pair<const char*, float> demoSettings[] = { { "nrEnabled", 1.0f }, { "resoEnabled", 1.0f }, { "eq1En", 1.0f },
                                                           { "eq1Freq", 80.0f }, { "eq3En", 1.0f }, { "eq3Freq", 3000.0f },
                                                           { "eq3Gain", 4.5f }, { "eq3Q", 1.4f } };
    constexpr int demoOpenBand = 3;

    juce::Image loadReference (const char* name)
    {
        return juce::ImageFileFormat::loadFrom (juce::File (juce::String (VX7_SOURCE_DIR) + "/tests/editor/reference/" + name));
    }

    // Runs the snapshot tool as the README does; an invalid image (and a failure) if it fails.
    juce::Image snapshotOfTheDemo()
    {
        const juce::TemporaryFile output (".png");
        juce::StringArray command { VX7_SNAPSHOT_PATH, "--demo" };
        for (const auto& [id, value] : demoSettings)
            command.addArray ({ "--set", juce::String (id) + "=" + juce::String (value) });
        command.addArray ({ "--open-band", juce::String (demoOpenBand), "--clock", juce::String (demoClockMs),
                            "--output", output.getFile().getFullPathName() });

        juce::ChildProcess tool;
        if (! tool.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            ADD_FAILURE() << "vx7-snapshot did not start";
            return {};
        }

        const auto toolOutput = tool.readAllProcessOutput();
        if (! tool.waitForProcessToFinish (120000) || tool.getExitCode() != 0)
        {
            ADD_FAILURE() << "vx7-snapshot failed: " << toolOutput;
            return {};
        }

        const auto picture = juce::ImageFileFormat::loadFrom (output.getFile());
        EXPECT_TRUE (picture.isValid());
        return picture;
    }
}

// The snapshot tool's picture of the demo, as the README makes it, against the picture it made
// before; the loose areas come from the same run in this process, which must give the tool's
// picture exactly.
TEST (EditorPicture, SnapshotOfTheDemoLooksAsBefore)
{
    const auto before = loadReference ("editor-demo-before.png");
    ASSERT_TRUE (before.isValid()) << "tests/editor/reference/editor-demo-before.png";

    const auto after = snapshotOfTheDemo();
    ASSERT_TRUE (after.isValid());

    VX7AnimationClock::hold (demoClockMs);
    {
        VelmoraAudioProcessor processor;
        for (const auto& [id, value] : demoSettings)
            vx7test::setPlain (processor, juce::ParameterID (id, 1), value);

        processor.setRateAndBufferSizeDetails (vx7snapshot::demoSampleRate, vx7snapshot::blockSize);
        processor.prepareToPlay (vx7snapshot::demoSampleRate, vx7snapshot::blockSize);
        std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditorIfNeeded());
        auto* editor = dynamic_cast<VelmoraAudioProcessorEditor*> (created.get());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        clickBandHandle (editor->eqCurve, demoOpenBand - 1);
        vx7snapshot::runAudio (processor, *editor, DemoSignal::voicedToneOverHiss (vx7snapshot::demoSampleRate, vx7snapshot::demoSeconds, false),
                               vx7snapshot::demoSampleRate, 60);

        const auto here = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (vx7test::differingPixels (here, after), 0);

        const auto difference = vx7test::comparePictures (before, after, vx7test::looseAreas (*editor));
        EXPECT_TRUE (difference.withinTolerance())
            << difference.pixelsBeyondTolerance << " pixels beyond " << vx7test::PictureTolerance::maxLevelsElsewhere
            << " levels (the first at " << difference.firstBeyond.toString() << ", largest " << difference.largestElsewhere
            << "), mean difference " << difference.meanLevels << " levels";
        std::printf ("snapshot against the picture from before: largest difference outside the loose areas %d levels, "
                     "mean %.3f levels\n", difference.largestElsewhere, difference.meanLevels);
        processor.releaseResources();
    }
    VX7AnimationClock::release();
}

// With its clock held the snapshot is the same on every run, so it is held, pixel for pixel, to
// the picture the editor draws now (tests/editor/reference/editor-demo.png, which is
// docs/editor.png): unlike the comparison with the picture from before, this sees the knobs and
// the spectrum lines too. A change to the picture that is meant regenerates both (README).
TEST (EditorPicture, SnapshotOfTheDemoIsTheReferencePicture)
{
    const auto reference = loadReference ("editor-demo.png");
    ASSERT_TRUE (reference.isValid()) << "tests/editor/reference/editor-demo.png";

    const auto picture = snapshotOfTheDemo();
    ASSERT_TRUE (picture.isValid());
    ASSERT_EQ (picture.getBounds(), reference.getBounds());

    juce::int64 differing = 0;
    juce::Point<int> first { -1, -1 };
    int largest = 0;

    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
        {
            const auto a = picture.getPixelAt (x, y), b = reference.getPixelAt (x, y);
            if (a == b)
                continue;

            if (differing++ == 0)
                first = { x, y };
            largest = std::max ({ largest, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                  std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
        }

    EXPECT_EQ (differing, 0) << "pixels differ from the reference, the first at " << first.toString()
                             << ", by up to " << largest << " levels";
}

// Guards the editor shell: the fixed window and its layout, the children's order and mouse
// transparency, the refresh tick (spectrum copy under a try-lock, equaliser overlay, smoothing,
// mirrored flags, the one-time learn reset), the dimming of the bottom controls, the callbacks
// into the processor and both reducers, keys left to the host, and repeated open and close while
// audio runs.

#include "editor/EditorTestSupport.h"
#include "editor/PluginEditor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using namespace vx7test;

namespace
{
// Publishes spectra in the left reducer as its audio thread would.
void publish (VelmoraAudioProcessor& p, const std::vector<float>& input, const std::vector<float>& output)
{
    // Only the left reducer is written, because the editor's tick reads the left one. The write
    // holds displayLock, the lock the editor only try-locks, so a LockHolder on the same lock can
    // make that tick find it busy.
    auto& r = p.noiseReducerL;
    const juce::ScopedLock lock (r.displayLock);
    r.inputSpectrum = input;
    r.outputSpectrum = output;
}

// Each bin gets its own value, so a misplaced or missing copy shows at its index. For example, n =
// 10 and offset 0.1 give v[0] = 0.1 and v[9] = 0.1 + 0.45 = 0.55.
std::vector<float> ramp (size_t n, float offset)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = offset + 0.5f * (float) i / (float) n;
    return v;
}

// Holds a reducer's display lock from another thread, as the audio thread does while publishing.
class LockHolder
{
public:
    // The thread is started in the initialiser list, and the constructor waits on `held` until the
    // thread owns the lock. Because of that wait, the caller's next tick is certain to find the
    // lock taken and not race the thread for it.
    explicit LockHolder (juce::CriticalSection& lock)
        : thread ([this, &lock]
                  {
                      const juce::ScopedLock sl (lock);
                      held.signal();
                      release.wait();
                  })
    {
        held.wait();
    }

    // Signals first and then joins. Joining without the signal would wait forever on `release`,
    // and destroying a joinable std::thread would terminate the program.
    ~LockHolder()
    {
        release.signal();
        thread.join();
    }

private:
    // These are declared before `thread`, and members are built in declaration order, so both
    // events exist before the thread's lambda first touches them.
    juce::WaitableEvent held, release;
    std::thread thread;
};
}

//==============================================================================
TEST (EditorShell, CreateEditorOpensTheFixedWindow)
{
    VelmoraAudioProcessor p;
    // createEditor hands ownership to the caller, so the unique_ptr deletes the editor at the end
    // of the test.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());

    // The cast fails to null for any other editor type, so this checks that the processor builds
    // this plugin's own editor.
    auto* ours = dynamic_cast<VelmoraAudioProcessorEditor*> (editor.get());
    ASSERT_NE (ours, nullptr);
    EXPECT_EQ (ours->getWidth(), 945);
    EXPECT_EQ (ours->getHeight(), 462);
    EXPECT_FALSE (ours->isResizable());
    EXPECT_TRUE (ours->isTimerRunning());
    // 33 ms between ticks is about 30 refreshes a second, the rate every refresh-tick test below
    // stands in for by calling timerCallback by hand.
    EXPECT_EQ (ours->getTimerInterval(), 33);
    EXPECT_EQ (&ours->getLookAndFeel(), &ours->lookAndFeel);
    // The knob has no colour of its own here: it inherits the editor's look-and-feel member, so it
    // finds the editor's background colour.
    EXPECT_EQ (ours->noiseKnob.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
               juce::Colour (0xFF0C1018));
}

TEST (EditorShell, LayoutAt945x462)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);

    // The four backdrop layers each cover the whole 945x462 window. The bottom panel spans x
    // 314–631 and y 317–439, and its four controls sit inside it.
    const struct { juce::Component* child; juce::Rectangle<int> bounds; } table[] = {
        { &e.background,    { 0, 0, 945, 462 } },
        { &e.postSpectrum,  { 0, 0, 945, 462 } },
        { &e.analyzerScale, { 0, 0, 945, 462 } },
        { &e.eqCurve,       { 0, 0, 945, 462 } },
        { &e.header,        { 0, 0, 945, 55 } },
        { &e.bottomPanel,   { 314, 317, 317, 122 } },
        { &e.learnButton,   { 335, 342, 84, 36 } },
        { &e.monitorButton, { 346, 391, 63, 23 } },
        { &e.noiseKnob,     { 433, 334, 84, 105 } },
        { &e.resonanceKnob, { 528, 334, 84, 105 } },
    };

    for (const auto& row : table)
    {
        // The child's dynamic type name is printed so that a failing row can be identified.
        EXPECT_EQ (row.child->getBounds(), row.bounds) << typeid (*row.child).name();
        EXPECT_TRUE (row.child->isVisible());
        EXPECT_EQ (row.child->getParentComponent(), &e);
    }
}

TEST (EditorShell, ChildrenStackInOrderAndOnlyControlsTakeTheMouse)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);
    e.setVisible (true);  // as a host shows it

    // Child index is stacking order: index 0 is painted first, and later children lie on top. So
    // the header covers the bottom panel's neighbours, and the controls cover both.
    const juce::Component* order[] = { &e.background, &e.postSpectrum, &e.analyzerScale, &e.eqCurve, &e.bottomPanel,
                                       &e.header, &e.learnButton, &e.monitorButton, &e.noiseKnob, &e.resonanceKnob };
    // The count is checked first, so an extra child can't hide behind a matching prefix of the
    // list.
    ASSERT_EQ (e.getNumChildComponents(), (int) std::size (order));
    for (int i = 0; i < e.getNumChildComponents(); ++i)
        EXPECT_EQ (e.getChildComponent (i), order[i]) << "child " << i;

    // One display record, read by the spectrum and the Learn button; the curve edits the tree.
    EXPECT_EQ (e.postSpectrum.getDisplayData(), &e.displayData);
    EXPECT_EQ (e.learnButton.getDisplayData(), &e.displayData);
    EXPECT_EQ (&e.eqCurve.getParameters(), &p.apvts);
    // No rate has been set on this processor, and the spectrum starts at 44.1 kHz.
    EXPECT_FLOAT_EQ (e.postSpectrum.sampleRate, 44100.0f);

    EXPECT_TRUE (e.background.isOpaque());
    // A non-null cached image means the backdrop is kept as a bitmap and not repainted with each
    // tick.
    EXPECT_NE (e.background.getCachedComponentImage(), nullptr);

    // Where the mouse lands: controls take their presses; the backdrop layers, the panel's empty
    // area and the header strip away from its mark all leave the press to the curve.
    const struct { juce::Point<int> at; const juce::Component* expected; } hits[] = {
        { { 100, 200 }, &e.eqCurve },
        { { 472, 10 },  &e.eqCurve },        // header strip, before the mark is known
        { { 320, 325 }, &e.eqCurve },        // bottom panel, empty corner
        { { 377, 360 }, &e.learnButton },
        { { 377, 402 }, &e.monitorButton },
        { { 475, 380 }, &e.noiseKnob },
        { { 570, 380 }, &e.resonanceKnob },
    };

    // getComponentAt returns the topmost child that accepts the point, so every backdrop layer
    // above the curve must let the point through for the curve to be the answer.
    for (const auto& h : hits)
        EXPECT_EQ (e.getComponentAt (h.at), h.expected) << h.at.toString();
}

TEST (EditorShell, KeysAreLeftToTheHost)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);

    // Returning false from keyPressed leaves the key unconsumed, so the host gets the space bar
    // and the command-z shortcut.
    EXPECT_FALSE (e.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE (e.keyStateChanged (true));
    EXPECT_FALSE (e.keyStateChanged (false));
}

//==============================================================================
TEST (EditorRefreshTick, AsksTheLeftReducerToKeepPublishing)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);

    // Both holds are cleared first, so the values read afterwards are the ones this tick wrote.
    p.noiseReducerL.displayHold.store (0);
    p.noiseReducerR.displayHold.store (0);
    e.timerCallback();

    EXPECT_EQ (p.noiseReducerL.displayHold.load(), 16);
    EXPECT_EQ (p.noiseReducerR.displayHold.load(), 0);
}

TEST (EditorRefreshTick, CopiesWhatIsPublishedUpTo1025Bins)
{
    // The sizes cover a publication shorter than, equal to and longer than the display. With 1500
    // only the first 1025 bins are taken; with 10, bins 10 onward keep 0.9 and 0.8.
    for (const size_t size : { (size_t) 10, (size_t) 1025, (size_t) 1500 })
    {
        SCOPED_TRACE (size);
        VelmoraAudioProcessor p;
        VelmoraAudioProcessorEditor e (p);

        // Earlier values, kept where a short publication does not reach.
        e.displayData.inputSpectrum.fill (0.9f);
        e.displayData.outputSpectrum.fill (0.8f);

        const auto in = ramp (size, 0.1f), out = ramp (size, 0.2f);
        publish (p, in, out);
        e.timerCallback();

        for (size_t k = 0; k < DisplayData::numBins; ++k)
        {
            ASSERT_FLOAT_EQ (e.displayData.inputSpectrum[k], k < size ? in[k] : 0.9f) << k;
            ASSERT_FLOAT_EQ (e.displayData.outputSpectrum[k], k < size ? out[k] : 0.8f) << k;
        }
    }
}

TEST (EditorRefreshTick, OutputGainOverlayRaisesEveryBinButTheFirst)
{
    // The overlay adds gainDb / 90 to each output bin from bin 1, clamped to [0, 1]. For example,
    // 0.4 at +9 dB becomes 0.5, 0.95 + 0.1 is clamped to 1, and 0.1 − 0.2 is clamped to 0.
    const struct { float gainDb; float level; } cases[] = {
        { 0.0f, 0.4f },   // all bands off, 0 dB: nothing changes
        { 9.0f, 0.4f },   // +9 dB is a tenth of the 90 dB range
        { 9.0f, 0.95f },  // clamped at 1
        { -18.0f, 0.1f }, // clamped at 0
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gainDb);
        VelmoraAudioProcessor p;
        VelmoraAudioProcessorEditor e (p);
        setPlain (p, VX7IDs::outputGain, c.gainDb);

        const std::vector<float> spectrum (1025, c.level);
        publish (p, spectrum, spectrum);
        e.timerCallback();

        // Bin 0 and the whole input spectrum stay as published; only the output bins from bin 1
        // carry the overlay.
        EXPECT_FLOAT_EQ (e.displayData.outputSpectrum[0], c.level);
        EXPECT_FLOAT_EQ (e.displayData.inputSpectrum[500], c.level);
        const float expected = juce::jlimit (0.0f, 1.0f, c.level + c.gainDb / 90.0f);
        for (size_t k = 1; k < 1025; ++k)
            ASSERT_NEAR (e.displayData.outputSpectrum[k], expected, 1.0e-5f) << k;
    }
}

TEST (EditorRefreshTick, BellOverlayPeaksByItsGainAtItsCentreBin)
{
    // At 48 kHz, bin 64 lies at exactly 1500 Hz, where a bell's response equals its gain.
    VelmoraAudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    VelmoraAudioProcessorEditor e (p);

    setPlain (p, VX7IDs::eq2En, 1.0f);
    setPlain (p, VX7IDs::eq2Freq, 1500.0f);
    setPlain (p, VX7IDs::eq2Gain, 12.0f);
    setPlain (p, VX7IDs::eq2Q, 2.0f);

    const std::vector<float> spectrum (1025, 0.5f);
    publish (p, spectrum, spectrum);
    e.timerCallback();

    EXPECT_FLOAT_EQ (e.postSpectrum.sampleRate, 48000.0f);
    // 1025 bins span 2048-point spacing, so 48000 / 2048 = 23.4375 Hz per bin and 64 × 23.4375 =
    // 1500 Hz. The peak is expected at 0.5 + 12 / 90 ≈ 0.633.
    EXPECT_NEAR (e.displayData.outputSpectrum[64], 0.5f + 12.0f / 90.0f, 1.0e-4f);
    EXPECT_LT (e.displayData.outputSpectrum[32], e.displayData.outputSpectrum[64]);
    EXPECT_LT (e.displayData.outputSpectrum[128], e.displayData.outputSpectrum[64]);
    EXPECT_NEAR (e.displayData.outputSpectrum[900], 0.5f, 0.01f);  // far from the band
}

// The overlay is kept from tick to tick while nothing it depends on changes: a change of any of
// them between two ticks shows on the second exactly as a fresh editor computes it.
TEST (EditorRefreshTick, OverlayFollowsEveryChangeOfTheBandsTheGainAndTheRate)
{
    // These starting settings give each case below a non-trivial overlay to change from: two bands
    // on, one of them a 6 dB bell, and −2 dB of output gain.
    const auto startingBands = [] (VelmoraAudioProcessor& p)
    {
        setPlain (p, VX7IDs::eq1En, 1.0f);
        setPlain (p, VX7IDs::eq2En, 1.0f);
        setPlain (p, VX7IDs::eq2Freq, 700.0f);
        setPlain (p, VX7IDs::eq2Gain, 6.0f);
        setPlain (p, VX7IDs::outputGain, -2.0f);
    };

    const struct { const char* name; std::function<void (VelmoraAudioProcessor&)> change; } cases[] = {
        { "band 2 gain", [] (VelmoraAudioProcessor& p) { setPlain (p, VX7IDs::eq2Gain, -4.5f); } },
        { "band 2 Q", [] (VelmoraAudioProcessor& p) { setPlain (p, VX7IDs::eq2Q, 3.0f); } },
        { "band 1 type", [] (VelmoraAudioProcessor& p) { setPlain (p, VX7IDs::eq1Type, 1.0f); } },
        { "band 4 switched on", [] (VelmoraAudioProcessor& p) { setPlain (p, VX7IDs::eq4En, 1.0f); } },
        { "band 2 switched off", [] (VelmoraAudioProcessor& p) { setPlain (p, VX7IDs::eq2En, 0.0f); } },
        { "output gain", [] (VelmoraAudioProcessor& p) { setPlain (p, VX7IDs::outputGain, 3.0f); } },
        { "sample rate", [] (VelmoraAudioProcessor& p) { p.setRateAndBufferSizeDetails (96000.0, 512); } },
    };

    const std::vector<float> spectrum (1025, 0.5f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraAudioProcessor p;
        // The rate is set before the editor exists, so a case that changes it to 96 kHz changes it
        // while the editor is already running.
        p.setRateAndBufferSizeDetails (48000.0, 512);
        VelmoraAudioProcessorEditor e (p);
        startingBands (p);
        publish (p, spectrum, spectrum);
        e.timerCallback();
        // `before` holds the overlay computed from the starting settings, taken before the change
        // is made.
        const auto before = e.displayData.outputSpectrum;

        c.change (p);
        publish (p, spectrum, spectrum);
        e.timerCallback();

        // The fresh editor is built only after the change has been applied, so its first tick
        // computes the overlay from the final state alone. Equality with `e` therefore shows that
        // `e` recomputed its kept overlay after the change.
        VelmoraAudioProcessor freshProcessor;
        freshProcessor.setRateAndBufferSizeDetails (48000.0, 512);
        startingBands (freshProcessor);
        c.change (freshProcessor);
        VelmoraAudioProcessorEditor fresh (freshProcessor);
        publish (freshProcessor, spectrum, spectrum);
        fresh.timerCallback();

        // Checking that the overlay moved keeps the equality below from passing merely because
        // nothing changed.
        EXPECT_NE (e.displayData.outputSpectrum, before);
        EXPECT_EQ (e.displayData.outputSpectrum, fresh.displayData.outputSpectrum);
    }
}

TEST (EditorRefreshTick, MonitorOnShowsThePublishedOutputAsItIs)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);
    // +9 dB would raise every output bin by 0.1 if the overlay applied; with monitoring on it must
    // not.
    setPlain (p, VX7IDs::outputGain, 9.0f);

    e.monitorButton.mouseDown (mouseEvent (e.monitorButton, { 5.0f, 5.0f }));
    const auto out = ramp (1025, 0.3f);
    publish (p, ramp (1025, 0.1f), out);
    e.timerCallback();

    EXPECT_TRUE (e.displayData.monitoring);
    for (size_t k = 0; k < 1025; ++k)
        ASSERT_FLOAT_EQ (e.displayData.outputSpectrum[k], out[k]) << k;
}

TEST (EditorRefreshTick, BusyLockKeepsTheSpectraButStillSmooths)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);
    // The gain makes any overlay visible: a second +0.1 laid onto the kept levels would break the
    // output comparison below.
    setPlain (p, VX7IDs::outputGain, 9.0f);

    publish (p, std::vector<float> (1025, 0.5f), std::vector<float> (1025, 0.3f));
    e.timerCallback();
    const auto input = e.displayData.inputSpectrum, output = e.displayData.outputSpectrum;
    const auto smoothedBefore = e.displayData.smoothedInput[100];

    publish (p, std::vector<float> (1025, 0.9f), std::vector<float> (1025, 0.9f));
    {
        // While this scope lasts, the display lock is owned by another thread, so the tick's
        // try-lock fails and the published 0.9 spectra can't be read.
        LockHolder audioThreadPublishing (p.noiseReducerL.displayLock);
        e.timerCallback();
    }

    EXPECT_EQ (e.displayData.inputSpectrum, input);
    EXPECT_EQ (e.displayData.outputSpectrum, output);  // no second overlay on the kept levels
    // The smoothing still runs on the kept input of 0.5 and moves toward it without reaching it in
    // one tick.
    EXPECT_GT (e.displayData.smoothedInput[100], smoothedBefore);
    EXPECT_LT (e.displayData.smoothedInput[100], 0.5f);
    // The request to keep publishing is sent even on a tick that finds the lock busy.
    EXPECT_EQ (p.noiseReducerL.displayHold.load(), 16);

    e.timerCallback();  // the lock is free again
    EXPECT_FLOAT_EQ (e.displayData.inputSpectrum[100], 0.9f);
}

TEST (EditorRefreshTick, SmoothingRisesFastFallsSlowlyAndKeepsOutputUnderInput)
{
    // Smoothing works on power, that is squared level. A rise covers 45% of the gap per tick, so 0
    // to 1 gives power 0.45 and level √0.45. A fall covers 8%, so 1 to 0 leaves power 0.92.
    const struct { float from, to, expectedAfterOneTick; } steps[] = {
        { 0.0f, 1.0f, std::sqrt (0.45f) },  // about 0.67
        { 1.0f, 0.0f, std::sqrt (0.92f) },  // about 0.96
        { 0.5f, 0.5f, 0.5f },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (testing::Message() << s.from << " -> " << s.to);
        VelmoraAudioProcessor p;
        VelmoraAudioProcessorEditor e (p);
        // inputPower holds squared levels, so the start level is squared before it is stored.
        e.displayData.inputPower.fill (s.from * s.from);

        publish (p, std::vector<float> (1025, s.to), std::vector<float> (1025, 0.0f));
        e.timerCallback();

        EXPECT_NEAR (e.displayData.smoothedInput[0], s.expectedAfterOneTick, 1.0e-6f);
        EXPECT_NEAR (e.displayData.smoothedInput[1024], s.expectedAfterOneTick, 1.0e-6f);
    }

    // An output louder than the input is drawn at the input's level.
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);
    publish (p, std::vector<float> (1025, 0.4f), std::vector<float> (1025, 0.8f));
    // After 40 ticks the remaining rise is 0.55^40 of the gap, far below the 1e-3 tolerance, so
    // the input has settled at 0.4. The louder output is held to the input's level.
    for (int i = 0; i < 40; ++i)
        e.timerCallback();

    EXPECT_NEAR (e.displayData.smoothedInput[300], 0.4f, 1.0e-3f);
    EXPECT_FLOAT_EQ (e.displayData.smoothedOutput[300], e.displayData.smoothedInput[300]);
}

TEST (EditorRefreshTick, SteadyTicksDoNotAllocate)
{
    VelmoraAudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    VelmoraAudioProcessorEditor e (p);
    setPlain (p, VX7IDs::eq1En, 1.0f);
    setPlain (p, VX7IDs::eq3En, 1.0f);
    setPlain (p, VX7IDs::outputGain, 3.0f);
    // Learning is on during the first tick, so turning it off later makes the counted ticks
    // include a learning end.
    p.noiseReducerL.learning.store (true);

    publish (p, ramp (1025, 0.2f), ramp (1025, 0.1f));
    // This uncounted tick sizes the staging vectors. The counted ticks that follow must reuse them
    // without allocating.
    e.timerCallback();  // sizes the staging vectors

    publish (p, ramp (1025, 0.3f), ramp (1025, 0.2f));
    long allocations = 0;
    {
        // Only what the two ticks and the flag store do inside this scope is counted, and the test
        // expects zero.
        AllocationCounter counter;
        e.timerCallback();
        p.noiseReducerL.learning.store (false);  // a learning end, with its parameter write
        e.timerCallback();
        allocations = counter.count();
    }

    EXPECT_EQ (allocations, 0);
    // Confirms that the counted ticks really copied the second publication and were not skipped.
    EXPECT_FLOAT_EQ (e.displayData.inputSpectrum[10], ramp (1025, 0.3f)[10]);
}

TEST (EditorRefreshTick, MirrorsTheLeftReducersLearningState)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);

    p.noiseReducerL.learning.store (true);
    p.noiseReducerL.profileReady.store (true);
    p.noiseReducerL.learnProgress.store (0.37f);
    // The right reducer's progress is set to a different value so that reading it by mistake would
    // show.
    p.noiseReducerR.learnProgress.store (0.9f);
    e.timerCallback();

    EXPECT_TRUE (e.displayData.learning);
    EXPECT_TRUE (e.displayData.hasProfile);
    EXPECT_FLOAT_EQ (e.displayData.learnProgress, 0.37f);
    EXPECT_FALSE (e.displayData.monitoring);
}

TEST (EditorRefreshTick, LearningEndWritesIsLearningOffOnce)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);
    auto& isLearning = param (p, VX7IDs::isLearning);
    // The parameter is already 1 before the watch starts, so only the editor's own writes are
    // counted.
    isLearning.setValueNotifyingHost (1.0f);
    ParameterWatch watch (isLearning);

    p.noiseReducerL.learning.store (true);
    e.timerCallback();
    e.timerCallback();
    EXPECT_EQ (watch.writes, 0);

    p.noiseReducerL.learning.store (false);
    for (int i = 0; i < 5; ++i)
        e.timerCallback();

    // Five ticks after learning ends produce exactly one write of 0. The reset happens on the
    // first tick after the end and is not repeated.
    EXPECT_EQ (watch.writes, 1);
    EXPECT_EQ (isLearning.getValue(), 0.0f);
}

TEST (EditorRefreshTick, WindowOpenedAfterLearningEndedLeavesIsLearningAlone)
{
    VelmoraAudioProcessor p;
    auto& isLearning = param (p, VX7IDs::isLearning);
    isLearning.setValueNotifyingHost (1.0f);
    p.noiseReducerL.profileReady.store (true);

    // This editor never sees learning running: the reducer's learning flag is false from its first
    // tick. The reset must follow an end the editor saw, not the state it opened to.
    VelmoraAudioProcessorEditor e (p);
    ParameterWatch watch (isLearning);
    for (int i = 0; i < 5; ++i)
        e.timerCallback();

    EXPECT_EQ (watch.writes, 0);
    EXPECT_EQ (isLearning.getValue(), 1.0f);
}

//==============================================================================
namespace
{
// With the eight-bit opacity, 0.5 reads back as 128 / 255 ≈ 0.502, which lies within the 1/255 ≈
// 0.0039 tolerance.
bool allDimmed (VelmoraAudioProcessorEditor& e, float alpha)
{
    // Opacity is kept in eight bits: 0.5 reads back as 128 / 255.
    for (auto* c : { (juce::Component*) &e.bottomPanel, (juce::Component*) &e.learnButton, (juce::Component*) &e.monitorButton,
                     (juce::Component*) &e.noiseKnob, (juce::Component*) &e.resonanceKnob })
        if (std::abs (c->getAlpha() - alpha) > 1.0f / 255.0f)
            return false;
    return true;
}
}

TEST (EditorDimming, CurveBackgroundPressesToggleTheBottomControls)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);
    OffscreenWindow window (e);

    EXPECT_TRUE (allDimmed (e, 1.0f));
    // A press at (150, 200) lands on the curve's background, away from every control, and dims the
    // bottom controls. The next background press at (800, 420), to the right of the panel, undoes
    // it.
    window.click ({ 150.0f, 200.0f });
    EXPECT_TRUE (e.controlsDimmed);
    EXPECT_TRUE (allDimmed (e, 0.5f));

    window.click ({ 800.0f, 420.0f });
    EXPECT_FALSE (e.controlsDimmed);
    EXPECT_TRUE (allDimmed (e, 1.0f));

    // The panel's empty area and the header strip pass the press to the curve.
    window.click ({ 320.0f, 325.0f });
    EXPECT_TRUE (allDimmed (e, 0.5f));
    window.click ({ 200.0f, 20.0f });
    EXPECT_TRUE (allDimmed (e, 1.0f));
}

TEST (EditorDimming, PressingAnyBottomControlRestoresThemAndStillActs)
{
    // Each point lies inside its control's bounds from the layout test. For example, learn spans x
    // 335–419 and y 342–378.
    const struct { const char* name; juce::Point<float> at; } controls[] = {
        { "learn", { 377.0f, 360.0f } },
        { "delta", { 377.0f, 402.0f } },
        { "noise knob", { 475.0f, 370.0f } },
        { "resonance knob", { 570.0f, 370.0f } },
    };

    for (const auto& c : controls)
    {
        SCOPED_TRACE (c.name);
        VelmoraAudioProcessor p;
        VelmoraAudioProcessorEditor e (p);
        OffscreenWindow window (e);

        window.click ({ 150.0f, 200.0f });
        ASSERT_TRUE (allDimmed (e, 0.5f));

        window.click (c.at);
        EXPECT_FALSE (e.controlsDimmed);
        EXPECT_TRUE (allDimmed (e, 1.0f));

        // The press reached the control itself too.
        const bool acted = p.learnRequested.load() || p.noiseReducerL.monitor.load()
                        || plainValue (p, VX7IDs::nrEnabled) > 0.5f || plainValue (p, VX7IDs::resoEnabled) > 0.5f;
        EXPECT_TRUE (acted);
    }
}

TEST (EditorDimming, DraggingADimmedKnobRestoresAndMovesIt)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);
    OffscreenWindow window (e);
    setPlain (p, VX7IDs::velmoraAmount, 0.5f);

    window.click ({ 150.0f, 200.0f });
    ASSERT_TRUE (e.controlsDimmed);

    // The press alone undims the controls before any movement. The 18-pixel upward drag then
    // raises the amount from 0.5 to about 0.6, and the reducer stage is on afterwards.
    window.press ({ 475.0f, 380.0f });
    EXPECT_FALSE (e.controlsDimmed);
    window.drag ({ 475.0f, 362.0f });
    window.release ({ 475.0f, 362.0f });

    EXPECT_NEAR (plainValue (p, VX7IDs::velmoraAmount), 0.6f, 0.006f);
    EXPECT_GT (plainValue (p, VX7IDs::nrEnabled), 0.5f);
}

//==============================================================================
TEST (EditorCallbacks, LearnPressRequestsLearningEveryTime)
{
    // The press must request learning for both the left and the right button.
    for (const auto mods : { leftButton, rightButton })
    {
        VelmoraAudioProcessor p;
        VelmoraAudioProcessorEditor e (p);
        ParameterWatch watch (param (p, VX7IDs::isLearning));

        e.learnButton.mouseDown (mouseEvent (e.learnButton, { 10.0f, 10.0f }, mods));
        EXPECT_EQ (param (p, VX7IDs::isLearning).getValue(), 1.0f);
        EXPECT_TRUE (p.learnRequested.load());
        // The press writes isLearning directly, with no gesture begin around it.
        EXPECT_EQ (watch.gestureBegins, 0);

        // Pressing again while learning runs asks again.
        p.learnRequested.store (false);
        e.learnButton.mouseDown (mouseEvent (e.learnButton, { 10.0f, 10.0f }, mods));
        EXPECT_TRUE (p.learnRequested.load());
        // Two presses give two writes: a press while learning already runs still writes and
        // requests again.
        EXPECT_EQ (watch.writes, 2);
    }
}

TEST (EditorCallbacks, DeltaSwitchReachesBothReducers)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);
    OffscreenWindow window (e);

    // Successive clicks alternate the switch. Each state must reach both reducers, and the next
    // tick must mirror it into displayData.
    for (const bool expected : { true, false, true })
    {
        window.click ({ 377.0f, 402.0f });
        EXPECT_EQ (e.monitorButton.isOn, expected);
        EXPECT_EQ (p.noiseReducerL.monitor.load(), expected);
        EXPECT_EQ (p.noiseReducerR.monitor.load(), expected);
        e.timerCallback();
        EXPECT_EQ (e.displayData.monitoring, expected);
    }
}

TEST (EditorCallbacks, ReopenedWindowShowsTheReducersMonitorState)
{
    VelmoraAudioProcessor p;
    for (const bool leftOn : { true, false })
    {
        {
            VelmoraAudioProcessorEditor first (p);
            // The switch is pressed only when it isn't already in the wanted state, so after this
            // block the reducers hold `leftOn` and the first editor is destroyed.
            if (first.monitorButton.isOn != leftOn)
                first.monitorButton.mouseDown (mouseEvent (first.monitorButton, { 5.0f, 5.0f }));
        }

        VelmoraAudioProcessorEditor reopened (p);
        // The new window takes its switch state from the reducers and not from the destroyed
        // editor.
        EXPECT_EQ (reopened.monitorButton.isOn, leftOn);
        reopened.timerCallback();
        EXPECT_EQ (reopened.displayData.monitoring, leftOn);

        // One press turns it the other way, in the window and in both reducers.
        reopened.monitorButton.mouseDown (mouseEvent (reopened.monitorButton, { 5.0f, 5.0f }));
        EXPECT_EQ (p.noiseReducerL.monitor.load(), ! leftOn);
        EXPECT_EQ (p.noiseReducerR.monitor.load(), ! leftOn);
        // The second press turns the state back, so the next round again starts from a known
        // state.
        reopened.monitorButton.mouseDown (mouseEvent (reopened.monitorButton, { 5.0f, 5.0f }));
    }
}

TEST (EditorCallbacks, FeedbackMarkPressDoesNotReachTheCurve)
{
    VelmoraAudioProcessor p;
    VelmoraAudioProcessorEditor e (p);
    OffscreenWindow window (e);
    // Before it paints, the header has no mark zone, and a press there would fall to the curve, as
    // in the hit test above.
    render (e);  // the header places its mark while painting

    const auto mark = e.header.getFeedbackZone().toFloat().getCentre();
    ASSERT_FALSE (e.header.getFeedbackZone().isEmpty());
    window.click (mark);

    // Controls that stay undimmed show that the curve never saw the press.
    EXPECT_FALSE (e.controlsDimmed);
    EXPECT_TRUE (e.feedbackDialog != nullptr);  // the press opened the feedback dialog instead
}

//==============================================================================
TEST (EditorLifetime, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    VelmoraAudioProcessor p;
    p.setRateAndBufferSizeDetails (44100.0, 256);
    // The processor is prepared before the audio thread starts, since processBlock runs from the
    // first loop turn.
    p.prepareToPlay (44100.0, 256);

    bool sawSpectrum = false;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Each block carries noise in ±0.1 from a fixed seed, so the reducers always have something to
    // publish.
    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (7);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 0.2f - 0.1f);
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    // The Joiner stops and joins the audio thread on every way out, including an ASSERT that
    // returns early. Without it, a joinable std::thread would terminate the program when
    // destroyed. It is declared after everything the thread uses, so it runs first.
    struct Joiner
    {
        ~Joiner() { stop.store (true); thread.join(); }
        std::atomic<bool>& stop;
        std::thread& thread;
    } joiner { stop, audioThread };

    for (int round = 0; round < 30; ++round)
    {
        // Editors are made and destroyed repeatedly while the audio thread keeps running.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto& e = dynamic_cast<VelmoraAudioProcessorEditor&> (*editor);

        // Let the audio thread publish between ticks.
        for (int tick = 0; tick < 4; ++tick)
        {
            // The loop waits for four more blocks, so each tick can find a fresh publication and
            // may also meet the thread holding the display lock.
            const int seen = blocks.load();
            while (blocks.load() < seen + 4)
                std::this_thread::yield();
            e.timerCallback();
            render (e);
            // Any one tick in any round with energy in bin 100 proves that spectra reached the
            // display.
            sawSpectrum = sawSpectrum || e.displayData.inputSpectrum[100] > 0.0f;
        }

        // Destroying the editor must clear the processor's active editor, so the next round's
        // createEditorIfNeeded builds a new one.
        EXPECT_EQ (p.getActiveEditor(), editor.get());
        editor.reset();
        EXPECT_EQ (p.getActiveEditor(), nullptr);
    }

    EXPECT_TRUE (sawSpectrum);
}

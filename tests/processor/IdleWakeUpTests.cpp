// Guards an idle plug-in (no window open, nothing to do between blocks): the framework's timer
// thread does not wake while no timer runs, a value tree state runs its timer only while the
// processor has an editor (cmake/patches/), and VX-7 itself wakes no thread between blocks
// except while a learning run's switch-off waits for the message thread.
//
// Wake-ups are counted, not timed: the voluntary context switches of the framework's timer
// thread ("JUCE Timer", /proc/self/task/TID/status) over a window of the message loop must be
// none at all. Before, the thread woke every 100 ms whatever ran, so any window of 350 ms saw
// three or more. The window's length only has to hold a few of those. Under ctest each test runs
// in a process of its own; in one process with other tests, a timer another test left running
// would wake the thread as well.

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <optional>

namespace juce
{
// The framework's own step of its Linux message loop (the shared code is built without modal
// loops): dispatches what is pending, or returns false at once when nothing is.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr int windowMs = 350;

// Runs the message loop (posted messages, timer callbacks) until done() holds or limitMs has
// passed; returns done(). The limit only bounds a failing test.
bool runMessageLoopUntil (const std::function<bool()>& done, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    return done();
}

void runMessageLoop (int ms)
{
    runMessageLoopUntil ([] { return false; }, ms);
}

std::optional<juce::String> findThread (const juce::String& name)
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            return task.getFileName();

    return std::nullopt;
}

std::optional<juce::String> findTimerThread() { return findThread ("JUCE Timer"); }

juce::int64 voluntarySwitches (const juce::String& tid)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/task/" + tid + "/status").loadFileAsString());

    for (const auto& line : lines)
        if (line.startsWith ("voluntary_ctxt_switches:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    ADD_FAILURE() << "no voluntary_ctxt_switches in the status of thread " << tid;
    return -1;
}

// Starts the framework's timer thread with a timer of its own, and stops the timer again once it
// has fired: the thread is there, with no timer to run.
juce::String timerThreadWithoutTimers()
{
    struct Probe : juce::Timer
    {
        void timerCallback() override { ++calls; }
        int calls = 0;
    } probe;

    probe.startTimer (5);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return probe.calls >= 2; }, 10000));
    probe.stopTimer();

    // The thread's wait for the stopped timer (5 ms at most) ends.
    runMessageLoop (50);

    const auto tid = findTimerThread();
    EXPECT_TRUE (tid.has_value()) << "the framework's timer thread is not there";
    return tid.value_or ("self");
}

// The timer thread's wake-ups while the message loop runs for one window.
juce::int64 wakeUpsOverOneWindow (const juce::String& tid)
{
    const auto before = voluntarySwitches (tid);
    runMessageLoop (windowMs);
    return voluntarySwitches (tid) - before;
}

// A processor with a value tree state of one parameter, and a plain editor.
class TreeStateProcessor : public juce::AudioProcessor
{
public:
    TreeStateProcessor()
        : state (*this, nullptr, "Parameters", { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "level", 1 }, "Level", 0.0f, 1.0f, 0.25f) })
    {
    }

    juce::RangedAudioParameter& level() { return *state.getParameter ("level"); }

    // The value the tree holds for the parameter, as a listener of the tree sees it.
    float levelInTree() const
    {
        return (float) state.state.getChildWithProperty ("id", "level").getProperty ("value", -1.0f);
    }

    juce::AudioProcessorValueTreeState state;

    const juce::String getName() const override { return "tree state"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return new Editor (*this); }
    bool hasEditor() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor (juce::AudioProcessor& p) : AudioProcessorEditor (p) { setSize (100, 100); }
    };
};
} // namespace

TEST (IdleWakeUps, TheTimerThreadDoesNotWakeWhileNoTimerRuns)
{
    const auto tid = timerThreadWithoutTimers();

    EXPECT_EQ (wakeUpsOverOneWindow (tid), 0);
}

TEST (IdleWakeUps, AValueTreeStateWithoutAnEditorRunsNoTimer)
{
    const auto tid = timerThreadWithoutTimers();
    TreeStateProcessor processor;
    processor.level().setValueNotifyingHost (0.75f);

    EXPECT_EQ (wakeUpsOverOneWindow (tid), 0);

    // A copy of the state holds the value all the same.
    EXPECT_FLOAT_EQ ((float) processor.state.copyState().getChildWithProperty ("id", "level").getProperty ("value"), 0.75f);
}

TEST (IdleWakeUps, AValueTreeStateFollowsItsParametersWhileTheEditorIsOpenOnly)
{
    const auto tid = timerThreadWithoutTimers();
    TreeStateProcessor processor;
    processor.level().setValueNotifyingHost (0.5f);

    // Opening the editor brings the tree up to date, and keeps it so.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_FLOAT_EQ (processor.levelInTree(), 0.5f);

    processor.level().setValueNotifyingHost (0.75f);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return processor.levelInTree() == 0.75f; }, 10000));

    // Once the editor is gone, the timer's next tick (at most 500 ms away) is its last.
    editor.reset();
    runMessageLoop (700);

    EXPECT_EQ (wakeUpsOverOneWindow (tid), 0);
}

TEST (IdleWakeUps, AnIdleInstanceWakesNoThreadBetweenBlocksAndALearningRunOnlyUntilItsSwitchOff)
{
    const auto timerThread = timerThreadWithoutTimers();
    VelmoraAudioProcessor processor;
    processor.prepareToPlay (48000.0, 1024);

    // The thread names itself once it runs.
    std::optional<juce::String> requestThread;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (requestThread = findThread ("VX-7 requests")).has_value(); }, 5000));

    // The host's audio thread: blocks of silence, or of noise while `noisy` is set.
    std::atomic<bool> noisy { false }, stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;
        juce::Random random (3);

        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 1024; ++i)
                    buffer.setSample (c, i, noisy.load() ? 0.05f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f);

            processor.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (noisy.load() ? 0 : 5));
        }
    });

    const auto wakeUps = [&]
    {
        const auto timerBefore = voluntarySwitches (timerThread), requestsBefore = voluntarySwitches (*requestThread);
        runMessageLoop (windowMs);
        return std::make_pair (voluntarySwitches (timerThread) - timerBefore, voluntarySwitches (*requestThread) - requestsBefore);
    };

    runMessageLoop (100);
    EXPECT_EQ (wakeUps(), std::make_pair ((juce::int64) 0, (juce::int64) 0)) << "an idle instance woke a thread";

    // A learning run ends with the switch turned off by the message thread: the timer runs for
    // that, and stops.
    auto* learn = processor.apvts.getParameter ("isLearning");
    learn->setValueNotifyingHost (1.0f);
    noisy.store (true);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return processor.noiseReducerL.learning.load(); }, 10000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! processor.noiseReducerL.learning.load() && learn->getValue() < 0.5f; }, 30000))
        << "the switch never went off";
    noisy.store (false);
    runMessageLoop (100);

    EXPECT_EQ (wakeUps(), std::make_pair ((juce::int64) 0, (juce::int64) 0)) << "the instance went on waking a thread after the run";

    stop.store (true);
    audio.join();
}

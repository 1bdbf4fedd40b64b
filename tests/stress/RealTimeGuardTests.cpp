// Guards the real-time promise of the whole chain as a host drives it: once running, processBlock
// neither allocates nor calls anything that can block (a lock, a wait, a yield, a sleep) with
// every stage on, while learning, while the editor takes the published spectra on its own
// thread, and with the DELTA monitor on, at any block size. The equaliser redesign runs only in
// the block after a parameter change, and allocates and blocks no more than any other block.

#include "editor/PluginEditor.h"
#include "feedback/FeedbackTestSupport.h"
#include "stress/BlockingCallCounter.h"
#include "stress/StressSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using namespace vx7stress;

namespace
{
// One row of the parametrised test: the sample rate, which of four conditions hold at once, and
// the name used both for the generated test name and in failure messages.
struct GuardCase
{
    const char* name;
    double sampleRate;
    bool stagesOn, learning, editorOpen, delta;
};

// The "defaults" row has stagesOn false, so no state is restored and the profile check further
// down is skipped for it. The two "all at once" rows differ only in sample rate (44.1 kHz and 96
// kHz).
const GuardCase guardCases[] = {
    { "every stage on", 48000.0, true, false, false, false },
    { "learning", 48000.0, true, true, false, false },
    { "editor taking the spectra", 48000.0, true, false, true, false },
    { "DELTA on", 48000.0, true, false, false, true },
    { "all at once", 44100.0, true, true, true, true },
    { "all at once, 96 kHz", 96000.0, true, true, true, true },
    { "defaults", 48000.0, false, false, false, false },
};

// Sums over the counted blocks only. redesignBlocks counts blocks after which
// getFilterDesignCount() differs from its value before the block.
struct Tally
{
    long allocations = 0, blockingCalls = 0, blocks = 0, redesignBlocks = 0;
};
}

class RealTimeGuard : public ::testing::TestWithParam<GuardCase>
{
protected:
    void SetUp() override
    {
        // Both counters must be active, or every count would read zero and the test would pass
        // without measuring anything; in builds where a sanitizer owns allocation and blocking
        // calls, the whole suite is skipped.
        if (! AllocationCounter::isActive() || ! BlockingCallCounter::isActive())
            GTEST_SKIP() << "this build cannot count allocations and blocking calls (a sanitizer owns them)";
    }
};

TEST_P (RealTimeGuard, ProcessBlockNeitherAllocatesNorBlocksInSteadyState)
{
    const auto& c = GetParam();
    constexpr int maxBlock = 2048;

    VelmoraAudioProcessor p;
    if (c.stagesOn)
    {
        // The state sets the listed parameters and carries two marker profiles. The check after
        // the run compares the left reducer's profile with markerProfile (0.5f).
        const auto state = makeState ({ { { "nrEnabled", 1.0f }, { "velmoraAmount", 0.8f }, { "resoEnabled", 1.0f },
                                            { "resoAmount", 0.9f }, { "eq1En", 1.0f }, { "eq1Type", 1.0f }, { "eq1Gain", 5.0f },
                                            { "eq2En", 1.0f }, { "eq3En", 1.0f }, { "eq4En", 1.0f }, { "eq4Type", 1.0f },
                                            { "eq4Gain", -6.0f }, { "outputGain", 4.0f } },
                                          markerProfile (0.5f), markerProfile (0.7f) });
        // The state is restored before prepareToPlay, so the chain is prepared with these values.
        // No parameter changes afterwards, which is why the test expects no equaliser redesign in
        // the measured stretch.
        p.setStateInformation (state.getData(), (int) state.getSize());
    }
    p.prepareToPlay (c.sampleRate, maxBlock);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // The editor lives in a unique_ptr and is reset only after the audio thread has finished, so
    // timerCallback never runs on a deleted editor.
    if (c.editorOpen)
        editor.reset (p.createEditorIfNeeded());
    p.noiseReducerL.monitor = c.delta;
    p.noiseReducerR.monitor = c.delta;

    // warm holds back the editor's ticks until the warm-up blocks are done; done ends the
    // message-thread loop below.
    std::atomic<bool> warm { false }, done { false };
    std::atomic<long> ticksWhileRunning { 0 };
    Tally tally;
    // Both flags are written only by the audio thread and read after audio.finish, which joins it.
    bool learningThroughout = true;
    bool profileInUse = false;

    GuardedThread audio ([&]
    {
        std::mt19937 rng (41);
        std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
        juce::AudioBuffer<float> buffer (2, maxBlock);
        juce::MidiBuffer midi;
        juce::int64 position = 0;

        // Wraps the first n samples of the 2048-sample buffer as a view, so making a block
        // allocates nothing. Only processBlock sits inside the counters, so filling the buffer is
        // never counted. position % 50000 keeps the sine's argument small however long the run
        // lasts.
        const auto oneBlock = [&] (int n, bool counted)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
            for (int i = 0; i < n; ++i, ++position)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, noise (rng) + 0.3f * std::sin (0.02f * (float) (position % 50000)));

            // Read outside the counters' scope, so the query itself is never counted.
            const auto designsBefore = p.getFilterDesignCount();
            {
                AllocationCounter allocations;
                BlockingCallCounter blockingCalls;
                p.processBlock (block, midi);

                if (counted)
                {
                    tally.allocations += allocations.count();
                    tally.blockingCalls += blockingCalls.count();
                }
            }

            if (counted)
            {
                ++tally.blocks;
                tally.redesignBlocks += p.getFilterDesignCount() != designsBefore ? 1 : 0;
            }
        };

        // Warm-up: the learn request taken, the first frames published, the restored profiles
        // adopted, the editor's first copy made.
        if (c.learning)
            p.learnRequested = true;
        // Sixteen uncounted blocks of 512 samples (8,192 samples) absorb first-time work: taking
        // the learn request, the first published frames, adopting the restored profiles and the
        // editor's first copy.
        for (int b = 0; b < 16; ++b)
            oneBlock (512, false);
        warm = true;

        // Four seconds of audio (a learning run takes eight) in blocks of 1 to 2048 samples.
        const auto end = position + (juce::int64) (c.sampleRate * 4.0);
        while (position < end)
        {
            // rng() % 2048 gives 0 to 2047, so block sizes run from 1 to 2048 and never exceed the
            // maxBlock passed to prepareToPlay.
            oneBlock (1 + (int) (rng() % maxBlock), true);
            // Checked after every counted block, and the two reducers are checked separately; if
            // either stops learning once, the result is false.
            learningThroughout = learningThroughout && p.noiseReducerL.learning.load() && p.noiseReducerR.learning.load();

            // With the editor open, the blocks wait (between blocks, outside the counters) for its
            // ticks to keep up, one per eight blocks, so that it is at work whatever the load.
            const auto limit = juce::Time::getMillisecondCounter() + 10000;
            // Holds at least one tick per eight blocks: after 80 blocks it waits until 10 ticks
            // have run. The 10-second limit bounds a stalled editor. The yield runs outside the
            // counters, so it is not counted.
            while (c.editorOpen && ticksWhileRunning.load() * 8 < tally.blocks && juce::Time::getMillisecondCounter() < limit)
                std::this_thread::yield();
        }

        profileInUse = p.noiseReducerL.profileReady.load() && p.noiseReducerL.noiseProfile == markerProfile (0.5f);
        done = true;
    });

    // The editor, if open, takes the spectra as its timer would, while the audio runs.
    while (! done.load())
    {
        // With no editor, the cast gives nullptr, so the loop only pumps messages and sleeps until
        // the audio thread is done.
        if (auto* e = dynamic_cast<VelmoraAudioProcessorEditor*> (editor.get()); e != nullptr && warm.load())
        {
            e->timerCallback();
            ++ticksWhileRunning;
        }
        vx7test::pumpPending();
        juce::Thread::sleep (2);
    }

    audio.finish ("audio thread");
    editor.reset();

    // At 44.1 kHz, four seconds is 176,400 samples. With an average block of about 1,024 samples
    // that is some 170 blocks, so anything up to 100 means the run was cut short.
    EXPECT_GT (tally.blocks, 100);
    EXPECT_EQ (tally.allocations, 0) << c.name;
    EXPECT_EQ (tally.blockingCalls, 0) << c.name;
    EXPECT_EQ (tally.redesignBlocks, 0) << "no parameter changed, yet the equaliser was redesigned";

    // The learn request was made during warm-up, so the run must still be going at the end of the
    // four measured seconds.
    if (c.learning)
    {
        EXPECT_TRUE (learningThroughout) << "the run ended inside the measured stretch";
    }
    else if (c.stagesOn)
    {
        EXPECT_TRUE (profileInUse) << "the restored profile was not in use";
    }

    if (c.editorOpen)
    {
        EXPECT_GT (ticksWhileRunning.load(), 10);
    }
}

INSTANTIATE_TEST_SUITE_P (Chain, RealTimeGuard, ::testing::ValuesIn (guardCases),
                          [] (const ::testing::TestParamInfo<GuardCase>& row)
                          {
                              // Test names may hold only letters, digits and underscores: "all at
                              // once, 96 kHz" becomes "all_at_once_96_kHz".
                              auto name = juce::String (row.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
                              return name.replaceCharacter (' ', '_').toStdString();
                          });

//==============================================================================
TEST (RealTimeGuardEqualiser, RedesignsOnlyAfterAParameterChangeAndThenNeitherAllocatesNorBlocks)
{
    if (! AllocationCounter::isActive() || ! BlockingCallCounter::isActive())
        GTEST_SKIP() << "this build cannot count allocations and blocking calls (a sanitizer owns them)";

    VelmoraAudioProcessor p;
    for (const char* id : { "eq1En", "eq2En", "eq3En", "eq4En", "nrEnabled", "resoEnabled" })
        setReal (p, id, 1.0f);
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    // Before a block: a change of an equaliser design parameter, of another parameter, or none.
    const char* const equaliserIds[] = { "eq1Type", "eq1Freq", "eq1Gain", "eq1Q", "eq2Freq", "eq2Gain", "eq2Q",
                                         "eq3Freq", "eq3Gain", "eq3Q", "eq4Type", "eq4Freq", "eq4Gain", "eq4Q" };
    const char* const otherIds[] = { "velmoraAmount", "outputGain", "nrEnabled", "eq1En", "eq3En", "resoAmount",
                                     "resoLowFreq", "resoHighFreq", "hostBypass" };

    long allocations = 0, blockingCalls = 0;
    int redesignsAfterEqualiserChanges = 0, equaliserChanges = 0, redesignsOtherwise = 0;

    // The first four blocks are neither counted nor preceded by a change, so the one-off design
    // work after prepareToPlay stays out of the totals.
    for (int b = 0; b < 600; ++b)
    {
        // Roll 0 (about one block in four) changes an equaliser design parameter, roll 1 changes
        // another parameter, and rolls 2 and 3 change nothing. Over 596 blocks that gives about
        // 149 equaliser changes, above the 100 required.
        const auto roll = rng() % 4;
        bool equaliserChanged = false;

        if (b >= 4 && roll == 0)
        {
            auto* param = p.apvts.getParameter (equaliserIds[rng() % std::size (equaliserIds)]);
            // A value far enough from the current one to be a change after snapping to the step.
            const auto v = param->getValue();
            // The jump lies between 0.2 and 0.398, and its direction keeps the value inside 0 to
            // 1. For example, v = 0.3 with a roll of 50 gives 0.3 + 0.3 = 0.6. Bool parameters are
            // flipped instead.
            const auto jump = 0.2f + 0.2f * (float) (rng() % 100) / 100.0f;
            param->setValueNotifyingHost (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr ? 1.0f - v
                                                                                                    : (v < 0.5f ? v + jump : v - jump));
            equaliserChanged = true;
            ++equaliserChanges;
        }
        else if (b >= 4 && roll == 1)
        {
            auto* param = p.apvts.getParameter (otherIds[rng() % std::size (otherIds)]);
            // Toggling between 0.2 and 0.8 always changes the value. The list includes enable
            // switches, gain and bypass, none of which may trigger a redesign.
            param->setValueNotifyingHost (param->getValue() > 0.5f ? 0.2f : 0.8f);
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample (c, i, noise (rng));

        const auto before = p.getFilterDesignCount();
        {
            AllocationCounter allocationCounter;
            BlockingCallCounter blockingCounter;
            p.processBlock (block, midi);
            if (b >= 4)
            {
                allocations += allocationCounter.count();
                blockingCalls += blockingCounter.count();
            }
        }

        const bool redesigned = p.getFilterDesignCount() != before;
        if (b >= 4)
        {
            if (equaliserChanged)
                redesignsAfterEqualiserChanges += redesigned ? 1 : 0;
            else
                redesignsOtherwise += redesigned ? 1 : 0;
        }
    }

    EXPECT_GT (equaliserChanges, 100);
    // Each equaliser change must be followed by a redesign in the very next block, not a later
    // one.
    EXPECT_EQ (redesignsAfterEqualiserChanges, equaliserChanges);
    EXPECT_EQ (redesignsOtherwise, 0);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (blockingCalls, 0);
}

//==============================================================================
TEST (RealTimeGuardCounters, SeeTheCallsTheyGuardAgainstOnTheirOwnThreadOnly)
{
    if (! AllocationCounter::isActive() || ! BlockingCallCounter::isActive())
        GTEST_SKIP() << "this build cannot count allocations and blocking calls (a sanitizer owns them)";

    juce::CriticalSection section;
    juce::WaitableEvent event;
    event.signal();

    // The expected blocking count is a minimum, because one lock, wait or sleep may go through
    // more than one counted call. A zero, though, must match exactly.
    struct Row { const char* what; std::function<void()> call; long allocations, blockingCalls; };
    const Row rows[] = {
        { "a critical section", [&] { const juce::ScopedLock sl (section); }, 0, 1 },
        { "a try-lock", [&] { const juce::ScopedTryLock sl (section); }, 0, 0 },
        { "an event wait", [&] { event.wait (0); }, 0, 1 },
        { "a sleep", [] { juce::Thread::sleep (1); }, 0, 1 },
        { "a yield", [] { juce::Thread::yield(); }, 0, 1 },
        { "a vector growing", [] { std::vector<float> v; v.resize (100); }, 1, 0 },
        { "an atomic", [] { std::atomic<int> a { 0 }; a.fetch_add (1); }, 0, 0 },
    };

    for (const auto& row : rows)
    {
        AllocationCounter allocations;
        BlockingCallCounter blockingCalls;
        row.call();
        EXPECT_EQ (allocations.count(), row.allocations) << row.what;
        if (row.blockingCalls == 0)
        {
            EXPECT_EQ (blockingCalls.count(), 0) << row.what;
        }
        else
        {
            EXPECT_GE (blockingCalls.count(), row.blockingCalls) << row.what;
        }
    }

    // What another thread does is not counted here.
    BlockingCallCounter blockingCalls;
    AllocationCounter allocations;
    // The other thread locks, allocates and sleeps while this thread's counters are alive.
    std::thread other ([&] { const juce::ScopedLock sl (section); std::vector<float> v (100); juce::Thread::sleep (1); });
    juce::Thread::sleep (20);
    // Read before join, so the wait inside join is not counted; the only call seen is this
    // thread's sleep (20).
    const auto seen = blockingCalls.count();
    other.join();
    EXPECT_EQ (seen, 1);   // the sleep above; nothing of the other thread's
}

//==============================================================================
TEST (RealTimeGuardLearning, AWholeRunNeitherAllocatesNorBlocksAndTheSwitchIsTurnedOffOnTheMessageThread)
{
    if (! AllocationCounter::isActive() || ! BlockingCallCounter::isActive())
        GTEST_SKIP() << "this build cannot count allocations and blocking calls (a sanitizer owns them)";

    VelmoraAudioProcessor p;
    for (const char* id : { "nrEnabled", "resoEnabled", "eq2En" })
        setReal (p, id, 1.0f);
    p.prepareToPlay (48000.0, 512);
    p.noiseReducerL.displayHold = 1 << 20;
    // The switch is set before the audio thread starts, so the learning run begins inside a
    // counted processBlock.
    setReal (p, "isLearning", 1.0f);

    // Where the host hears of the switch going off.
    struct Recorder : juce::AudioProcessorListener
    {
        std::atomic<int> onMessageThread { 0 }, elsewhere { 0 };
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            // Counts only changes of parameter index 2 to 0.0, sorted by whether they arrive on
            // the message thread.
            if (index == 2 && value == 0.0f)
                ++(juce::MessageManager::existsAndIsCurrentThread() ? onMessageThread : elsewhere);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } recorder;
    p.addListener (&recorder);

    long allocations = 0, blockingCalls = 0;
    bool started = false;

    // The host's audio thread, apart from the message thread (this one), which only takes over
    // once the run is over.
    GuardedThread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        std::mt19937 rng (43);
        std::uniform_real_distribution<float> noise (-0.2f, 0.2f);

        // 1000 blocks of 512 samples is 512,000 samples, about 10.7 seconds at 48 kHz. The run
        // must both start and end within that span, as the checks after it require.
        for (int b = 0; b < 1000; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    block.setSample (c, i, noise (rng));

            // Counted fresh for each block, so the block in which the run ends, and whatever
            // hand-over it sets up, is counted like every other.
            AllocationCounter allocationCounter;
            BlockingCallCounter blockingCounter;
            p.processBlock (block, midi);
            blockingCalls += blockingCounter.count();
            allocations += allocationCounter.count();
            started = started || p.noiseReducerL.learning.load();
        }
    });
    // Joins the audio thread; only after this does the message thread pump, so the switch-off can
    // only reach the host through the message thread's timer.
    audio.finish ("audio thread");

    EXPECT_TRUE (started);
    EXPECT_FALSE (p.noiseReducerL.learning.load());
    EXPECT_TRUE (p.noiseReducerL.profileReady.load());
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (blockingCalls, 0);
    EXPECT_EQ (recorder.elsewhere.load(), 0);

    // The message thread's timer turns the switch off; the limit only bounds a failure.
    EXPECT_TRUE (vx7test::pumpUntil ([&] { return recorder.onMessageThread.load() > 0; }, 5000));
    EXPECT_EQ (p.apvts.getRawParameterValue ("isLearning")->load(), 0.0f);
    // Exactly one switch-off is reported, so it is not announced twice.
    EXPECT_EQ (recorder.onMessageThread.load(), 1);
    p.removeListener (&recorder);
}

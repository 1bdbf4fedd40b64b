// Guards the processor against everything the message thread does while the audio thread runs:
// state restores carrying profiles, saves, DELTA, learn requests, automation of every parameter,
// the editor opened, ticked, painted and closed, and feedback requests cancelled mid-way by
// deleting their client, closing the editor or removing the last plug-in instance. Afterwards:
// no profile was ever used or saved torn, no thread got stuck, every output sample was finite
// and bounded, and traffic that changes nothing audible leaves the output bit for bit as it was.
// Built into the ThreadSanitizer run (scripts/sanitizers.sh).

#include "editor/EditorTestSupport.h"
#include "editor/PluginEditor.h"
#include "feedback/FeedbackTestSupport.h"
#include "feedback/VX7FeedbackDialog.h"
#include "stress/StressSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace vx7stress;

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kMaxBlock = 4096;

VelmoraAudioProcessorEditor* ours (juce::AudioProcessorEditor* e) { return dynamic_cast<VelmoraAudioProcessorEditor*> (e); }

// Every stage on, so that a restored profile is really used.
const std::vector<std::pair<const char*, float>> everythingOn = {
    { "nrEnabled", 1.0f }, { "velmoraAmount", 0.9f }, { "resoEnabled", 1.0f }, { "resoAmount", 0.7f },
    { "eq1En", 1.0f }, { "eq2En", 1.0f }, { "eq2Gain", 6.0f }, { "eq3En", 1.0f }, { "eq3Gain", -4.0f },
    { "eq4En", 1.0f }, { "outputGain", 3.0f },
};

// Input of one block: noise and a tone, with now and then a NaN or an infinity.
void fillInput (juce::AudioBuffer<float>& block, std::mt19937& rng, juce::int64& position)
{
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (int i = 0; i < block.getNumSamples(); ++i, ++position)
    {
        const float tone = 0.2f * std::sin (0.031f * (float) (position % 100000));
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.setSample (c, i, tone + noise (rng));
    }

    if (rng() % 50 == 0)
        block.setSample ((int) (rng() % 2), (int) (rng() % (unsigned) block.getNumSamples()),
                         rng() % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
}

// What the audio thread saw.
struct AudioReport
{
    std::atomic<long> blocks { 0 }, badSamples { 0 }, tornProfiles { 0 }, wrongChannel { 0 }, learningRunsEnded { 0 };
    std::atomic<float> largest { 0.0f };
};
} // namespace

//==============================================================================
TEST (Concurrency, MessageThreadTrafficWhileTheAudioThreadRuns)
{
    const std::vector<std::vector<float>> markers { markerProfile (1.0f), markerProfile (3.0f), markerProfile (5.0f), markerProfile (7.0f) };
    // State A carries markers 0 (left) and 1 (right), state B markers 2 and 3.
    const juce::MemoryBlock states[] = { makeState ({ everythingOn, markers[0], markers[1] }),
                                         makeState ({ everythingOn, markers[2], markers[3] }) };

    VelmoraAudioProcessor p;
    p.prepareToPlay (kSampleRate, kMaxBlock);
    p.setStateInformation (states[0].getData(), (int) states[0].getSize());

    AudioReport report;
    std::atomic<bool> stop { false };

    GuardedThread audio ([&]
    {
        std::mt19937 rng (11);
        juce::AudioBuffer<float> buffer (2, kMaxBlock);
        juce::MidiBuffer midi;
        juce::int64 position = 0;

        while (! stop.load())
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 1 + (int) (rng() % kMaxBlock));
            fillInput (block, rng, position);
            const bool wasLearning = p.noiseReducerL.learning.load();
            p.processBlock (block, midi);
            report.learningRunsEnded += wasLearning && ! p.noiseReducerL.learning.load() ? 1 : 0;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block.getNumSamples(); ++i)
                {
                    const auto y = block.getSample (c, i);
                    if (! (std::abs (y) <= kOutputBound))
                        ++report.badSamples;
                    else if (std::abs (y) > report.largest.load())
                        report.largest = std::abs (y);
                }

            // The profiles belong to the audio thread between blocks: whole, and each on its own
            // channel (left: markers 0 or 2, right: 1 or 3), or learned.
            for (int c = 0; c < 2; ++c)
            {
                const auto& reducer = c == 0 ? p.noiseReducerL : p.noiseReducerR;
                const auto kind = classifyProfile (reducer.noiseProfile.data(), markers);
                if (kind == -2)
                    ++report.tornProfiles;
                else if (kind >= 0 && kind % 2 != c)
                    ++report.wrongChannel;
            }

            ++report.blocks;
        }
    });

    std::mt19937 rng (12);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int tornSaves = 0, restores = 0, saves = 0, editorsOpened = 0, ticks = 0;

    for (int action = 0; action < 1500; ++action)
    {
        const auto roll = rng() % 100;

        if (roll < 15)
        {
            const auto& s = states[rng() % 2];
            p.setStateInformation (s.getData(), (int) s.getSize());
            ++restores;
        }
        else if (roll < 25)
        {
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            const auto [left, right] = savedProfiles (saved);
            ASSERT_EQ (left.size(), (size_t) NoiseReducer::numBins);
            ASSERT_EQ (right.size(), (size_t) NoiseReducer::numBins);
            tornSaves += classifyProfile (left.data(), markers) == -2 ? 1 : 0;
            tornSaves += classifyProfile (right.data(), markers) == -2 ? 1 : 0;
            ++saves;
        }
        else if (roll < 32)
        {
            // DELTA, through the editor's switch when a window is open.
            const bool on = rng() % 2 == 0;
            if (auto* e = ours (editor.get()))
            {
                e->monitorButton.isOn = on;
                e->monitorButton.onToggle (on);
            }
            else
            {
                p.noiseReducerL.monitor = on;
                p.noiseReducerR.monitor = on;
            }
        }
        else if (roll < 35)
        {
            // Learn, though not while a run is going: each request restarts the run, and runs
            // must end for their ends to meet the rest of the traffic.
            if (p.noiseReducerL.learning.load())
                continue;

            if (auto* e = ours (editor.get()))
                e->learnButton.onClick();
            else
                setReal (p, "isLearning", 1.0f);
        }
        else if (roll < 65)
        {
            automateOneParameter (p, rng);
        }
        else if (roll < 70)
        {
            if (editor == nullptr)
            {
                editor.reset (p.createEditorIfNeeded());
                ASSERT_NE (ours (editor.get()), nullptr);
                ++editorsOpened;
            }
            else
            {
                editor.reset();
            }
        }
        else if (roll < 90)
        {
            if (auto* e = ours (editor.get()))
            {
                e->timerCallback();
                ++ticks;
            }
        }
        else if (roll < 91)
        {
            if (editor != nullptr)
                vx7test::render (*editor);
        }
        else
        {
            vx7test::pumpPending();   // the editor's own timer, the parameter tree's updates
        }

        std::this_thread::yield();
    }

    // The audio thread never waits for the display lock: with the editor's side of it held, it
    // keeps processing.
    {
        const juce::ScopedLock heldL (p.noiseReducerL.displayLock);
        const juce::ScopedLock heldR (p.noiseReducerR.displayLock);
        p.noiseReducerL.displayHold = 16;
        p.noiseReducerR.displayHold = 16;
        const auto before = report.blocks.load();
        const auto limit = juce::Time::getMillisecondCounter() + 60000;
        while (report.blocks.load() < before + 50 && juce::Time::getMillisecondCounter() < limit)
            std::this_thread::yield();
        EXPECT_GE (report.blocks.load(), before + 50) << "the audio thread stopped while the display lock was held";
    }

    // Whatever the machine's load, the audio thread has done real work under the traffic: a few
    // hundred blocks and a learning run to its end (asked for now if none was going).
    setReal (p, "hostBypass", 0.0f);
    if (report.learningRunsEnded.load() == 0 && ! p.noiseReducerL.learning.load())
        setReal (p, "isLearning", 1.0f);

    const auto limit = juce::Time::getMillisecondCounter() + 120000;
    while ((report.blocks.load() < 200 || report.learningRunsEnded.load() == 0) && juce::Time::getMillisecondCounter() < limit)
        std::this_thread::yield();

    editor.reset();
    stop = true;
    audio.finish ("audio thread");

    EXPECT_GE (report.blocks.load(), 200);
    EXPECT_GT (restores, 100);
    EXPECT_GT (saves, 50);
    EXPECT_GT (editorsOpened, 10);
    EXPECT_GT (ticks, 50);
    EXPECT_GT (report.learningRunsEnded.load(), 0);

    EXPECT_EQ (report.badSamples.load(), 0) << "non-finite or out-of-bound output samples; largest in bound " << report.largest.load();
    EXPECT_EQ (report.tornProfiles.load(), 0);
    EXPECT_EQ (report.wrongChannel.load(), 0);
    EXPECT_EQ (tornSaves, 0);

    // Quiet again: the last restore is the one in use, whole, after the next block.
    p.setStateInformation (states[1].getData(), (int) states[1].getSize());
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    EXPECT_EQ (p.noiseReducerL.noiseProfile, markers[2]);
    EXPECT_EQ (p.noiseReducerR.noiseProfile, markers[3]);
    EXPECT_TRUE (p.noiseReducerL.profileReady.load() && p.noiseReducerR.profileReady.load());
}

//==============================================================================
TEST (Concurrency, RestoringAStateSavedWhileLearningNeverStartsARun)
{
    // A project saved during a learning run, restored again and again while the audio thread
    // runs short blocks, as a host reloading it while playing: no restore may start a run, which
    // would overwrite the restored profiles eight seconds later.
    const std::vector<std::vector<float>> markers { markerProfile (1.0f), markerProfile (3.0f) };
    const auto state = makeState ({ { { "isLearning", 1.0f }, { "nrEnabled", 1.0f } }, markers[0], markers[1] });

    VelmoraAudioProcessor p;
    p.prepareToPlay (kSampleRate, 32);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, blocksLearning { 0 };

    GuardedThread audio ([&]
    {
        std::mt19937 rng (21);
        juce::AudioBuffer<float> block (2, 32);
        juce::MidiBuffer midi;
        juce::int64 position = 0;

        while (! stop.load())
        {
            fillInput (block, rng, position);
            p.processBlock (block, midi);
            blocksLearning += p.noiseReducerL.learning.load() || p.noiseReducerR.learning.load() ? 1 : 0;
            ++blocks;
        }
    });

    for (int restore = 0; restore < 3000; ++restore)
        p.setStateInformation (state.getData(), (int) state.getSize());

    const auto before = blocks.load();
    const auto limit = juce::Time::getMillisecondCounter() + 60000;
    while (blocks.load() < before + 10 && juce::Time::getMillisecondCounter() < limit)
        std::this_thread::yield();

    stop = true;
    audio.finish ("audio thread");

    EXPECT_GE (blocks.load(), before + 10);
    EXPECT_EQ (blocksLearning.load(), 0);
    EXPECT_EQ (p.apvts.getRawParameterValue ("isLearning")->load(), 0.0f);
    EXPECT_EQ (classifyProfile (p.noiseReducerL.noiseProfile.data(), markers), 0);
    EXPECT_EQ (classifyProfile (p.noiseReducerR.noiseProfile.data(), markers), 1);
}

TEST (Concurrency, TrafficThatChangesNothingAudibleLeavesTheOutputBitExact)
{
    // Restoring the state already in place, saving, opening, ticking, painting and closing the
    // editor, and rewriting parameters with their own values: none of it may reach the audio.
    const auto state = makeState ({ everythingOn, markerProfile (2.0f), markerProfile (4.0f) });
    const int totalSamples = (int) kSampleRate * 4;

    // The same blocks and input for both runs.
    std::vector<int> blockSizes;
    {
        std::mt19937 rng (21);
        for (int done = 0; done < totalSamples;)
        {
            blockSizes.push_back (juce::jmin (1 + (int) (rng() % 2048), totalSamples - done));
            done += blockSizes.back();
        }
    }

    juce::AudioBuffer<float> input (2, totalSamples);
    {
        std::mt19937 rng (22);
        juce::int64 position = 0;
        juce::AudioBuffer<float> all (input.getArrayOfWritePointers(), 2, totalSamples);
        fillInput (all, rng, position);
    }

    // The first blocks of the run under traffic each wait for one more action, so that however
    // fast the audio runs, at least this many actions fall within it.
    constexpr int pacedActions = 40;

    const auto render = [&] (VelmoraAudioProcessor& p, const std::atomic<int>* actionsSoFar)
    {
        juce::AudioBuffer<float> out (input);
        juce::MidiBuffer midi;
        int start = 0, blocks = 0;
        for (const auto n : blockSizes)
        {
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, n);
            p.processBlock (block, midi);
            start += n;
            ++blocks;
            if (actionsSoFar != nullptr)
                while (actionsSoFar->load() < std::min (blocks, pacedActions))
                    std::this_thread::yield();
        }
        return out;
    };

    VelmoraAudioProcessor reference;
    reference.prepareToPlay (kSampleRate, 2048);
    reference.setStateInformation (state.getData(), (int) state.getSize());
    const auto expected = render (reference, nullptr);

    VelmoraAudioProcessor p;
    p.prepareToPlay (kSampleRate, 2048);
    p.setStateInformation (state.getData(), (int) state.getSize());

    std::atomic<int> actions { 0 };
    std::atomic<bool> audioDone { false };
    juce::AudioBuffer<float> actual;
    GuardedThread audio ([&]
    {
        actual = render (p, &actions);
        audioDone = true;
    });

    std::mt19937 rng (23);
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    while (! audioDone.load())
    {
        switch (rng() % 6)
        {
            case 0: p.setStateInformation (state.getData(), (int) state.getSize()); break;
            case 1: { juce::MemoryBlock saved; p.getStateInformation (saved); break; }
            case 2: editor == nullptr ? editor.reset (p.createEditorIfNeeded()) : editor.reset(); break;
            case 3: if (auto* e = ours (editor.get())) e->timerCallback(); break;
            case 4:
            {
                auto* param = p.getParameters()[(int) (rng() % (unsigned) p.getParameters().size())];
                param->setValueNotifyingHost (param->getValue());
                break;
            }
            default: vx7test::pumpPending(); break;
        }

        ++actions;
        std::this_thread::yield();
    }

    editor.reset();
    audio.finish ("audio thread");
    EXPECT_GE (actions.load(), std::min ((int) blockSizes.size(), pacedActions));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < totalSamples; ++i)
            ASSERT_EQ (actual.getSample (c, i), expected.getSample (c, i)) << "channel " << c << ", sample " << i;
}

//==============================================================================
namespace
{
// A request the test started itself, with what it delivered.
struct Request
{
    FeedbackClient* client = nullptr;   // null once deleted by the test or cancelled
    std::shared_ptr<vx7test::Delivery> delivery;
    int deliveredWhenDeleted = -1;
};

const char* const requestTexts[] = { "Hello", "scenario:hang", "scenario:http_503", "scenario:not_json", "scenario:unsigned" };
}

using ConcurrencyFeedback = vx7test::FeedbackServerTest;

TEST_F (ConcurrencyFeedback, RequestsCancelledAtAnyMomentDeliverAtMostOnceAndNeverAfterTheirEnd)
{
    // Every random choice is drawn whatever the timing, so each round makes the same choices.
    std::mt19937 rng (31);
    std::vector<Request> requests;
    std::unique_ptr<VelmoraAudioProcessor> processor;
    int deletedByTest = 0, cancelledWithInstance = 0, editorsClosedMidSend = 0;

    const auto pumpFor = [] (int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        do
            vx7test::pumpPending();
        while (juce::Time::getMillisecondCounter() < end);
    };

    // Whatever is still in flight goes with the last plug-in instance.
    const auto removeTheInstance = [&]
    {
        processor.reset();
        EXPECT_EQ (FeedbackClient::getNumLiveClients(), 0);

        for (auto& r : requests)
        {
            if (r.client != nullptr && r.delivery->calls == 0)
            {
                r.client = nullptr;
                r.deliveredWhenDeleted = 0;
                ++cancelledWithInstance;
            }
        }
    };

    for (int round = 0; round < 20; ++round)
    {
        if (processor == nullptr)
            processor = std::make_unique<VelmoraAudioProcessor>();

        // Three requests: one the server never answers, left to the instance; one never
        // answered, deleted by the test; one of any kind, deleted if it has not ended yet.
        const auto firstOfRound = requests.size();
        const char* const texts[] = { "scenario:hang", "scenario:hang", requestTexts[rng() % std::size (requestTexts)] };

        for (const auto* text : texts)
        {
            Request r;
            r.delivery = std::make_shared<vx7test::Delivery>();
            r.client = new FeedbackClient (FeedbackClient::buildRequestBody ("bug", text),
                                           [d = r.delivery] (FeedbackClient::Result result) { ++d->calls; d->result = result; });
            requests.push_back (r);
        }

        // The editor sends one through its dialog and closes at some point of the request.
        auto editor = std::make_unique<VelmoraAudioProcessorEditor> (*processor);
        editor->showFeedbackDialog();
        auto* dialog = dynamic_cast<VX7FeedbackDialog*> (editor->feedbackDialog.get());
        ASSERT_NE (dialog, nullptr);
        dialog->onSend ("feature", rng() % 2 == 0 ? "Hello" : "scenario:hang");

        pumpFor ((int) (rng() % 30));
        editor.reset();
        ++editorsClosedMidSend;

        // Deleted at a random moment: before connecting, while connected, or after the result
        // was posted but before it arrived.
        for (auto i = firstOfRound + 1; i < requests.size(); ++i)
        {
            pumpFor ((int) (rng() % 10));
            const bool deleteIfRunning = i == firstOfRound + 1 || rng() % 2 == 0;
            auto& r = requests[i];

            if (deleteIfRunning && r.client != nullptr && r.delivery->calls == 0)
            {
                delete r.client;   // still alive: a client deletes itself only with its delivery
                r.client = nullptr;
                r.deliveredWhenDeleted = r.delivery->calls;
                ++deletedByTest;
            }
        }

        pumpFor ((int) (rng() % 40));
        if (rng() % 2 == 0)
            removeTheInstance();

        // Delivered clients have deleted themselves.
        for (auto& r : requests)
            if (r.delivery->calls > 0)
                r.client = nullptr;
    }

    if (processor == nullptr)
        processor = std::make_unique<VelmoraAudioProcessor>();
    removeTheInstance();
    vx7test::pumpPending();
    EXPECT_EQ (FeedbackClient::getNumLiveClients(), 0);
    EXPECT_GE (deletedByTest, 20);
    EXPECT_GE (cancelledWithInstance, 20);
    EXPECT_EQ (editorsClosedMidSend, 20);

    for (const auto& r : requests)
    {
        EXPECT_LE (r.delivery->calls, 1);
        if (r.deliveredWhenDeleted >= 0)
        {
            EXPECT_EQ (r.delivery->calls, r.deliveredWhenDeleted) << "a result arrived after its client was gone";
        }
    }
}

// Guards the hand-over of a learning run's end from the audio thread to the message thread: runs
// started back to back while the message thread's switch-off check keeps running never have
// the Learn switch turned off under them, and the last run's end still turns it off.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
constexpr double kSampleRate = 22050.0;
constexpr int kBlock = 2048;

// Noise well above the learning gate, from a fixed seed.
juce::AudioBuffer<float> noiseBlock (std::minstd_rand& rng, int numSamples)
{
    std::uniform_real_distribution<float> dist (-0.2f, 0.2f);
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, dist (rng));
    return buffer;
}
}

TEST (ConcurrencyLearnEnd, RunsStartedBackToBackAreNeitherCutShortNorLeftUnreported)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (kSampleRate, kBlock);
    auto* learnSwitch = p.apvts.getParameter ("isLearning");

    constexpr int runs = 60;
    std::atomic<bool> done { false };
    std::atomic<int> cutShort { 0 };

    // The audio thread (not the message thread, whose own blocks hand the switch-off over at
    // once) runs learning runs back to back, each asked for the moment the previous one ended.
    std::thread audio ([&]
    {
        juce::MidiBuffer midi;
        std::minstd_rand rng (22);

        for (int run = 0; run < runs; ++run)
        {
            // The editor's click: the switch on, and the request.
            learnSwitch->setValueNotifyingHost (1.0f);
            p.learnRequested.store (true);

            auto block = noiseBlock (rng, kBlock);
            p.processBlock (block, midi);

            bool switchedOffDuringRun = false;
            while (p.noiseReducerL.learning.load())
            {
                switchedOffDuringRun = switchedOffDuringRun || learnSwitch->getValue() < 0.5f;
                block = noiseBlock (rng, kBlock);
                p.processBlock (block, midi);
            }
            cutShort += switchedOffDuringRun ? 1 : 0;

            // A short block sees the run's end and asks for the switch to go off.
            block = noiseBlock (rng, 16);
            p.processBlock (block, midi);
        }

        done.store (true);
    });

    // The message thread's timer, firing at the worst moment: each time the audio thread takes a
    // request, the check runs at once, while the new run's learning flag is not up yet and the
    // previous run's switch-off is still pending.
    int checksWhileTaking = 0;
    while (! done.load())
    {
        while (! done.load() && ! p.learnRequested.load())
            std::this_thread::yield();
        while (! done.load() && p.learnRequested.load())
        {
        }
        p.handlePendingLearnSwitchOff();
        checksWhileTaking += p.noiseReducerL.learning.load() ? 0 : 1;
    }

    audio.join();

    // The timer's next tick after the last run's end turns the switch off.
    p.handlePendingLearnSwitchOff();

    EXPECT_EQ (cutShort.load(), 0) << "runs whose Learn switch went off before they ended";
    EXPECT_LT (learnSwitch->getValue(), 0.5f) << "the last run's end was not reported";
    EXPECT_FALSE (p.learnRequested.load());
    EXPECT_GT (checksWhileTaking, 0) << "the check never ran before a run had started";
}

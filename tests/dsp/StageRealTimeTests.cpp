// Guards the real-time promises of the suppression gains, the resonance stage and the monitor as
// process() runs them: no allocation with every stage active and the monitor switching, and only
// finite output samples whatever the profile holds (zeros, huge values, infinities, NaN) and
// however loud or quiet the input.

#include "dsp/NoiseReducer.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
    // Wraps one channel's samples in a buffer that refers to the vector's memory, so process()
    // rewrites the vector in place. activateStages fills the profile, marks it ready and opens the
    // resonance stage over 20 Hz to 20 kHz, so every stage runs without a profile being captured
    // first. The allocation test varies block length, monitor, resonance amount and reduction
    // amount under one counter. The finiteness test overwrites the profile per bin after
    // activation, checks every output sample of every block, then checks the per-bin state.
    void processBlock (NoiseReducer& reducer, std::vector<float>& block, int size, float amount)
    {
        float* channels[] = { block.data() };
        juce::AudioBuffer<float> buffer (channels, 1, size);
        reducer.process (buffer, amount);
    }

    void activateStages (NoiseReducer& r, float profileLevel)
    {
        std::fill (r.noiseProfile.begin(), r.noiseProfile.end(), profileLevel);
        r.profileReady = true;
        r.resonanceEnabled = true;
        r.resonanceAmount = 1.0f;
        r.resonanceLowHz = 20.0f;
        r.resonanceHighHz = 20000.0f;
    }
}

TEST (StagesRealTime, NothingAllocatesWithEveryStageActive)
{
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocation counting is unavailable in this build";

    NoiseReducer reducer;
    reducer.prepare (48000.0, 4096);
    activateStages (reducer, 1.0f);

    std::vector<float> block (4096);
    juce::Random random (3);
    // Created after prepare() and the block vector, so only allocations made while blocks are
    // processed are counted.
    AllocationCounter counter;

    for (int b = 0; b < 300; ++b)
    {
        // Monitor is off for blocks 0 to 39, on for 40 to 79, and so on, so it switches on and off
        // mid-run.
        reducer.monitor = (b / 40) % 2 == 1;
        reducer.displayHold = 16;
        // Zero for 25 blocks, then 0.7 for 50, so the resonance stage is turned off and back on
        // repeatedly.
        reducer.resonanceAmount = (b / 25) % 3 == 0 ? 0.0f : 0.7f;
        // Sizes span 1 to 4096 and never exceed the 4096 given to prepare(); b = 0 gives 1, b = 1
        // gives 398, b = 11 gives 272.
        const auto size = 1 + (b * 397) % 4096;

        for (int i = 0; i < size; ++i)
            block[(size_t) i] = (random.nextFloat() * 2.0f - 1.0f) * 0.3f
                              + 0.2f * std::sin (0.07f * (float) (b * 4096 + i));

        processBlock (reducer, block, size, (b / 60) % 2 == 0 ? 1.0f : 0.4f);
    }

    EXPECT_EQ (counter.count(), 0);
}

TEST (StagesRealTime, AnyProfileAndAnyInputLevelGiveFiniteOutput)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { const char* name; std::function<float (size_t)> profile; };
    const Case profiles[] = {
        { "zeros", [] (size_t) { return 0.0f; } },
        { "tiny", [] (size_t) { return 1.0e-30f; } },
        { "huge", [] (size_t) { return 1.0e30f; } },
        { "largest float", [] (size_t) { return std::numeric_limits<float>::max(); } },
        { "infinite", [inf] (size_t) { return inf; } },
        { "NaN", [nan] (size_t) { return nan; } },
        { "mixed", [=] (size_t k) { const float v[] = { 0.0f, nan, inf, -1.0f, 1.0e30f, 2.0f, -1.0e-10f }; return v[k % 7]; } },
    };

    const float levels[] = { 1.0e15f, 1.0f, 1.0e-30f };

    for (const auto& p : profiles)
    {
        for (const auto level : levels)
        {
            NoiseReducer reducer;
            reducer.prepare (44100.0, 700);
            // Sets the flags and resonance range; the profile values are then replaced by the case
            // below.
            activateStages (reducer, 1.0f);

            for (size_t k = 0; k < (size_t) NoiseReducer::numBins; ++k)
                reducer.noiseProfile[k] = p.profile (k);

            juce::Random random (4);
            std::vector<float> block (700);

            for (int b = 0; b < 60; ++b)
            {
                reducer.monitor = b >= 30;

                // Alternating runs of 40 samples: noise scaled by level for samples 0 to 39, then
                // a constant half the level for 40 to 79.
                for (size_t i = 0; i < block.size(); ++i)
                    block[i] = (i / 40) % 2 == 0 ? level * (random.nextFloat() * 2.0f - 1.0f) : level * 0.5f;

                processBlock (reducer, block, (int) block.size(), 1.0f);

                for (size_t i = 0; i < block.size(); ++i)
                    ASSERT_TRUE (std::isfinite (block[i])) << p.name << ", level " << level << ", block " << b << ", sample " << i;
            }

            // The internal resonance gains and smoothed SNR must stay finite as well as the
            // output.
            for (size_t k = 0; k < (size_t) NoiseReducer::numBins; ++k)
            {
                ASSERT_TRUE (std::isfinite (reducer.resonanceGain[k])) << p.name << " bin " << k;
                ASSERT_TRUE (std::isfinite (reducer.smoothedSnr[k])) << p.name << " bin " << k;
            }
        }
    }
}

// Guards the spectral engine's real-time promises: once prepared, no path of process() or
// startLearning() allocates (suppressing with the display published, a whole learning run with
// its profile build, a closed-gate run past the heaps' reserve, very long blocks), and extreme
// but finite input never produces a non-finite output sample.

#include "dsp/NoiseReducer.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    void processBlock (NoiseReducer& reducer, std::vector<float>& block, int size, float amount = 1.0f)
    {
        float* channels[] = { block.data() };
        juce::AudioBuffer<float> buffer (channels, 1, size);
        reducer.process (buffer, amount);
    }
}

TEST (EngineRealTime, NoPathOfTheAudioThreadAllocates)
{
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocation counting is unavailable in this build";

    NoiseReducer reducer;
    reducer.prepare (48000.0, 4096);

    std::vector<float> block (20000);
    juce::Random random (1);
    const auto fillNoise = [&] (int size, float level)
    {
        for (int i = 0; i < size; ++i)
            block[(size_t) i] = (random.nextFloat() * 2.0f - 1.0f) * level;
    };

    AllocationCounter counter;

    // Suppressing, with the editor asking for spectra and the monitor switching.
    for (int b = 0; b < 200; ++b)
    {
        reducer.displayHold = 16;
        reducer.monitor = (b / 50) % 2 == 1;
        fillNoise (480, 0.2f);
        processBlock (reducer, block, 480);
    }

    // A whole learning run, ending with the profile build.
    reducer.monitor = false;
    reducer.startLearning (0.0);

    while (reducer.learning.load())
    {
        fillNoise (1000, 0.2f);
        processBlock (reducer, block, 1000);
    }

    EXPECT_TRUE (reducer.profileReady.load());

    // A run whose gate stays closed well past the heaps' reserve, then restarted and finished.
    reducer.startLearning (0.0);

    for (int b = 0; b < 120; ++b)
    {
        fillNoise (8192, 5.0e-5f);
        processBlock (reducer, block, 8192);
    }

    EXPECT_TRUE (reducer.learning.load());
    reducer.startLearning (0.0);

    while (reducer.learning.load())
    {
        fillNoise (20000, 0.2f);
        processBlock (reducer, block, 20000);
    }

    // Very long blocks while suppressing.
    for (int b = 0; b < 10; ++b)
    {
        fillNoise (20000, 0.2f);
        processBlock (reducer, block, 20000);
    }

    EXPECT_EQ (counter.count(), 0);
}

TEST (EngineRealTime, ExtremeFiniteInputGivesFiniteOutput)
{
    struct Case { const char* name; float level; bool square; };
    const Case cases[] = { { "huge noise", 1.0e15f, false }, { "full-scale square", 1.0f, true },
                           { "denormal-range noise", 1.0e-40f, false }, { "tiny square", 1.0e-30f, true } };

    for (const auto& c : cases)
    {
        NoiseReducer reducer;
        reducer.prepare (44100.0, 512);
        juce::Random random (2);
        std::vector<float> block (700);

        for (int run = 0; run < 2; ++run)
        {
            // Once suppressing, once learning (which also builds a profile from such input).
            if (run == 1)
                reducer.startLearning (0.0);

            for (int b = 0; b < 600; ++b)
            {
                reducer.displayHold = 16;

                for (size_t i = 0; i < block.size(); ++i)
                    block[i] = c.square ? ((i / 50) % 2 == 0 ? c.level : -c.level)
                                        : (random.nextFloat() * 2.0f - 1.0f) * c.level;

                processBlock (reducer, block, (int) block.size());

                for (size_t i = 0; i < block.size(); ++i)
                    ASSERT_TRUE (std::isfinite (block[i])) << c.name << " run " << run << " block " << b;
            }
        }

        for (size_t k = 0; k < 1025; ++k)
        {
            ASSERT_TRUE (std::isfinite (reducer.noiseProfile[k])) << c.name << " bin " << k;
            ASSERT_TRUE (std::isfinite (reducer.inputSpectrum[k])) << c.name << " bin " << k;
        }
    }
}

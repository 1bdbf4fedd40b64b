// Guards the noise monitor and the stage switches as heard through NoiseReducer::process: with the
// monitor on, the output is exactly the unprocessed delayed signal minus the processed one (noise
// reduction, resonance stage or both), silence when nothing is active; the resonance stage at
// amount 0 (or at the threshold) plays exactly what the stage switched off plays; and a learning
// run leaves the stage's smoothed gains as they were.

#include "dsp/NoiseReducer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;   // not a divisor of the hop: frames fall inside blocks

    // A harmonic tone on 220 Hz over white noise, with a gap in the noise around 3 kHz where a
    // partial rings: something for both stages to remove.
    std::vector<float> testSignal (int length, juce::int64 seed)
    {
        std::vector<float> x ((size_t) length);
        juce::Random random (seed);

        for (int i = 0; i < length; ++i)
        {
            auto v = 0.05f * (random.nextFloat() * 2.0f - 1.0f);
            const auto t = (double) i / rate;

            for (int h = 1; h <= 14; ++h)
                v += (float) (0.2 / h * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * h * t));

            x[(size_t) i] = v;
        }

        return x;
    }

    std::vector<float> run (NoiseReducer& reducer, const std::vector<float>& input, float amount)
    {
        auto output = input;

        for (size_t pos = 0; pos < output.size(); pos += blockSize)
        {
            const auto n = std::min ((size_t) blockSize, output.size() - pos);
            float* channels[] = { output.data() + pos };
            juce::AudioBuffer<float> block (channels, 1, (int) n);
            reducer.process (block, amount);
        }

        return output;
    }

    struct Settings
    {
        float amount = 0.0f;
        bool resonance = false;
        float resonanceAmount = 1.0f;
        bool monitor = false;
        bool profile = true;
    };

    // A prepared reducer with the given settings and a profile that puts the white noise near
    // its level in every bin.
    void configure (NoiseReducer& r, const Settings& s)
    {
        r.prepare (rate, blockSize);
        std::fill (r.noiseProfile.begin(), r.noiseProfile.end(), 0.05f * 16.0f);
        r.profileReady = s.profile;
        r.monitor = s.monitor;
        r.resonanceEnabled = s.resonance;
        r.resonanceAmount = s.resonanceAmount;
        r.resonanceLowHz = 100.0f;
        r.resonanceHighHz = 12000.0f;
    }

    float peakOf (const std::vector<float>& v, size_t from)
    {
        float p = 0.0f;

        for (auto i = from; i < v.size(); ++i)
            p = std::max (p, std::abs (v[i]));

        return p;
    }
}

//==============================================================================
// DELTA: the monitored output equals the output of the unity path (the delayed input, resynthesised)
// minus the normal output, sample for sample, whichever stages are active.
TEST (NoiseMonitor, PlaysExactlyWhatTheStagesRemove)
{
    struct Case { const char* name; float amount; bool resonance; };
    const Case cases[] = { { "noise reduction", 1.0f, false }, { "noise reduction at 0.4", 0.4f, false },
                           { "resonance stage", 0.0f, true }, { "both", 1.0f, true } };

    const auto input = testSignal (48000, 1);
    constexpr size_t settled = NoiseReducer::latencySamples + NoiseReducer::frameSize;

    NoiseReducer unity;
    configure (unity, { 0.0f, false, 1.0f, false, true });
    const auto delayed = run (unity, input, 0.0f);

    // The unity path is the input delayed by the engine's latency.
    for (auto i = settled; i < input.size(); ++i)
        ASSERT_NEAR (delayed[i], input[i - NoiseReducer::latencySamples], 0.005f) << i;

    for (const auto& c : cases)
    {
        NoiseReducer normal, monitored;
        configure (normal, { c.amount, c.resonance, 1.0f, false, true });
        configure (monitored, { c.amount, c.resonance, 1.0f, true, true });

        const auto processed = run (normal, input, c.amount);
        const auto removed = run (monitored, input, c.amount);

        double removedEnergy = 0.0;

        for (auto i = settled; i < input.size(); ++i)
        {
            ASSERT_NEAR (removed[i], delayed[i] - processed[i], 2.0e-5f) << c.name << " at " << i;
            removedEnergy += (double) removed[i] * removed[i];
        }

        // Something was removed, so the comparison above was not between silences.
        EXPECT_GT (removedEnergy / (double) (input.size() - settled), 1.0e-5) << c.name;
    }
}

// With the monitor on and nothing active (no profile, or amount 0, and the resonance stage off),
// the monitored output is silent.
TEST (NoiseMonitor, IsSilentWhenNothingIsActive)
{
    struct Case { const char* name; Settings settings; };
    const Case cases[] = {
        { "no profile", { 1.0f, false, 1.0f, true, false } },
        { "amount 0", { 0.0f, false, 1.0f, true, true } },
        { "amount 0, resonance at amount 0", { 0.0f, true, 0.0f, true, true } },
    };

    const auto input = testSignal (30000, 2);

    for (const auto& c : cases)
    {
        NoiseReducer r;
        configure (r, c.settings);
        const auto output = run (r, input, c.settings.amount);
        EXPECT_EQ (peakOf (output, 0), 0.0f) << c.name;
    }
}

// The resonance stage switched on at amount 0 or at the threshold plays sample for sample what
// the stage switched off plays; at amount 1 it does not.
TEST (ResonanceStageThroughProcess, AmountZeroEqualsTheStageOff)
{
    const auto input = testSignal (40000, 3);

    for (const float noiseAmount : { 0.0f, 1.0f })
    {
        NoiseReducer off;
        configure (off, { noiseAmount, false, 1.0f, false, true });
        const auto reference = run (off, input, noiseAmount);

        for (const float resonanceAmount : { 0.0f, 1.0e-6f })
        {
            NoiseReducer zero;
            configure (zero, { noiseAmount, true, resonanceAmount, false, true });
            EXPECT_EQ (run (zero, input, noiseAmount), reference) << noiseAmount << " " << resonanceAmount;
        }

        NoiseReducer active;
        configure (active, { noiseAmount, true, 1.0f, false, true });
        EXPECT_NE (run (active, input, noiseAmount), reference) << noiseAmount;
    }
}

// Learning frames leave the stage alone: its smoothed gains stay as they were through a whole
// run, and suppression afterwards resumes from them.
TEST (ResonanceStageThroughProcess, LearningRunLeavesTheSmoothedGainsAlone)
{
    NoiseReducer r;
    configure (r, { 1.0f, true, 1.0f, false, true });
    const auto input = testSignal (20000, 4);
    run (r, input, 1.0f);

    const auto before = r.resonanceGain;
    float lowest = 1.0f;

    for (auto g : before)
        lowest = std::min (lowest, g);

    ASSERT_LT (lowest, 0.9f);   // the stage had cut something

    r.startLearning (0.0);
    std::vector<float> block ((size_t) blockSize);
    auto source = testSignal (blockSize * 20, 5);
    int blocks = 0;

    while (r.learning.load())
    {
        std::copy (source.begin() + (blocks % 20) * blockSize, source.begin() + (blocks % 20 + 1) * blockSize, block.begin());
        float* channels[] = { block.data() };
        juce::AudioBuffer<float> buffer (channels, 1, blockSize);
        r.process (buffer, 1.0f);
        ++blocks;

        if (r.learning.load())
        {
            ASSERT_EQ (r.resonanceGain, before) << "block " << blocks;
        }
    }

    EXPECT_GT (blocks, 700);
}

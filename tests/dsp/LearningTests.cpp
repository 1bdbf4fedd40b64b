// Guards noise-profile learning: the gated countdown and its progress, the streaming
// 25th-percentile heaps (against a brute-force percentile), the profile build with its
// calibration and bounds, and the state a run leaves behind or abandons.

#include "dsp/NoiseReducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    void processBlock (NoiseReducer& reducer, std::vector<float>& block, int size)
    {
        float* channels[] = { block.data() };
        juce::AudioBuffer<float> buffer (channels, 1, size);
        reducer.process (buffer, 0.0f);
    }

    // Binary white noise: every sample is +level or -level at random, so every block, however
    // short, has the same peak and passes the level gate.
    void fillBinaryNoise (std::vector<float>& block, int size, juce::Random& random, float level)
    {
        for (int i = 0; i < size; ++i)
            block[(size_t) i] = random.nextBool() ? level : -level;
    }

    // Weight of the profile's lower bound at a frequency in Hz.
    float boundWeight (float f)
    {
        return f < 100.0f ? 0.3f : f < 300.0f ? 0.3f + 0.7f * (f - 100.0f) / 200.0f
             : f < 8000.0f ? 1.0f : f < 12000.0f ? 1.0f - 0.7f * (f - 8000.0f) / 4000.0f : 0.3f;
    }

    // A lower and an upper heap with their storage from an arena of their own, as a reducer
    // reserves them.
    struct ArenaHeaps
    {
        ArenaHeaps (size_t lowerCapacity, size_t upperCapacity)
        {
            arena.reset (lowerCapacity + upperCapacity);
            lower.reserve (lowerCapacity);
            upper.reserve (upperCapacity);
        }

        VX7HeapArena arena;
        NoiseReducer::PercentileHeap lower { VX7HeapArena::Allocator<float> (&arena) };
        NoiseReducer::PercentileHeap upper { VX7HeapArena::Allocator<float> (&arena) };
    };

    float bruteForcePercentile (std::vector<float> values)
    {
        const auto rank = (size_t) std::floor (0.25f * (float) values.size());
        std::nth_element (values.begin(), values.begin() + (long) rank, values.end());
        return values[rank];
    }
}

//==============================================================================
TEST (LearningCountdown, RunEndsAfterExactlyCeilOfEightSecondsOverBlockSize)
{
    struct Case { double rate; int blockSize; };
    const Case cases[] = { { 44100.0, 1 }, { 44100.0, 32 }, { 44100.0, 100 }, { 44100.0, 441 },
                           { 44100.0, 480 }, { 44100.0, 512 }, { 44100.0, 1000 }, { 44100.0, 2048 },
                           { 44100.0, 4096 }, { 44100.0, 7680 }, { 44100.0, 8192 }, { 44100.0, 16384 },
                           { 48000.0, 441 }, { 96000.0, 4096 } };

    for (const auto& c : cases)
    {
        NoiseReducer reducer;
        reducer.prepare (c.rate, c.blockSize);
        reducer.startLearning (0.0);

        const auto total = (int) (c.rate * 8.0);
        ASSERT_EQ (reducer.learnSamplesTotal.load(), total);

        const auto expectedBlocks = (long) std::ceil (c.rate * 8.0 / c.blockSize);
        juce::Random random (c.blockSize);
        std::vector<float> block ((size_t) c.blockSize);
        long blocks = 0;

        while (reducer.learning.load() && blocks < expectedBlocks + 10)
        {
            fillBinaryNoise (block, c.blockSize, random, 0.25f);
            processBlock (reducer, block, c.blockSize);
            ++blocks;

            if (reducer.learning.load())
            {
                // Progress rises linearly with the counted samples.
                const auto expected = (float) ((double) blocks * c.blockSize / total);
                ASSERT_NEAR (reducer.learnProgress.load(), expected, 1.0e-5f) << c.blockSize << " block " << blocks;
                ASSERT_FALSE (reducer.profileReady.load());
            }
        }

        EXPECT_EQ (blocks, expectedBlocks) << c.rate << " Hz, blocks of " << c.blockSize;
        EXPECT_EQ (reducer.learnProgress.load(), 1.0f);
        EXPECT_TRUE (reducer.profileReady.load()) << c.blockSize;
    }
}

TEST (LearningCountdown, QuietAndSilentBlocksDoNotCountButFramesStillAccumulate)
{
    NoiseReducer reducer;
    reducer.prepare (16000.0, 400);   // a short run: 128000 samples
    reducer.startLearning (0.0);

    juce::Random random (3);
    std::vector<float> block (400);
    long loudBlocks = 0, blocks = 0;
    int lastFrameCount = 0;

    while (reducer.learning.load())
    {
        // Loud noise, digital silence, then noise 26 dB below the loud level.
        const auto kind = blocks % 3;
        fillBinaryNoise (block, 400, random, kind == 0 ? 0.5f : (kind == 1 ? 0.0f : 0.025f));

        const auto remainingBefore = reducer.learnSamplesRemaining.load();
        processBlock (reducer, block, 400);
        ++blocks;

        if (kind == 0)
        {
            ++loudBlocks;
        }
        else if (reducer.learning.load())
        {
            ASSERT_EQ (reducer.learnSamplesRemaining.load(), remainingBefore) << "block " << blocks;
        }

        if (reducer.learning.load())
            lastFrameCount = reducer.learnFrameCount;
    }

    EXPECT_EQ (loudBlocks, 320);   // 128000 / 400
    EXPECT_EQ (blocks, 3 * 319 + 1);

    // Every frame of the stream before the last block was accumulated, not just the loud ones.
    EXPECT_EQ (lastFrameCount, (3 * 319 * 400 - 2048) / 512 + 1);
    EXPECT_TRUE (reducer.profileReady.load());
}

TEST (LearningCountdown, RestartingARunStartsTheCountAgain)
{
    NoiseReducer reducer;
    reducer.prepare (8000.0, 1000);
    reducer.startLearning (0.0);

    juce::Random random (4);
    std::vector<float> block (1000);
    long blocks = 0;

    for (; blocks < 40; ++blocks)
    {
        fillBinaryNoise (block, 1000, random, 0.3f);
        processBlock (reducer, block, 1000);
    }

    ASSERT_TRUE (reducer.learning.load());
    reducer.startLearning (0.0);
    EXPECT_EQ (reducer.learnProgress.load(), 0.0f);
    EXPECT_EQ (reducer.learnFrameCount, 0);

    for (blocks = 0; reducer.learning.load(); ++blocks)
    {
        fillBinaryNoise (block, 1000, random, 0.3f);
        processBlock (reducer, block, 1000);
    }

    EXPECT_EQ (blocks, 64);
}

TEST (LearningCountdown, RunEndingBeforeItsFirstFrameBuildsNoProfile)
{
    NoiseReducer reducer;
    reducer.prepare (1000.0, 8192);   // a run of 8000 samples ends at the start of the first block
    reducer.noiseProfile[5] = 7.0f;
    reducer.startLearning (0.0);

    juce::Random random (5);
    std::vector<float> block (8192);
    fillBinaryNoise (block, 8192, random, 0.3f);
    processBlock (reducer, block, 8192);

    EXPECT_FALSE (reducer.learning.load());
    EXPECT_FALSE (reducer.profileReady.load());
    EXPECT_EQ (reducer.noiseProfile[5], 7.0f);
}

//==============================================================================
TEST (LearningState, RunLeavesEmptyHeapsAndZeroMinimaAndAProfileWithinItsBounds)
{
    NoiseReducer reducer;
    reducer.prepare (22050.0, 512);
    const auto lowerCapacity = reducer.lowerHeaps[300].capacity();
    const auto* lowerStorage = reducer.lowerHeaps[300].data();
    reducer.startLearning (0.0);

    juce::Random random (6);
    std::vector<float> block (512);

    while (reducer.learning.load())
    {
        for (auto& v : block)
            v = (random.nextFloat() * 2.0f - 1.0f) * 0.1f;

        processBlock (reducer, block, 512);
    }

    ASSERT_TRUE (reducer.profileReady.load());
    EXPECT_EQ (reducer.learnFrameCount, 0);

    for (size_t k = 0; k < 1025; ++k)
    {
        ASSERT_EQ (reducer.learnMinPower[k], 0.0f) << k;
        ASSERT_TRUE (reducer.lowerHeaps[k].empty()) << k;
        ASSERT_TRUE (reducer.upperHeaps[k].empty()) << k;

        const auto level = std::clamp (reducer.inputPeakEnvelope / 0.250001f, 0.125f, 4.0f);
        const auto bound = boundWeight ((float) k * reducer.binWidth()) * reducer.athFloor[k] * level;

        ASSERT_TRUE (std::isfinite (reducer.noiseProfile[k])) << k;
        ASSERT_GE (reducer.noiseProfile[k], bound * 0.99999f) << k;
    }

    // The storage stays reserved for the next run.
    EXPECT_EQ (reducer.lowerHeaps[300].capacity(), lowerCapacity);
    EXPECT_EQ (reducer.lowerHeaps[300].data(), lowerStorage);
}

TEST (LearningState, PrepareOrResetDuringARunAbandonsItWithoutAProfile)
{
    for (const auto viaPrepare : { true, false })
    {
        NoiseReducer reducer;
        reducer.prepare (44100.0, 512);
        reducer.noiseProfile[40] = 0.5f;
        reducer.profileReady = true;
        reducer.startLearning (0.0);
        EXPECT_FALSE (reducer.profileReady.load());

        juce::Random random (7);
        std::vector<float> block (512);

        for (int b = 0; b < 100; ++b)
        {
            fillBinaryNoise (block, 512, random, 0.2f);
            processBlock (reducer, block, 512);
        }

        ASSERT_TRUE (reducer.learning.load());

        if (viaPrepare)
            reducer.prepare (48000.0, 256);
        else
            reducer.reset();

        EXPECT_FALSE (reducer.learning.load());
        EXPECT_FALSE (reducer.profileReady.load());
        EXPECT_EQ (reducer.noiseProfile[40], 0.5f);
        EXPECT_EQ (reducer.learnFrameCount, 0);

        // Nothing counts down any more, and the stream keeps running.
        for (int b = 0; b < 2000; ++b)
        {
            fillBinaryNoise (block, 256, random, 0.2f);
            processBlock (reducer, block, 256);
        }

        EXPECT_FALSE (reducer.profileReady.load());
        EXPECT_EQ (reducer.noiseProfile[40], 0.5f);
    }
}

// A run whose gate stays closed keeps accumulating frames; once a bin's heaps are full the
// inserts stop, and the storage is never reallocated.
TEST (LearningState, ClosedGateRunStopsInsertingAtTheReservedCapacity)
{
    NoiseReducer reducer;
    reducer.prepare (44100.0, 4096);
    reducer.startLearning (0.0);

    const auto* lowerStorage = reducer.lowerHeaps[200].data();
    const auto* upperStorage = reducer.upperHeaps[200].data();
    const auto lowerCapacity = reducer.lowerHeaps[200].capacity();
    const auto upperCapacity = reducer.upperHeaps[200].capacity();

    juce::Random random (8);
    std::vector<float> block (4096);

    // Noise below -80 dBFS never passes the gate: 1500 frames, well past the reserved 1024.
    for (int b = 0; b < 190; ++b)
    {
        for (auto& v : block)
            v = (random.nextFloat() * 2.0f - 1.0f) * 5.0e-5f;

        processBlock (reducer, block, 4096);
    }

    ASSERT_TRUE (reducer.learning.load());
    EXPECT_GT (reducer.learnFrameCount, 1500);

    for (size_t k = 0; k < 1025; ++k)
    {
        ASSERT_LE (reducer.lowerHeaps[k].size(), reducer.lowerHeaps[k].capacity()) << k;
        ASSERT_LE (reducer.upperHeaps[k].size(), reducer.upperHeaps[k].capacity()) << k;
        ASSERT_GE (reducer.lowerHeaps[k].size() + reducer.upperHeaps[k].size(), 1000u) << k;
    }

    EXPECT_EQ (reducer.lowerHeaps[200].data(), lowerStorage);
    EXPECT_EQ (reducer.upperHeaps[200].data(), upperStorage);
    EXPECT_EQ (reducer.lowerHeaps[200].capacity(), lowerCapacity);
    EXPECT_EQ (reducer.upperHeaps[200].capacity(), upperCapacity);
}

//==============================================================================
TEST (PercentileHeaps, TopOfTheLowerHeapIsTheBruteForce25thPercentile)
{
    juce::Random random (2024);

    enum class Shape { uniform, fewDistinct, ascending, descending, exponential };

    for (const auto shape : { Shape::uniform, Shape::fewDistinct, Shape::ascending, Shape::descending, Shape::exponential })
    {
        ArenaHeaps heaps (600, 1600);
        auto& lower = heaps.lower;
        auto& upper = heaps.upper;
        std::vector<float> seen;

        for (int n = 1; n <= 2000; ++n)
        {
            float value = 0.0f;

            switch (shape)
            {
                case Shape::uniform:     value = random.nextFloat(); break;
                case Shape::fewDistinct: value = (float) random.nextInt (4); break;
                case Shape::ascending:   value = (float) n; break;
                case Shape::descending:  value = (float) -n; break;
                case Shape::exponential: value = std::exp (random.nextFloat() * 30.0f - 20.0f); break;
            }

            ASSERT_TRUE (VX7PercentileHeap::insert (lower, upper, value));
            seen.push_back (value);

            ASSERT_EQ (lower.size(), std::min ((size_t) n - 1, (size_t) std::floor (0.25f * (float) n)) + 1) << n;
            ASSERT_EQ (lower.size() + upper.size(), (size_t) n);
            ASSERT_EQ (lower.front(), bruteForcePercentile (seen)) << "shape " << (int) shape << " n " << n;

            if (! upper.empty())
            {
                ASSERT_LE (*std::max_element (lower.begin(), lower.end()), *std::min_element (upper.begin(), upper.end()));
            }
        }
    }
}

TEST (PercentileHeaps, InsertionStopsWhenEitherHeapIsFull)
{
    juce::Random random (11);
    ArenaHeaps heaps (20, 40);
    auto& lower = heaps.lower;
    auto& upper = heaps.upper;
    std::vector<float> accepted;
    const auto* lowerData = lower.data();
    const auto* upperData = upper.data();
    int refused = 0;

    for (int i = 0; i < 500; ++i)
    {
        const auto value = random.nextFloat();

        if (VX7PercentileHeap::insert (lower, upper, value))
            accepted.push_back (value);
        else
            ++refused;
    }

    EXPECT_GT (refused, 400);
    EXPECT_EQ (lower.data(), lowerData);
    EXPECT_EQ (upper.data(), upperData);
    EXPECT_LE (lower.size(), lower.capacity());
    EXPECT_LE (upper.size(), upper.capacity());
    EXPECT_EQ (lower.size() + upper.size(), accepted.size());
    EXPECT_EQ (lower.front(), bruteForcePercentile (accepted));
}

//==============================================================================
// The profile build, fed with chosen statistics. With the input envelope at 0 the level factor
// is 0.125; every test bin in 300 Hz .. 8 kHz gets a threshold floor that puts its expected
// value exactly twice the lower bound, so the bounds do not hide a wrong value.
struct ProfileBuild : ::testing::Test
{
    void SetUp() override
    {
        reducer.prepare (44100.0, 512);
        reducer.startLearning (0.0);
        reducer.inputPeakEnvelope = 0.0f;

        // Bins that never received a value: minimum left at its start value, nothing else.
        std::fill (reducer.learnMinPower.begin(), reducer.learnMinPower.end(), 1.0e12f);
        std::fill (reducer.athFloor.begin(), reducer.athFloor.end(), 1.0e-3f);
    }

    // A bin whose smoothed power went through `values`, with the given raw mean and variance.
    void setBin (size_t k, const std::vector<float>& values, float mean, float variance)
    {
        reducer.learnMinPower[k] = *std::min_element (values.begin(), values.end());
        reducer.learnMaxPower[k] = *std::max_element (values.begin(), values.end());
        reducer.learnMeanPower[k] = mean;
        reducer.learnPowerVariance[k] = variance;

        for (auto v : values)
            VX7PercentileHeap::insert (reducer.lowerHeaps[k], reducer.upperHeaps[k], v);
    }

    void expectProfile (size_t k, float expected)
    {
        reducer.athFloor[k] = expected / (2.0f * 0.125f);   // lower bound at half the expected value
        expectedBins.push_back ({ k, expected });
    }

    void buildAndCheck()
    {
        reducer.buildNoiseProfile();

        for (const auto& [k, expected] : expectedBins)
            EXPECT_NEAR (reducer.noiseProfile[k], expected, 2.0e-6f * expected) << "bin " << k;
    }

    static std::vector<float> ramp (int count, float low, float high)
    {
        std::vector<float> v;

        for (int i = 0; i < count; ++i)
            v.push_back (low + (high - low) * (float) i / (float) std::max (1, count - 1));

        return v;
    }

    NoiseReducer reducer;
    std::vector<std::pair<size_t, float>> expectedBins;
};

TEST_F (ProfileBuild, SteadinessPercentileAndMinimumCases)
{
    struct Case { size_t bin; int values; float low, high, mean, variance, expected; };

    // Means of 0 keep these bins out of the calibration, which therefore stays at 2.0.
    const Case cases[] = {
        // 40 steady values from 4 to 8 (range 2 < 15): percentile 4 + 4 * 10 / 39, s = 1.
        { 50, 40, 4.0f, 8.0f, 0.0f, 0.0f, 2.0f * std::sqrt (4.0f + 4.0f * 10.0f / 39.0f) },
        // 15 values: too few for the percentile, the minimum 4 is used.
        { 60, 15, 4.0f, 8.0f, 0.0f, 0.0f, 2.0f * std::sqrt (4.0f) },
        // 16 values: percentile of rank 4.
        { 70, 16, 4.0f, 8.0f, 0.0f, 0.0f, 2.0f * std::sqrt (4.0f + 4.0f * 4.0f / 15.0f) },
        // Range of 30 between minimum and maximum: r = 0.5.
        { 80, 40, 1.0f, 30.0f, 0.0f, 0.0f, 2.0f * std::sqrt (0.5f * (1.0f + 29.0f * 10.0f / 39.0f)) },
        // Range of 20: r = 0.75.
        { 90, 40, 1.0f, 20.0f, 0.0f, 0.0f, 2.0f * std::sqrt (0.75f * (1.0f + 19.0f * 10.0f / 39.0f)) },
        // Fluctuating power (standard deviation 1/6 of the mean): w = 1 / 1.5.
        { 100, 40, 4.0f, 8.0f, 6.0f, 1.0f, 2.0f * std::sqrt ((1.0f / 1.5f) * (4.0f + 4.0f * 10.0f / 39.0f)) },
        // Strongly fluctuating (standard deviation equal to the mean): s floors at 0.5.
        { 110, 40, 4.0f, 8.0f, 6.0f, 36.0f, 2.0f * std::sqrt (0.5f * (4.0f + 4.0f * 10.0f / 39.0f)) },
    };

    for (const auto& c : cases)
    {
        setBin (c.bin, ramp (c.values, c.low, c.high), c.mean, c.variance);
        expectProfile (c.bin, c.expected);
    }

    buildAndCheck();
}

TEST_F (ProfileBuild, CalibrationFromSteadyBins)
{
    struct Case { int calibrationBins; float meanOverMinimum; float scale; };
    const Case cases[] = {
        { 7, 3.125f, 1.0f },      // fewer than 8 bins: factor 2, no rescaling
        { 8, 3.125f, 1.25f },     // sqrt (2 * 3.125) = 2.5
        { 20, 2.0f, 1.0f },       // sqrt (4) = 2
        { 20, 0.5f, 0.75f },      // sqrt (1) clamped to 1.5
        { 20, 0.05f, 0.75f },     // sqrt (max (0.1, 0.25)) clamped to 1.5
        { 20, 10.0f, 1.75f },     // sqrt (20) clamped to 3.5
    };

    for (const auto& c : cases)
    {
        SetUp();
        expectedBins.clear();

        for (int i = 0; i < c.calibrationBins; ++i)
        {
            const auto k = (size_t) (50 + i);
            setBin (k, std::vector<float> (20, 4.0f), 4.0f * c.meanOverMinimum, 0.0f);
            expectProfile (k, 2.0f * std::sqrt (4.0f) * c.scale);
        }

        // An unsteady bin takes no part in the calibration but is rescaled with the others.
        setBin (200, ramp (40, 1.0f, 60.0f), 4.0f * 100.0f, 0.0f);
        expectProfile (200, 2.0f * std::sqrt (0.5f * (1.0f + 59.0f * 10.0f / 39.0f)) * c.scale);

        SCOPED_TRACE (testing::Message() << c.calibrationBins << " bins, ratio " << c.meanOverMinimum);
        buildAndCheck();
    }
}

TEST_F (ProfileBuild, BoundsFollowTheThresholdFloorFrequencyWeightAndInputLevel)
{
    const auto width = reducer.binWidth();
    const auto binAt = [&] (float hz) { return (size_t) std::lround (hz / width); };

    struct Case { float hz; float envelope; bool loud; };
    const Case cases[] = {
        { 50.0f, 0.0f, true }, { 200.0f, 0.0f, false }, { 1000.0f, 0.0f, true }, { 1000.0f, 0.25f, false },
        { 1000.0f, 0.5f, true }, { 1000.0f, 2.0f, false }, { 10000.0f, 0.1f, true }, { 15000.0f, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        SetUp();
        reducer.inputPeakEnvelope = c.envelope;
        const auto k = binAt (c.hz);
        const auto f = (float) k * width;

        // A bin much louder than the threshold of hearing, or one that received no energy at all.
        const auto fill = [&]
        {
            if (c.loud)
                setBin (k, std::vector<float> (20, 1.0e6f), 0.0f, 0.0f);
            else
                setBin (k, std::vector<float> (20, 0.0f), 0.0f, 0.0f);
        };

        // The value the statistics give before bounding: with a zero floor the bound is zero.
        fill();
        const auto floorAtK = reducer.athFloor[k];
        reducer.athFloor[k] = 0.0f;
        reducer.buildNoiseProfile();
        const auto unbounded = reducer.noiseProfile[k];

        SetUp();
        reducer.inputPeakEnvelope = c.envelope;
        ASSERT_EQ (reducer.athFloor[k], floorAtK);
        fill();
        reducer.buildNoiseProfile();

        const auto level = std::clamp (c.envelope / 0.250001f, 0.125f, 4.0f);
        const auto bound = boundWeight (f) * reducer.athFloor[k] * level;

        SCOPED_TRACE (testing::Message() << c.hz << " Hz, envelope " << c.envelope);

        if (c.loud)
        {
            // Loud noise keeps its learned level, far above any multiple of the hearing floor.
            EXPECT_GT (unbounded, 1000.0f * bound);
            EXPECT_FLOAT_EQ (reducer.noiseProfile[k], unbounded);
        }
        else
        {
            EXPECT_FLOAT_EQ (reducer.noiseProfile[k], bound);
        }

        // Bins that never received a frame end up exactly at their lower bound.
        const auto next = k + 3;
        EXPECT_FLOAT_EQ (reducer.noiseProfile[next],
                         boundWeight ((float) next * width) * reducer.athFloor[next] * level);
    }
}

TEST (PercentileHeaps, PrepareReservesEveryHeapFromOneBlockAndAgainOnTheNext)
{
    NoiseReducer reducer;

    for (const auto rate : { 48000.0, 192000.0, 44100.0 })
    {
        reducer.prepare (rate, 512);

        const auto& arena = reducer.heapArena;
        ASSERT_GT (arena.capacity(), 0u);
        EXPECT_EQ (arena.used(), arena.capacity()) << "every heap's reservation, nothing more";

        // One block: every heap's storage lies inside the arena's, the heaps side by side.
        const auto* first = reducer.lowerHeaps[0].data();
        size_t total = 0;

        for (size_t k = 0; k < 1025; ++k)
        {
            for (const auto* heap : { &reducer.lowerHeaps[k], &reducer.upperHeaps[k] })
            {
                ASSERT_TRUE (heap->empty());
                ASSERT_GE (heap->data(), first);
                ASSERT_LE (heap->data() + heap->capacity(), first + arena.capacity());
                total += heap->capacity();
            }
        }

        EXPECT_EQ (total, arena.capacity());
        EXPECT_GE (reducer.lowerHeaps[7].capacity() + reducer.upperHeaps[7].capacity(),
                   (size_t) std::ceil (rate * NoiseReducer::learnSeconds / NoiseReducer::hopSize));
    }
}

TEST (PercentileHeaps, AnArenaOutOfRoomRefusesInsteadOfOverrunning)
{
    VX7HeapArena arena;
    arena.reset (10);
    EXPECT_NE (arena.take (6), nullptr);
    EXPECT_EQ (arena.take (5), nullptr);
    EXPECT_NE (arena.take (4), nullptr);
    EXPECT_EQ (arena.take (1), nullptr);

    arena.reset (10);
    NoiseReducer::PercentileHeap heap { VX7HeapArena::Allocator<float> (&arena) };
    heap.reserve (10);
    EXPECT_THROW (NoiseReducer::PercentileHeap { VX7HeapArena::Allocator<float> (&arena) }.reserve (1), std::bad_alloc);
}

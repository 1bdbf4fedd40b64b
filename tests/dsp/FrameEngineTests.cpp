// Guards the streaming skeleton of NoiseReducer: construction and prepare, the exact 2560-sample
// delay at every host block size, the unity path, frames aligned to the input stream, empty and
// very long blocks, the published display spectra, and the same delay through a learning run,
// its start and its end.

#include "dsp/NoiseReducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    // Runs `input` through the reducer in blocks whose sizes cycle through blockSizes, in place on
    // a copy, and returns the output. Checks after every block that the queue stayed in bounds.
    std::vector<float> runInBlocks (NoiseReducer& reducer, const std::vector<float>& input,
                                    const std::vector<int>& blockSizes, float amount = 0.0f)
    {
        std::vector<float> output (input);
        size_t pos = 0, next = 0;

        while (pos < output.size())
        {
            const auto size = std::min ((size_t) blockSizes[next++ % blockSizes.size()], output.size() - pos);
            float* channels[] = { output.data() + pos };
            juce::AudioBuffer<float> block (channels, 1, (int) size);
            reducer.process (block, amount);

            EXPECT_LE (reducer.queueCount, NoiseReducer::outputQueueSize);
            EXPECT_GE (reducer.queueCount, 0);
            pos += size;
        }

        return output;
    }

    std::vector<float> whiteNoise (size_t length, juce::int64 seed, float level = 0.5f)
    {
        std::vector<float> v (length);
        juce::Random random (seed);

        for (auto& x : v)
            x = (random.nextFloat() * 2.0f - 1.0f) * level;

        return v;
    }

    struct PreparedReducer : ::testing::Test
    {
        void SetUp() override { reducer.prepare (44100.0, 512); }
        NoiseReducer reducer;
    };

    const std::vector<int> hostBlockSizes { 1, 32, 100, 441, 480, 512, 1000, 2048, 4096,
                                            7680, 7681, 8000, 8191, 8192, 16384 };
}

//==============================================================================
TEST (FrameEngineConstruction, WindowMembersAndInitialState)
{
    NoiseReducer reducer;

    ASSERT_EQ (reducer.window.size(), 2048u);
    EXPECT_EQ (reducer.window[0], 0.0f);
    EXPECT_EQ (reducer.window[2047], 0.0f);

    for (size_t i = 0; i < 1024; ++i)
        ASSERT_EQ (reducer.window[i], reducer.window[2047 - i]) << i;

    EXPECT_NEAR (reducer.window[1023], 1.0f, 1.0e-6f);

    for (const auto* v : { &reducer.inputSpectrum, &reducer.outputSpectrum, &reducer.noiseProfile,
                           &reducer.magnitude, &reducer.athFloor, &reducer.maskingThreshold,
                           &reducer.smoothedSnr, &reducer.previousGain, &reducer.gainFloorMax,
                           &reducer.resonanceGain, &reducer.fluxReference, &reducer.peakiness })
        EXPECT_EQ (v->size(), 1025u);

    EXPECT_EQ (reducer.spectrum.size(), 4096u);
    EXPECT_EQ (reducer.delayedSpectrum.size(), 4096u);
    EXPECT_EQ (reducer.monitorSpectrum.size(), 2050u);
    EXPECT_EQ (reducer.outputQueue.size(), 8192u);
    EXPECT_EQ (reducer.smoothedSnr[100], 10.0f);
    EXPECT_EQ (reducer.gainFloorMax[100], 0.05f);
    EXPECT_EQ (reducer.medianHalfWidth[500], 3);
    EXPECT_EQ (reducer.peakAttackCoef, 0.0f);
    EXPECT_FALSE (reducer.profileReady.load());
    EXPECT_FALSE (reducer.learning.load());
}

TEST (FrameEnginePrepare, HopRateCoefficientsGiveTheirTimeConstants)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        NoiseReducer reducer;
        const auto initial = std::vector<float> { reducer.priorSnrAlpha, reducer.learnSmoothingCoef,
                                                  reducer.resoAttackCoef, reducer.resoReleaseCoef,
                                                  reducer.snrSmoothingCoef, reducer.learnStatsCoef };
        reducer.prepare (rate, 512);

        struct Case { float coef; double seconds; float initial; };
        const Case cases[] = { { reducer.priorSnrAlpha, 0.575, initial[0] },
                               { reducer.learnSmoothingCoef, 0.0326, initial[1] },
                               { reducer.resoAttackCoef, 0.0715, initial[2] },
                               { reducer.resoReleaseCoef, 0.139, initial[3] },
                               { reducer.snrSmoothingCoef, 2.0, initial[4] },
                               { reducer.learnStatsCoef, 0.2, initial[5] } };

        for (const auto& c : cases)
        {
            // Applied once per hop for one time constant, the coefficient decays to 1/e.
            const auto hops = c.seconds * rate / 512.0;
            EXPECT_NEAR (std::pow ((double) c.coef, hops), std::exp (-1.0), 1.0e-4) << rate << " " << c.seconds;

            if (rate == 44100.0)
            {
                EXPECT_NEAR (c.coef, c.initial, 0.01f) << c.seconds;
            }
        }

        // Per-sample envelope coefficients: 10 ms rise, 1 s fall.
        EXPECT_NEAR (std::pow (1.0 - reducer.peakAttackCoef, 0.01 * rate), std::exp (-1.0), 1.0e-3) << rate;
        EXPECT_NEAR (std::pow (1.0 - reducer.peakReleaseCoef, rate), std::exp (-1.0), 1.0e-2) << rate;

        EXPECT_EQ (reducer.unityGainBins, (int) (50.0 / (rate / 2048.0))) << rate;
    }
}

TEST_F (PreparedReducer, PrepareBuildsTheRateTables)
{
    EXPECT_EQ (reducer.unityGainBins, 2);
    EXPECT_EQ (reducer.medianHalfWidth[0], 3);
    EXPECT_EQ (reducer.medianHalfWidth[19], 3);
    EXPECT_EQ (reducer.medianHalfWidth[100], 20);
    EXPECT_EQ (reducer.medianHalfWidth[1023], 48);
    EXPECT_EQ (reducer.medianHalfWidth[1024], 48);

    const auto width = reducer.binWidth();

    for (size_t k = 0; k < 1025; ++k)
    {
        const auto f = (float) k * width;
        const auto expected = f < 3000.0f ? 0.05f : (f >= 8000.0f ? 0.35f : 0.05f + 0.3f * (f - 3000.0f) / 5000.0f);
        ASSERT_NEAR (reducer.gainFloorMax[k], expected, 1.0e-6f) << k;
    }

    EXPECT_NEAR (reducer.athFloor[46], 0.0240f, 1.0e-4f);
    EXPECT_EQ (reducer.barkMapping.lastBin[24], 716);

    // The heaps can hold a full run of hops and a margin without reallocating.
    EXPECT_GE (reducer.lowerHeaps[0].capacity() + reducer.upperHeaps[0].capacity(), 1024u + 16u);
}

//==============================================================================
TEST_F (PreparedReducer, SilenceGivesExactSilence)
{
    const std::vector<float> silence (30000, 0.0f);
    const auto output = runInBlocks (reducer, silence, { 333, 1, 4096, 0, 512 });

    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ (output[i], 0.0f) << i;
}

// After prepare, reset or a host's stop (clearStream) the engine runs as if silence had been
// flowing: the output is silent for exactly the latency, then the input from its first sample
// on, not faded in; an impulse at sample 0 comes back whole 2560 samples later. At every block
// size.
TEST_F (PreparedReducer, ColdStartPassesTheFirstSamplesWholeAtEveryBlockSize)
{
    constexpr auto delay = (size_t) NoiseReducer::latencySamples;
    const auto noise = whiteNoise (12000, 3);
    std::vector<float> impulse (8000, 0.0f);
    impulse[0] = 1.0f;

    for (const auto start : { "prepare", "reset", "clearStream" })
    {
        for (const auto blockSize : hostBlockSizes)
        {
            SCOPED_TRACE (std::string (start) + ", blocks of " + std::to_string (blockSize));

            for (const auto* input : std::initializer_list<const std::vector<float>*> { &noise, &impulse })
            {
                // The engine has run before, so that every start has something to drop.
                runInBlocks (reducer, whiteNoise (7000, 8), { 700 });

                if (start == std::string ("prepare"))
                    reducer.prepare (44100.0, blockSize);
                else if (start == std::string ("reset"))
                    reducer.reset();
                else
                    reducer.clearStream();

                const auto output = runInBlocks (reducer, *input, { blockSize });

                // Silent, up to the rounding of transforms of frames that end in the input.
                for (size_t i = 0; i < delay; ++i)
                    ASSERT_NEAR (output[i], 0.0f, 1.0e-6f) << i;

                // The overlap-add of four windows sums to 1 within a tenth of a percent.
                for (size_t i = delay; i < output.size(); ++i)
                    ASSERT_NEAR (output[i], (*input)[i - delay], 1.0e-3f) << i;
            }
        }
    }
}

// Impulses at several phases relative to the hop come back exactly 2560 samples later, at unit
// gain within a fraction of a percent, and nowhere else, at every host block size.
TEST_F (PreparedReducer, ImpulsesComeBackExactly2560SamplesLaterAtEveryBlockSize)
{
    const std::vector<size_t> impulseAt { 5000, 9001, 13255, 17510, 21767, 26111, 30464, 40000, 52001 };
    std::vector<float> input (70000, 0.0f);

    for (auto p : impulseAt)
        input[p] = 1.0f;

    for (const auto blockSize : hostBlockSizes)
    {
        reducer.reset();
        const auto output = runInBlocks (reducer, input, { blockSize });
        size_t nextImpulse = 0;

        for (size_t i = NoiseReducer::latencySamples + 2048; i < output.size(); ++i)
        {
            const auto isEcho = nextImpulse < impulseAt.size() && i == impulseAt[nextImpulse] + NoiseReducer::latencySamples;

            if (isEcho)
            {
                ASSERT_NEAR (output[i], 1.0f, 1.0e-3f) << "block " << blockSize << " impulse at " << impulseAt[nextImpulse];
                ++nextImpulse;
            }
            else
            {
                ASSERT_NEAR (output[i], 0.0f, 1.0e-5f) << "block " << blockSize << " sample " << i;
            }
        }

        EXPECT_EQ (nextImpulse, impulseAt.size()) << "block " << blockSize;
    }
}

TEST_F (PreparedReducer, UnityPathReturnsTheDelayedInputWithinAFractionOfAPercent)
{
    const auto input = whiteNoise (40000, 11);
    const auto output = runInBlocks (reducer, input, { 441 });

    for (size_t i = 5000; i < output.size(); ++i)
        ASSERT_NEAR (output[i], input[i - NoiseReducer::latencySamples], 1.0e-3f * 0.5f) << i;
}

// Frames follow the input stream: however the stream is cut into blocks (empty ones included),
// the output is bit for bit the same.
TEST_F (PreparedReducer, OutputDoesNotDependOnHowTheStreamIsCutIntoBlocks)
{
    const auto input = whiteNoise (60000, 21);
    const auto reference = runInBlocks (reducer, input, { 512 });

    juce::Random random (77);

    for (int trial = 0; trial < 4; ++trial)
    {
        std::vector<int> sizes;

        for (int i = 0; i < 64; ++i)
            sizes.push_back (random.nextInt (5) == 0 ? 0 : random.nextInt (trial < 2 ? 1500 : 20000) + 1);

        reducer.reset();
        const auto output = runInBlocks (reducer, input, sizes);

        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_EQ (output[i], reference[i]) << "trial " << trial << " sample " << i;
    }
}

// displayHold falls by one per frame, which makes it a frame counter: frames run every 512
// samples of the stream from the start (which holds a frame of silence but one hop), whatever
// the block sizes.
TEST_F (PreparedReducer, FramesRunEvery512SamplesOfTheStream)
{
    for (const std::vector<int>& sizes : { std::vector<int> { 1 }, std::vector<int> { 100, 0, 7 },
                                           std::vector<int> { 2047, 1, 511, 1 }, std::vector<int> { 9000, 3 } })
    {
        reducer.reset();
        reducer.displayHold = 1000000;
        juce::Random random (1);
        std::vector<float> block (9000);
        long total = 0;

        for (int b = 0; b < 400; ++b)
        {
            const auto size = sizes[(size_t) b % sizes.size()];

            for (int i = 0; i < size; ++i)
                block[(size_t) i] = random.nextFloat() - 0.5f;

            float* channels[] = { block.data() };
            juce::AudioBuffer<float> buffer (channels, 1, size);
            reducer.process (buffer, 0.0f);
            total += size;

            ASSERT_EQ (reducer.displayHold.load(), 1000000 - total / 512) << "after " << total << " samples";
            ASSERT_EQ (reducer.fifoFill, 1536 + total % 512);
        }
    }
}

TEST_F (PreparedReducer, EmptyBlockChangesNothing)
{
    const auto input = whiteNoise (5000, 4);
    runInBlocks (reducer, input, { 777 });

    for (const auto learningRun : { false, true })
    {
        if (learningRun)
            reducer.startLearning (0.0);

        const auto fifo = reducer.inputFifo;
        const auto fill = reducer.fifoFill;
        const auto count = reducer.queueCount;
        const auto read = reducer.queueRead;
        const auto envelope = reducer.inputPeakEnvelope;
        const auto remaining = reducer.learnSamplesRemaining.load();

        juce::AudioBuffer<float> empty (2, 0);
        reducer.process (empty, 1.0f);

        EXPECT_EQ (reducer.inputFifo, fifo);
        EXPECT_EQ (reducer.fifoFill, fill);
        EXPECT_EQ (reducer.queueCount, count);
        EXPECT_EQ (reducer.queueRead, read);
        EXPECT_EQ (reducer.inputPeakEnvelope, envelope);
        EXPECT_EQ (reducer.learnSamplesRemaining.load(), remaining);
        EXPECT_EQ (reducer.learning.load(), learningRun);
    }
}

TEST_F (PreparedReducer, OtherChannelsReceiveChannelZero)
{
    juce::AudioBuffer<float> buffer (3, 3000);
    juce::Random random (8);

    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3000; ++i)
            buffer.setSample (c, i, random.nextFloat());

    reducer.process (buffer, 0.0f);
    reducer.process (buffer, 0.0f);

    for (int c = 1; c < 3; ++c)
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (buffer.getSample (c, i), buffer.getSample (0, i)) << c << " " << i;
}

// reset() (prepare, release) and clearStream() (a host's stop, seek or reset) both drop the audio
// in flight and leave the stream as silence would; only reset() starts the trackers of the noise
// and the signal afresh. Neither touches the profile.
TEST_F (PreparedReducer, ResetAndClearStreamDropHeldAudioAndKeepTheProfile)
{
    for (const auto fullReset : { true, false })
    {
        SCOPED_TRACE (fullReset ? "reset" : "clearStream");
        reducer.reset();
        std::fill (reducer.noiseProfile.begin(), reducer.noiseProfile.end(), 3.0f);
        reducer.profileReady = true;

        // A harmonic tone over the noise gives the resonance stage partials to cut.
        reducer.resonanceEnabled = true;
        reducer.resonanceAmount = 1.0f;
        reducer.resonanceLowHz = 100.0f;
        reducer.resonanceHighHz = 12000.0f;
        auto input = whiteNoise (30000, 5, 0.05f);

        for (size_t i = 0; i < input.size(); ++i)
            for (int h = 1; h <= 14; ++h)
                input[i] += (float) (0.2 / h * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * h * (double) i / 44100.0));

        runInBlocks (reducer, input, { 1000 }, 1.0f);
        reducer.resonanceEnabled = false;

        const auto snr = reducer.smoothedSnr;
        const auto envelope = reducer.inputPeakEnvelope;
        const auto resonanceGain = reducer.resonanceGain;
        ASSERT_NE (snr[10], 10.0f);
        ASSERT_GT (envelope, 0.0f);
        ASSERT_LT (*std::min_element (resonanceGain.begin(), resonanceGain.end()), 0.9f);

        if (fullReset)
            reducer.reset();
        else
            reducer.clearStream();

        EXPECT_EQ (reducer.fifoFill, NoiseReducer::frameSize - NoiseReducer::hopSize);
        EXPECT_EQ (reducer.queueCount, NoiseReducer::outputPrefill);
        EXPECT_TRUE (reducer.delayPrimed);

        for (const auto* held : { &reducer.inputFifo, &reducer.overlapAccumulator, &reducer.outputQueue, &reducer.delayedSpectrum,
                                  &reducer.fluxReference, &reducer.previousMagnitude })
            EXPECT_TRUE (std::all_of (held->begin(), held->end(), [] (float x) { return x == 0.0f; }));

        EXPECT_EQ (reducer.smoothedSnr[10], fullReset ? 10.0f : snr[10]);
        EXPECT_EQ (reducer.smoothedSnr[700], fullReset ? 10.0f : snr[700]);
        EXPECT_EQ (reducer.inputPeakEnvelope, fullReset ? 0.0f : envelope);
        EXPECT_EQ (reducer.resonanceGain, fullReset ? std::vector<float> (1025, 1.0f) : resonanceGain);
        EXPECT_EQ (reducer.noiseProfile[10], 3.0f);
        EXPECT_TRUE (reducer.profileReady.load());
    }

    reducer.prepare (48000.0, 64);
    EXPECT_EQ (reducer.noiseProfile[10], 3.0f);
    EXPECT_TRUE (reducer.profileReady.load());
    EXPECT_EQ (reducer.smoothedSnr[10], 10.0f);
}

//==============================================================================
TEST_F (PreparedReducer, PublishesSpectraOnlyWhileTheEditorAsks)
{
    // A full-scale sine centred on bin 100 has a magnitude of about 512: level 1 - 6.02 / 90.
    std::vector<float> sine (20480 + 2048);

    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * (double) i / 2048.0);

    runInBlocks (reducer, std::vector<float> (sine.begin(), sine.begin() + 20480), { 512 });
    EXPECT_EQ (reducer.inputSpectrum[100], 0.0f) << "published without a request";

    reducer.displayHold = 16;
    runInBlocks (reducer, std::vector<float> (sine.begin() + 20480, sine.end()), { 512 });

    const auto expected = 1.0f + 20.0f * std::log10 (0.5f) / 90.0f;
    EXPECT_EQ (reducer.displayHold.load(), 12);
    EXPECT_NEAR (reducer.inputSpectrum[100], expected, 0.005f);
    EXPECT_NEAR (reducer.outputSpectrum[100], expected, 0.005f);
    EXPECT_LT (reducer.inputSpectrum[300], 0.35f);
    EXPECT_NEAR (NoiseReducer::level90 (1024.0f), 1.0f, 1.0e-5f);
    EXPECT_EQ (NoiseReducer::level90 (1024.0f * 3.1623e-5f * 0.99f), 0.0f);

    // The countdown runs out after 16 frames and publishing stops.
    runInBlocks (reducer, std::vector<float> (512 * 20, 0.0f), { 512 });
    EXPECT_EQ (reducer.displayHold.load(), 0);
    std::fill (reducer.inputSpectrum.begin(), reducer.inputSpectrum.end(), 0.5f);
    runInBlocks (reducer, std::vector<float> (512 * 4, 0.0f), { 512 });
    EXPECT_EQ (reducer.inputSpectrum[100], 0.5f);
}

// The masking threshold only feeds the gain rule's relief: a frame computes it only when the rule
// runs (a profile ready, an amount above 1e-6) and some noise lies low enough for relief.
TEST_F (PreparedReducer, MaskingThresholdOnlyWhereTheReliefCanUseIt)
{
    struct Case { const char* name; bool profile; float amount; bool computed; };
    const Case cases[] = {
        { "no profile, full amount", false, 1.0f, false },
        { "quiet profile, amount 0", true, 0.0f, false },
        { "quiet profile, full amount", true, 1.0f, true },
    };

    for (const auto& c : cases)
    {
        NoiseReducer r;
        r.prepare (44100.0, 512);

        if (c.profile)
        {
            std::fill (r.noiseProfile.begin(), r.noiseProfile.end(), 1.0e-4f);
            r.profileReady = true;
        }

        std::fill (r.maskingThreshold.begin(), r.maskingThreshold.end(), -1.0f);
        runInBlocks (r, whiteNoise (8192, 4), { 512 }, c.amount);

        const auto untouched = std::all_of (r.maskingThreshold.begin(), r.maskingThreshold.end(),
                                            [] (float v) { return v == -1.0f; });
        EXPECT_EQ (! untouched, c.computed) << c.name;
    }
}

// The published levels are level90 of each bin's magnitude, bit for bit, across the whole range:
// below the 90 dB floor, in between, and above the top of the scale. In a learning hop both
// spectra show the frame heard in it, as it was analysed a hop earlier.
TEST_F (PreparedReducer, PublishedLevelsAreLevel90OfEveryBin)
{
    auto signal = whiteNoise (4096, 9);

    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 1.0e-7f * signal[i] + 4.0f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 100.5 * (double) i / 2048.0)
                                        + 0.01f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 700.0 * (double) i / 2048.0);

    reducer.startLearning (0.0);
    reducer.displayHold = 16;
    const auto lastHop = signal.end() - NoiseReducer::hopSize;
    runInBlocks (reducer, std::vector<float> (signal.begin(), lastHop), { 512 });
    const auto heard = reducer.magnitude;
    runInBlocks (reducer, std::vector<float> (lastHop, signal.end()), { 512 });
    ASSERT_TRUE (reducer.learning.load());
    ASSERT_NE (reducer.magnitude, heard);

    int floor = 0, top = 0;

    for (int k = 0; k < NoiseReducer::numBins; ++k)
    {
        const auto expected = NoiseReducer::level90 (heard[(size_t) k]);
        ASSERT_EQ (reducer.inputSpectrum[(size_t) k], expected) << "bin " << k;
        ASSERT_EQ (reducer.outputSpectrum[(size_t) k], expected) << "bin " << k;
        floor += expected == 0.0f ? 1 : 0;
        top += expected == 1.0f ? 1 : 0;
    }

    EXPECT_GT (floor, 0);
    EXPECT_GT (top, 0);
    EXPECT_GT (NoiseReducer::numBins - floor - top, 0);
}

TEST_F (PreparedReducer, FramesSkipPublishingWhileTheEditorHoldsTheLock)
{
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, done = false;

    std::thread editor ([&]
    {
        const juce::ScopedLock lock (reducer.displayLock);
        std::unique_lock<std::mutex> guard (m);
        holding = true;
        cv.notify_all();
        cv.wait_for (guard, std::chrono::seconds (30), [&] { return done; });
    });

    {
        std::unique_lock<std::mutex> guard (m);
        cv.wait (guard, [&] { return holding; });
    }

    // More than the 16 frames asked for: what is left counts the frames that ran.
    reducer.displayHold = 40;
    const auto output = runInBlocks (reducer, whiteNoise (8192, 9), { 512 });

    {
        std::lock_guard<std::mutex> guard (m);
        done = true;
    }

    cv.notify_all();
    editor.join();

    EXPECT_EQ (reducer.displayHold.load(), 40 - 16);   // the frames ran, 16 of them
    for (size_t k = 0; k < 1025; ++k)
        ASSERT_EQ (reducer.inputSpectrum[k], 0.0f) << k;
}

TEST_F (PreparedReducer, MonitorWithoutProfileOrResonanceIsSilent)
{
    reducer.monitor = true;
    const auto output = runInBlocks (reducer, whiteNoise (20000, 13), { 300 });

    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ (output[i], 0.0f) << i;
}

//==============================================================================
namespace
{
    // A stream run through the reducer at amount 0 (the unity path) in blocks of blockSize, with
    // a learning run started at the first block boundary at or after startAt. Records where the
    // run started and the start of the block in which it ended (its countdown runs out before
    // that block's frames); both stay 0 if that never happened.
    struct LearningRunThrough
    {
        std::vector<float> output;
        size_t startedAt = 0, endedAt = 0;
    };

    LearningRunThrough runWithLearning (NoiseReducer& reducer, const std::vector<float>& input,
                                        int blockSize, size_t startAt)
    {
        LearningRunThrough run;
        run.output = input;
        bool started = false;

        for (size_t pos = 0; pos < input.size();)
        {
            const auto size = std::min ((size_t) blockSize, input.size() - pos);

            if (! started && pos >= startAt)
            {
                reducer.startLearning (0.0);
                run.startedAt = pos;
                started = true;
            }

            float* channels[] = { run.output.data() + pos };
            juce::AudioBuffer<float> block (channels, 1, (int) size);
            reducer.process (block, 0.0f);

            if (started && run.endedAt == 0 && ! reducer.learning.load())
                run.endedAt = pos;

            pos += size;
        }

        return run;
    }

    // RMS of v over [from, from + length).
    double rmsOf (const std::vector<float>& v, size_t from, size_t length)
    {
        double sum = 0.0;

        for (size_t i = from; i < from + length; ++i)
            sum += (double) v[i] * (double) v[i];

        return std::sqrt (sum / (double) length);
    }

    const std::vector<int> learningBlockSizes { 1, 100, 441, 480, 512, 1000, 4096, 7681 };
}

// A learning run plays the input through at the same delay as suppressing: white noise with a
// click every 3001 samples (every phase of the hop, and on either side of the run's start and
// end) comes out exactly 2560 samples later before, during and after the run, at every block
// size, with no jump where the run starts or ends.
TEST_F (PreparedReducer, ClicksThroughALearningRunComeOutExactly2560SamplesLater)
{
    constexpr auto delay = (size_t) NoiseReducer::latencySamples;
    constexpr size_t clickEvery = 3001;
    auto input = whiteNoise (440000, 31, 0.1f);

    for (size_t c = clickEvery; c < input.size(); c += clickEvery)
        input[c] += 0.5f;

    for (const auto blockSize : learningBlockSizes)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        reducer.reset();
        const auto run = runWithLearning (reducer, input, blockSize, 20000);

        // At least eight seconds of input, up to the block in which the countdown ran out.
        ASSERT_GT (run.startedAt, 0u);
        ASSERT_GE (run.endedAt + (size_t) blockSize, run.startedAt + 352800);
        ASSERT_LT (run.endedAt + 4 * delay, input.size());
        EXPECT_TRUE (reducer.profileReady.load());

        // Where the stream stood when output sample i was played.
        const auto phase = [&run] (size_t i)
        {
            return i < run.startedAt ? "played before the run" : (i < run.endedAt ? "played during the run" : "played after the run");
        };

        for (size_t i = delay; i < input.size(); ++i)
            ASSERT_NEAR (run.output[i], input[i - delay], 1.0e-3f)
                << "output sample " << i << " " << phase (i) << " (run from " << run.startedAt << " to " << run.endedAt << ")";

        // Each click is the loudest sample within 1000 of where it belongs.
        for (size_t c = clickEvery; c + delay + 1000 < input.size(); c += clickEvery)
        {
            size_t loudest = c + delay - 1000;

            for (size_t i = loudest; i <= c + delay + 1000; ++i)
                if (std::abs (run.output[i]) > std::abs (run.output[loudest]))
                    loudest = i;

            ASSERT_EQ (loudest, c + delay) << "click at " << c << " " << phase (c + delay);
        }
    }
}

// A steady tone keeps its level through a learning run's start and end: measured over windows of
// ten periods every 147 samples across both transitions, it stays within 0.02 dB of its level.
TEST_F (PreparedReducer, SteadyToneKeepsItsLevelThroughALearningRunsStartAndEnd)
{
    constexpr auto delay = (size_t) NoiseReducer::latencySamples;
    constexpr size_t period10 = 441;   // ten periods of 1 kHz at 44.1 kHz
    std::vector<float> input (400000);

    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / 44100.0);

    const auto steady = 0.5 / std::sqrt (2.0);

    for (const auto blockSize : { 64, 480, 512, 1000 })
    {
        reducer.reset();
        const auto run = runWithLearning (reducer, input, blockSize, 20000);
        ASSERT_GT (run.endedAt, run.startedAt);
        ASSERT_LT (run.endedAt + 3 * delay, input.size());

        for (const auto& [name, at] : { std::pair { "start", run.startedAt }, std::pair { "end", run.endedAt } })
        {
            double lowest = 0.0, highest = -100.0;

            for (auto from = at + delay - 4096; from < at + delay + 4096; from += 147)
            {
                const auto db = 20.0 * std::log10 (rmsOf (run.output, from, period10) / steady);
                lowest = std::min (lowest, db);
                highest = std::max (highest, db);
            }

            EXPECT_GT (lowest, -0.02) << "blocks of " << blockSize << ", through the run's " << name;
            EXPECT_LT (highest, 0.02) << "blocks of " << blockSize << ", through the run's " << name;
        }
    }
}

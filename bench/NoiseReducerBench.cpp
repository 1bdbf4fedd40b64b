// Cost of one NoiseReducer hop at 48 kHz on noise, against the cost of its two 2048-point
// transforms alone: unity-path (suppressing) frames with a learned profile, the same with the
// display spectra published, and learning frames. Prints the FFT engine in use, the cost per
// hop, the ratio to the transform pair and the real-time factor per channel.
//
// Plain timing program (no benchmark library main): each figure is the median of several
// passes of many hops.

#include "dsp/NoiseReducer.h"
#include "tests/dsp/FftEngineProbe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int hop = NoiseReducer::hopSize;
    constexpr int passes = 9;

    using Clock = std::chrono::steady_clock;

    struct NoiseSource
    {
        NoiseSource()
        {
            juce::Random random (2024);

            for (auto& v : samples)
                v = (random.nextFloat() * 2.0f - 1.0f) * 0.03f;   // about -34 dBFS RMS
        }

        // Copies the next hop of noise into the block.
        void fill (float* block)
        {
            if (pos + hop > samples.size())
                pos = 0;

            std::copy (samples.begin() + (long) pos, samples.begin() + (long) (pos + hop), block);
            pos += hop;
        }

        std::vector<float> samples = std::vector<float> ((size_t) sampleRate * 10);
        size_t pos = 0;
    };

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }

    // Runs `hops` blocks of one hop each; returns microseconds per hop.
    template <typename BeforeBlock>
    double timeHops (NoiseReducer& reducer, NoiseSource& noise, int hops, BeforeBlock&& beforeBlock)
    {
        std::vector<float> block ((size_t) hop);
        float* channels[] = { block.data() };
        juce::AudioBuffer<float> buffer (channels, 1, hop);

        const auto start = Clock::now();

        for (int i = 0; i < hops; ++i)
        {
            beforeBlock();
            noise.fill (block.data());
            reducer.process (buffer, 1.0f);
        }

        return std::chrono::duration<double, std::micro> (Clock::now() - start).count() / hops;
    }

    double timeTransformPair (int pairs)
    {
        juce::dsp::FFT fft (NoiseReducer::fftOrder);
        std::vector<float> data ((size_t) NoiseReducer::frameSize * 2);
        juce::Random random (1);

        for (int i = 0; i < NoiseReducer::frameSize; ++i)
            data[(size_t) i] = random.nextFloat() - 0.5f;

        const auto start = Clock::now();

        for (int i = 0; i < pairs; ++i)
        {
            fft.performRealOnlyForwardTransform (data.data(), false);
            fft.performRealOnlyInverseTransform (data.data());
        }

        return std::chrono::duration<double, std::micro> (Clock::now() - start).count() / pairs;
    }

    void learnProfile (NoiseReducer& reducer, NoiseSource& noise)
    {
        reducer.startLearning (0.0);
        std::vector<float> block ((size_t) hop);
        float* channels[] = { block.data() };
        juce::AudioBuffer<float> buffer (channels, 1, hop);

        while (reducer.learning.load())
        {
            noise.fill (block.data());
            reducer.process (buffer, 1.0f);
        }
    }

    void report (const char* name, double frameMicros, double transformMicros, double target)
    {
        const auto ratio = frameMicros / transformMicros;
        const auto realTime = (hop / sampleRate * 1.0e6) / frameMicros;
        std::printf ("%-34s %9.2f us/hop   %5.2f x transforms (target <= %.0f: %s)   %8.0f x real time per channel\n",
                     name, frameMicros, ratio, target, ratio <= target ? "met" : "MISSED", realTime);
    }
}

int main()
{
    std::printf ("NoiseReducer at %.0f Hz, hop %d samples (%.3f ms), FFT engine: %s\n\n",
                 sampleRate, hop, hop / sampleRate * 1000.0, vx7test::juceFftEngineName());

    NoiseSource noise;
    NoiseReducer reducer;
    reducer.prepare (sampleRate, hop);
    learnProfile (reducer, noise);
    std::printf ("profile learned: %s\n\n", reducer.profileReady.load() ? "yes" : "no");

    constexpr int hopsPerPass = 2000;
    std::vector<double> transforms, unity, unityDisplay, learningFrames, profileBuild;

    // Warm up caches and the transform plans.
    timeTransformPair (hopsPerPass);
    timeHops (reducer, noise, hopsPerPass, [] {});

    for (int p = 0; p < passes; ++p)
    {
        transforms.push_back (timeTransformPair (hopsPerPass));

        unity.push_back (timeHops (reducer, noise, hopsPerPass, [] {}));
        unityDisplay.push_back (timeHops (reducer, noise, hopsPerPass, [&] { reducer.displayHold = 16; }));
        reducer.displayHold = 0;

        // A learning run of 700 hops (a full run at 48 kHz is 750), then the profile build of a
        // run of that length, timed on its own.
        reducer.startLearning (0.0);
        learningFrames.push_back (timeHops (reducer, noise, 700, [] {}));

        const auto start = Clock::now();
        reducer.buildNoiseProfile();
        profileBuild.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());

        reducer.prepare (sampleRate, hop);   // abandons the run; the learned profile stays
    }

    const auto transformMicros = median (transforms);
    std::printf ("%-34s %9.2f us/pair\n", "2048-point forward + inverse", transformMicros);
    report ("unity-path frame (suppressing)", median (unity), transformMicros, 3.0);
    report ("unity-path frame, display on", median (unityDisplay), transformMicros, 3.0);
    report ("learning frame", median (learningFrames), transformMicros, 6.0);
    std::printf ("%-34s %9.2f us once per run\n", "profile build (700-hop run)", median (profileBuild));
    return 0;
}

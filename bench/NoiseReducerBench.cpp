// Cost of one NoiseReducer hop at 48 kHz, against the cost of its two 2048-point transforms
// alone: unity-path frames (learned profile, amount 0), the same with the display spectra
// published, suppression frames (amount 1), suppression frames with the resonance stage, and
// learning frames; and the two sliding medians of one frame on their own (centre by centre, and
// as whole sweeps), beside the same medians from a plain sorted vector. Prints the FFT engine in
// use, the cost per hop, the ratio to the transform pair and the real-time factor per channel.
//
// Plain timing program (no benchmark library main): each figure is the median of several
// passes of many hops, in processor time of the running thread, so that other processes sharing
// the machine do not count towards the figures.

#include "dsp/NoiseReducer.h"
#include "dsp/VX7SortedWindowMedian.h"
#include "tests/dsp/FftEngineProbe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int hop = NoiseReducer::hopSize;
    constexpr int passes = 9;

    // Processor time consumed by this thread.
    struct Clock
    {
        using duration = std::chrono::nanoseconds;
        using time_point = std::chrono::time_point<Clock, duration>;

        static time_point now()
        {
            timespec t {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
            return time_point (duration ((long long) t.tv_sec * 1000000000LL + t.tv_nsec));
        }
    };

    struct NoiseSource
    {
        // Noise at about -34 dBFS RMS; with partials, a harmonic tone on 180 Hz over it, so that
        // the resonance stage finds peaks to work on.
        explicit NoiseSource (bool withPartials = false)
        {
            juce::Random random (2024);

            for (size_t i = 0; i < samples.size(); ++i)
            {
                auto v = (random.nextFloat() * 2.0f - 1.0f) * 0.03f;

                if (withPartials)
                    for (int h = 1; h <= 20; ++h)
                        v += 0.1f / (float) h * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * h * (double) i / sampleRate);

                samples[i] = v;
            }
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
    double timeHops (NoiseReducer& reducer, NoiseSource& noise, int hops, BeforeBlock&& beforeBlock, float amount = 1.0f)
    {
        std::vector<float> block ((size_t) hop);
        float* channels[] = { block.data() };
        juce::AudioBuffer<float> buffer (channels, 1, hop);

        const auto start = Clock::now();

        for (int i = 0; i < hops; ++i)
        {
            beforeBlock();
            noise.fill (block.data());
            reducer.process (buffer, amount);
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

    // The medians as a plain sorted vector keeps them: bisection, insertion and erasure per
    // entering and leaving value, a sort at the start of each sweep.
    struct SortedVectorMedian
    {
        SortedVectorMedian() { sorted.reserve (256); }

        float advance (const float* data, int c, int w)
        {
            const auto low = std::max (1, c - w), high = std::min (c + w, 1023);
            const auto member = [] (int i, int centre, int lo, int hi) { return i >= lo && i <= hi && std::abs (i - centre) > 1; };

            if (c == lastCentre + 1)
            {
                // Only the indices that can change membership: between the old and new bounds,
                // and beside the two centres.
                int candidates[256];
                int count = 0;

                for (int i = std::min (lastLow, low); i < std::max (lastLow, low) && count < 250; ++i)      candidates[count++] = i;
                for (int i = std::min (lastHigh, high) + 1; i <= std::max (lastHigh, high) && count < 250; ++i) candidates[count++] = i;
                candidates[count++] = c - 2;
                candidates[count++] = c + 1;
                std::sort (candidates, candidates + count);
                count = (int) (std::unique (candidates, candidates + count) - candidates);

                for (int n = 0; n < count; ++n)
                {
                    const auto i = candidates[n];
                    const auto was = member (i, lastCentre, lastLow, lastHigh), is = member (i, c, low, high);

                    if (was && ! is)
                        sorted.erase (std::lower_bound (sorted.begin(), sorted.end(), data[i]));
                    else if (is && ! was)
                        sorted.insert (std::upper_bound (sorted.begin(), sorted.end(), data[i]), data[i]);
                }
            }
            else
            {
                sorted.clear();

                for (int i = low; i <= high; ++i)
                    if (member (i, c, low, high))
                        sorted.push_back (data[i]);

                std::sort (sorted.begin(), sorted.end());
            }

            lastCentre = c; lastLow = low; lastHigh = high;
            return sorted.empty() ? data[c] : sorted[sorted.size() / 2];
        }

        std::vector<float> sorted;
        int lastCentre = -2, lastLow = 0, lastHigh = -1;
    };

    void shareRanking (VX7SortedWindowMedian& follower, const VX7SortedWindowMedian& leader) { follower.shareRankingWith (leader); }
    void shareRanking (SortedVectorMedian&, const SortedVectorMedian&) {}

    // Sixteen spectra of noise (exponentially distributed values) for the medians.
    std::vector<std::vector<float>> noiseSpectra()
    {
        std::vector<std::vector<float>> spectra (16, std::vector<float> (1025));
        juce::Random random (5);

        for (auto& s : spectra)
            for (auto& v : s)
                v = -std::log (random.nextFloat() + 1.0e-7f);

        return spectra;
    }

    // Microseconds for the narrow and wide medians of one frame, bins 1 .. 1023, over spectra of
    // noise, as the resonance stage asks for them.
    template <typename Median>
    double timeMedianFrames (int frames)
    {
        const auto spectra = noiseSpectra();

        Median narrow, wide;
        shareRanking (wide, narrow);
        float sink = 0.0f;
        const auto start = Clock::now();

        for (int f = 0; f < frames; ++f)
        {
            const auto* x = spectra[(size_t) f % spectra.size()].data();

            for (int k = 1; k <= 1023; ++k)
            {
                const auto w = std::clamp ((int) (0.2f * (float) k), 3, 48);
                sink += narrow.advance (x, k, w) + wide.advance (x, k, std::min (2 * w, 96));
            }
        }

        const auto micros = std::chrono::duration<double, std::micro> (Clock::now() - start).count() / frames;
        return sink == -1.0f ? 0.0 : micros;   // keeps the work from being optimised away
    }

    // The same two medians of one frame, each computed by one whole sweep, as the resonance stage
    // computes them.
    double timeSweepFrames (int frames)
    {
        const auto spectra = noiseSpectra();

        std::vector<int> narrowWidths (1025), wideWidths (1025);

        for (int k = 1; k <= 1023; ++k)
        {
            narrowWidths[(size_t) k] = std::clamp ((int) (0.2f * (float) k), 3, 48);
            wideWidths[(size_t) k] = std::min (2 * narrowWidths[(size_t) k], 96);
        }

        VX7SortedWindowMedian narrow, wide;
        wide.shareRankingWith (narrow);
        std::vector<float> narrowMedians (1025), wideMedians (1025);
        float sink = 0.0f;
        const auto start = Clock::now();

        for (int f = 0; f < frames; ++f)
        {
            const auto* x = spectra[(size_t) f % spectra.size()].data();
            narrow.sweep (x, narrowWidths.data(), narrowMedians.data());
            wide.sweep (x, wideWidths.data(), wideMedians.data());
            sink += narrowMedians[(size_t) (f % 1023 + 1)] + wideMedians[(size_t) (f % 1023 + 1)];
        }

        const auto micros = std::chrono::duration<double, std::micro> (Clock::now() - start).count() / frames;
        return sink == -1.0f ? 0.0 : micros;   // keeps the work from being optimised away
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
    std::printf ("NoiseReducer at %.0f Hz, hop %d samples (%.3f ms), FFT engine: %s, median bit search: %s\n\n",
                 sampleRate, hop, hop / sampleRate * 1000.0, vx7test::juceFftEngineName(),
                 VX7SortedWindowMedian::bitDepositIsFast() ? "bit deposit" : "bit counts");

    NoiseSource noise, voice (true);
    NoiseReducer reducer, learner;
    reducer.prepare (sampleRate, hop);
    learner.prepare (sampleRate, hop);
    learnProfile (reducer, noise);
    std::printf ("profile learned: %s\n\n", reducer.profileReady.load() ? "yes" : "no");

    constexpr int hopsPerPass = 2000;
    std::vector<double> transforms, unity, unityDisplay, suppression, resonance, learningFrames, profileBuild,
                        medians, sweptMedians, plainMedians;

    const auto setResonance = [&] (bool on)
    {
        reducer.resonanceEnabled = on;
        reducer.resonanceAmount = 1.0f;
        reducer.resonanceLowHz = 100.0f;
        reducer.resonanceHighHz = 16000.0f;
    };

    // Warm up caches and the transform plans.
    timeTransformPair (hopsPerPass);
    timeHops (reducer, noise, hopsPerPass, [] {});

    for (int p = 0; p < passes; ++p)
    {
        transforms.push_back (timeTransformPair (hopsPerPass));

        unity.push_back (timeHops (reducer, voice, hopsPerPass, [] {}, 0.0f));
        unityDisplay.push_back (timeHops (reducer, voice, hopsPerPass, [&] { reducer.displayHold = 16; }, 0.0f));
        reducer.displayHold = 0;

        suppression.push_back (timeHops (reducer, voice, hopsPerPass, [] {}, 1.0f));

        setResonance (true);
        resonance.push_back (timeHops (reducer, voice, hopsPerPass, [] {}, 1.0f));
        setResonance (false);

        medians.push_back (timeMedianFrames<VX7SortedWindowMedian> (200));
        sweptMedians.push_back (timeSweepFrames (200));
        plainMedians.push_back (timeMedianFrames<SortedVectorMedian> (20));

        // A learning run of 700 hops (a full run at 48 kHz is 750), then the profile build of a
        // run of that length, timed on its own. A reducer of its own: starting a run drops the
        // profile the other frames work with.
        learner.startLearning (0.0);
        learningFrames.push_back (timeHops (learner, noise, 700, [] {}));

        const auto start = Clock::now();
        learner.buildNoiseProfile();
        profileBuild.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());

        learner.prepare (sampleRate, hop);   // abandons the run
    }

    if (! reducer.profileReady.load())
        std::printf ("WARNING: the profile was lost; the suppression figures are unity-path figures\n");

    const auto transformMicros = median (transforms);
    std::printf ("%-34s %9.2f us/pair\n", "2048-point forward + inverse", transformMicros);
    report ("unity-path frame (amount 0)", median (unity), transformMicros, 3.0);
    report ("unity-path frame, display on", median (unityDisplay), transformMicros, 3.0);
    report ("suppression frame (amount 1)", median (suppression), transformMicros, 2.0);
    report ("suppression + resonance stage", median (resonance), transformMicros, 5.0);
    report ("learning frame", median (learningFrames), transformMicros, 6.0);
    std::printf ("%-34s %9.2f us once per run\n", "profile build (700-hop run)", median (profileBuild));
    std::printf ("%-34s %9.2f us/frame  %5.2f x transforms\n", "both medians, ranked bitset",
                 median (medians), median (medians) / transformMicros);
    std::printf ("%-34s %9.2f us/frame  %5.2f x transforms\n", "both medians, ranked bitset sweep",
                 median (sweptMedians), median (sweptMedians) / transformMicros);
    std::printf ("%-34s %9.2f us/frame  %5.2f x transforms\n", "both medians, plain sorted vector",
                 median (plainMedians), median (plainMedians) / transformMicros);
    return 0;
}

// Cost of the whole VelmoraAudioProcessor on 60 s of stereo 48 kHz noisy material, driven as a
// host drives it (prepareToPlay, then processBlock in blocks of 512), with a profile learned
// through the Learn switch: all stages off, noise reduction alone, noise reduction with the four
// equaliser bands, and every stage (noise reduction, resonance, four bands). Beside them, in the
// same run, the cost of the FFTs alone: the 2048-point forward and inverse transforms the two
// reducers run for 60 s of audio (one pair per hop of 512 per channel).
//
// Prints the real-time factor of each configuration on one core against its target, and the
// share of the FFTs in it. Plain timing program: each figure is the median of several passes,
// in processor time of the running thread, so that other processes sharing the machine do not
// count towards it.

#include "bench/BenchSignals.h"
#include "bench/BenchTiming.h"
#include "dsp/VX7SortedWindowMedian.h"
#include "processor/PluginProcessor.h"
#include "tests/dsp/FftEngineProbe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int seconds = 60;
    constexpr int numSamples = (int) sampleRate * seconds;
    constexpr int passes = 5;

    using vx7bench::threadSeconds;
    using vx7bench::median;

    // Steady noise under a voice whose level comes and goes twice a second, as in a noisy
    // speech recording; or the noise alone.
    juce::AudioBuffer<float> noisyMaterial (int length, bool withVoice, int seed)
    {
        return vx7bench::voiceOverNoise (length, sampleRate, seed, 0.0, [withVoice] (double t)
        {
            return withVoice ? std::max (0.0, std::sin (2.0 * juce::MathConstants<double>::pi * 2.0 * t)) : 0.0;
        });
    }

    void setParameter (VelmoraAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Plays `material` through the processor in blocks; returns thread seconds.
    double render (VelmoraAudioProcessor& p, const juce::AudioBuffer<float>& material, juce::AudioBuffer<float>& work)
    {
        work.makeCopyOf (material, true);

        const auto start = threadSeconds();
        vx7bench::processInBlocks (p, work, blockSize);
        return threadSeconds() - start;
    }

    // As the Learn button does: the switch on, noise until the processor turns it off again.
    bool learnProfile (VelmoraAudioProcessor& p)
    {
        const auto noise = noisyMaterial ((int) sampleRate * 2, false, 7);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        p.prepareToPlay (sampleRate, blockSize);
        setParameter (p, "isLearning", 1.0f);

        for (int pos = 0, blocks = 0; blocks < 10000; ++blocks, pos = (pos + blockSize) % (noise.getNumSamples() - blockSize))
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, noise, c, pos, blockSize);

            p.processBlock (block, midi);

            if (blocks > 0 && p.apvts.getRawParameterValue ("isLearning")->load() < 0.5f)
                break;
        }

        return p.noiseReducerL.profileReady.load() && p.noiseReducerR.profileReady.load();
    }

    // The transform pairs the two reducers run for the material: one forward and one inverse
    // real 2048-point transform per hop and channel.
    double timeTransforms (int pairs)
    {
        juce::dsp::FFT fft (NoiseReducer::fftOrder);
        std::vector<float> data ((size_t) NoiseReducer::frameSize * 2);
        juce::Random random (1);

        for (int i = 0; i < NoiseReducer::frameSize; ++i)
            data[(size_t) i] = random.nextFloat() - 0.5f;

        const auto start = threadSeconds();

        for (int i = 0; i < pairs; ++i)
        {
            fft.performRealOnlyForwardTransform (data.data(), true);
            fft.performRealOnlyInverseTransform (data.data());
        }

        return threadSeconds() - start;
    }

    struct Configuration
    {
        const char* name;
        double target;   // minimum real-time factor; 0: no target
        std::function<void (VelmoraAudioProcessor&)> apply;
    };

    void noiseReduction (VelmoraAudioProcessor& p)
    {
        setParameter (p, "nrEnabled", 1.0f);
        setParameter (p, "velmoraAmount", 1.0f);
    }

    void fourBands (VelmoraAudioProcessor& p)
    {
        const struct { const char* en; const char* gain; float db; } bands[] = {
            { "eq1En", "eq1Gain", 3.0f }, { "eq2En", "eq2Gain", -4.0f }, { "eq3En", "eq3Gain", 2.5f }, { "eq4En", "eq4Gain", -3.0f }
        };

        for (const auto& b : bands)
        {
            setParameter (p, b.en, 1.0f);
            setParameter (p, b.gain, b.db);
        }
    }

    void resonance (VelmoraAudioProcessor& p)
    {
        setParameter (p, "resoEnabled", 1.0f);
        setParameter (p, "resoAmount", 0.8f);
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;

    const auto hopsPerChannel = (numSamples + NoiseReducer::hopSize - 1) / NoiseReducer::hopSize;
    std::printf ("VelmoraAudioProcessor on %d s of stereo %.0f Hz noisy material, blocks of %d, one core\n"
                 "FFT engine: %s, median bit search: %s\n\n", seconds, sampleRate, blockSize, vx7test::juceFftEngineName(),
                 VX7SortedWindowMedian::bitDepositIsFast() ? "bit deposit" : "bit counts");

    const auto material = noisyMaterial (numSamples, true, 2024);
    juce::AudioBuffer<float> work;

    const Configuration configurations[] = {
        { "all stages off", 0.0, [] (VelmoraAudioProcessor&) {} },
        { "noise reduction", 0.0, noiseReduction },
        { "noise reduction + 4 EQ bands", 200.0, [] (VelmoraAudioProcessor& p) { noiseReduction (p); fourBands (p); } },
        { "every stage (NR, resonance, 4 EQ)", 100.0, [] (VelmoraAudioProcessor& p) { noiseReduction (p); fourBands (p); resonance (p); } },
    };

    // The transforms the reducers run for this material, timed in the same run.
    std::vector<double> fftTimes;
    timeTransforms (1000);
    for (int pass = 0; pass < passes; ++pass)
        fftTimes.push_back (timeTransforms (2 * hopsPerChannel));
    const auto fftSeconds = median (fftTimes);

    std::printf ("%-36s %10s %12s %14s %s\n", "configuration", "seconds", "x real time", "FFT share", "target");

    bool allMet = true;

    for (const auto& configuration : configurations)
    {
        VelmoraAudioProcessor processor;
        processor.setNonRealtime (true);

        if (! learnProfile (processor))
        {
            std::printf ("%-36s learning failed\n", configuration.name);
            return 1;
        }

        configuration.apply (processor);

        std::vector<double> times;
        for (int pass = 0; pass < passes; ++pass)
        {
            // Every pass starts from a freshly prepared chain with the learned profile.
            processor.prepareToPlay (sampleRate, blockSize);
            times.push_back (render (processor, material, work));
        }

        const auto t = median (times);
        const auto realTime = seconds / t;
        const auto met = configuration.target <= 0.0 || realTime >= configuration.target;
        allMet = allMet && met;

        char target[48] = "";
        if (configuration.target > 0.0)
            std::snprintf (target, sizeof (target), ">= %.0fx: %s", configuration.target, met ? "met" : "MISSED");

        std::printf ("%-36s %10.3f %12.1f %13.1f%% %s\n", configuration.name, t, realTime, 100.0 * fftSeconds / t, target);
    }

    std::printf ("%-36s %10.3f %12.1f %14s\n", "FFTs alone (forward + inverse)", fftSeconds, seconds / fftSeconds, "100.0%");
    std::printf ("\n%d transform pairs of %d points for %d s of stereo (%d hops per channel)\n",
                 2 * hopsPerChannel, NoiseReducer::frameSize, seconds, hopsPerChannel);
    std::printf ("targets %s\n", allMet ? "met" : "MISSED");
    return 0;
}

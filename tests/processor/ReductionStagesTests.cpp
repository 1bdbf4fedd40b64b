// Guards the noise reduction and the resonance stage as the processor drives them from its
// parameters ("nrEnabled", "velmoraAmount", "resoEnabled", "resoAmount", "resoLowFreq",
// "resoHighFreq") on stereo material, and the DELTA monitor on both reducers: it plays exactly
// what the stages remove, and switching it back and forth leaves the normal output as it was.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    constexpr int latency = VelmoraAudioProcessor::kDryDelayLength;
    const double twoPi = juce::MathConstants<double>::twoPi;

    // One 2048-sample period built from its spectrum: bin-centred partials with the given
    // magnitudes and random phases, repeated for the whole length. Channel 1 gets other phases.
    juce::AudioBuffer<float> periodicSignal (const std::vector<float>& magnitudes, int length, float level)
    {
        juce::AudioBuffer<float> out (2, length);
        juce::dsp::FFT fft (NoiseReducer::fftOrder);
        juce::Random random (9);

        for (int c = 0; c < 2; ++c)
        {
            std::vector<float> period (2 * NoiseReducer::frameSize, 0.0f);

            for (size_t k = 1; k < magnitudes.size(); ++k)
            {
                const auto phase = random.nextDouble() * twoPi;
                period[2 * k] = (float) (magnitudes[k] * std::cos (phase));
                period[2 * k + 1] = (float) (magnitudes[k] * std::sin (phase));
            }

            fft.performRealOnlyInverseTransform (period.data());

            float peak = 0.0f;

            for (int i = 0; i < NoiseReducer::frameSize; ++i)
                peak = std::max (peak, std::abs (period[(size_t) i]));

            for (int i = 0; i < length; ++i)
                out.setSample (c, i, level * period[(size_t) (i % NoiseReducer::frameSize)] / peak);
        }

        return out;
    }

    std::unique_ptr<VelmoraAudioProcessor> makeProcessor (const std::map<juce::String, float>& parameters)
    {
        auto p = std::make_unique<VelmoraAudioProcessor>();

        for (const auto& [id, value] : parameters)
        {
            auto* parameter = p->apvts.getParameter (id);
            EXPECT_NE (parameter, nullptr) << id;

            if (parameter != nullptr)
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        p->prepareToPlay (rate, blockSize);
        return p;
    }

    // A flat profile on both reducers at the given level (transform units).
    void giveProfile (VelmoraAudioProcessor& p, float level)
    {
        for (auto* r : { &p.noiseReducerL, &p.noiseReducerR })
        {
            std::fill (r->noiseProfile.begin(), r->noiseProfile.end(), level);
            r->profileReady = true;
        }
    }

    juce::AudioBuffer<float> render (VelmoraAudioProcessor& p, const juce::AudioBuffer<float>& input,
                                     const std::function<void (int block)>& beforeBlock = {})
    {
        juce::AudioBuffer<float> out (input);
        juce::MidiBuffer midi;
        int index = 0;

        for (int start = 0; start < out.getNumSamples(); start += blockSize, ++index)
        {
            if (beforeBlock)
                beforeBlock (index);

            const auto n = std::min (blockSize, out.getNumSamples() - start);
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, n);
            p.processBlock (block, midi);
        }

        return out;
    }

    double energy (const juce::AudioBuffer<float>& b, int from, int to)
    {
        double e = 0.0;

        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = from; i < to; ++i)
                e += (double) b.getSample (c, i) * b.getSample (c, i);

        return e;
    }

    // Amplitude of the component at frequency f in channel c over [from, to), Hann-weighted.
    double amplitudeAt (const juce::AudioBuffer<float>& b, int c, int from, int to, double f)
    {
        std::complex<double> sum;
        double weight = 0.0;
        const auto n = to - from;

        for (int i = 0; i < n; ++i)
        {
            const auto w = 0.5 - 0.5 * std::cos (twoPi * i / (n - 1));
            sum += w * (double) b.getSample (c, from + i) * std::polar (1.0, -twoPi * f * i / rate);
            weight += w;
        }

        return 2.0 * std::abs (sum) / weight;
    }

    // White noise at 0.05, roughly 1.4 in transform units per bin.
    juce::AudioBuffer<float> noise (int length)
    {
        juce::AudioBuffer<float> b (2, length);
        juce::Random random (21);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                b.setSample (c, i, 0.05f * 1.7320508f * (random.nextFloat() * 2.0f - 1.0f));

        return b;
    }

    constexpr float noiseBinLevel = 0.05f * 27.7f;
}

//==============================================================================
// "nrEnabled" and "velmoraAmount" reach both reducers: noise at its profile drops by about the
// floor at amount 1, by at most 6 dB at amount 0.5, and passes untouched with the switch off.
TEST (ReductionThroughProcessor, NoiseReductionFollowsItsParameters)
{
    struct Case { const char* name; float enabled; float amount; double minDropDb; double maxDropDb; };
    const Case cases[] = {
        { "on, amount 1", 1.0f, 1.0f, 10.0, 26.1 },
        { "on, amount 0.5", 1.0f, 0.5f, 3.0, 6.03 },
        { "off, amount 1", 0.0f, 1.0f, -0.02, 0.02 },
        { "on, amount 0", 1.0f, 0.0f, -0.02, 0.02 },
    };

    const auto input = noise ((int) (4.0 * rate));

    for (const auto& c : cases)
    {
        auto p = makeProcessor ({ { "nrEnabled", c.enabled }, { "velmoraAmount", c.amount } });
        giveProfile (*p, noiseBinLevel);
        const auto output = render (*p, input);

        // The last two seconds, once the smoothed SNR has come down from its start value.
        const auto from = (int) (2.0 * rate), to = input.getNumSamples();
        const auto dropDb = 10.0 * std::log10 (energy (input, from - latency, to - latency) / energy (output, from, to));

        EXPECT_GE (dropDb, c.minDropDb) << c.name;
        EXPECT_LE (dropDb, c.maxDropDb) << c.name;
    }
}

// The resonance stage's four parameters reach both reducers: a partial standing in a dip at
// 3 kHz is pulled down when the band covers it, untouched when the band lies elsewhere or the
// amount is 0.
TEST (ReductionThroughProcessor, ResonanceStageFollowsItsParameters)
{
    // Flat partials up to about 10 kHz, a dip of a fifth around bin 128 (3 kHz at 48 kHz), and
    // bin 128 itself back at the flat level: five times its neighbourhood.
    constexpr size_t k0 = 128;
    std::vector<float> magnitudes (NoiseReducer::numBins, 0.0f);

    for (size_t k = 4; k < 430; ++k)
        magnitudes[k] = 1.0f;

    for (size_t k = k0 - 25; k <= k0 + 25; ++k)
        magnitudes[k] = 0.2f;

    magnitudes[k0] = 1.0f;

    const auto input = periodicSignal (magnitudes, (int) (3.0 * rate), 0.5f);
    const auto f0 = (double) k0 * rate / NoiseReducer::frameSize;

    struct Case { const char* name; float enabled; float amount; float low; float high; double minDropDb; double maxDropDb; };
    const Case cases[] = {
        { "band around it", 1.0f, 1.0f, 1000.0f, 5000.0f, 3.0, 20.1 },
        { "band around it, amount 0.5", 1.0f, 0.5f, 1000.0f, 5000.0f, 1.5, 10.1 },
        { "band above it", 1.0f, 1.0f, 4000.0f, 9000.0f, -0.02, 0.02 },
        { "band below it", 1.0f, 1.0f, 200.0f, 2300.0f, -0.02, 0.02 },
        { "amount 0", 1.0f, 0.0f, 1000.0f, 5000.0f, -0.02, 0.02 },
        { "switched off", 0.0f, 1.0f, 1000.0f, 5000.0f, -0.02, 0.02 },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor ({ { "resoEnabled", c.enabled }, { "resoAmount", c.amount },
                                  { "resoLowFreq", c.low }, { "resoHighFreq", c.high } });
        const auto output = render (*p, input);

        const auto from = (int) (1.5 * rate), to = input.getNumSamples();

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto in = amplitudeAt (input, ch, from - latency, to - latency, f0);
            const auto out = amplitudeAt (output, ch, from, to, f0);
            const auto dropDb = 20.0 * std::log10 (in / out);
            EXPECT_GE (dropDb, c.minDropDb) << c.name << ", channel " << ch;
            EXPECT_LE (dropDb, c.maxDropDb) << c.name << ", channel " << ch;
        }
    }
}

// DELTA on both reducers: the output is the unprocessed delayed signal minus the processed one,
// whichever stages run; switched on and off every 20 blocks, the normal output is back a frame's
// overlap after each switch off, and the removed part a frame's overlap after each switch on.
TEST (ReductionThroughProcessor, DeltaPlaysWhatIsRemoved)
{
    std::vector<float> magnitudes (NoiseReducer::numBins, 0.0f);

    for (size_t k = 4; k < 430; ++k)
        magnitudes[k] = (k / 40) % 2 == 0 ? 1.0f : 0.3f;

    auto input = periodicSignal (magnitudes, (int) (3.0 * rate), 0.3f);
    const auto hiss = noise (input.getNumSamples());

    for (int c = 0; c < 2; ++c)
        input.addFrom (c, 0, hiss, c, 0, input.getNumSamples());

    const std::map<juce::String, float> stages { { "nrEnabled", 1.0f }, { "velmoraAmount", 1.0f }, { "resoEnabled", 1.0f },
                                                 { "resoAmount", 1.0f }, { "resoLowFreq", 200.0f }, { "resoHighFreq", 9000.0f } };

    auto unity = makeProcessor ({ { "nrEnabled", 0.0f }, { "resoEnabled", 0.0f } });
    auto normal = makeProcessor (stages);
    auto delta = makeProcessor (stages);
    auto switching = makeProcessor (stages);

    for (auto* p : { unity.get(), normal.get(), delta.get(), switching.get() })
        giveProfile (*p, noiseBinLevel);

    delta->noiseReducerL.monitor = true;
    delta->noiseReducerR.monitor = true;

    const auto dry = render (*unity, input);
    const auto processed = render (*normal, input);
    const auto removed = render (*delta, input);

    constexpr int period = 20;
    const auto toggled = render (*switching, input, [&] (int block)
    {
        const auto on = (block / period) % 2 == 1;
        switching->noiseReducerL.monitor = on;
        switching->noiseReducerR.monitor = on;
    });

    const auto settled = latency + NoiseReducer::frameSize;
    double removedEnergy = 0.0;
    int compared = 0;

    for (int c = 0; c < 2; ++c)
    {
        for (int i = settled; i < input.getNumSamples(); ++i)
        {
            const auto expected = dry.getSample (c, i) - processed.getSample (c, i);
            ASSERT_NEAR (removed.getSample (c, i), expected, 3.0e-5f) << "channel " << c << " at " << i;
            removedEnergy += (double) expected * expected;

            // Away from the switches (a switch is heard from the latency on, plus a frame's
            // overlap and the hop it replays), the switching processor plays one or the other.
            const auto block = i / blockSize;
            const auto sinceSwitch = i - (block / period) * period * blockSize;

            if (block >= period && sinceSwitch >= latency + NoiseReducer::frameSize + NoiseReducer::hopSize)
            {
                const auto on = (block / period) % 2 == 1;
                ASSERT_NEAR (toggled.getSample (c, i), on ? expected : processed.getSample (c, i), 3.0e-5f)
                    << (on ? "on" : "off") << ", channel " << c << " at " << i;
                ++compared;
            }
        }
    }

    EXPECT_GT (removedEnergy, 1.0);
    EXPECT_GT (compared, 20000);
}

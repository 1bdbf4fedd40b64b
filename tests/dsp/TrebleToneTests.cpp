// Treble well above the noise must survive a profile learned on that noise. The profile's lower
// bound follows the threshold of hearing, whose formula climbs beyond any real signal above
// about 16 kHz; held there, a -12 dBFS tone keeps its level at any frequency up to the top of
// the band, and the white noise around it is still brought down as far as the gain floors allow.

#include "dsp/NoiseReducer.h"
#include "tests/dsp/PowerSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace
{
    constexpr int blockSize = 256;
    const double twoPi = juce::MathConstants<double>::twoPi;

    // White noise at -40 dBFS RMS (uniform, so its peak lies 4.8 dB above the RMS).
    void addWhiteNoise (std::vector<float>& x, juce::Random& random)
    {
        const auto peak = 0.01f * std::sqrt (3.0f);

        for (auto& v : x)
            v += (random.nextFloat() * 2.0f - 1.0f) * peak;
    }

    void run (NoiseReducer& reducer, std::vector<float>& signal)
    {
        for (size_t pos = 0; pos < signal.size(); pos += blockSize)
        {
            const auto n = std::min ((size_t) blockSize, signal.size() - pos);
            float* channels[] = { signal.data() + pos };
            juce::AudioBuffer<float> block (channels, 1, (int) n);
            reducer.process (block, 1.0f);
        }
    }

    // Amplitude of the sinusoid at f in x[from .. from + length), Hann-weighted.
    double amplitude (const std::vector<float>& x, int from, int length, double f, double rate)
    {
        std::complex<double> sum;
        double weight = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto w = 0.5 - 0.5 * std::cos (twoPi * i / (length - 1));
            sum += w * (double) x[(size_t) (from + i)] * std::polar (1.0, -twoPi * f * i / rate);
            weight += w;
        }

        return std::abs (2.0 * sum / weight);
    }

    // Power spectrum summed over 2048-point Hann frames (hop 1024) of x[from .. from + length).
    std::vector<double> powerSpectrum (const std::vector<float>& x, int from, int length, const std::vector<float>& window)
    {
        std::vector<double> power ((size_t) NoiseReducer::numBins, 0.0);
        vx7test::addPowerSpectrum (x, from, length, window, power);
        return power;
    }

    struct NoiseDrop
    {
        double measuredDb = 0.0;   // how far the noise dropped
        double floorsDb = 0.0;     // what the gain floors allow at their largest
    };

    // Noise between the tone and the edges of the band, from `lowHz` up to `highHz`: bins more
    // than eight away from the tone and from both ends of the spectrum.
    NoiseDrop noiseDrop (const std::vector<double>& in, const std::vector<double>& out, const NoiseReducer& reducer,
                         double toneHz, double lowHz, double highHz)
    {
        const auto width = (double) reducer.binWidth();
        const auto toneBin = toneHz / width;
        double inSum = 0.0, outSum = 0.0, atFloors = 0.0;

        for (size_t k = 8; k + 8 < in.size(); ++k)
        {
            const auto f = (double) k * width;

            if (f < lowHz || f >= highHz || std::abs ((double) k - toneBin) <= 8.0)
                continue;

            inSum += in[k];
            outSum += out[k];
            atFloors += in[k] * reducer.gainFloorMax[k] * reducer.gainFloorMax[k];
        }

        return { 10.0 * std::log10 (inSum / outSum), 10.0 * std::log10 (inSum / atFloors) };
    }
}

struct TrebleToneCase
{
    double rate;
    double toneHz;
};

class TrebleTone : public ::testing::TestWithParam<TrebleToneCase> {};

TEST_P (TrebleTone, KeepsItsLevelAfterLearningOnNoiseAndTheNoiseAroundItStillDrops)
{
    const auto [rate, toneHz] = GetParam();
    juce::Random random (4242);

    NoiseReducer reducer;
    reducer.prepare (rate, blockSize);

    std::vector<float> learning ((size_t) (8.5 * rate), 0.0f);
    addWhiteNoise (learning, random);
    reducer.startLearning (0.0);
    run (reducer, learning);
    ASSERT_FALSE (reducer.learning.load());
    ASSERT_TRUE (reducer.profileReady.load());

    // A -12 dBFS tone over the same noise, three seconds; measured over the last two.
    const auto toneAmplitude = std::pow (10.0, -12.0 / 20.0);
    std::vector<float> input ((size_t) (3.0 * rate), 0.0f);

    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float) (toneAmplitude * std::sin (twoPi * toneHz * (double) i / rate));

    addWhiteNoise (input, random);
    auto output = input;
    run (reducer, output);

    const auto from = (int) rate, length = (int) (2.0 * rate) - NoiseReducer::latencySamples;
    const auto levelDb = 20.0 * std::log10 (amplitude (output, from + NoiseReducer::latencySamples, length, toneHz, rate)
                                            / amplitude (input, from, length, toneHz, rate));

    const auto powerIn = powerSpectrum (input, from, length, reducer.window);
    const auto powerOut = powerSpectrum (output, from + NoiseReducer::latencySamples, length, reducer.window);
    const auto below = noiseDrop (powerIn, powerOut, reducer, toneHz, 100.0, 16000.0);
    const auto above = noiseDrop (powerIn, powerOut, reducer, toneHz, 16000.0, rate / 2.0);

    std::printf ("[ figures  ] %.0f Hz at %.1f kHz: tone %+.3f dB; noise %.2f dB down below 16 kHz, %.2f dB above "
                 "(floors allow %.2f and %.2f dB at their largest)\n",
                 toneHz, rate / 1000.0, levelDb, below.measuredDb, above.measuredDb, below.floorsDb, above.floorsDb);

    EXPECT_LE (std::abs (levelDb), 1.0);
    EXPECT_GE (below.measuredDb, below.floorsDb);
    EXPECT_GE (above.measuredDb, above.floorsDb);
}

INSTANTIATE_TEST_SUITE_P (TopOctave, TrebleTone,
                          ::testing::Values (TrebleToneCase { 44100.0, 1000.0 }, TrebleToneCase { 44100.0, 10000.0 },
                                             TrebleToneCase { 44100.0, 16000.0 }, TrebleToneCase { 44100.0, 18000.0 },
                                             TrebleToneCase { 44100.0, 19500.0 },
                                             TrebleToneCase { 48000.0, 1000.0 }, TrebleToneCase { 48000.0, 10000.0 },
                                             TrebleToneCase { 48000.0, 16000.0 }, TrebleToneCase { 48000.0, 18000.0 },
                                             TrebleToneCase { 48000.0, 19500.0 },
                                             TrebleToneCase { 96000.0, 18000.0 }, TrebleToneCase { 96000.0, 22000.0 },
                                             TrebleToneCase { 96000.0, 30000.0 }),
                          [] (const auto& testCase)
                          {
                              return std::to_string ((int) testCase.param.toneHz) + "HzAt" + std::to_string ((int) testCase.param.rate);
                          });

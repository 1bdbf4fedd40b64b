// Guards the audible result of noise reduction end to end, on generated material at 48 kHz: a
// harmonic, speech-like signal in words with pauses, buried in white and pink noise at 10 dB SNR.
// With a profile at the noise's level, the noise in the pauses must drop by at least what the
// gain floors allow at their largest (26 dB below 3 kHz, 9 dB above 8 kHz, weighted by where the
// noise has its power) and by no more than the deepest floor allows, while every partial of the
// signal stays within 1 dB. With the profile learned from the noise alone (the user's way), the
// same holds: the learned profile must be good enough to reach the floors.

#include "dsp/NoiseReducer.h"
#include "tests/dsp/PowerSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int delay = NoiseReducer::latencySamples;
    constexpr int numHarmonics = 8;
    const double twoPi = juce::MathConstants<double>::twoPi;

    // Equal parts of white and pink noise (Kellett's pink filter), unit RMS overall.
    struct NoiseGenerator
    {
        explicit NoiseGenerator (juce::int64 seed) : random (seed) {}

        float next()
        {
            const auto white = random.nextFloat() * 2.0f - 1.0f;   // RMS 1 / sqrt 3
            b0 = 0.99886f * b0 + white * 0.0555179f;
            b1 = 0.99332f * b1 + white * 0.0750759f;
            b2 = 0.96900f * b2 + white * 0.1538520f;
            b3 = 0.86650f * b3 + white * 0.3104856f;
            b4 = 0.55000f * b4 + white * 0.5329522f;
            b5 = -0.7616f * b5 - white * 0.0168980f;
            const auto pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362f;
            b6 = white * 0.115926f;

            // The pink filter's gain on this white noise is about 2.9 (RMS 1.67 against 0.577).
            return (white / 0.57735f + pink / 1.672f) * 0.70711f;
        }

        juce::Random random;
        float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    };

    struct Syllable { int start; int length; double f0; };

    // Words of two syllables each (steady pitch, eight partials falling 3 dB per octave, 20 ms
    // raised-cosine edges),
    // separated by pauses of half a second, after a lead-in of noise alone.
    struct Material
    {
        Material()
        {
            const double pitches[][2] = { { 140.0, 175.0 }, { 210.0, 160.0 }, { 125.0, 190.0 }, { 230.0, 150.0 } };
            const auto syllable = (int) (0.5 * rate), gap = (int) (0.06 * rate), pause = (int) (0.5 * rate);
            auto pos = (int) (1.0 * rate);

            for (const auto& word : pitches)
            {
                pauses.push_back ({ pos - pause, pause, 0.0 });
                syllables.push_back ({ pos, syllable, word[0] });
                syllables.push_back ({ pos + syllable + gap, syllable, word[1] });
                pos += 2 * syllable + gap + pause;
            }

            pauses.push_back ({ pos - pause, pause, 0.0 });
            length = pos + delay;

            clean.assign ((size_t) length, 0.0f);
            const auto edge = (int) (0.02 * rate);

            for (const auto& s : syllables)
            {
                for (int i = 0; i < s.length; ++i)
                {
                    auto envelope = 1.0;

                    if (i < edge)              envelope = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / edge);
                    if (s.length - i < edge)   envelope = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (s.length - i) / edge);

                    double v = 0.0;

                    for (int h = 1; h <= numHarmonics; ++h)
                        v += std::sin (twoPi * s.f0 * h * i / rate) / std::sqrt ((double) h);

                    clean[(size_t) (s.start + i)] = (float) (0.2 * envelope * v);
                }
            }

            // Noise 10 dB below the signal's RMS over its syllables.
            double signalEnergy = 0.0;
            long signalSamples = 0;

            for (const auto& s : syllables)
            {
                for (int i = 0; i < s.length; ++i)
                    signalEnergy += (double) clean[(size_t) (s.start + i)] * clean[(size_t) (s.start + i)];

                signalSamples += s.length;
            }

            noiseLevel = (float) (std::sqrt (signalEnergy / (double) signalSamples) / std::sqrt (10.0));

            NoiseGenerator generator (77);
            noise.resize ((size_t) length);

            for (auto& v : noise)
                v = noiseLevel * generator.next();

            noisy.resize ((size_t) length);

            for (size_t i = 0; i < noisy.size(); ++i)
                noisy[i] = clean[i] + noise[i];

            // Eight seconds and a little more of the same noise process, for learning.
            NoiseGenerator learningGenerator (78);
            learningNoise.resize ((size_t) (8.5 * rate));

            for (auto& v : learningNoise)
                v = noiseLevel * learningGenerator.next();
        }

        std::vector<Syllable> syllables, pauses;
        int length = 0;
        float noiseLevel = 0.0f;
        std::vector<float> clean, noise, noisy, learningNoise;
    };

    void run (NoiseReducer& reducer, std::vector<float>& signal, float amount)
    {
        for (size_t pos = 0; pos < signal.size(); pos += blockSize)
        {
            const auto n = std::min ((size_t) blockSize, signal.size() - pos);
            float* channels[] = { signal.data() + pos };
            juce::AudioBuffer<float> block (channels, 1, (int) n);
            reducer.process (block, amount);
        }
    }

    // Complex amplitude of a sinusoid at frequency f in x[from .. from + length), Hann-weighted.
    std::complex<double> partial (const std::vector<float>& x, int from, int length, double f)
    {
        std::complex<double> sum;
        double weight = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto w = 0.5 - 0.5 * std::cos (twoPi * i / (length - 1));
            sum += w * (double) x[(size_t) (from + i)] * std::polar (1.0, -twoPi * f * (from + i) / rate);
            weight += w;
        }

        return 2.0 * sum / weight;
    }

    double energy (const std::vector<float>& x, int from, int length)
    {
        double e = 0.0;

        for (int i = from; i < from + length; ++i)
            e += (double) x[(size_t) i] * x[(size_t) i];

        return e;
    }

    struct Figures
    {
        double broadbandDropDb = 0.0;      // all of the noise in the pauses
        double dropDb = 0.0;               // the noise above the unity bins
        double largestFloorsDb = 0.0;      // what the floors allow there at their largest
        double deepestFloorDb = 0.0;       // and at 0.05 everywhere
        double worstAgainstClean = 0.0;    // largest partial deviation against the clean signal
        double worstAgainstNoisy = 0.0;    // and against the noisy input
        int partialsOutside1Db = 0;
    };

    const Material& material()
    {
        static const Material m;
        return m;
    }

    // Processes the noisy material through a reducer with a profile and measures it.
    Figures measure (NoiseReducer& reducer)
    {
        const auto& m = material();
        auto output = m.noisy;
        run (reducer, output, 1.0f);

        Figures figures;

        // Noise in the pauses: 150 ms after the last word has ended (release and overlap) until
        // 50 ms before the next begins; the first pause is the lead-in, where the smoothed SNR
        // starts from its reset value.
        const auto after = (int) (0.15 * rate), before = (int) (0.05 * rate);
        double noiseIn = 0.0, noiseOut = 0.0;
        std::vector<double> powerIn ((size_t) NoiseReducer::numBins, 0.0), powerOut = powerIn;

        for (size_t p = 1; p < m.pauses.size(); ++p)
        {
            const auto from = m.pauses[p].start + after;
            const auto length = m.pauses[p].length - after - before;
            noiseIn += energy (m.noisy, from, length);
            noiseOut += energy (output, from + delay, length);
            vx7test::addPowerSpectrum (m.noisy, from, length, reducer.window, powerIn);
            vx7test::addPowerSpectrum (output, from + delay, length, reducer.window, powerOut);
        }

        figures.broadbandDropDb = 10.0 * std::log10 (noiseIn / noiseOut);

        // Above the unity bins (and the bin beside them, which the window's leakage from below
        // 50 Hz reaches): the measured drop, and what the floors allow for this noise there.
        double in = 0.0, out = 0.0, atLargest = 0.0, atDeepest = 0.0;

        for (auto k = (size_t) reducer.unityGainBins + 2; k < powerIn.size(); ++k)
        {
            in += powerIn[k];
            out += powerOut[k];
            atLargest += powerIn[k] * reducer.gainFloorMax[k] * reducer.gainFloorMax[k];
            atDeepest += powerIn[k] * 0.05 * 0.05;
        }

        figures.dropDb = 10.0 * std::log10 (in / out);
        figures.largestFloorsDb = 10.0 * std::log10 (in / atLargest);
        figures.deepestFloorDb = 10.0 * std::log10 (in / atDeepest);

        // Partials over the steady middle of each syllable, against the clean signal's and
        // against the noisy input's (which carries the same noise in those bins).
        const auto margin = (int) (0.08 * rate);

        for (const auto& s : m.syllables)
        {
            const auto from = s.start + margin;
            const auto length = s.length - 2 * margin;

            for (int h = 1; h <= numHarmonics; ++h)
            {
                const auto f = s.f0 * h;
                const auto processed = std::abs (partial (output, from + delay, length, f));
                const auto againstClean = 20.0 * std::log10 (processed / std::abs (partial (m.clean, from, length, f)));
                const auto againstNoisy = 20.0 * std::log10 (processed / std::abs (partial (m.noisy, from, length, f)));

                if (std::abs (againstClean) > 1.0 || std::abs (againstNoisy) > 1.0)
                {
                    ++figures.partialsOutside1Db;
                    std::printf ("[ partial  ] %g Hz x %d: %+.3f dB against the clean signal, %+.3f dB against the noisy input\n",
                                 s.f0, h, againstClean, againstNoisy);
                }

                if (std::abs (againstClean) > std::abs (figures.worstAgainstClean)) figures.worstAgainstClean = againstClean;
                if (std::abs (againstNoisy) > std::abs (figures.worstAgainstNoisy)) figures.worstAgainstNoisy = againstNoisy;
            }
        }

        std::printf ("[ figures  ] noise in the pauses: %.2f dB down above 50 Hz (floors allow %.2f dB at their largest, "
                     "%.2f dB at the deepest), %.2f dB broadband; partials within %+.3f dB of the clean signal, "
                     "%+.3f dB of the noisy input\n",
                     figures.dropDb, figures.largestFloorsDb, figures.deepestFloorDb, figures.broadbandDropDb,
                     figures.worstAgainstClean, figures.worstAgainstNoisy);
        return figures;
    }
}

//==============================================================================
// The profile set to the noise's own RMS magnitude per bin: the level at which the gain rule is
// designed to hold noise at its floor.
TEST (NoiseReductionQuality, WithAProfileAtTheNoiseLevelPausesDropAndPartialsStay)
{
    const auto& m = material();
    NoiseReducer reducer;
    reducer.prepare (rate, blockSize);

    std::vector<double> power ((size_t) NoiseReducer::numBins, 0.0);
    vx7test::addPowerSpectrum (m.learningNoise, 0, (int) m.learningNoise.size(), reducer.window, power);
    const auto frames = (double) ((m.learningNoise.size() - NoiseReducer::frameSize) / (NoiseReducer::frameSize / 2) + 1);

    for (size_t k = 0; k < power.size(); ++k)
        reducer.noiseProfile[k] = (float) std::sqrt (power[k] / frames);

    reducer.profileReady = true;

    const auto f = measure (reducer);
    RecordProperty ("noiseDropDb", juce::String (f.dropDb, 2).toStdString());
    RecordProperty ("worstPartialDb", juce::String (f.worstAgainstClean, 3).toStdString());

    EXPECT_GE (f.dropDb, f.largestFloorsDb);
    EXPECT_LE (f.dropDb, f.deepestFloorDb + 0.5);
    EXPECT_GT (f.broadbandDropDb, 3.0);
    EXPECT_EQ (f.partialsOutside1Db, 0);
}

// Learning on the noise alone, then processing.
TEST (NoiseReductionQuality, LearnedOnTheNoiseAloneTheNoiseDropsAndThePartialsStay)
{
    const auto& m = material();
    NoiseReducer reducer;
    reducer.prepare (rate, blockSize);

    reducer.startLearning (0.0);
    auto learning = m.learningNoise;
    run (reducer, learning, 1.0f);
    ASSERT_FALSE (reducer.learning.load());
    ASSERT_TRUE (reducer.profileReady.load());

    const auto f = measure (reducer);
    RecordProperty ("learnedNoiseDropDb", juce::String (f.dropDb, 2).toStdString());

    EXPECT_GE (f.dropDb, f.largestFloorsDb);
    EXPECT_LE (f.dropDb, f.deepestFloorDb + 0.5);
    EXPECT_GT (f.broadbandDropDb, 3.0);
    EXPECT_EQ (f.partialsOutside1Db, 0);
}

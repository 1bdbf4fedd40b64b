// Guards the processor against a hostile host: random automation of every parameter, DELTA,
// learning runs and the bypassed callback, at random block sizes from 1 to 16384 samples and
// sample rates from 22050 to 192000 Hz, on input that switches between silence, full-scale
// noise, DC, full-scale square waves, bursts of NaN and infinities, and denormal values. Every
// output sample stays finite and bounded (no filter or smoother blows up), the reported latency
// never changes, and once the parameters are back at their defaults the output is again the
// input delayed by exactly the reported latency.

#include "stress/StressSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace vx7stress;

namespace
{
constexpr int kLatency = VelmoraAudioProcessor::kDryDelayLength;

enum class Material { silence, fullScaleNoise, dc, square, nanBursts, infBursts, denormals, count };

const char* materialName (Material m)
{
    const char* names[] = { "silence", "full-scale noise", "DC", "square", "NaN bursts", "infinity bursts", "denormals" };
    return names[(int) m];
}

// A stream of input that changes its material every 20 to 500 ms.
class HostileInput
{
public:
    HostileInput (double sampleRate, unsigned seed) : rate (sampleRate), rng (seed) { next(); }

    float sample()
    {
        if (remaining-- <= 0)
            next();

        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
        ++phase;

        switch (material)
        {
            case Material::silence:         return 0.0f;
            case Material::fullScaleNoise:  return unit (rng);
            case Material::dc:              return dcLevel;
            case Material::square:          return (phase / halfPeriod) % 2 == 0 ? 1.0f : -1.0f;
            case Material::nanBursts:
            case Material::infBursts:
            {
                if (burstLeft > 0)
                {
                    --burstLeft;
                    return material == Material::nanBursts ? std::numeric_limits<float>::quiet_NaN()
                                                           : (rng() % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
                }
                if (rng() % 500 == 0)
                    burstLeft = 1 + (int) (rng() % 2000);
                return 0.5f * unit (rng);
            }
            case Material::denormals:
            {
                const float tiny[] = { std::numeric_limits<float>::denorm_min(), 1.0e-40f, 3.0e-39f, 1.1e-38f };
                return (rng() % 2 == 0 ? 1.0f : -1.0f) * tiny[rng() % 4];
            }
            case Material::count:           break;
        }

        return 0.0f;
    }

    Material current() const noexcept { return material; }

private:
    void next()
    {
        material = (Material) (rng() % (unsigned) Material::count);

        // Inaudible material (silence, denormals) comes in shorter stretches, so that learning
        // runs, which count only audible input, end often enough for their profiles to be used.
        const bool audible = material != Material::silence && material != Material::denormals;
        remaining = (int) (rate * (audible ? 0.05 + 0.45 * (double) (rng() % 1000) / 1000.0
                                           : 0.02 + 0.13 * (double) (rng() % 1000) / 1000.0));
        dcLevel = (rng() % 2 == 0 ? 1.0f : -1.0f) * (0.25f + 0.75f * (float) (rng() % 4) / 3.0f);
        halfPeriod = 1 + (int) (rng() % 200);
        burstLeft = 0;
    }

    double rate;
    std::mt19937 rng;
    Material material = Material::silence;
    int remaining = 0, halfPeriod = 1, burstLeft = 0;
    long phase = 0;
    float dcLevel = 1.0f;
};

struct LatencyWatch : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { changes += d.latencyChanged ? 1 : 0; }
};

struct Run
{
    double sampleRate;
    int maxBlock;
    unsigned seed;
};

const Run runs[] = {
    { 22050.0, 16384, 1 },
    { 44100.0, 512, 2 },
    { 192000.0, 16384, 3 },
    { 48000.0, 64, 4 },
    { 88200.0, 4096, 5 },
    { 96000.0, 16384, 6 },
    { 32000.0, 1024, 7 },
    { 176400.0, 2048, 8 },
};

// Block sizes from 1 to maxBlock, spread evenly on a logarithmic scale.
int randomBlockSize (std::mt19937& rng, int maxBlock)
{
    std::uniform_real_distribution<double> logSize (0.0, std::log ((double) maxBlock + 1.0));
    return juce::jlimit (1, maxBlock, (int) std::exp (logSize (rng)));
}
}

class Robustness : public ::testing::TestWithParam<Run>
{
};

TEST_P (Robustness, HostileAutomationBlockSizesAndInputNeverBreakTheOutputOrTheLatency)
{
    const auto& run = GetParam();
    std::mt19937 rng (run.seed);
    HostileInput input (run.sampleRate, run.seed * 101);
    juce::MidiBuffer midi;

    // Prepared first at another rate, as a host starting with its default and then switching.
    VelmoraAudioProcessor p;
    LatencyWatch latencyWatch;
    p.addListener (&latencyWatch);
    p.prepareToPlay (44100.0, 512);
    p.prepareToPlay (run.sampleRate, run.maxBlock);
    ASSERT_EQ (p.getLatencySamples(), kLatency);

    juce::AudioBuffer<float> block (2, run.maxBlock);
    const auto total = (juce::int64) (run.sampleRate * 16.0);
    long badSamples = 0, learningRunsStarted = 0, learningRunsFinished = 0;
    float largest = 0.0f;
    Material worstMaterial = Material::silence;

    const auto& params = p.getParameters();
    auto* isLearning = p.apvts.getParameter ("isLearning");
    p.learnRequested = true;

    for (juce::int64 done = 0; done < total;)
    {
        // Automation: now and then a few parameters at random values; the learn switch is left
        // to its own rule below, so that learning runs can finish.
        if (rng() % 3 == 0)
            for (int k = 1 + (int) (rng() % 3); --k >= 0;)
                if (auto* param = params[(int) (rng() % (unsigned) params.size())]; param != isLearning)
                    param->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));

        if (rng() % 100 == 0)
        {
            const bool on = rng() % 2 == 0;
            p.noiseReducerL.monitor = on;
            p.noiseReducerR.monitor = on;
        }

        if (! p.noiseReducerL.learning.load() && rng() % 300 == 0)
            isLearning->setValueNotifyingHost (1.0f);

        const int n = randomBlockSize (rng, run.maxBlock);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        for (int i = 0; i < n; ++i)
        {
            const auto x = input.sample();
            view.setSample (0, i, x);
            view.setSample (1, i, rng() % 64 == 0 ? -x : x);
        }

        // Now and then the host holds the plug-in bypassed and calls the bypassed callback.
        const auto material = input.current();
        const bool learningBefore = p.noiseReducerL.learning.load();
        if (rng() % 20 == 0)
            p.processBlockBypassed (view, midi);
        else
            p.processBlock (view, midi);
        const bool learningAfter = p.noiseReducerL.learning.load();
        learningRunsStarted += ! learningBefore && learningAfter ? 1 : 0;
        learningRunsFinished += learningBefore && ! learningAfter && p.noiseReducerL.profileReady.load() ? 1 : 0;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const auto y = std::abs (view.getSample (c, i));
                if (! (y <= kOutputBound))
                    ++badSamples;
                else if (y > largest)
                {
                    largest = y;
                    worstMaterial = material;
                }
            }

        done += n;
    }

    RecordProperty ("largestOutput", std::to_string (largest));
    EXPECT_EQ (badSamples, 0) << "largest bounded sample " << largest << " during " << materialName (worstMaterial);
    EXPECT_EQ (p.getLatencySamples(), kLatency);
    EXPECT_GT (learningRunsStarted, 0);
    EXPECT_GE (learningRunsFinished, 1) << "no learning run ended: no learned profile was used";

    // Back to the defaults, DELTA off.
    for (auto* param : params)
        param->setValueNotifyingHost (param->getDefaultValue());
    p.noiseReducerL.monitor = false;
    p.noiseReducerR.monitor = false;

    // Stretches of noise until one starts with no learning run going (a run plays its frames one
    // hop early, by design): that one is measured.
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const auto stretch = (int) run.sampleRate + 2 * kLatency;
    juce::AudioBuffer<float> in (2, stretch), out (2, stretch);

    for (int settle = 0; settle < 20; ++settle)
    {
        const bool learningAtStart = p.noiseReducerL.learning.load() || p.noiseReducerR.learning.load();

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < stretch; ++i)
                in.setSample (c, i, noise (rng));
        out.makeCopyOf (in);

        for (int start = 0; start < stretch;)
        {
            const int n = juce::jmin (randomBlockSize (rng, run.maxBlock), stretch - start);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, n);
            p.processBlock (view, midi);
            start += n;
        }

        if (! learningAtStart)
            break;
    }

    ASSERT_FALSE (p.noiseReducerL.learning.load() || p.noiseReducerR.learning.load());

    // Past its first latency and a crossfade: the input, exactly 2560 samples late, within a
    // fraction of a percent of full scale.
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 2 * kLatency; i < stretch; ++i)
            worst = juce::jmax (worst, std::abs (out.getSample (c, i) - in.getSample (c, i - kLatency)));
    EXPECT_LT (worst, 0.005f);

    p.removeListener (&latencyWatch);
    EXPECT_EQ (latencyWatch.changes, 0);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlockSizes, Robustness, ::testing::ValuesIn (runs),
                          [] (const ::testing::TestParamInfo<Run>& row)
                          {
                              return std::to_string ((int) row.param.sampleRate) + "Hz_blocksUpTo" + std::to_string (row.param.maxBlock);
                          });

// Guards noise reduction from the first second on, wherever the stream starts: at the start of a
// render (the built vx7-render), after a host's stop and restart, and after a seek (the processor's
// reset() between blocks, as hosts call it). With steady white noise at -40 dBFS and a profile
// learned from a separate recording of the same noise, the noise drops in every second from the
// first on to within 1 dB of its settled reduction; speech that starts at the first sample keeps
// its level.

#include "processor/PluginProcessor.h"
#include "tools/RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int second = (int) rate;
    constexpr int latency = VelmoraAudioProcessor::kDryDelayLength;

    // Gaussian white noise at -40 dBFS: `length` samples from sample `from` of the recording
    // that `seed` stands for.
    std::vector<float> whiteNoise (int length, unsigned seed, int from = 0)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<float> gauss (0.0f, 0.01f);
        for (int i = 0; i < from; ++i)
            gauss (rng);

        std::vector<float> v ((size_t) length);
        for (auto& x : v)
            x = gauss (rng);
        return v;
    }

    // A voiced sound from the first sample on for 1.5 s: ten partials of a pitch gliding from
    // 140 to 180 Hz, about 20 dB above the noise, no fade-in.
    std::vector<float> voice (int length)
    {
        std::vector<float> v ((size_t) length, 0.0f);
        double phase = 0.0;

        for (int i = 0; i < std::min (length, (int) (1.5 * rate)); ++i)
        {
            phase += juce::MathConstants<double>::twoPi * (140.0 + 40.0 * i / (1.5 * rate)) / rate;
            double x = 0.0;
            for (int h = 1; h <= 10; ++h)
                x += std::sin (h * phase) / h;
            v[(size_t) i] = (float) (0.07 * x);
        }

        return v;
    }

    std::vector<float> sum (const std::vector<float>& a, const std::vector<float>& b)
    {
        std::vector<float> s (a);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] += b[i];
        return s;
    }

    double energy (const std::vector<float>& v, int from, int length)
    {
        double e = 0.0;
        for (int i = from; i < from + length; ++i)
            e += (double) v[(size_t) i] * v[(size_t) i];
        return e;
    }

    void setParam (VelmoraAudioProcessor& p, const char* id, float value)
    {
        auto* param = p.apvts.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // Mono: runs `input` through in blocks and returns what comes out, the latency included.
    std::vector<float> play (VelmoraAudioProcessor& p, const std::vector<float>& input)
    {
        std::vector<float> out (input);
        juce::MidiBuffer midi;

        for (int start = 0; start < (int) out.size(); start += blockSize)
        {
            float* channels[] = { out.data() + start };
            juce::AudioBuffer<float> block (channels, 1, std::min (blockSize, (int) out.size() - start));
            p.processBlock (block, midi);
        }

        return out;
    }

    // A mono processor that has learned the noise from a recording of its own (seed 2) and plays
    // 10 s of the noise (seed 1) with noise reduction on, as a host would before a stop or seek.
    void prepareAndPlay (VelmoraAudioProcessor& p)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (rate, blockSize);

        setParam (p, "isLearning", 1.0f);
        const auto noiseAlone = whiteNoise (10 * second, 2);
        play (p, noiseAlone);
        p.handlePendingLearnSwitchOff();
        ASSERT_FALSE (p.noiseReducerL.learning.load());
        ASSERT_TRUE (p.noiseReducerL.profileReady.load());

        setParam (p, "nrEnabled", 1.0f);
        play (p, whiteNoise (10 * second, 1));
    }

    enum class Start { render, stopAndRestart, seek };

    // The output that belongs to `material` (the same length, aligned with it) when the stream
    // starts with its first sample in the given way.
    std::vector<float> fromTheStart (Start start, const std::vector<float>& material)
    {
        if (start == Start::render)
        {
            vx7render::ScratchFolder dir;
            const auto toBuffer = [] (const std::vector<float>& v)
            {
                juce::AudioBuffer<float> b (1, (int) v.size());
                b.copyFrom (0, 0, v.data(), (int) v.size());
                return b;
            };

            vx7render::writeWav (dir["noise.wav"], toBuffer (whiteNoise (10 * second, 2)), rate);
            vx7render::writeWav (dir["in.wav"], toBuffer (material), rate);

            const auto run = vx7render::runRender ({ "--quiet", "--learn", dir.path ("noise.wav"), dir.path ("in.wav"), dir.path ("out.wav") });
            EXPECT_EQ (run.exitCode, 0) << run.err;

            const auto out = vx7render::readAudio (dir["out.wav"]).buffer;
            if (out.getNumSamples() != (int) material.size())
                return {};

            return std::vector<float> (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
        }

        VelmoraAudioProcessor p;
        prepareAndPlay (p);

        // A host's stop and a seek both reset the processor between blocks; after a stop the
        // stream goes on where it stopped, after a seek somewhere else. Either way what comes next
        // is `material`.
        p.reset();

        auto input = material;
        input.resize (material.size() + latency, 0.0f);
        const auto out = play (p, input);
        return std::vector<float> (out.begin() + latency, out.end());
    }
}

//==============================================================================
struct StartCase
{
    const char* name;
    Start start;
    int fromSecond;   // where in the noise recording the stream starts (a host played 0 to 10 s before)
};

class ReductionFromTheFirstSecond : public testing::TestWithParam<StartCase> {};

TEST_P (ReductionFromTheFirstSecond, EverySecondIsReducedAsDeeplyAsLaterAndSpeechKeepsItsLevel)
{
    const auto& c = GetParam();

    // Steady noise: the reduction of each of the first six seconds against that of the six after.
    const auto noise = whiteNoise (12 * second, 1, c.fromSecond * second);
    const auto out = fromTheStart (c.start, noise);
    ASSERT_EQ (out.size(), noise.size());

    const auto reduction = [&] (int from, int seconds)
    { return 10.0 * std::log10 (energy (noise, from * second, seconds * second) / energy (out, from * second, seconds * second)); };

    const auto settled = reduction (6, 6);
    EXPECT_GT (settled, 15.0);

    for (int s = 0; s < 6; ++s)
        EXPECT_NEAR (reduction (s, 1), settled, 1.0) << "second " << s + 1;

    // Speech from the first sample: its first half-second comes out at its own level.
    const auto speech = voice ((int) noise.size());
    const auto speechOut = fromTheStart (c.start, sum (speech, noise));
    ASSERT_EQ (speechOut.size(), noise.size());

    const auto halfSecond = second / 2;
    EXPECT_NEAR (10.0 * std::log10 (energy (speechOut, 0, halfSecond) / energy (speech, 0, halfSecond)), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P (Starts, ReductionFromTheFirstSecond, testing::Values (
    StartCase { "RenderStart", Start::render, 0 },
    StartCase { "HostStopAndRestart", Start::stopAndRestart, 10 },
    StartCase { "Seek", Start::seek, 40 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

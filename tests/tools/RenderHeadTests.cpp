// Guards the head of a render with a noise profile, through the real binary: the chain runs into
// the input's first sample from a pre-roll of the input's own start, so that
// - steady white noise at -40 dBFS, with a profile learned from another recording of it, is
//   reduced in every 10 ms of the first 100 ms to within 2 dB of its settled reduction, at block
//   sizes that divide the engine's hop, equal it and do neither;
// - the output stays aligned with the input from its first sample: a broadband sound that starts
//   at sample 0 (and one later on) comes out at its input index and at the level of the later
//   one, in a file longer than the pre-roll and in one shorter, mono and stereo.

#include "tools/RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace vx7render;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int windowLength = (int) (0.01 * rate);

    // Gaussian white noise at -40 dBFS, the recording `seed` stands for.
    juce::AudioBuffer<float> whiteNoise (int channels, int length, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<float> gauss (0.0f, 0.01f);
        juce::AudioBuffer<float> b (channels, length);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                b.setSample (c, i, gauss (rng));

        return b;
    }

    double energy (const juce::AudioBuffer<float>& b, int from, int length)
    {
        double e = 0.0;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = from; i < from + length; ++i)
                e += juce::square ((double) b.getSample (c, i));
        return e;
    }
}

//==============================================================================
class RenderHead : public testing::TestWithParam<int> {};

TEST_P (RenderHead, EveryTenMillisecondsOfTheFirstHundredAreReducedAsDeeplyAsLater)
{
    const int blockSize = GetParam();
    ScratchFolder dir;

    const auto in = whiteNoise (1, (int) (12.0 * rate), 1);
    writeWav (dir["noise.wav"], whiteNoise (1, (int) (10.0 * rate), 2), rate);
    writeWav (dir["in.wav"], in, rate);

    const auto run = runRender ({ "--quiet", "--block", juce::String (blockSize), "--learn", dir.path ("noise.wav"),
                                  dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = readAudio (dir["out.wav"]).buffer;
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());

    const auto reduction = [&] (int from, int length)
    { return 10.0 * std::log10 (energy (in, from, length) / energy (out, from, length)); };

    const auto settled = reduction ((int) (2.0 * rate), (int) (10.0 * rate));
    EXPECT_GT (settled, 15.0);

    juce::String figures;
    for (int w = 0; w < 10; ++w)
        figures << juce::String (reduction (w * windowLength, windowLength), 1) << " ";

    for (int w = 0; w < 10; ++w)
        EXPECT_NEAR (reduction (w * windowLength, windowLength), settled, 2.0)
            << "10 ms window " << w << "; settled " << settled << " dB; the first hundred ms: " << figures;
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, RenderHead, testing::Values (256, 512, 1000),
                          [] (const auto& testCase) { return "Block" + std::to_string (testCase.param); });

//==============================================================================
struct HeadAlignmentCase
{
    const char* name;
    int channels;
    double seconds;   // shorter and longer than the renderer's pre-roll
    int blockSize;
};

class RenderHeadAlignment : public testing::TestWithParam<HeadAlignmentCase> {};

TEST_P (RenderHeadAlignment, WithAProfileTheOutputStaysAlignedFromTheFirstSample)
{
    const auto& c = GetParam();
    ScratchFolder dir;

    // Clicks of a few milliseconds (a decaying burst of a broad spectrum) well above the noise,
    // one at sample 0 and one later, in every channel.
    const int length = (int) (c.seconds * rate);
    const int later = (int) (0.37 * length);
    auto in = whiteNoise (c.channels, length, 3);
    const auto burst = whiteNoise (1, 256, 4);

    for (const int at : { 0, later })
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < burst.getNumSamples(); ++i)
                in.addSample (ch, at + i, 40.0f * burst.getSample (0, i) * std::exp (-(float) i / 48.0f));

    writeWav (dir["noise.wav"], whiteNoise (c.channels, (int) (4.0 * rate), 2), rate);
    writeWav (dir["in.wav"], in, rate);

    const auto run = runRender ({ "--quiet", "--block", juce::String (c.blockSize), "--learn", dir.path ("noise.wav"),
                                  dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = readAudio (dir["out.wav"]).buffer;
    ASSERT_EQ (out.getNumSamples(), length);
    ASSERT_EQ (out.getNumChannels(), c.channels);

    // The lag of the best match between input and output around each click, over +-64 samples.
    for (const int at : { 0, later })
    {
        for (int ch = 0; ch < c.channels; ++ch)
        {
            int bestLag = 0;
            double best = -1.0;

            for (int lag = -64; lag <= 64; ++lag)
            {
                double sum = 0.0;
                for (int i = 0; i < 1024; ++i)
                    if (at + i + lag >= 0 && at + i + lag < length)
                        sum += (double) in.getSample (ch, at + i) * out.getSample (ch, at + i + lag);

                if (sum > best)
                {
                    best = sum;
                    bestLag = lag;
                }
            }

            EXPECT_EQ (bestLag, 0) << "the click at " << at << ", channel " << ch;
        }
    }

    // The click at the head comes out as the one later on does.
    const auto gain = [&] (int at) { return 10.0 * std::log10 (energy (out, at, 256) / energy (in, at, 256)); };
    EXPECT_NEAR (gain (0), gain (later), 1.5);
    EXPECT_GT (gain (0), -3.0);
}

INSTANTIATE_TEST_SUITE_P (Files, RenderHeadAlignment, testing::Values (
    HeadAlignmentCase { "MonoLongerThanThePreRoll", 1, 9.0, 512 },
    HeadAlignmentCase { "StereoShorterThanThePreRoll", 2, 3.0, 1000 },
    HeadAlignmentCase { "MonoShortWithBlocksOf256", 1, 1.2, 256 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Guards what the built vx7-render writes, through the real binary: impulses come out at the
// sample index they went in (latency removed, tail flushed, opening samples whole) at host block
// sizes 1 to 4096 and 44.1 to 96 kHz; channels, sample rate and length survive every input and
// output format; gain options reach the processor; the summary, --quiet, --help and --version.

#include "tools/RenderToolSupport.h"

#include <gtest/gtest.h>

using namespace vx7render;

namespace
{
    // Index of the largest magnitude in a channel; a tie keeps the earlier index, and an all-zero
    // channel gives 0.
    int loudestSample (const juce::AudioBuffer<float>& b, int channel)
    {
        int best = 0;
        for (int i = 1; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (channel, i)) > std::abs (b.getSample (channel, best)))
                best = i;
        return best;
    }

    // Largest magnitude in a channel away from sample `except`.
    float largestOtherThan (const juce::AudioBuffer<float>& b, int channel, int except)
    {
        float worst = 0.0f;
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (i != except)
                worst = std::max (worst, std::abs (b.getSample (channel, i)));
        return worst;
    }
}

//==============================================================================
struct AlignmentCase
{
    double sampleRate;
    int blockSize;
};

class RenderAlignment : public testing::TestWithParam<AlignmentCase> {};

// Renders two files through the binary at the case's block size and checks that each impulse is
// back at its own index, at its own height, with nothing else within 1% of it.
TEST_P (RenderAlignment, ImpulsesComeOutAtTheirInputIndex)
{
    const auto [rate, blockSize] = GetParam();
    ScratchFolder dir;

    // Impulses at sample 0 (the chain must be settled before the first sample), in the middle,
    // and at the very last sample (the tail must be flushed): the first two in the two channels
    // of a stereo file, the third in a mono file.
    constexpr int length = 9000;
    // Index 0 checks that the latency is removed without losing opening samples; length - 1 (8999)
    // checks that the tail is flushed.
    const int positions[3] = { 0, 4321, length - 1 };
    const float heights[3] = { 1.0f, -0.5f, 0.25f };

    juce::AudioBuffer<float> stereo (2, length), mono (1, length);
    stereo.clear();
    mono.clear();
    stereo.setSample (0, positions[0], heights[0]);
    stereo.setSample (1, positions[1], heights[1]);
    mono.setSample (0, positions[2], heights[2]);

    writeWav (dir["stereo.wav"], stereo, rate);
    writeWav (dir["mono.wav"], mono, rate);

    // The block size goes to the tool as its decimal text, for example "480".
    const juce::String block (blockSize);
    for (const char* name : { "stereo", "mono" })
    {
        const auto in = juce::String (name) + ".wav", out = juce::String (name) + "-out.wav";
        const auto run = runRender ({ "--block", block, dir.path (in.toRawUTF8()), dir.path (out.toRawUTF8()) });
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }

    const auto outStereo = readAudio (dir["stereo-out.wav"]);
    const auto outMono = readAudio (dir["mono-out.wav"]);

    // The output must keep the input's rate, channel count and exact length: 9000 samples,
    // whatever the block size.
    ASSERT_EQ (outStereo.sampleRate, rate);
    ASSERT_EQ (outStereo.buffer.getNumChannels(), 2);
    ASSERT_EQ (outStereo.buffer.getNumSamples(), length);
    ASSERT_EQ (outMono.sampleRate, rate);
    ASSERT_EQ (outMono.buffer.getNumChannels(), 1);
    ASSERT_EQ (outMono.buffer.getNumSamples(), length);

    // Each row names a buffer, a channel and which impulse (an index into positions and heights)
    // that channel should hold.
    const struct { const juce::AudioBuffer<float>& buffer; int channel; int which; } checks[] = {
        { outStereo.buffer, 0, 0 }, { outStereo.buffer, 1, 1 }, { outMono.buffer, 0, 2 }
    };

    for (const auto& check : checks)
    {
        const int at = loudestSample (check.buffer, check.channel);
        EXPECT_EQ (at, positions[check.which]) << "impulse " << check.which;
        // The tolerance scales with the impulse: for the -0.5 impulse both the height error and
        // any other sample must stay under 0.005.
        EXPECT_NEAR (check.buffer.getSample (check.channel, at), heights[check.which], 0.01f * std::abs (heights[check.which]));
        EXPECT_LT (largestOtherThan (check.buffer, check.channel, at), 0.01f * std::abs (heights[check.which]));
    }
}

// Every rate is paired with block sizes 1, 480, 512 and 4096; the generated names read like
// "48000Hz_block480".
INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, RenderAlignment,
                          testing::Values (AlignmentCase { 44100.0, 1 }, AlignmentCase { 44100.0, 480 },
                                           AlignmentCase { 44100.0, 512 }, AlignmentCase { 44100.0, 4096 },
                                           AlignmentCase { 48000.0, 1 }, AlignmentCase { 48000.0, 480 },
                                           AlignmentCase { 48000.0, 512 }, AlignmentCase { 48000.0, 4096 },
                                           AlignmentCase { 96000.0, 1 }, AlignmentCase { 96000.0, 480 },
                                           AlignmentCase { 96000.0, 512 }, AlignmentCase { 96000.0, 4096 }),
                          [] (const auto& testCase)
                          {
                              return std::to_string ((int) testCase.param.sampleRate) + "Hz_block" + std::to_string (testCase.param.blockSize);
                          });

//==============================================================================
// Input and output formats: a stereo or mono file in any readable format comes out with its
// channels, rate and length, in the format the output's name or the options ask for, and (for
// lossless formats) with the input's samples, since the default settings pass audio unchanged.
struct FormatCase
{
    const char* name;
    const char* inputName;
    std::function<std::unique_ptr<juce::AudioFormat>()> inputFormat;
    // The bit depth the input is written at; the float WAV case uses 32.
    int inputBits;
    int channels;
    double sampleRate;
    const char* outputName;
    juce::StringArray options;
    const char* expectedFormat;   // the framework's format name
    int expectedBits;
    bool expectedFloat;
    float tolerance;              // < 0: lossy, samples not compared
};

class RenderFormats : public testing::TestWithParam<FormatCase> {};

TEST_P (RenderFormats, KeepChannelsRateAndLength)
{
    const auto& c = GetParam();
    ScratchFolder dir;

    // An odd length, so that no block size divides it.
    const int length = (int) (0.35 * c.sampleRate) + 7;
    const auto input = noise (c.channels, length, 0.25f, 11);

    // A fresh format object is made from the case's factory for each run.
    const auto inputFormat = c.inputFormat();
    writeAudio (dir[c.inputName], input, c.sampleRate, *inputFormat, c.inputBits);
    const auto original = readAudio (dir[c.inputName]);   // as quantised by the input's format

    auto args = c.options;
    args.add (dir.path (c.inputName));
    args.add (dir.path (c.outputName));
    const auto run = runRender (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = readAudio (dir[c.outputName]);
    EXPECT_EQ (out.formatName, c.expectedFormat);
    EXPECT_EQ (out.sampleRate, c.sampleRate);
    EXPECT_EQ (out.buffer.getNumChannels(), c.channels);
    EXPECT_EQ (out.buffer.getNumSamples(), length);

    // Bit depth, sample type and sample values are checked only for lossless cases; lossy cases
    // carry a negative tolerance and stop after the format, rate, channel and length checks.
    if (c.tolerance >= 0.0f)
    {
        EXPECT_EQ (out.bits, c.expectedBits);
        EXPECT_EQ (out.floatingPoint, c.expectedFloat);
        // Compared against the input as read back, so the only differences left are those of the
        // output format's own quantisation.
        EXPECT_LT (maxDifference (out.buffer, original.buffer), c.tolerance);
    }
}

namespace
{
    // Wraps a format type in a factory, so that each case can build its input format when it runs.
    template <typename Format>
    std::function<std::unique_ptr<juce::AudioFormat>()> make()
    {
        return [] { return std::make_unique<Format>(); };
    }
}

INSTANTIATE_TEST_SUITE_P (InputsAndOutputs, RenderFormats, testing::Values (
    FormatCase { "StereoWav16ToFloatWav", "in.wav", make<juce::WavAudioFormat>(), 16, 2, 44100.0, "out.wav", {}, "WAV file", 32, true, 0.002f },
    FormatCase { "MonoFloatWavToFloatWav", "in.wav", make<juce::WavAudioFormat>(), 32, 1, 48000.0, "out.wav", {}, "WAV file", 32, true, 0.002f },
    FormatCase { "MonoAiffToFlac", "in.aiff", make<juce::AiffAudioFormat>(), 24, 1, 22050.0, "out.flac", {}, "FLAC file", 24, false, 0.002f },
    FormatCase { "StereoFlacToAiff", "in.flac", make<juce::FlacAudioFormat>(), 24, 2, 96000.0, "out.aiff", {}, "AIFF file", 24, false, 0.002f },
    FormatCase { "StereoOggToWav16", "in.ogg", make<juce::OggVorbisAudioFormat>(), 32, 2, 48000.0, "out.wav", { "--bits", "16" }, "WAV file", 16, false, -1.0f },
    FormatCase { "MonoWavToOgg", "in.wav", make<juce::WavAudioFormat>(), 24, 1, 32000.0, "out.ogg", {}, "Ogg-Vorbis file", 0, false, -1.0f },
    FormatCase { "FormatOptionOverridesName", "in.wav", make<juce::WavAudioFormat>(), 24, 2, 192000.0, "out.data", { "--format", "flac", "--bits", "16" }, "FLAC file", 16, false, 0.002f }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// The gain options reach the processor: an impulse comes out scaled by the requested gain, and
// the bypass switch gives the input back.
struct GainCase
{
    const char* name;
    juce::StringArray options;
    float expectedGain;
};

class RenderGainOptions : public testing::TestWithParam<GainCase> {};

TEST_P (RenderGainOptions, ScaleAnImpulse)
{
    const auto& c = GetParam();
    ScratchFolder dir;

    juce::AudioBuffer<float> in (1, 6000);
    in.clear();
    in.setSample (0, 3000, 0.5f);
    writeWav (dir["in.wav"], in, 48000.0);

    auto args = c.options;
    args.addArray ({ dir.path ("in.wav"), dir.path ("out.wav") });
    const auto run = runRender (args);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = readAudio (dir["out.wav"]);
    ASSERT_EQ (out.buffer.getNumSamples(), 6000);
    EXPECT_EQ (loudestSample (out.buffer, 0), 3000);
    // The height must be within 1% of 0.5 times the expected gain: for -6 dB, 0.2506 ± 0.0025.
    EXPECT_NEAR (out.buffer.getSample (0, 3000), 0.5f * c.expectedGain, 0.01f * 0.5f * c.expectedGain);
}

// Expected gains are 10^(dB / 20): -6 dB gives 0.501187, +12 dB 3.981072 and -12 dB 0.251189.
// LaterSettingWins expects the -12 dB of the later --set over the earlier --gain, and with
// hostBypass on the -24 dB gain must not apply at all.
INSTANTIATE_TEST_SUITE_P (Options, RenderGainOptions, testing::Values (
    GainCase { "GainMinus6dB", { "--gain", "-6" }, 0.501187f },
    GainCase { "SetOutputGainPlus12dB", { "--set", "outputGain=12" }, 3.981072f },
    GainCase { "LaterSettingWins", { "--gain", "-24", "--set", "outputGain=-12" }, 0.251189f },
    GainCase { "BypassGivesTheInput", { "--gain", "-24", "--set", "hostBypass=on" }, 1.0f }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (RenderReports, OneSummaryLineOnStandardOutputNothingElse)
{
    ScratchFolder dir;
    writeWav (dir["in.wav"], noise (2, 20000, 0.1f, 3), 44100.0);

    const auto run = runRender ({ dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // Not a terminal: no progress bar.
    EXPECT_TRUE (run.err.isEmpty()) << run.err;
    // A trailing newline and no other newline once it is trimmed: exactly one line.
    EXPECT_TRUE (run.out.endsWith ("\n"));
    EXPECT_EQ (run.out.trimEnd().indexOfChar ('\n'), -1) << run.out;
    // The summary must name the output file, the channel layout, the rate and a real-time figure.
    EXPECT_TRUE (run.out.contains ("out.wav")) << run.out;
    EXPECT_TRUE (run.out.contains ("stereo")) << run.out;
    EXPECT_TRUE (run.out.contains ("44100 Hz")) << run.out;
    EXPECT_TRUE (run.out.contains ("real time")) << run.out;
}

TEST (RenderReports, QuietPrintsNothing)
{
    ScratchFolder dir;
    writeWav (dir["in.wav"], noise (1, 20000, 0.1f, 3), 44100.0);

    const auto run = runRender ({ "--quiet", dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // With --quiet both streams stay empty, yet the output file is still written.
    EXPECT_TRUE (run.out.isEmpty()) << run.out;
    EXPECT_TRUE (run.err.isEmpty()) << run.err;
    EXPECT_TRUE (dir["out.wav"].existsAsFile());
}

TEST (RenderReports, HelpListsEveryParameterAndVersionIsTheProjects)
{
    const auto help = runRender ({ "--help" });
    ASSERT_EQ (help.exitCode, 0);

    // Every parameter identifier must start a line of the help, indented by two spaces and
    // followed by a space, so an identifier that only appears inside another one's text does not
    // count.
    for (const auto* id : { "velmoraAmount", "outputGain", "isLearning", "nrEnabled", "eq1En", "eq1Type", "eq1Freq",
                            "eq1Gain", "eq1Q", "eq2En", "eq2Freq", "eq2Gain", "eq2Q", "eq3En", "eq3Freq", "eq3Gain",
                            "eq3Q", "eq4En", "eq4Type", "eq4Freq", "eq4Gain", "eq4Q", "resoEnabled", "resoAmount",
                            "resoLowFreq", "resoHighFreq", "hostBypass" })
        EXPECT_TRUE (help.out.contains (juce::String ("\n  ") + id + " ")) << id;

    // The trailing space in each option keeps, for example, "--learn" from being matched by
    // "--learn-range".
    for (const auto* option : { "--learn ", "--learn-range ", "--state ", "--save-state ", "--set ", "--amount ",
                                "--resonance ", "--gain ", "--delta ", "--block ", "--format ", "--bits ", "--quiet " })
        EXPECT_TRUE (help.out.contains (option)) << option;

    const auto version = runRender ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // The version output must be exactly the tool's name, the project version and one newline.
    EXPECT_EQ (version.out, juce::String ("vx7-render " VX7_PROJECT_VERSION "\n"));
}

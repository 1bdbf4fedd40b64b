// Guards vx7-render's noise profile handling through the real binary: learning from a noise file
// or a stretch of the input (looped, with a notice, when short; no notice when it lasts exactly
// the learning run), the saved state reproducing the learned run bit for bit, the output not
// depending on the block size beyond float rounding, parameters on the command line applied over
// a loaded state, and the DELTA monitor.

#include "tools/RenderToolSupport.h"
#include "support/ScopedProfileLibrary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace vx7render;

namespace
{
    constexpr double rate = 44100.0;

    // Noise with a steady tone over it from `toneFrom` seconds on, as a recording whose first
    // stretch holds only the noise.
    juce::AudioBuffer<float> noisyRecording (int channels, double seconds, double toneFrom, unsigned seed)
    {
        auto b = noise (channels, (int) (seconds * rate), 0.05f, seed);

        addTone (b, 440.0, 0.3f, (int) (toneFrom * rate), b.getNumSamples(), rate);

        return b;
    }

    std::unique_ptr<juce::XmlElement> stateDocument (const juce::File& file)
    {
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data))
            return nullptr;
        return juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    }

    juce::String savedParameter (const juce::XmlElement& doc, const char* id)
    {
        for (auto* p : doc.getChildWithTagNameIterator ("PARAM"))
            if (p->getStringAttribute ("id") == id)
                return p->getStringAttribute ("value");
        return {};
    }

    int lineCount (const juce::String& text)
    {
        return text.length() - text.removeCharacters ("\n").length();
    }
}

//==============================================================================
struct LearnCase
{
    const char* name;
    int inputChannels;
    int noiseChannels;        // 0: learn from the input's first stretch (--learn-range)
    double noiseSeconds;
    bool expectLoopNotice;
};

class RenderLearning : public testing::TestWithParam<LearnCase> {};

TEST_P (RenderLearning, SavedStateReproducesTheLearnedRunBitForBit)
{
    const auto& c = GetParam();
    ScratchFolder dir;

    const ScopedProfileLibrary library (dir["data"]);
    const double lead = c.noiseChannels == 0 ? c.noiseSeconds : 0.0;
    writeWav (dir["in.wav"], noisyRecording (c.inputChannels, lead + 2.0, lead, 7), rate);

    juce::StringArray learn;
    if (c.noiseChannels == 0)
    {
        learn = { "--learn-range", "0:" + juce::String (c.noiseSeconds) };
    }
    else
    {
        writeWav (dir["noise.wav"], noise (c.noiseChannels, (int) (c.noiseSeconds * rate), 0.05f, 99), rate);
        learn = { "--learn", dir.path ("noise.wav") };
    }

    // Parameters beside the profile, which the state must carry too.
    auto args = learn;
    args.addArray ({ "--set", "eq2En=1", "--set", "eq2Gain=4", "--resonance", "0.6", "--save-state", dir.path ("s.vx7state"),
                     dir.path ("in.wav"), dir.path ("learned.wav") });
    const auto learned = runRender (args);
    ASSERT_EQ (learned.exitCode, 0) << learned.err;

    EXPECT_EQ (learned.err.contains ("looping it"), c.expectLoopNotice) << learned.err;
    EXPECT_EQ (lineCount (learned.err), c.expectLoopNotice ? 1 : 0) << learned.err;
    EXPECT_TRUE (learned.out.contains ("profile learned from")) << learned.out;
    EXPECT_EQ (learned.out.contains ("(looped"), c.expectLoopNotice) << learned.out;

    // The state: the processor's own document, learning switched the noise reduction on, and
    // the profiles of the channels in use are ready.
    const auto doc = stateDocument (dir["s.vx7state"]);
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (savedParameter (*doc, "nrEnabled").getFloatValue(), 1.0f);
    EXPECT_EQ (savedParameter (*doc, "isLearning").getFloatValue(), 0.0f);
    EXPECT_EQ (savedParameter (*doc, "eq2Gain").getFloatValue(), 4.0f);
    EXPECT_EQ (doc->getChildByName ("NoiseProfileL")->getIntAttribute ("ready"), 1);
    if (c.inputChannels == 2)
    {
        EXPECT_EQ (doc->getChildByName ("NoiseProfileR")->getIntAttribute ("ready"), 1);
    }

    const auto reloaded = runRender ({ "--state", dir.path ("s.vx7state"), dir.path ("in.wav"), dir.path ("reloaded.wav") });
    ASSERT_EQ (reloaded.exitCode, 0) << reloaded.err;
    EXPECT_TRUE (reloaded.err.isEmpty()) << reloaded.err;
    EXPECT_TRUE (reloaded.out.contains ("profile loaded from s.vx7state")) << reloaded.out;

    const auto a = readAudio (dir["learned.wav"]);
    const auto b = readAudio (dir["reloaded.wav"]);
    ASSERT_EQ (a.buffer.getNumSamples(), (int) ((lead + 2.0) * rate));
    EXPECT_TRUE (bitIdentical (a.buffer, b.buffer)) << "largest difference " << maxDifference (a.buffer, b.buffer);

    // The same profile through the profile library: saved by the learning run into a slot, and
    // used from there with the same parameters, it renders what the saved state renders.
    auto saving = learn;
    saving.addArray ({ "--save-profile", "7", dir.path ("in.wav"), dir.path ("learned-again.wav") });
    const auto saved = runRender (saving);
    ASSERT_EQ (saved.exitCode, 0) << saved.err;
    EXPECT_TRUE (saved.out.contains ("profile saved to library slot 7")) << saved.out;
    ASSERT_TRUE (dir["data/vx7/profiles/slot-7.vx7profile"].existsAsFile());

    const auto fromLibrary = runRender ({ "--profile", "7", "--set", "eq2En=1", "--set", "eq2Gain=4", "--resonance", "0.6",
                                          dir.path ("in.wav"), dir.path ("from-library.wav") });
    ASSERT_EQ (fromLibrary.exitCode, 0) << fromLibrary.err;
    EXPECT_TRUE (fromLibrary.err.isEmpty()) << fromLibrary.err;
    EXPECT_TRUE (fromLibrary.out.contains ("profile loaded from library slot 7")) << fromLibrary.out;

    const auto c2 = readAudio (dir["from-library.wav"]);
    EXPECT_TRUE (bitIdentical (b.buffer, c2.buffer)) << "largest difference " << maxDifference (b.buffer, c2.buffer);
}

INSTANTIATE_TEST_SUITE_P (Sources, RenderLearning, testing::Values (
    LearnCase { "ShortMonoNoiseIntoStereo", 2, 1, 1.5, true },
    LearnCase { "ShortStereoNoiseIntoMono", 1, 2, 1.0, true },
    LearnCase { "LongStereoNoiseIntoStereo", 2, 2, 8.6, false },
    LearnCase { "ShortRangeOfMonoInput", 1, 0, 1.2, true },
    // Exactly the eight seconds of the learning run: nothing ran out, though the run's end is
    // seen after the noise's.
    LearnCase { "StereoNoiseAsLongAsTheRun", 2, 2, 8.0, false },
    LearnCase { "RangeAsLongAsTheRun", 1, 0, 8.0, false }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
class RenderWithProfile : public testing::Test
{
protected:
    void SetUp() override
    {
        writeWav (dir["noise.wav"], noise (2, (int) (2.0 * rate), 0.05f, 5), rate);
        writeWav (dir["in.wav"], noisyRecording (2, 1.5, 0.3, 8), rate);

        const auto run = runRender ({ "--learn", dir.path ("noise.wav"), "--save-state", dir.path ("s.vx7state"),
                                      dir.path ("in.wav"), dir.path ("512.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }

    Audio renderWithState (juce::StringArray options, const char* outName)
    {
        options.addArray ({ "--state", dir.path ("s.vx7state"), dir.path ("in.wav"), dir.path (outName) });
        const auto run = runRender (options);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return readAudio (dir[outName]);
    }

    ScratchFolder dir;
};

TEST_F (RenderWithProfile, OutputDoesNotDependOnTheBlockSize)
{
    const auto reference = readAudio (dir["512.wav"]);
    ASSERT_GT (reference.buffer.getMagnitude (0, reference.buffer.getNumSamples()), 0.1f);

    for (int block : { 1, 64, 4096 })
    {
        const auto out = renderWithState ({ "--block", juce::String (block) }, "other.wav");
        EXPECT_LT (maxDifference (out.buffer, reference.buffer), 1.0e-4f) << "block " << block;
    }
}

TEST_F (RenderWithProfile, CommandLineParametersApplyOverTheLoadedState)
{
    const auto reference = readAudio (dir["512.wav"]);
    const auto quieter = renderWithState ({ "--gain", "-6" }, "quieter.wav");

    auto expected = reference.buffer;
    expected.applyGain (std::pow (10.0f, -6.0f / 20.0f));
    EXPECT_LT (maxDifference (quieter.buffer, expected), 1.0e-5f);

    // Switched off again, the noise reduction leaves the input as it was.
    const auto off = renderWithState ({ "--set", "nrEnabled=0" }, "off.wav");
    const auto input = readAudio (dir["in.wav"]);
    EXPECT_LT (maxDifference (off.buffer, input.buffer), 0.002f);
}

//==============================================================================
TEST (RenderLearningSwitch, AnExplicitNoiseSwitchWinsOverLearning)
{
    ScratchFolder dir;
    writeWav (dir["noise.wav"], noise (1, (int) (9.0 * 22050.0), 0.05f, 5), 22050.0);
    writeWav (dir["in.wav"], noise (1, 22050, 0.05f, 6), 22050.0);

    const auto run = runRender ({ "--learn", dir.path ("noise.wav"), "--set", "nrEnabled=off", "--save-state",
                                  dir.path ("s.vx7state"), dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto doc = stateDocument (dir["s.vx7state"]);
    ASSERT_NE (doc, nullptr);
    EXPECT_EQ (savedParameter (*doc, "nrEnabled").getFloatValue(), 0.0f);
    EXPECT_EQ (doc->getChildByName ("NoiseProfileL")->getIntAttribute ("ready"), 1);
}

TEST (RenderDelta, WithNothingActiveTheDeltaIsSilent)
{
    ScratchFolder dir;
    writeWav (dir["in.wav"], noise (2, 30000, 0.3f, 4), 48000.0);

    const auto plain = runRender ({ dir.path ("in.wav"), dir.path ("plain.wav") });
    const auto delta = runRender ({ "--delta", dir.path ("in.wav"), dir.path ("delta.wav") });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_EQ (delta.exitCode, 0) << delta.err;
    EXPECT_TRUE (delta.out.contains ("DELTA")) << delta.out;

    const auto p = readAudio (dir["plain.wav"]);
    const auto d = readAudio (dir["delta.wav"]);
    ASSERT_EQ (d.buffer.getNumSamples(), 30000);
    EXPECT_GT (p.buffer.getMagnitude (0, 30000), 0.2f);
    EXPECT_LT (d.buffer.getMagnitude (0, 30000), 1.0e-6f);
}

TEST (RenderNotices, NoiseReductionWithoutAProfileSaysSo)
{
    ScratchFolder dir;
    writeWav (dir["in.wav"], noise (1, 20000, 0.1f, 4), 48000.0);

    const auto run = runRender ({ "--amount", "0.8", dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.startsWith ("vx7-render: notice: noise reduction is on but there is no noise profile")) << run.err;
    EXPECT_EQ (lineCount (run.err), 1);
}

// Learn switched on from the command line: the plug-in learns from the input as it plays, and the
// one notice says what that does to the output, which does just that.
struct LearnSwitchCase
{
    const char* name;
    double seconds;
    juce::StringArray settings;
    const char* notice;       // what the notice line starts with, after "vx7-render: notice: "
    bool reducesTheRest;      // the input after the learning run comes out quieter
};

class RenderLearnSwitch : public testing::TestWithParam<LearnSwitchCase> {};

TEST_P (RenderLearnSwitch, TheNoticeSaysWhatHappens)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    const auto in = noise (1, (int) (c.seconds * rate), 0.05f, 6);
    writeWav (dir["in.wav"], in, rate);

    auto args = c.settings;
    args.add (dir.path ("in.wav"));
    args.add (dir.path ("out.wav"));
    const auto run = runRender (args);

    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.startsWith ("vx7-render: notice: " + juce::String (c.notice))) << run.err;
    EXPECT_EQ (lineCount (run.err), 1) << run.err;

    const auto out = readAudio (dir["out.wav"]).buffer;
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());

    // The learning run passes its input through; what follows is reduced or not, as the notice says.
    const auto learningEnd = (int) (7.5 * rate);
    const auto during = std::min (learningEnd, out.getNumSamples());
    EXPECT_GT (out.getRMSLevel (0, 0, during), 0.9f * in.getRMSLevel (0, 0, during));

    if (c.seconds > 9.0)
    {
        const auto from = (int) (9.0 * rate), n = out.getNumSamples() - from;
        const auto ratio = out.getRMSLevel (0, from, n) / in.getRMSLevel (0, from, n);

        if (c.reducesTheRest)
            EXPECT_LT (ratio, 0.3f);
        else
            EXPECT_GT (ratio, 0.9f);
    }
}

INSTANTIATE_TEST_SUITE_P (Settings, RenderLearnSwitch, testing::Values (
    LearnSwitchCase { "ReducingAfterTheRun", 12.0, { "--set", "isLearning=1", "--set", "nrEnabled=1" },
                      "isLearning is on, so the plug-in learns the noise from the first 8 s of audible input, passes them through "
                      "unreduced and reduces the rest", true },
    LearnSwitchCase { "NoiseReductionOff", 12.0, { "--set", "isLearning=1" },
                      "isLearning is on, so the plug-in learns the noise from the first 8 s of audible input, but noise reduction "
                      "is off and removes nothing", false },
    LearnSwitchCase { "InputShorterThanTheRun", 5.0, { "--set", "isLearning=1", "--set", "nrEnabled=1" },
                      "isLearning is on, and the input (5.00 s) is shorter than the 8 s learning run, which never ends, so nothing "
                      "is removed", false }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (RenderNotices, ClippingInAnIntegerFormatIsCounted)
{
    ScratchFolder dir;
    juce::AudioBuffer<float> in (1, 8000);
    in.clear();
    for (int i = 4000; i < 4010; ++i)
        in.setSample (0, i, 0.9f);
    writeWav (dir["in.wav"], in, 48000.0);

    const auto run = runRender ({ "--gain", "6", "--bits", "24", dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.contains ("notice: 10 samples clipped")) << run.err;

    // The float default keeps them.
    const auto floatRun = runRender ({ "--gain", "6", dir.path ("in.wav"), dir.path ("float.wav") });
    ASSERT_EQ (floatRun.exitCode, 0) << floatRun.err;
    EXPECT_TRUE (floatRun.err.isEmpty()) << floatRun.err;
    EXPECT_GT (readAudio (dir["float.wav"]).buffer.getMagnitude (0, 8000), 1.7f);
}

// Guards vx7-render's behaviour on bad input, through the real binary: each case exits with
// status 2, prints exactly one line on standard error that says what is wrong, prints nothing on
// standard output, and leaves no output file (finished or partial) behind; an output that existed
// before a failed run is left as it was.

#include "processor/PluginProcessor.h"
#include "support/FuzzRegressions.h"
#include "tools/RenderToolSupport.h"
#include "tools/render/RenderError.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace vx7render;

namespace
{
    // The files every case can refer to by name, in a fresh folder per case.
    void writeFixtures (const ScratchFolder& dir)
    {
        // One second of stereo noise (48000 samples at 48000 Hz), the ordinary input that most
        // cases render, so a case's error comes from the option or path it adds rather than from
        // the input itself.
        writeWav (dir["in.wav"], noise (2, 48000, 0.1f, 1), 48000.0);
        // noise.wav and noise44.wav hold the same mono samples from the same seed and differ only
        // in the rate written into the file, so NoiseAtAnotherRate changes nothing but the rate
        // against in.wav's 48000 Hz.
        writeWav (dir["noise.wav"], noise (1, 24000, 0.05f, 2), 48000.0);
        writeWav (dir["noise44.wav"], noise (1, 24000, 0.05f, 2), 44100.0);
        // 12000 samples at 48000 Hz is 0.25 s, so SilentStretchOfInput's --learn-range 0:0.2 lies
        // inside the file and fails only through the learning gate, not through the range check.
        juce::AudioBuffer<float> silence (1, 12000);
        // A JUCE AudioBuffer made with a size leaves its samples undefined, so the buffer is
        // cleared before it is written as silence.
        silence.clear();
        writeWav (dir["silence.wav"], silence, 48000.0);
        // Three channels make ThreeChannels fail on the channel count; 4800 samples is 0.1 s at
        // 48000 Hz.
        writeWav (dir["three.wav"], noise (3, 4800, 0.1f, 3), 48000.0);
        // The same 4800 samples written at 8000 Hz last 0.6 s, and 8000 lies below the 22050 Hz
        // floor named in RateTooLow's message.
        writeWav (dir["slow.wav"], noise (1, 4800, 0.1f, 3), 8000.0);
        // A pure 440 Hz sine for one second with no noise, so --learn-auto has no stretch of noise
        // alone to find.
        juce::AudioBuffer<float> tone (1, 48000);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0));
        writeWav (dir["tone.wav"], tone, 48000.0);
        // Text bytes under an audio name serve several cases: an input that is not audio, a state
        // that is not a state, a file standing where a folder is expected, and an output folder
        // that is a file.
        dir["text.wav"].replaceWithText ("not audio\n");

        // The processor's own state format with a version from the future.
        juce::XmlElement future ("Parameters");
        // A state marked version 2 under the expected root tag, which StateFromTheFuture expects
        // to be refused as newer than the processor rather than as malformed XML.
        future.setAttribute ("stateVersion", 2);
        juce::MemoryBlock block;
        // copyXmlToBinary wraps the XML in the binary form that setStateInformation reads back, so
        // the file holds the bytes a host would pass.
        juce::AudioProcessor::copyXmlToBinary (future, block);
        dir["future.vx7state"].replaceWithData (block.getData(), block.getSize());

        // States that once crashed or hung the framework's XML reader, or took the reader long.
        for (const auto* name : { "truncated-utf8", "nested-200000", "processing-instruction-before-text",
                                  "attributes-50000", "siblings-99000" })
        {
            // Each stored fuzz regression is turned into state bytes by stateFromFuzzInput and
            // written as NAME.vx7state, the name the State cases give after "@".
            const auto state = vx7test::stateFromFuzzInput (vx7test::loadFile (vx7test::fuzzRegression ("state", name)));
            dir[(juce::String (name) + ".vx7state").toRawUTF8()].replaceWithData (state.getData(), state.getSize());
        }
    }
}

// One row per bad command line, each expected to end with exit status 2, one error line and no new
// file.
struct BadInputCase
{
    const char* name;
    juce::StringArray args;    // "@x" stands for the path of file x in the case's folder
    // Checked only with exists(), so it may name a folder such as nowhere or clean, a path below a
    // file, or a partial file name, as OutputDirIsAFile does.
    const char* output;        // the output the run names, which must not appear
    const char* message;       // a part of the one error line
};

// Adds no state of its own: every case builds its own folder and fixtures inside the test body.
class RenderBadInput : public testing::TestWithParam<BadInputCase> {};

TEST_P (RenderBadInput, ExitsWithTwoOneLineAndNoOutput)
{
    const auto& c = GetParam();
    ScratchFolder dir;
    writeFixtures (dir);
    // The folder's names after the fixtures are written and before the run; comparing them
    // afterwards catches any file the failed run leaves, finished or partial.
    const auto before = dir.names();

    juce::StringArray args;
    // A lone "@" becomes the path of an empty name in the case's folder, which InputIsAFolder
    // expects to be refused as a folder.
    for (const auto& a : c.args)
        args.add (a.startsWith ("@") ? dir.path (a.substring (1).toRawUTF8()) : a);

    const auto run = runRender (args);

    // Each check below is independent, so one run reports every broken rule at once rather than
    // stopping at the first.
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.out.isEmpty()) << run.out;
    EXPECT_TRUE (run.err.startsWith ("vx7-render: error: ")) << run.err;
    EXPECT_TRUE (run.err.contains (c.message)) << run.err;
    // Together with the next check this proves exactly one line: "vx7-render: error: x\n" ends
    // with a newline and, once trimmed, holds none, while a second line would leave a '\n' inside.
    EXPECT_TRUE (run.err.endsWith ("\n"));
    EXPECT_EQ (run.err.trimEnd().indexOfChar ('\n'), -1) << "more than one line:\n" << run.err;

    // Checked apart from the name comparison so a failure names the very output the run was asked
    // for.
    EXPECT_FALSE (dir[c.output].exists());
    EXPECT_EQ (dir.names(), before) << "left behind: " << dir.names().joinIntoString (" ");
}

// gtest builds each instance's name from the name field, so names must stay unique and use only
// letters, digits and underscores; a failure then shows as
// Cases/RenderBadInput.ExitsWithTwoOneLineAndNoOutput/MissingInput.
INSTANTIATE_TEST_SUITE_P (Cases, RenderBadInput, testing::Values (
    BadInputCase { "MissingInput", { "@absent.wav", "@out.wav" }, "out.wav", "absent.wav: no such file" },
    BadInputCase { "InputNotAudio", { "@text.wav", "@out.wav" }, "out.wav", "not an audio file" },
    BadInputCase { "InputIsAFolder", { "@", "@out.wav" }, "out.wav", "it is a folder" },
    BadInputCase { "ThreeChannels", { "@three.wav", "@out.wav" }, "out.wav", "has 3 channels: vx7-render takes mono or stereo" },
    BadInputCase { "RateTooLow", { "@slow.wav", "@out.wav" }, "out.wav", "is at 8000 Hz: vx7-render takes 22050 to 192000 Hz" },
    BadInputCase { "OutputFolderMissing", { "@in.wav", "@nowhere/out.wav" }, "nowhere", "does not exist" },
    BadInputCase { "OutputUnderAFile", { "@in.wav", "@text.wav/out.wav" }, "text.wav/out.wav", "is not a folder" },
    BadInputCase { "OutputIsTheInput", { "@in.wav", "@in.wav" }, "out.wav", "is the input file" },
    BadInputCase { "UnknownOutputFormat", { "@in.wav", "@out.mp3" }, "out.mp3", "cannot tell the output format" },
    BadInputCase { "BitDepthTheFormatLacks", { "--bits", "32", "@in.wav", "@out.flac" }, "out.flac", "FLAC output takes 16 or 24 bits" },
    BadInputCase { "RangeBeyondTheEnd", { "--learn-range", "0.5:1.5", "@in.wav", "@out.wav" }, "out.wav", "lies outside the input" },
    BadInputCase { "RangeBackwards", { "--learn-range", "0.8:0.2", "@in.wav", "@out.wav" }, "out.wav", "END after START" },
    BadInputCase { "RangeNotANumber", { "--learn-range", "a:b", "@in.wav", "@out.wav" }, "out.wav", "expected START:END" },
    BadInputCase { "SilentNoise", { "--learn", "@silence.wav", "@in.wav", "@out.wav" }, "out.wav", "never passes the learning gate" },
    BadInputCase { "SilentStretchOfInput", { "--learn-range", "0:0.2", "@silence.wav", "@out.wav" }, "out.wav", "never passes the learning gate" },
    BadInputCase { "NoiseAtAnotherRate", { "--learn", "@noise44.wav", "@in.wav", "@out.wav" }, "out.wav", "must be at the input's rate" },
    BadInputCase { "MissingNoise", { "--learn", "@absent.wav", "@in.wav", "@out.wav" }, "out.wav", "absent.wav: no such file" },
    BadInputCase { "LearningWhileBypassed", { "--set", "hostBypass=1", "--learn", "@noise.wav", "@in.wav", "@out.wav" }, "out.wav", "bypassed" },
    BadInputCase { "BothLearnSources", { "--learn", "@noise.wav", "--learn-range", "0:1", "@in.wav", "@out.wav" }, "out.wav", "both given" },
    BadInputCase { "SetAboveRange", { "--set", "eq1Gain=18.5", "@in.wav", "@out.wav" }, "out.wav", "eq1Gain takes -18 to 18, not 18.5" },
    BadInputCase { "SetBelowRange", { "--set", "resoLowFreq=19", "@in.wav", "@out.wav" }, "out.wav", "resoLowFreq takes 20 to 20000, not 19" },
    BadInputCase { "SetNotANumber", { "--set", "eq3Q=wide", "@in.wav", "@out.wav" }, "out.wav", "\"wide\" is not a number" },
    BadInputCase { "SetSwitchWord", { "--set", "eq4En=maybe", "@in.wav", "@out.wav" }, "out.wav", "eq4En is a switch" },
    BadInputCase { "SetUnknownParameter", { "--set", "eq5Gain=1", "@in.wav", "@out.wav" }, "out.wav", "no parameter is called eq5Gain" },
    BadInputCase { "SetWithoutValue", { "--set", "eq1Gain", "@in.wav", "@out.wav" }, "out.wav", "expected ID=VALUE" },
    BadInputCase { "AmountAboveRange", { "--amount", "1.5", "@in.wav", "@out.wav" }, "out.wav", "--amount 1.5: velmoraAmount takes 0 to 1" },
    BadInputCase { "GainBelowRange", { "--gain", "-30", "@in.wav", "@out.wav" }, "out.wav", "--gain -30: outputGain takes -24 to 24" },
    BadInputCase { "StateNotAState", { "--state", "@text.wav", "@in.wav", "@out.wav" }, "out.wav", "refused the state in text.wav: [VX-7] setStateInformation: invalid XML root tag" },
    BadInputCase { "StateFromTheFuture", { "--state", "@future.vx7state", "@in.wav", "@out.wav" }, "out.wav", "[VX-7] setStateInformation: state version 2 newer than plugin" },
    BadInputCase { "StateCutInsideACharacter", { "--state", "@truncated-utf8.vx7state", "@in.wav", "@out.wav" }, "out.wav", "refused the state in truncated-utf8.vx7state: [VX-7] setStateInformation: invalid XML root tag" },
    BadInputCase { "StateNestedTooDeeply", { "--state", "@nested-200000.vx7state", "@in.wav", "@out.wav" }, "out.wav", "refused the state in nested-200000.vx7state: [VX-7] setStateInformation: state refused: more than 16 levels of nesting" },
    BadInputCase { "StateWithTooManyAttributesOnAnElement", { "--state", "@attributes-50000.vx7state", "@in.wav", "@out.wav" }, "out.wav", "refused the state in attributes-50000.vx7state: [VX-7] setStateInformation: state refused: more than 64 attributes on one element" },
    BadInputCase { "StateWithTooManyElements", { "--state", "@siblings-99000.vx7state", "@in.wav", "@out.wav" }, "out.wav", "refused the state in siblings-99000.vx7state: [VX-7] setStateInformation: state refused: more than 1000 elements" },
    BadInputCase { "StateWithABrokenInstruction", { "--state", "@processing-instruction-before-text.vx7state", "@in.wav", "@out.wav" }, "out.wav", "[VX-7] setStateInformation: invalid XML root tag" },
    BadInputCase { "MissingState", { "--state", "@absent.vx7state", "@in.wav", "@out.wav" }, "out.wav", "no such file" },
    BadInputCase { "ProfileSlotZero", { "--profile", "0", "@in.wav", "@out.wav" }, "out.wav", "--profile 0: a profile slot is a whole number from 1 to 99" },
    BadInputCase { "ProfileSlotNotWhole", { "--save-profile", "2.5", "@in.wav", "@out.wav" }, "out.wav", "--save-profile 2.5: a profile slot is a whole number from 1 to 99" },
    BadInputCase { "ProfileSlotExponent", { "--profile", "1e1", "@in.wav", "@out.wav" }, "out.wav", "--profile 1e1: a profile slot is a whole number from 1 to 99" },
    BadInputCase { "ProfileSlotHex", { "--save-profile", "0x1", "@in.wav", "@out.wav" }, "out.wav", "--save-profile 0x1: a profile slot is a whole number from 1 to 99" },
    BadInputCase { "ProfileSlotSigned", { "--profile", "+3", "@in.wav", "@out.wav" }, "out.wav", "--profile +3: a profile slot is a whole number from 1 to 99" },
    BadInputCase { "ProfileSlotTooLarge", { "--profile", "100", "@in.wav", "@out.wav" }, "out.wav", "--profile 100: a profile slot is a whole number from 1 to 99" },
    BadInputCase { "ProfileSlotWithALineBreak", { "--profile", "5\n", "@in.wav", "@out.wav" }, "out.wav", "--profile 5\\n: a profile slot is a whole number from 1 to 99" },
    BadInputCase { "ProfileSlotZeros", { "--profile", "0000000000", "@in.wav", "@out.wav" }, "out.wav", "--profile 0000000000: a profile slot is a whole number from 1 to 99" },
    BadInputCase { "ProfileAndLearning", { "--learn", "@noise.wav", "--profile", "3", "@in.wav", "@out.wav" }, "out.wav", "--learn and --profile both given: take the noise profile from one of them" },
    BadInputCase { "ProfileSlotNeverSaved", { "--profile", "42", "@in.wav", "@out.wav" }, "out.wav", "profile slot 42: not loaded, the profile in use is kept: no profile has been saved there" },
    BadInputCase { "SaveProfileWithoutOne", { "--save-profile", "5", "@in.wav", "@out.wav" }, "out.wav", "profile slot 5: not saved: no profile has been learned" },
    BadInputCase { "SaveStateIntoMissingFolder", { "--save-state", "@nowhere/s.vx7state", "@in.wav", "@out.wav" }, "out.wav", "does not exist" },
    BadInputCase { "BlockSizeZero", { "--block", "0", "@in.wav", "@out.wav" }, "out.wav", "block size must be a whole number" },
    BadInputCase { "UnknownOption", { "--loud", "@in.wav", "@out.wav" }, "out.wav", "unknown option --loud" },
    BadInputCase { "NoOutputNamed", { "@in.wav" }, "out.wav", "no OUTPUT given" },
    BadInputCase { "RangesOneBeyondTheEnd", { "--learn-range", "0:0.2,0.9:1.2", "@in.wav", "@out.wav" }, "out.wav", "--learn-range 0.9:1.2 lies outside the input" },
    BadInputCase { "RangesOneBackwards", { "--learn-range", "0:0.2,0.5:0.4", "@in.wav", "@out.wav" }, "out.wav", "END after START" },
    BadInputCase { "LearnAutoFindsOnlyATone", { "--learn-auto", "@tone.wav", "@out.wav" }, "out.wav", "--learn-auto found no stretch of noise alone in tone.wav" },
    BadInputCase { "LearnAutoOnSilence", { "--learn-auto", "@silence.wav", "@out.wav" }, "out.wav", "found no stretch of noise alone" },
    BadInputCase { "LearnAutoAndLearn", { "--learn-auto", "--learn", "@noise.wav", "@in.wav", "@out.wav" }, "out.wav", "--learn and --learn-auto both given" },
    BadInputCase { "ManyInputsWithoutOutputDir", { "@in.wav", "@noise.wav", "@out.wav" }, "out.wav", "several inputs need --output-dir DIR" },
    BadInputCase { "OutputDirWithoutInput", { "--output-dir", "@clean" }, "clean", "no INPUT given" },
    BadInputCase { "OutputDirIsAFile", { "@in.wav", "--output-dir", "@text.wav" }, "in.wav.partial", "is a file, not a folder" },
    BadInputCase { "SaveStateOfManyFiles", { "--save-state", "@s.vx7state", "@in.wav", "--output-dir", "@clean" }, "clean", "use it without --output-dir" },
    BadInputCase { "JobsZero", { "-j", "0", "@in.wav", "--output-dir", "@clean" }, "clean", "-j 0: the number of files at once" },
    BadInputCase { "JobsTooMany", { "--jobs=65", "@in.wav", "--output-dir", "@clean" }, "clean", "from 1 to 64" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (RenderFailure, LeavesAnExistingOutputAsItWas)
{
    ScratchFolder dir;
    writeFixtures (dir);
    // Plain text stands in for a previous result, so any rewrite, even with valid audio, changes
    // its content.
    dir["out.wav"].replaceWithText ("an earlier result");

    // Fails after the output was opened: learning comes after it.
    const auto run = runRender ({ "--learn", dir.path ("silence.wav"), dir.path ("in.wav"), dir.path ("out.wav") });

    // Learning from silence.wav fails the gate, the same error SilentNoise checks, here with an
    // output already in place.
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_EQ (dir["out.wav"].loadFileAsString(), juce::String ("an earlier result"));
    // Matches any name holding "partial", so a leftover temporary file fails the test whatever its
    // exact form.
    EXPECT_FALSE (dir.names().joinIntoString (" ").contains ("partial")) << dir.names().joinIntoString (" ");
}

//==============================================================================
// The ends of every parameter's range, as --help prints them, are values --set takes: the
// ranges hold floats, and a bound such as 0.1 read as a double lies just outside 0.1f.
TEST (RenderSettings, TakesTheEndsOfEveryRange)
{
    ScratchFolder dir;
    writeFixtures (dir);
    // Built in the test process only to list the parameters and their ranges; the rendering itself
    // runs in the separate binary.
    VelmoraAudioProcessor processor;

    // Two runs, first every parameter at the start of its range, then every one at its end, so a
    // bound refused on either side fails its own run.
    for (const bool upper : { false, true })
    {
        juce::StringArray args;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                ranged != nullptr && dynamic_cast<juce::AudioParameterBool*> (parameter) == nullptr)
            {
                const auto& range = ranged->getNormalisableRange();
                // The bound is a float turned to text by juce::String, so the binary must accept
                // that text; a bound such as 0.1 read back as a double would otherwise lie just
                // outside the float range.
                args.addArray ({ "--set", ranged->getParameterID() + "=" + juce::String (upper ? range.end : range.start) });
            }

        // Guards against a run that passes with nothing to check, as it would if no parameter had
        // matched the casts.
        ASSERT_GT (args.size(), 20);
        args.addArray ({ dir.path ("in.wav"), dir.path ("out.wav") });
        const auto run = runRender (args);
        // The message names which end failed, since both runs share one assertion line.
        EXPECT_EQ (run.exitCode, 0) << (upper ? "upper ends: " : "lower ends: ") << run.err;
    }
}

//==============================================================================
// What the user's names and arguments may hold, as every message line shows it: one line, and
// nothing a terminal would act on. Text, accents and other scripts pass as they are.
TEST (RenderMessages, ControlCharactersAndBytesThatAreNotUtf8AreEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        { "plain name.wav", "plain name.wav" },
        { "two\nlines\r\tand tab", "two\\nlines\\r\\tand tab" },
        { "esc\x1b[31mred\x7f\x01", "esc\\x1b[31mred\\x7f\\x01" },
        { "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8e\xb5" },     // é, 日, a note
        { "nel\xc2\x85" "csi\xc2\x9b" "2J", "nel\\u0085csi\\u009b2J" },                                     // C1 controls
        { "ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029" },                                          // line and paragraph separators
        { "bad\xff\xfe", "bad\\xff\\xfe" },                                                                  // never UTF-8
        { "cut\xc3", "cut\\xc3" },                                                                             // a sequence cut short
        { "long\xc0\xaf", "long\\xc0\\xaf" },                                                                 // an overlong '/'
        { "surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80" },
        { std::string ("nul\0byte", 8), "nul\\x00byte" },
    };

    // oneLine is called directly rather than through the binary, so this table checks the escaping
    // alone; streaming raw adds the unescaped input to a failure's message.
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ (RenderError::oneLine (raw), shown) << raw;
}

// Guards vx7-render over many files (INPUT... --output-dir DIR) through the real binary: every
// output is bit for bit the output of a one-file run with the same options, whatever -j; outputs
// take their inputs' names; an existing output is left alone without --overwrite; a file that
// fails does not stop the others, the exit status is 2 and the failures are listed at the end;
// one summary line per file and a total; an interrupted run leaves no partial file.

#include "tools/RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vx7render;

namespace
{
    constexpr double rate = 48000.0;

    // Noise throughout, a tone in the middle: a lead-in and a tail of noise alone, 0.9 s each.
    juce::AudioBuffer<float> take (int channels, double seconds, double toneHz, unsigned seed)
    {
        auto b = noise (channels, (int) (seconds * rate), 0.03f, seed);

        addTone (b, toneHz, 0.25f, (int) (0.9 * rate), b.getNumSamples() - (int) (0.9 * rate), rate);

        return b;
    }

    int countLines (const juce::String& text, const juce::String& part)
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (text))
            n += line.contains (part) ? 1 : 0;
        return n;
    }

    struct Fixture
    {
        Fixture()
        {
            dir["takes"].createDirectory();
            writeWav (dir["takes/a.wav"], take (2, 3.0, 440.0, 1), rate);
            writeWav (dir["takes/b.wav"], take (1, 2.5, 330.0, 2), rate);
            writeWav (dir["takes/c.wav"], take (2, 2.0, 550.0, 3), rate);
            writeWav (dir["takes/d.wav"], take (2, 3.5, 220.0, 4), rate);
            writeWav (dir["noise.wav"], noise (2, (int) (1.5 * rate), 0.03f, 9), rate);
        }

        juce::StringArray inputs() const
        {
            return { dir.path ("takes/a.wav"), dir.path ("takes/b.wav"), dir.path ("takes/c.wav"), dir.path ("takes/d.wav") };
        }

        ScratchFolder dir;
    };
}

//==============================================================================
struct BatchCase
{
    const char* name;
    juce::StringArray options;   // "@x" stands for the path of file x
    const char* jobs;
};

class RenderBatch : public testing::TestWithParam<BatchCase> {};

TEST_P (RenderBatch, EveryOutputIsBitForBitThatOfItsOwnRun)
{
    const auto& c = GetParam();
    Fixture f;

    juce::StringArray options;
    for (const auto& o : c.options)
        options.add (o.startsWith ("@") ? f.dir.path (o.substring (1).toRawUTF8()) : o);

    auto args = options;
    args.addArray ({ "-j", c.jobs });
    args.addArray (f.inputs());
    args.addArray ({ "--output-dir", f.dir.path ("clean") });

    const auto batch = runRender (args, 120.0);
    ASSERT_EQ (batch.exitCode, 0) << batch.err;

    // One line per file and the total.
    EXPECT_EQ (countLines (batch.out, "vx7-render: wrote "), 4) << batch.out;
    EXPECT_TRUE (batch.out.contains ("vx7-render: 4 of 4 files written to " + f.dir.path ("clean"))) << batch.out;
    EXPECT_TRUE (batch.out.contains ("x real time, " + juce::String (c.jobs) + (juce::String (c.jobs) == "1" ? " file" : " files") + " at once"))
        << batch.out;
    EXPECT_EQ (f.dir["clean"].getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 4);
    EXPECT_TRUE (f.dir["clean"].findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "a hidden file is left";

    for (const auto* name : { "a.wav", "b.wav", "c.wav", "d.wav" })
    {
        auto single = options;
        single.addArray ({ f.dir.path ((juce::String ("takes/") + name).toRawUTF8()), f.dir.path ("single.wav") });
        const auto run = runRender (single);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto one = readAudio (f.dir["single.wav"]);
        const auto many = readAudio (f.dir[(juce::String ("clean/") + name).toRawUTF8()]);
        ASSERT_GT (many.buffer.getNumSamples(), 0) << name;
        EXPECT_TRUE (bitIdentical (one.buffer, many.buffer)) << name << ": largest difference " << maxDifference (one.buffer, many.buffer);
    }
}

INSTANTIATE_TEST_SUITE_P (Options, RenderBatch, testing::Values (
    // Learned once for each layout (a stereo and a mono profile), then loaded by every file.
    BatchCase { "NoiseFileOneAtATime", { "--learn", "@noise.wav", "--set", "eq2En=1", "--set", "eq2Gain=3" }, "1" },
    BatchCase { "NoiseFileThreeAtOnce", { "--learn", "@noise.wav", "--set", "eq2En=1", "--set", "eq2Gain=3" }, "3" },
    BatchCase { "LearnAutoTwoAtOnce", { "--learn-auto", "--amount", "0.7" }, "2" },
    BatchCase { "LearnRangeFourAtOnce", { "--learn-range", "0:0.8", "--resonance", "0.5" }, "4" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (RenderBatchFiles, OutputsFollowTheInputsAndFormat)
{
    Fixture f;
    const auto run = runRender ({ "--format", "flac", f.dir.path ("takes/a.wav"), f.dir.path ("takes/b.wav"),
                                  "--output-dir", f.dir.path ("new/folder") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto a = readAudio (f.dir["new/folder/a.flac"]);
    EXPECT_EQ (a.formatName, "FLAC file");
    EXPECT_EQ (a.buffer.getNumChannels(), 2);
    EXPECT_EQ (readAudio (f.dir["new/folder/b.flac"]).buffer.getNumChannels(), 1);
}

TEST (RenderBatchFiles, AnExistingOutputIsReplacedOnlyWithOverwrite)
{
    Fixture f;
    f.dir["clean"].createDirectory();
    f.dir["clean/a.wav"].replaceWithText ("an earlier result");

    const auto kept = runRender ({ f.dir.path ("takes/a.wav"), f.dir.path ("takes/b.wav"), "--output-dir", f.dir.path ("clean") });
    EXPECT_EQ (kept.exitCode, 2);
    EXPECT_EQ (f.dir["clean/a.wav"].loadFileAsString(), juce::String ("an earlier result"));
    EXPECT_TRUE (kept.err.contains ("a.wav: the output " + f.dir.path ("clean/a.wav") + " exists: --overwrite replaces it")) << kept.err;
    EXPECT_EQ (readAudio (f.dir["clean/b.wav"]).buffer.getNumChannels(), 1) << "the other file is written all the same";

    const auto replaced = runRender ({ "--overwrite", f.dir.path ("takes/a.wav"), f.dir.path ("takes/b.wav"), "--output-dir", f.dir.path ("clean") });
    EXPECT_EQ (replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ (readAudio (f.dir["clean/a.wav"]).buffer.getNumChannels(), 2);
}

TEST (RenderBatchFiles, FailuresDoNotStopTheOthersAndAreListedAtTheEnd)
{
    Fixture f;
    f.dir["takes/text.wav"].replaceWithText ("not audio\n");
    juce::AudioBuffer<float> silence (1, (int) rate);
    silence.clear();
    writeWav (f.dir["takes/silence.wav"], silence, rate);

    // Three that fail in different ways between two that work, two at once.
    const auto run = runRender ({ "--learn-auto", "-j", "2", f.dir.path ("takes/a.wav"), f.dir.path ("takes/absent.wav"),
                                  f.dir.path ("takes/text.wav"), f.dir.path ("takes/silence.wav"), f.dir.path ("takes/d.wav"),
                                  "--output-dir", f.dir.path ("clean") }, 120.0);

    EXPECT_EQ (run.exitCode, 2);
    EXPECT_EQ (countLines (run.out, "vx7-render: wrote "), 2) << run.out;
    EXPECT_TRUE (run.out.contains ("vx7-render: 2 of 5 files written")) << run.out;
    EXPECT_EQ (f.dir["clean"].getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
    EXPECT_TRUE (f.dir["clean/a.wav"].existsAsFile() && f.dir["clean/d.wav"].existsAsFile());

    // Each failure as it happens, then the list.
    const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
    const auto listAt = lines.indexOf ("vx7-render: error: 3 of 5 files failed:");
    ASSERT_GE (listAt, 0) << run.err;
    ASSERT_EQ (lines.size(), listAt + 4) << run.err;
    EXPECT_TRUE (lines[listAt + 1].startsWith ("  " + f.dir.path ("takes/absent.wav") + ": ") && lines[listAt + 1].contains ("no such file"));
    EXPECT_TRUE (lines[listAt + 2].startsWith ("  " + f.dir.path ("takes/text.wav") + ": ") && lines[listAt + 2].contains ("not an audio file"));
    EXPECT_TRUE (lines[listAt + 3].startsWith ("  " + f.dir.path ("takes/silence.wav") + ": ") && lines[listAt + 3].contains ("found no stretch"));
    EXPECT_EQ (countLines (run.err, "vx7-render: error: "), 4) << run.err;
}

// File names may hold anything but '/' and NUL: a line break or an escape sequence in one shows
// as an escape in every line that names it, so each report stays one line and nothing reaches
// the terminal raw.
TEST (RenderBatchFiles, NamesWithControlCharactersStayOnTheirLine)
{
    Fixture f;
    f.dir["takes/bad\nname.wav"].replaceWithText ("not audio\n");
    f.dir["takes/red\x1b[31m.wav"].replaceWithText ("not audio\n");

    const auto run = runRender ({ "-j", "2", f.dir.path ("takes/bad\nname.wav"), f.dir.path ("takes/red\x1b[31m.wav"),
                                  f.dir.path ("takes/a.wav"), "--output-dir", f.dir.path ("clean\rdir") }, 120.0);

    EXPECT_EQ (run.exitCode, 2);
    EXPECT_FALSE (run.err.containsChar ('\x1b') || run.err.containsChar ('\r') || run.out.containsChar ('\x1b') || run.out.containsChar ('\r'))
        << run.err << run.out;

    const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
    EXPECT_EQ (lines.size(), 5) << run.err;   // two failures as they happen, then the list of both
    for (const auto& line : lines)
        EXPECT_TRUE (line.startsWith ("vx7-render: error: ") || line.startsWith ("  ")) << line;

    EXPECT_EQ (countLines (run.err, "vx7-render: error: bad\\nname.wav: "), 1) << run.err;
    EXPECT_EQ (countLines (run.err, "vx7-render: error: red\\x1b[31m.wav: "), 1) << run.err;
    EXPECT_TRUE (run.out.contains ("written to " + f.dir.path ("clean\\rdir"))) << run.out;
}

TEST (RenderBatchFiles, AnInterruptedRunLeavesNoPartialFile)
{
    ScratchFolder dir;
    juce::StringArray args { "--amount", "0.5", "-j", "2", "--output-dir", dir.path ("clean") };

    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
    {
        writeWav (dir[name], take (2, 40.0, 440.0, 5), rate);
        args.add (dir.path (name));
    }

    const auto pid = startRender (args, "/dev/null", "/dev/null");
    ASSERT_GT (pid, 0);

    // Interrupted while it writes: once a partial output is there.
    auto partials = [&] { return dir["clean"].findChildFiles (juce::File::findFiles, false, ".*.partial*").size(); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (partials() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    ASSERT_GT (partials(), 0) << "no output was ever being written";
    kill (pid, SIGINT);

    int status = 0;
    waitpid (pid, &status, 0);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGINT);
    EXPECT_EQ (partials(), 0);

    // Whatever is there is complete.
    for (const auto& file : dir["clean"].findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_EQ (readAudio (file).buffer.getNumSamples(), (int) (40.0 * rate)) << file.getFileName();
}

// Guards vx7-render against input files it did not write, through the real binary: every
// committed state that once crashed, hung or slowed down a reader ends the run (rendered, or
// refused with one line), and audio whose data starts at an offset its samples cannot be loaded
// from in place is read whole and exactly (the sanitizer pass runs this with a vx7-render that
// stops on any undefined behaviour).

#include "support/FuzzRegressions.h"
#include "tools/RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vx7render;

namespace
{
    // A WAV file as some writers lay it out: a format chunk of 18 bytes and a "fact" chunk
    // before the data, which then starts at byte 58, a multiple of 2 but not of 4.
    juce::MemoryBlock wavWith58ByteHeader (const juce::AudioBuffer<float>& audio, double rate, bool floatingPoint)
    {
        const auto channels = audio.getNumChannels();
        const auto frames = audio.getNumSamples();
        const auto dataBytes = (juce::uint32) (frames * channels * 4);

        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.write ("RIFF", 4);
        out.writeInt ((int) (4 + 26 + 12 + 8 + dataBytes));
        out.write ("WAVE", 4);
        out.write ("fmt ", 4);
        out.writeInt (18);
        out.writeShort (floatingPoint ? 3 : 1);
        out.writeShort ((short) channels);
        out.writeInt ((int) rate);
        out.writeInt ((int) rate * channels * 4);
        out.writeShort ((short) (channels * 4));
        out.writeShort (32);
        out.writeShort (0);
        out.write ("fact", 4);
        out.writeInt (4);
        out.writeInt (frames);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        EXPECT_EQ (out.getPosition(), 58);

        for (int i = 0; i < frames; ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                const auto x = audio.getSample (c, i);
                if (floatingPoint)
                    out.writeFloat (x);
                else
                    out.writeInt ((int) std::lround ((double) x * 2147483647.0));
            }
        }

        out.flush();
        return block;
    }
}

TEST (RenderUntrustedInput, EveryCommittedStateEndsTheRunRenderedOrRefusedInOneLine)
{
    const auto folder = vx7test::fuzzRegression ("state", "any").getParentDirectory();
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_GE (files.size(), 6);

    ScratchFolder dir;
    writeWav (dir["in.wav"], noise (2, 24000, 0.1f, 5), 48000.0);

    for (const auto& file : files)
    {
        const auto state = vx7test::stateFromFuzzInput (vx7test::loadFile (file));
        dir["s.vx7state"].replaceWithData (state.getData(), state.getSize());
        dir["out.wav"].deleteFile();

        const auto run = runRender ({ "--state", dir.path ("s.vx7state"), dir.path ("in.wav"), dir.path ("out.wav") });
        const auto name = file.getFileName();

        EXPECT_TRUE (run.exitCode == 0 || run.exitCode == 2) << name << ": exit " << run.exitCode << "\n" << run.err;
        if (run.exitCode == 2)
        {
            EXPECT_TRUE (run.err.contains ("[VX-7] ")) << name << ": " << run.err;
            EXPECT_EQ (run.err.trimEnd().indexOfChar ('\n'), -1) << name << ": more than one line:\n" << run.err;
            EXPECT_FALSE (dir["out.wav"].exists()) << name;
        }
        else
        {
            EXPECT_EQ (readAudio (dir["out.wav"]).buffer.getNumSamples(), 24000) << name;
        }
    }

    // The one that once hung the renderer after the plug-in had accepted it.
    const auto state = vx7test::stateFromFuzzInput (vx7test::loadFile (folder.getChildFile ("processing-instruction-in-parameters")));
    dir["s.vx7state"].replaceWithData (state.getData(), state.getSize());
    EXPECT_EQ (runRender ({ "--state", dir.path ("s.vx7state"), dir.path ("in.wav"), dir.path ("out.wav") }).exitCode, 0);
}

TEST (RenderUntrustedInput, AudioDataAtAnOffsetNotAMultipleOfItsSampleSizeIsReadExactly)
{
    const auto audio = noise (2, 24000, 0.5f, 9);

    for (const bool floatingPoint : { true, false })
    {
        SCOPED_TRACE (floatingPoint ? "32-bit float" : "32-bit integer");
        ScratchFolder dir;

        const auto misaligned = wavWith58ByteHeader (audio, 48000.0, floatingPoint);
        dir["misaligned.wav"].replaceWithData (misaligned.getData(), misaligned.getSize());

        // The same samples as read back from the odd file, in a file the framework writes.
        const auto read = readAudio (dir["misaligned.wav"]);
        ASSERT_EQ (read.buffer.getNumSamples(), audio.getNumSamples());
        writeWav (dir["aligned.wav"], read.buffer, 48000.0, 32);

        const auto odd = runRender ({ dir.path ("misaligned.wav"), dir.path ("odd-out.wav") });
        const auto plain = runRender ({ dir.path ("aligned.wav"), dir.path ("plain-out.wav") });
        ASSERT_EQ (odd.exitCode, 0) << odd.err;
        ASSERT_EQ (plain.exitCode, 0) << plain.err;

        const auto a = readAudio (dir["odd-out.wav"]);
        const auto b = readAudio (dir["plain-out.wav"]);
        ASSERT_EQ (a.buffer.getNumSamples(), b.buffer.getNumSamples());
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (a.buffer.getReadPointer (c), b.buffer.getReadPointer (c),
                                    sizeof (float) * (size_t) a.buffer.getNumSamples()), 0) << "channel " << c;
    }
}

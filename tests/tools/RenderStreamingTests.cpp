// Guards how vx7-render streams a file through the processor: what it writes is, bit for bit,
// what the processor in this process gives a host that plays the same file block by block (a
// latency of silence before and after it, the latency dropped), for files that end inside a
// block and inside one of the renderer's read and write chunks, mono and stereo, WAV, AIFF and
// FLAC inputs, and block sizes that do and do not divide the chunk.

#include "tools/RenderToolSupport.h"

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vx7render;

namespace
{
    struct Setting { const char* id; float value; };

    // Noise with a gliding tone over it, so that every stage has something to work on.
    juce::AudioBuffer<float> material (int channels, int length, double rate)
    {
        auto b = noise (channels, length, 0.05f, 17);
        double phase = 0.0;

        for (int i = 0; i < length; ++i)
        {
            phase += juce::MathConstants<double>::twoPi * (300.0 + 200.0 * i / length) / rate;
            for (int c = 0; c < channels; ++c)
                b.addSample (c, i, 0.3f * (float) std::sin (phase + c));
        }

        return b;
    }

    // The processor as a host plays it: the file's layout and rate, the settings, prepare, then a
    // latency of silence, the input and a latency of silence in blocks; the output from two
    // latencies on, as long as the input.
    juce::AudioBuffer<float> playInProcess (const juce::AudioBuffer<float>& input, double rate, int blockSize,
                                            const std::vector<Setting>& settings)
    {
        const int channels = input.getNumChannels();
        VelmoraAudioProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor.setBusesLayout (layout));
        processor.setNonRealtime (true);

        for (const auto& s : settings)
        {
            auto* p = processor.apvts.getParameter (s.id);
            p->setValueNotifyingHost (p->convertTo0to1 (s.value));
        }

        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        const int latency = processor.getLatencySamples();
        const int length = input.getNumSamples();
        juce::AudioBuffer<float> stream (channels, latency + length + latency);
        stream.clear();
        for (int c = 0; c < channels; ++c)
            stream.copyFrom (c, latency, input, c, 0, length);

        juce::MidiBuffer midi;
        for (int pos = 0; pos < stream.getNumSamples(); pos += blockSize)
        {
            juce::AudioBuffer<float> block (stream.getArrayOfWritePointers(), channels, pos,
                                            std::min (blockSize, stream.getNumSamples() - pos));
            processor.processBlock (block, midi);
        }

        juce::AudioBuffer<float> out (channels, length);
        for (int c = 0; c < channels; ++c)
            out.copyFrom (c, 0, stream, c, 2 * latency, length);

        return out;
    }
}

struct StreamCase
{
    const char* name;
    int channels;
    double rate;
    double seconds;
    const char* inputName;     // its extension picks the format
    int bits;
    int blockSize;
};

class RenderStreaming : public testing::TestWithParam<StreamCase> {};

TEST_P (RenderStreaming, WritesWhatTheProcessorPlaysBlockByBlock)
{
    const auto& c = GetParam();
    ScratchFolder dir;

    const int length = (int) std::lround (c.seconds * c.rate);
    {
        const auto ext = juce::String (c.inputName).fromLastOccurrenceOf (".", false, false);
        std::unique_ptr<juce::AudioFormat> format;
        if (ext == "wav")   format = std::make_unique<juce::WavAudioFormat>();
        if (ext == "aiff")  format = std::make_unique<juce::AiffAudioFormat>();
        if (ext == "flac")  format = std::make_unique<juce::FlacAudioFormat>();
        writeAudio (dir[c.inputName], material (c.channels, length, c.rate), c.rate, *format, c.bits);
    }

    const std::vector<Setting> settings { { "eq2En", 1.0f }, { "eq2Gain", 5.0f }, { "resoEnabled", 1.0f },
                                          { "resoAmount", 0.7f }, { "outputGain", -2.0f } };

    const auto run = runRender ({ "--set", "eq2En=1", "--set", "eq2Gain=5", "--resonance", "0.7", "--gain", "-2",
                                  "--block", juce::String (c.blockSize), dir.path (c.inputName), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The input as the renderer reads it, samples converted by the same reader.
    const auto input = readAudio (dir[c.inputName]);
    ASSERT_EQ (input.buffer.getNumSamples(), length);

    const auto expected = playInProcess (input.buffer, c.rate, c.blockSize, settings);
    const auto written = readAudio (dir["out.wav"]);
    EXPECT_TRUE (bitIdentical (expected, written.buffer)) << "largest difference " << maxDifference (expected, written.buffer);
}

INSTANTIATE_TEST_SUITE_P (Files, RenderStreaming, testing::Values (
    StreamCase { "StereoFloatWavEndingInsideAChunk", 2, 48000.0, 3.3, "in.wav", 32, 512 },
    StreamCase { "MonoAiff24BlocksNotDividingTheChunk", 1, 44100.0, 2.7, "in.aiff", 24, 480 },
    StreamCase { "StereoFlacBlocksLargerThanTheChunk", 2, 48000.0, 2.1, "in.flac", 16, 20000 },
    StreamCase { "MonoWav16SingleSampleBlocks", 1, 22050.0, 0.4, "in.wav", 16, 1 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Plays stretches of an audio file one after the other, over and over, block after block, for a
// learning run that needs more noise than the stretches hold.
//
// The blocks have the processor's channel count: a mono stretch goes to every channel, a stereo
// stretch into a mono processor as the mean of its two channels, stereo into stereo as it is.
class NoiseFeed
{
public:
    struct Stretch
    {
        juce::int64 start = 0, end = 0;   // samples [start, end) of the file; end > start
    };

    // reader must outlive the feed; stretches is not empty.
    NoiseFeed (juce::AudioFormatReader& reader, std::vector<Stretch> stretches, int numChannels);

    // Fills samples [0, numSamples) of every channel of block, going on to the next stretch at the
    // end of one and back to the first after the last. Throws RenderError when the file cannot be
    // read.
    void fill (juce::AudioBuffer<float>& block, int numSamples);

    // How many times the stretches have been played to the end of the last.
    int getCompletedLaps() const noexcept        { return laps; }

    // How many samples of the last fill() came before the first end of a lap in it; -1 when no
    // lap ended there.
    int getSamplesBeforeLapEnd() const noexcept  { return lapEndInLastFill; }
    juce::int64 getLength() const noexcept       { return length; }
    double getLengthSeconds() const noexcept     { return (double) getLength() / reader.sampleRate; }

private:
    juce::AudioFormatReader& reader;
    const std::vector<Stretch> stretches;
    const int numChannels;
    juce::int64 length = 0;
    size_t current = 0;
    juce::int64 position;
    int laps = 0;
    int lapEndInLastFill = -1;
    juce::AudioBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE (NoiseFeed)
};

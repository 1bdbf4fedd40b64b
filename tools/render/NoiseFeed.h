#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Plays a stretch of an audio file over and over, block after block, for a learning run that
// needs more noise than the stretch holds.
//
// The blocks have the processor's channel count: a mono stretch goes to every channel, a stereo
// stretch into a mono processor as the mean of its two channels, stereo into stereo as it is.
class NoiseFeed
{
public:
    // Samples [start, end) of reader, which must outlive the feed; end > start.
    NoiseFeed (juce::AudioFormatReader& reader, juce::int64 start, juce::int64 end, int numChannels);

    // Fills samples [0, numSamples) of every channel of block, wrapping around at the end of the
    // stretch. Throws RenderError when the file cannot be read.
    void fill (juce::AudioBuffer<float>& block, int numSamples);

    // How many times the stretch has been played to its end.
    int getCompletedLaps() const noexcept        { return laps; }
    juce::int64 getLength() const noexcept       { return end - start; }
    double getLengthSeconds() const noexcept     { return (double) getLength() / reader.sampleRate; }

private:
    juce::AudioFormatReader& reader;
    const juce::int64 start, end;
    const int numChannels;
    juce::int64 position;
    int laps = 0;
    juce::AudioBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE (NoiseFeed)
};

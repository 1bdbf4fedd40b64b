#include "tools/render/NoiseFeed.h"

#include "tools/render/RenderError.h"

NoiseFeed::NoiseFeed (juce::AudioFormatReader& sourceReader, juce::int64 startSample, juce::int64 endSample, int channels)
    : reader (sourceReader), start (startSample), end (endSample), numChannels (channels), position (startSample)
{
    jassert (end > start);
}

void NoiseFeed::fill (juce::AudioBuffer<float>& block, int numSamples)
{
    const int sourceChannels = juce::jmin ((int) reader.numChannels, 2);

    for (int done = 0; done < numSamples;)
    {
        const int chunk = (int) juce::jmin ((juce::int64) (numSamples - done), end - position);
        scratch.setSize (sourceChannels, chunk, false, false, true);

        if (! reader.read (&scratch, 0, chunk, position, true, true))
            throw RenderError ("cannot read the noise: the file ends early or is damaged");

        for (int c = 0; c < numChannels; ++c)
        {
            if (sourceChannels == numChannels || sourceChannels == 1)
            {
                block.copyFrom (c, done, scratch, juce::jmin (c, sourceChannels - 1), 0, chunk);
            }
            else
            {
                block.copyFrom (c, done, scratch.getReadPointer (0), chunk, 0.5f);
                block.addFrom (c, done, scratch.getReadPointer (1), chunk, 0.5f);
            }
        }

        done += chunk;
        position += chunk;

        if (position == end)
        {
            position = start;
            ++laps;
        }
    }
}

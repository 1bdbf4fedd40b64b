/*
 * Feeds noise into processor-sized blocks by reading the file's stretches in order through one
 * reader and wrapping back to the first after the last. The constructor sums the stretch lengths
 * and starts at the first stretch. Each fill() then reads piece by piece, never across a stretch's
 * end, maps the source channels onto the block's, and counts laps, keeping where in that fill the
 * first lap ended.
 */
#include "tools/render/NoiseFeed.h"

#include "tools/render/RenderError.h"

NoiseFeed::NoiseFeed (juce::AudioFormatReader& sourceReader, std::vector<Stretch> parts, int channels)
    : reader (sourceReader), stretches (std::move (parts)), numChannels (channels)
{
    jassert (! stretches.empty());

    for (const auto& s : stretches)
    {
        jassert (s.end > s.start);
        length += s.end - s.start;
    }

    position = stretches.front().start;
}

void NoiseFeed::fill (juce::AudioBuffer<float>& block, int numSamples)
{
    const int sourceChannels = juce::jmin ((int) reader.numChannels, 2);
    lapEndInLastFill = -1;

    for (int done = 0; done < numSamples;)
    {
        const auto end = stretches[current].end;
        // A piece stops at the current stretch's end: with stretches [100, 300) and [500, 600), a
        // 250-sample fill starting at 100 reads 200 samples, then 50 from 500.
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
                // A two-channel source into a block with a different channel count gives each
                // block channel the mean of the two.
                block.copyFrom (c, done, scratch.getReadPointer (0), chunk, 0.5f);
                block.addFrom (c, done, scratch.getReadPointer (1), chunk, 0.5f);
            }
        }

        done += chunk;
        position += chunk;

        if (position == end)
        {
            if (++current == stretches.size())
            {
                current = 0;
                ++laps;

                // Only the first lap end in this fill is kept, as the number of samples filled
                // before it.
                if (lapEndInLastFill < 0)
                    lapEndInLastFill = done;
            }

            position = stretches[current].start;
        }
    }
}

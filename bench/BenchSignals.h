#pragma once

// The test material the benchmark programs share, and how they play it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace vx7bench
{
    // A stereo voice-like tone over steady noise at about -34 dBFS RMS: twelve harmonics of a
    // pitch gliding between 100 and 180 Hz at 0.3 Hz (from pitchPhase), at the level
    // envelope (t) gives for time t in seconds (0 for silence), with fresh noise per channel
    // and sample from a generator seeded with seed.
    template <typename Envelope>
    juce::AudioBuffer<float> voiceOverNoise (int length, double sampleRate, int seed, double pitchPhase, Envelope envelope)
    {
        juce::AudioBuffer<float> b (2, length);
        juce::Random random (seed);
        double phase = 0.0;
        const auto pi = juce::MathConstants<double>::pi;

        for (int i = 0; i < length; ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto pitch = 140.0 + 40.0 * std::sin (2.0 * pi * 0.3 * t + pitchPhase);
            phase += 2.0 * pi * pitch / sampleRate;

            const auto level = (float) envelope (t);
            float voice = 0.0f;

            if (level != 0.0f)
            {
                for (int h = 1; h <= 12; ++h)
                    voice += 0.12f / (float) h * (float) std::sin (phase * h);

                voice *= level;
            }

            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, voice + (random.nextFloat() * 2.0f - 1.0f) * 0.035f);
        }

        return b;
    }

    // Plays the buffer through the processor in place, in blocks of blockSize samples (the last
    // one shorter), as a host does.
    inline void processInBlocks (juce::AudioProcessor& p, juce::AudioBuffer<float>& work, int blockSize)
    {
        juce::MidiBuffer midi;

        for (int pos = 0; pos < work.getNumSamples(); pos += blockSize)
        {
            const int n = std::min (blockSize, work.getNumSamples() - pos);
            juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), work.getNumChannels(), pos, n);
            p.processBlock (block, midi);
        }
    }
}

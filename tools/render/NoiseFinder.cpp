#include "tools/render/NoiseFinder.h"

#include "tools/render/RenderError.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double silentPower = 1.0e-10;   // -100 dBFS: digital silence or as good as

    struct Frame
    {
        double power = 0.0;     // mean square over the frame and its channels
        double level = 0.0;     // power of the spectrum above 100 Hz, in transform units
        double flatness = 0.0;  // dB: geometric over arithmetic mean of the spectrum's power
    };

    double decibels (double power)
    {
        return 10.0 * std::log10 (std::max (power, 1.0e-30));
    }

    // The frames' levels and spectral flatness, read through the file in large chunks.
    std::vector<Frame> measureFrames (juce::AudioFormatReader& reader, int frameLength)
    {
        const auto numFrames = (int) (reader.lengthInSamples / frameLength);
        const int channels = juce::jmin ((int) reader.numChannels, 2);
        const int fftOrder = juce::jmax (4, (int) std::ceil (std::log2 ((double) frameLength)));
        const int fftSize = 1 << fftOrder;

        juce::dsp::FFT fft (fftOrder);
        juce::dsp::WindowingFunction<float> window ((size_t) frameLength, juce::dsp::WindowingFunction<float>::hann, false);
        std::vector<float> spectrum ((size_t) fftSize * 2);

        const auto binWidth = reader.sampleRate / fftSize;
        const int levelBin = juce::jmax (1, (int) std::ceil (100.0 / binWidth));
        const int firstBin = juce::jmax (1, (int) std::ceil (300.0 / binWidth));
        const int lastBin = juce::jmin (fftSize / 2 - 1, (int) (std::min (8000.0, 0.45 * reader.sampleRate) / binWidth));

        constexpr int framesPerChunk = 256;
        juce::AudioBuffer<float> chunk (channels, framesPerChunk * frameLength);
        std::vector<Frame> frames ((size_t) numFrames);

        for (int first = 0; first < numFrames; first += framesPerChunk)
        {
            const int count = juce::jmin (framesPerChunk, numFrames - first);

            if (! reader.read (&chunk, 0, count * frameLength, (juce::int64) first * frameLength, true, channels > 1))
                throw RenderError ("cannot read the input: the file ends early or is damaged");

            for (int f = 0; f < count; ++f)
            {
                auto& frame = frames[(size_t) (first + f)];
                const int offset = f * frameLength;

                std::fill (spectrum.begin(), spectrum.end(), 0.0f);
                double energy = 0.0;

                for (int c = 0; c < channels; ++c)
                {
                    const auto* x = chunk.getReadPointer (c, offset);

                    for (int i = 0; i < frameLength; ++i)
                    {
                        energy += (double) x[i] * x[i];
                        spectrum[(size_t) i] += x[i] / (float) channels;
                    }
                }

                frame.power = energy / (channels * frameLength);

                if (frame.power < silentPower)
                    continue;

                window.multiplyWithWindowingTable (spectrum.data(), (size_t) frameLength);
                fft.performFrequencyOnlyForwardTransform (spectrum.data(), true);

                for (int k = levelBin; k <= fftSize / 2; ++k)
                    frame.level += (double) spectrum[(size_t) k] * spectrum[(size_t) k];

                double logSum = 0.0, sum = 0.0;
                for (int k = firstBin; k <= lastBin; ++k)
                {
                    const auto p = (double) spectrum[(size_t) k] * spectrum[(size_t) k] + 1.0e-30;
                    logSum += std::log (p);
                    sum += p;
                }

                const int bins = lastBin - firstBin + 1;
                frame.flatness = 10.0 / std::log (10.0) * (logSum / bins - std::log (sum / bins));
            }
        }

        return frames;
    }
}

std::vector<RenderOptions::TimeRange> NoiseFinder::find (juce::AudioFormatReader& reader, double wantedSeconds)
{
    const auto rate = reader.sampleRate;
    const int frameLength = juce::jmax (1, (int) std::lround (rate * frameSeconds));
    const auto frames = measureFrames (reader, frameLength);
    const auto numFrames = (int) frames.size();

    const auto framesFor = [&] (double seconds) { return (int) std::ceil (seconds * rate / frameLength - 1.0e-9); };
    const int windowFrames = framesFor (minStretchSeconds);
    const int edgeFrames = framesFor (edgeSeconds);

    const auto silent = [&] (int i) { return frames[(size_t) i].power < silentPower; };

    // Levels over 100 ms (five frames), in dB: a single frame of noise with much of its power at
    // low frequencies swings by several dB, too much to compare with the floor.
    std::vector<double> level ((size_t) numFrames);
    for (int i = 0; i < numFrames; ++i)
    {
        double sum = 0.0;
        int n = 0;
        for (int k = juce::jmax (0, i - 2); k <= juce::jmin (numFrames - 1, i + 2); ++k, ++n)
            sum += frames[(size_t) k].level;

        level[(size_t) i] = decibels (sum / n);
    }

    // The floor: the quietest half-second that holds no digital silence.
    double floorLevel = 0.0, windowPower = 0.0;
    bool haveFloor = false;
    int silentInWindow = 0;

    for (int i = 0; i < numFrames; ++i)
    {
        windowPower += frames[(size_t) i].level;
        silentInWindow += silent (i) ? 1 : 0;

        if (i >= windowFrames)
        {
            windowPower -= frames[(size_t) (i - windowFrames)].level;
            silentInWindow -= silent (i - windowFrames) ? 1 : 0;
        }

        const auto windowLevel = decibels (windowPower / windowFrames);

        if (i >= windowFrames - 1 && silentInWindow == 0 && (! haveFloor || windowLevel < floorLevel))
        {
            floorLevel = windowLevel;
            haveFloor = true;
        }
    }

    std::vector<RenderOptions::TimeRange> result;
    if (! haveFloor)
        return result;

    const auto isQuiet = [&] (int i) { return ! silent (i) && level[(size_t) i] <= floorLevel + marginDb; };
    double total = 0.0;

    for (int i = 0; i < numFrames && total < wantedSeconds;)
    {
        if (! isQuiet (i))
        {
            ++i;
            continue;
        }

        int end = i;
        while (end < numFrames && isQuiet (end))
            ++end;

        const int from = i + edgeFrames, to = end - edgeFrames;
        i = end;

        if (to - from < windowFrames)
            continue;

        double mean = 0.0, flatness = 0.0;
        for (int k = from; k < to; ++k)
        {
            mean += level[(size_t) k];
            flatness += frames[(size_t) k].flatness;
        }

        mean /= (to - from);
        flatness /= (to - from);

        double variance = 0.0;
        for (int k = from; k < to; ++k)
            variance += juce::square (level[(size_t) k] - mean);

        if (std::sqrt (variance / (to - from)) > maxSpreadDb || flatness < minFlatnessDb)
            continue;

        // On whole milliseconds, inward, so that the printed stretch is the one used.
        const auto start = std::ceil ((double) from * frameLength / rate * 1000.0 - 1.0e-6) / 1000.0;
        const auto stop = std::floor ((double) to * frameLength / rate * 1000.0 + 1.0e-6) / 1000.0;

        result.push_back ({ start, stop });
        total += stop - start;
    }

    return result;
}

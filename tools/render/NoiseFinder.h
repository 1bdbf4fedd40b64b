#pragma once

#include "tools/render/RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Finds the stretches of a recording that hold its background noise alone, for --learn-auto.
//
// The recording is cut into frames of 20 ms. The noise floor is the level of its quietest
// half-second; a frame is quiet when it lies within 3 dB of that floor. Runs of quiet frames,
// shortened by 0.1 s at both ends (so that no onset or fading tail of a word comes along), are
// stretches of noise when they still last 0.5 s or more, keep a steady level, and have a broad
// spectrum rather than the lines of a held note: a pause in speech qualifies, a quiet passage of
// music or a sustained vowel does not. Digital silence never qualifies (it teaches nothing).
//
// Reads the whole file once; the result does not depend on anything but its samples.
class NoiseFinder
{
public:
    static constexpr double frameSeconds = 0.02;
    static constexpr double minStretchSeconds = 0.5;
    static constexpr double edgeSeconds = 0.1;
    static constexpr double marginDb = 3.0;          // above the floor, still quiet
    static constexpr double maxSpreadDb = 1.5;       // standard deviation of a stretch's frame levels
    static constexpr double minFlatnessDb = -12.0;   // spectral flatness of a stretch, 300 Hz to 8 kHz

    // The stretches, in time order and on whole milliseconds inside the file, from the first on
    // until they add up to wantedSeconds (or all there are). Empty when none qualifies. Throws
    // RenderError when the file cannot be read.
    static std::vector<RenderOptions::TimeRange> find (juce::AudioFormatReader& reader, double wantedSeconds);
};

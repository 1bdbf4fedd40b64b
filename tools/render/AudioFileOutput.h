#pragma once

#include "tools/render/PendingFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// The rendered audio file: format and bit depth chosen from the name or the options, written
// through a PendingFile so that it appears only when complete.
//
// Formats: WAV (8, 16, 24 bits, or 32-bit float, the default), AIFF (8, 16, 24; default 24),
// FLAC (16, 24; default 24), Ogg Vorbis (quality 0.8). Every format but 32-bit float WAV clips
// at full scale; the samples that do are counted.
class AudioFileOutput
{
public:
    // formatName: "wav", "aiff", "flac", "ogg", or empty for the target's extension; bits 0 for
    // the format's default. Throws RenderError for an unknown extension, a bit depth the format
    // does not take, or a target that cannot be written.
    AudioFileOutput (const juce::File& target, const juce::String& formatName, int bits,
                     double sampleRate, int numChannels);

    // Appends samples [start, start + numSamples) of every channel. Throws RenderError.
    void write (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    // Finishes the file and gives it its final name. Throws RenderError.
    void commit();

    // "32-bit float WAV", "24-bit FLAC", "Ogg Vorbis".
    juce::String describe() const;

    const juce::File& getTarget() const noexcept      { return file.getTarget(); }
    bool clipsAtFullScale() const noexcept            { return ! floatingPoint; }

    // Counted only for formats that clip at full scale.
    juce::int64 getClippedSamples() const noexcept    { return clippedSamples; }
    float getPeak() const noexcept                    { return peak; }

private:
    juce::String formatName;
    int bits = 0;
    bool floatingPoint = false;
    std::unique_ptr<juce::AudioFormat> format;
    PendingFile file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::int64 clippedSamples = 0;
    float peak = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (AudioFileOutput)
};

#pragma once

#include "tools/render/RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// One run of vx7-render, from the parsed options to the finished files: opens and checks the
// input, the noise and the state, opens the outputs (so that an unwritable one fails before any
// work), loads the state, applies the parameters, learns, renders, saves the state, and only
// then gives the output and the saved state their final names.
//
// The order on the processor is a host's: state, then parameter changes, prepare, the learning
// run, and a fresh prepare before the input, so that the input meets the same streaming state
// it would meet after loading the state this run saves.
class RenderJob
{
public:
    explicit RenderJob (const RenderOptions& options);
    ~RenderJob();

    // Does the work and returns the one-line summary. Notices (looped noise, clipping, a missing
    // profile) go to the standard error stream as they arise. Throws RenderError.
    juce::String run();

    // The input formats this build reads, for messages: "WAV, AIFF, FLAC, Ogg Vorbis".
    juce::String readableFormats() const;

private:
    std::unique_ptr<juce::AudioFormatReader> openAudio (const juce::File& file, const juce::String& role) const;
    juce::MemoryBlock readState (const juce::File& file) const;
    void noteProfileRate (const juce::MemoryBlock& state, double inputRate) const;

    const RenderOptions& options;
    juce::AudioFormatManager formats;

    JUCE_DECLARE_NON_COPYABLE (RenderJob)
};

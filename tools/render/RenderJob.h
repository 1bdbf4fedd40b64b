#pragma once

#include "tools/render/RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

class ProfileCache;

// One file through vx7-render, from the parsed options to the finished files: opens and checks
// the input, the noise and the state, opens the outputs (so that an unwritable one fails before
// any work), loads the state, applies the parameters, learns, renders, saves the state, and only
// then gives the output and the saved state their final names.
//
// The order on the processor is a host's: state, then parameter changes, prepare, the learning
// run, and a fresh prepare before the input, so that the input meets the same streaming state
// it would meet after loading the state this run saves; then, with a profile at work, a pre-roll
// of the input's own start that leads into its first sample, so that the noise tracking has
// settled and the chain is running when the input starts.
//
// Jobs of one run over many files may run on several threads at once, each with its own
// processor; they share nothing but the profile cache.
class RenderJob
{
public:
    // What a job reports to the rest of the program.
    struct Surroundings
    {
        // One notice line (looped noise, clipping, a missing profile), without the program's name.
        std::function<void (const juce::String&)> notice;

        // Profiles learned once for many files; null: the job learns its own.
        ProfileCache* profiles = nullptr;

        bool mayShowProgress = true;
    };

    struct Summary
    {
        juce::String line;        // "vx7-render: wrote ..."
        double seconds = 0.0;     // length of the input
        double elapsed = 0.0;     // seconds spent rendering it
    };

    RenderJob (const RenderOptions& options, const juce::File& input, const juce::File& output, Surroundings surroundings);
    ~RenderJob();

    // Does the work. Throws RenderError.
    Summary run();

    // The input formats this build reads, for messages: "WAV, AIFF, FLAC, Ogg Vorbis".
    juce::String readableFormats() const;

    // Notices to the standard error stream, as the one-file form prints them.
    static void printNotice (const juce::String& message);

private:
    std::unique_ptr<juce::AudioFormatReader> openAudio (const juce::File& file, const juce::String& role) const;
    std::unique_ptr<juce::AudioFormatReader> mapFile (const juce::File& file, const juce::AudioFormatReader& reader) const;
    juce::MemoryBlock readState (const juce::File& file) const;
    void noteProfileRate (const juce::MemoryBlock& state, double inputRate) const;

    const RenderOptions& options;
    const juce::File input, output;
    Surroundings surroundings;
    juce::AudioFormatManager formats;

    JUCE_DECLARE_NON_COPYABLE (RenderJob)
};

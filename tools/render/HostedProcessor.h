#pragma once

#include "processor/PluginProcessor.h"
#include "tools/render/RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <mutex>

class AudioFileOutput;
class NoiseFeed;
class ProgressBar;

// One VelmoraAudioProcessor, driven the way a host drives the plug-in: a bus layout of the
// file's channels, the state calls, parameter changes through setValueNotifyingHost, the Learn
// switch, prepareToPlay and then processBlock once per block of the chosen size. Nothing here
// reaches into the processor's signal path; what it renders is what a host would play.
//
// Runs on one thread, which plays the host's message and audio threads in turn. Several may run
// on threads of their own at once: they share nothing but the standard error stream, which
// loadState() takes over for the time of a restore (see standardStreamsLock()).
class HostedProcessor
{
public:
    struct LearnResult
    {
        double secondsFed = 0.0;   // noise played, looped laps included
        int laps = 0;              // how many times the run needed the noise played again from its start
    };

    // numChannels 1 or 2; blockSize 1 .. 65536.
    HostedProcessor (int numChannels, double sampleRate, int blockSize);

    //==============================================================================
    // Hands a saved state to setStateInformation. When the processor refuses it, or part of it
    // (a profile), throws RenderError quoting the processor's own diagnostic; returns the
    // diagnostics it printed while accepting it (a state without a version is read anyway).
    juce::StringArray loadState (const juce::MemoryBlock& state, const juce::String& fileName);

    juce::MemoryBlock saveState();

    // The profiles of the user's profile library slot (1 to 99), as the plug-in loads them, and
    // the profiles in use saved into one. Throw RenderError with the plug-in's own reason.
    void loadProfileSlot (int slot);
    void saveProfileSlot (int slot);

    // Sets a parameter by identifier from its real (not normalised) value as text; switches
    // take 0/1, on/off, true/false. Throws RenderError for an unknown identifier, a value that is
    // not a number or lies outside the parameter's range.
    void setParameter (const RenderOptions::ParameterSetting& setting);
    bool isSwitchOn (const juce::String& id) const;

    // The DELTA monitor of both reducers, as the editor sets it.
    void setMonitor (bool shouldMonitor);

    // True when every channel in use has a noise profile.
    bool hasProfile() const;

    //==============================================================================
    // prepareToPlay with the file's rate and the block size. Resets the streaming state of the
    // whole chain; learned or loaded profiles stay.
    void prepare();

    // Turns "isLearning" on and plays the noise, block by block, until the processor has turned
    // it off again and every channel in use has finished its run. onFirstLoop is called once,
    // when the noise first runs out before the run is done. Throws RenderError when a whole lap
    // of the noise moves a channel's run no further (the noise never passes the learning gate),
    // when learning does not start (the plug-in is bypassed), or when the run is still unfinished
    // after ten minutes of noise. `noiseName` names the noise in those messages.
    LearnResult learn (NoiseFeed& noise, const juce::String& noiseName, ProgressBar& progress,
                       const std::function<void()>& onFirstLoop);

    // A pre-roll that leads into the input: plays primeSeconds of the input's start, looped when
    // the input is shorter, ending with a short fade into the input's start mirrored so that it
    // runs into sample 0 without a jump, and drops what comes out, without a reset. What tracks
    // the noise and the signal has settled on the input's own start, and the frames, gains and
    // smoothing that the first samples meet are those of a stream already running through audio
    // like it, so the input is reduced from its first millisecond as deeply as later on. render()
    // then drops the pre-roll's output as the latency; no sample of it comes out. Throws
    // RenderError when the file cannot be read.
    void prime (juce::AudioFormatReader& input);

    // Plays the whole input and a latency of silence after it, and writes the output that belongs
    // to the input: the result has the input's length and is time-aligned with it, from its first
    // sample (a prepared chain starts as if silence had been playing, a primed one goes on from
    // its pre-roll) to its last (the tail is flushed).
    void render (juce::AudioFormatReader& input, AudioFileOutput& output, ProgressBar& progress);

    // Held by loadState() while it captures what the processor prints; whoever writes to the
    // standard streams while other threads may restore a state holds it too.
    static std::mutex& standardStreamsLock();

    //==============================================================================
    // One line per parameter: identifier, range or switch, default and name, for --help.
    static juce::String describeParameters();

    static constexpr double maxLearnSeconds = 600.0;

    // Long enough for the noise tracking to settle from its reset value (a 2 s time constant).
    static constexpr double primeSeconds = 8.0;
    static constexpr double fadeSeconds = 0.0025;   // of the pre-roll into the input's start

private:
    juce::RangedAudioParameter* findParameter (const juce::String& id) const;
    void processBlock (juce::AudioBuffer<float>& buffer, int start, int numSamples);

    // Samples read, processed and written at a time by render(), rounded down to whole blocks.
    static constexpr int chunkSamples = 16384;

    VelmoraAudioProcessor processor;
    const int numChannels;
    const double sampleRate;
    const int blockSize;
    juce::AudioBuffer<float> block, chunk;
    juce::MidiBuffer midi;

    JUCE_DECLARE_NON_COPYABLE (HostedProcessor)
};

#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// The noise profiles a run over many files learns once from --learn and then hands to every file
// as a saved plug-in state: one per channel count and sample rate, the two things learning
// depends on. Loading the state a learning run saves renders bit for bit what that run renders,
// so every file comes out exactly as a run of its own would make it.
//
// Thread-safe: the first job to ask for a profile learns it while the others wait for it. A
// learning run that fails fails every file that needs its profile, with the same message.
class ProfileCache
{
public:
    struct Profile
    {
        juce::MemoryBlock state;   // the plug-in state after the learning run
        juce::String source;       // how it was learned, for the summary lines
    };

    using Learn = std::function<Profile()>;

    // The profile learned for this layout and rate; calls learn() (and sets learnedHere) when
    // there is none yet. Rethrows the error of a failed learning run as a RenderError.
    Profile get (int numChannels, double sampleRate, const Learn& learn, bool& learnedHere);

private:
    struct Entry
    {
        Profile profile;
        std::string failure;
    };

    std::mutex lock;
    std::map<std::pair<int, double>, Entry> entries;
};

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

// Hands a noise profile (and its ready flag) between the message thread and the audio thread,
// so that neither ever reads a half-written profile and the audio thread never waits.
//
// One shared copy lives behind a spin lock. The message thread takes the lock outright (post,
// read): the audio thread holds it only for a 4 KB copy. The audio thread only ever tries it
// (adopt, publish); when the lock is busy it keeps working with its own complete profile and
// tries again at the next block. A generation count tells the audio thread that a posted
// profile is waiting; a posted profile supersedes a learned one that was not yet published.
class ProfileHandover
{
public:
    explicit ProfileHandover (int numBins);

    //==============================================================================
    // Message thread.

    // Stores a restored profile for the audio thread to adopt at its next block.
    void post (const float* values, bool ready);

    // Copies the newest profile: a posted one, or else the one the audio thread published last.
    void read (float* dest, bool& ready) const;

    //==============================================================================
    // Audio thread (or the host's prepare/release thread): never wait.

    // If a posted profile is waiting and the lock is free, copies it into dest and ready.
    // Returns true when it did.
    bool adopt (float* dest, std::atomic<bool>& ready) noexcept;

    // Makes the audio thread's own profile (after learning, or its ready flag cleared at the
    // start of a run) visible to read(). Done now if the lock is free, else at a later
    // flushPublished(); a post that arrives before then wins.
    void publish (const float* values, bool ready) noexcept;
    void flushPublished() noexcept;

    // True while a posted profile waits for adopt().
    bool hasPosted() const noexcept { return postedGeneration.load() != adoptedGeneration.load(); }

private:
    mutable juce::SpinLock lock;
    std::vector<float> shared;
    bool sharedReady = false;
    std::atomic<juce::uint32> postedGeneration { 0 }, adoptedGeneration { 0 };

    // Audio thread only.
    const float* pendingValues = nullptr;
    bool pendingReady = false;

    JUCE_DECLARE_NON_COPYABLE (ProfileHandover)
};

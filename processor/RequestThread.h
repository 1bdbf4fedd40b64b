#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

// A thread that sleeps until it is rung, then does its work once, however often it was rung
// meanwhile. ring() may be called from the audio thread: it never waits and never allocates
// (a semaphore post). Between rings the thread never wakes, so an idle plug-in costs nothing.
//
// The work runs on this thread; a ring that comes while it runs makes it run once more.
// Destruction stops the thread, after the work of a ring that came before it.
class RequestThread : private juce::Thread
{
public:
    RequestThread (const juce::String& name, std::function<void()> work);
    ~RequestThread() override;

    // Any thread.
    void ring() noexcept;

private:
    void run() override;

    struct Semaphore;
    std::unique_ptr<Semaphore> semaphore;
    std::function<void()> work;
    std::atomic<bool> rung { false };

    JUCE_DECLARE_NON_COPYABLE (RequestThread)
};

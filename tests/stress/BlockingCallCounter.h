#pragma once

// Counts the calls that can block the current thread while a counter is alive: locking a mutex
// or a read-write lock (juce::CriticalSection, std::mutex, the framework's listener lists),
// waiting on a condition variable or a semaphore (juce::WaitableEvent, std::condition_variable),
// yielding (a contended juce::SpinLock), sleeping and joining a thread. The stress binary interposes these
// functions of the C library; try-locks are not counted, since they never wait.
//
// Under AddressSanitizer or ThreadSanitizer, which intercept the same functions, the counter is
// inert and reports zero.
class BlockingCallCounter
{
public:
    BlockingCallCounter();
    ~BlockingCallCounter();

    long count() const noexcept;

    static bool isActive() noexcept;

    // From now on, counts only the calls made directly from the code of the loaded file whose
    // path contains pathFragment (a plug-in's library, so that what its host does around it is
    // left out); an empty fragment counts every call again. Returns false when no loaded file
    // matches. Call it while no counter is armed.
    static bool countOnlyCallsFrom (const char* pathFragment);

private:
    long startCount;
};

#include "processor/RequestThread.h"

#if JUCE_MAC || JUCE_IOS
 #include <dispatch/dispatch.h>
#elif JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <semaphore.h>
#endif

// A counting semaphore whose post is safe on the audio thread (the framework's WaitableEvent
// takes a mutex to signal).
struct RequestThread::Semaphore
{
   #if JUCE_MAC || JUCE_IOS
    Semaphore()  : handle (dispatch_semaphore_create (0)) {}
    ~Semaphore() { dispatch_release (handle); }
    void post() noexcept { dispatch_semaphore_signal (handle); }
    void wait() noexcept { dispatch_semaphore_wait (handle, DISPATCH_TIME_FOREVER); }
    dispatch_semaphore_t handle;
   #elif JUCE_WINDOWS
    Semaphore()  : handle (CreateSemaphoreW (nullptr, 0, 0x7fffffff, nullptr)) {}
    ~Semaphore() { CloseHandle (handle); }
    void post() noexcept { ReleaseSemaphore (handle, 1, nullptr); }
    void wait() noexcept { WaitForSingleObject (handle, INFINITE); }
    HANDLE handle;
   #else
    Semaphore()  { sem_init (&handle, 0, 0); }
    ~Semaphore() { sem_destroy (&handle); }
    void post() noexcept { sem_post (&handle); }
    void wait() noexcept
    {
        while (sem_wait (&handle) != 0 && errno == EINTR) {}
    }
    sem_t handle;
   #endif
};

RequestThread::RequestThread (const juce::String& name, std::function<void()> workToDo)
    : juce::Thread (name),
      semaphore (std::make_unique<Semaphore>()),
      work (std::move (workToDo))
{
    startThread();
}

RequestThread::~RequestThread()
{
    signalThreadShouldExit();
    semaphore->post();
    stopThread (-1);
}

void RequestThread::ring() noexcept
{
    // One post per round of work: rings while one is pending add nothing.
    if (! rung.exchange (true))
        semaphore->post();
}

void RequestThread::run()
{
    for (;;)
    {
        semaphore->wait();

        // A ring that came before the stop is still answered: the work may be the last save of
        // an instance going away.
        const auto exiting = threadShouldExit();

        if (rung.exchange (false))
            work();

        if (exiting)
            return;
    }
}

/*
 * Counts, per thread, calls to the C library's blocking functions by defining those functions here
 * and forwarding each one to the next definition found through RTLD_NEXT. A counter snapshots the
 * thread's running total when it is constructed and reports the difference, and a per-thread armed
 * depth decides whether calls are counted at all. countOnlyCallsFrom fills a shared table of one
 * loaded file's executable segments; once it is set, a call counts only if its return address lies
 * inside one of them. When VX7_SANITIZER_OWNS_MALLOC is set, no interposers are compiled and
 * isActive returns false.
 */
#include "stress/BlockingCallCounter.h"

#include "support/SanitizerDetection.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <link.h>

namespace
{
    // Running total that is never reset, so nested counters each see only the calls made since
    // their own construction.
    thread_local long blockingCallsOnThisThread = 0;
    // Depth of live counters on this thread; calls are counted only while it is above zero, so
    // other threads and calls outside any counter are ignored.
    thread_local int armedCounters = 0;

    // The executable segments of the file whose calls alone are counted; none: every call.
    struct CodeRange { std::atomic<std::uintptr_t> begin { 0 }, end { 0 }; };
    // At most eight ranges are kept; further matching segments are not recorded.
    CodeRange countedRanges[8];
    std::atomic<int> numCountedRanges { 0 };
    std::atomic<bool> filterByCaller { false };

    // Half-open test: with begin 0x1000 and end 0x2000, address 0x1fff counts and 0x2000 does not.
    [[maybe_unused]] inline bool isCounted (const void* caller) noexcept
    {
        if (! filterByCaller.load (std::memory_order_relaxed))
            return true;

        const auto address = reinterpret_cast<std::uintptr_t> (caller);
        for (int i = 0; i < numCountedRanges.load (std::memory_order_relaxed); ++i)
            if (address >= countedRanges[i].begin.load (std::memory_order_relaxed)
                && address < countedRanges[i].end.load (std::memory_order_relaxed))
                return true;

        return false;
    }

    [[maybe_unused]] inline void noteBlockingCall (const void* caller) noexcept
    {
        // The depth is checked first, so the range scan runs only inside a counter.
        if (armedCounters > 0 && isCounted (caller))
            ++blockingCallsOnThisThread;
    }
}

bool BlockingCallCounter::countOnlyCallsFrom (const char* pathFragment)
{
    // Clearing first makes a new fragment replace the earlier ranges rather than add to them.
    numCountedRanges = 0;
    filterByCaller = pathFragment != nullptr && *pathFragment != 0;

    if (! filterByCaller)
        return true;

    // The callback returns 0 to keep iterating, so segments are collected from every loaded object
    // whose name contains the fragment, not just the first.
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* fragment) -> int
    {
        if (info->dlpi_name == nullptr || std::strstr (info->dlpi_name, static_cast<const char*> (fragment)) == nullptr)
            return 0;

        for (int i = 0; i < info->dlpi_phnum && numCountedRanges < 8; ++i)
        {
            const auto& segment = info->dlpi_phdr[i];
            if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
            {
                auto& range = countedRanges[numCountedRanges.load()];
                // dlpi_addr is the load bias. For example, bias 0x7f0000000000, p_vaddr 0x1000 and
                // p_memsz 0x500 give the range [0x7f0000001000, 0x7f0000001500).
                range.begin = info->dlpi_addr + segment.p_vaddr;
                range.end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
                ++numCountedRanges;
            }
        }

        return 0;
    }, const_cast<char*> (pathFragment));

    // If nothing matched, filterByCaller stays true with zero ranges, so isCounted rejects every
    // call until the filter is reset.
    return numCountedRanges > 0;
}

// Snapshots the thread's total so that count() reports only the calls made since this point.
BlockingCallCounter::BlockingCallCounter() : startCount (blockingCallsOnThisThread) { ++armedCounters; }
BlockingCallCounter::~BlockingCallCounter() { --armedCounters; }
long BlockingCallCounter::count() const noexcept { return blockingCallsOnThisThread - startCount; }

#if VX7_SANITIZER_OWNS_MALLOC
bool BlockingCallCounter::isActive() noexcept { return false; }
#else
bool BlockingCallCounter::isActive() noexcept { return true; }

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

namespace
{
    // The C library's own function, looked up once. No function-local statics here: their guard
    // may itself wait, from inside a function that is counting waits.
    template <typename Function>
    Function realFunction (std::atomic<void*>& cache, const char* name, const char* version = nullptr) noexcept
    {
        // Two threads racing here each look the name up and store the same address, so a duplicate
        // lookup does no harm.
        auto* address = cache.load (std::memory_order_acquire);

        if (address == nullptr)
        {
            // RTLD_NEXT skips these interposers and finds the next definition, normally the C
            // library's own.
            address = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name);
            cache.store (address, std::memory_order_release);
        }

        return reinterpret_cast<Function> (address);
    }

    std::atomic<void*> realMutexLock, realMutexTimedLock, realReadLock, realWriteLock, realCondWait,
                       realCondTimedWait, realCondClockWait, realSemWait, realSemTimedWait, realYield,
                       realNanosleep, realClockNanosleep, realUsleep, realJoin;
}

// The condition-variable functions exist in two versions; the current one (2.3.2 on x86-64) is
// the one the headers bind to.
#define VX7_FORWARD(cache, name, version) \
    noteBlockingCall (__builtin_return_address (0)); \
    return realFunction<decltype (&::name)> (cache, #name, version)

// Each forwarder records the return address in its caller, which isCounted tests against the
// ranges, then calls the real function with unchanged arguments.
extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* m) noexcept
    {
        VX7_FORWARD (realMutexLock, pthread_mutex_lock, nullptr) (m);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t) noexcept
    {
        VX7_FORWARD (realMutexTimedLock, pthread_mutex_timedlock, nullptr) (m, t);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
    {
        VX7_FORWARD (realReadLock, pthread_rwlock_rdlock, nullptr) (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
    {
        VX7_FORWARD (realWriteLock, pthread_rwlock_wrlock, nullptr) (l);
    }

    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        VX7_FORWARD (realCondWait, pthread_cond_wait, "GLIBC_2.3.2") (c, m);
    }

    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
    {
        VX7_FORWARD (realCondTimedWait, pthread_cond_timedwait, "GLIBC_2.3.2") (c, m, t);
    }

    int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t)
    {
        VX7_FORWARD (realCondClockWait, pthread_cond_clockwait, nullptr) (c, m, clock, t);
    }

    int sem_wait (sem_t* s)
    {
        VX7_FORWARD (realSemWait, sem_wait, nullptr) (s);
    }

    int sem_timedwait (sem_t* s, const struct timespec* t)
    {
        VX7_FORWARD (realSemTimedWait, sem_timedwait, nullptr) (s, t);
    }

    int sched_yield() noexcept
    {
        VX7_FORWARD (realYield, sched_yield, nullptr)();
    }

    int nanosleep (const struct timespec* requested, struct timespec* remaining)
    {
        VX7_FORWARD (realNanosleep, nanosleep, nullptr) (requested, remaining);
    }

    int clock_nanosleep (clockid_t clock, int flags, const struct timespec* requested, struct timespec* remaining)
    {
        VX7_FORWARD (realClockNanosleep, clock_nanosleep, nullptr) (clock, flags, requested, remaining);
    }

    int usleep (useconds_t microseconds)
    {
        VX7_FORWARD (realUsleep, usleep, nullptr) (microseconds);
    }

    int pthread_join (pthread_t thread, void** result)
    {
        VX7_FORWARD (realJoin, pthread_join, nullptr) (thread, result);
    }
}
#endif

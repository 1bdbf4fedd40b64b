/*
 * Counts heap allocations per thread by defining the C allocation functions in the test binary and
 * forwarding each one to glibc's internal entry points. A counter notes the thread's running total
 * when it is built and reports the growth since then. The total grows only while at least one
 * counter is alive on that thread, so nested counters each see the allocations made since their
 * own start. When a sanitizer owns malloc, nothing is replaced and isActive reports false.
 */
#include "support/AllocationCounter.h"

#include "support/SanitizerDetection.h"

#include <cerrno>
#include <cstddef>

namespace
{
    thread_local long allocationsOnThisThread = 0;
    thread_local int armedCounters = 0;

    // Unused in sanitizer builds, where no allocation function calls it.
    [[maybe_unused]] inline void noteAllocation() noexcept
    {
        if (armedCounters > 0)
            ++allocationsOnThisThread;
    }
}

AllocationCounter::AllocationCounter() : startCount (allocationsOnThisThread) { ++armedCounters; }
AllocationCounter::~AllocationCounter() { --armedCounters; }
long AllocationCounter::count() const noexcept { return allocationsOnThisThread - startCount; }

#if VX7_SANITIZER_OWNS_MALLOC
bool AllocationCounter::isActive() noexcept { return false; }
#else
bool AllocationCounter::isActive() noexcept { return true; }

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        // Forwarding to the __libc_ entry point rather than to malloc keeps the call from coming
        // back into this function.
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    // The aligned allocators reach glibc's allocator without passing through malloc (FFTW's
    // buffers come from memalign, for one), so they are counted as well.
    void* __libc_memalign (std::size_t, std::size_t);
    void* __libc_valloc (std::size_t);
    void* __libc_pvalloc (std::size_t);

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        // aligned_alloc has no __libc_ entry of its own here, so it goes through memalign.
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        // Counted before the checks, so a refused request still adds one.
        noteAllocation();

        // The alignment must be a power of two and a multiple of the pointer size: on a 64-bit
        // build 24 passes the first test (24 % 8 == 0) but fails the second (24 & 23 == 16), so it
        // gets EINVAL.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }

    void* valloc (std::size_t size)
    {
        noteAllocation();
        return __libc_valloc (size);
    }

    void* pvalloc (std::size_t size)
    {
        noteAllocation();
        return __libc_pvalloc (size);
    }
}
#endif

#pragma once

// Counts heap allocations made by the current thread while a counter is alive. The test binary
// interposes malloc, calloc and realloc (operator new and juce::HeapBlock both end up there) and
// the aligned allocators (memalign, posix_memalign, aligned_alloc, valloc, pvalloc), so any
// allocation on the armed thread is seen. Under AddressSanitizer or ThreadSanitizer, which
// own malloc, the counter is inert and reports zero.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    long count() const noexcept;

    static bool isActive() noexcept;

private:
    long startCount;
};

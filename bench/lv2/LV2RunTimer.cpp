// An LV2 shim for measuring what a plug-in's run() costs in any host, by the same clock.
//
// The shim stands in for the plug-in's binary in a copy of its bundle: it loads the real binary
// (libVX-7.so beside it, or the file VX7_RUN_TIMER_BINARY names), hands the host the plug-in's
// own descriptor with run() wrapped, and adds each call's processor time (the calling thread's
// CPU clock) and wall time to counters in a small file the host's user can read at any moment:
// VX7_RUN_TIMER_FILE. All instances add to the same counters. The host sees the same URI, ports,
// features and extensions as with the real bundle; nothing else is wrapped.
//
// The counter file (native byte order): eight unsigned 64-bit words
//   magic "VX7RUNTM", runs, frames, processor ns, wall ns, then three reserved.
// scripts/live_cost.py reads it.

#include <lv2/core/lv2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
    struct Counters
    {
        std::uint64_t magic;
        std::atomic<std::uint64_t> runs, frames, cpuNs, wallNs;
        std::uint64_t reserved[3];
    };
    static_assert (sizeof (Counters) == 64, "the counter file's layout");
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "counters shared between processes");

    constexpr std::uint64_t counterMagic = 0x4d544e5552375856ull; // "VX7RUNTM" read as bytes

    const LV2_Descriptor* realDescriptor = nullptr;
    LV2_Descriptor timedDescriptor;
    Counters* counters = nullptr;

    std::uint64_t nanoseconds (clockid_t clock) noexcept
    {
        timespec t {};
        clock_gettime (clock, &t);
        return (std::uint64_t) t.tv_sec * 1000000000ull + (std::uint64_t) t.tv_nsec;
    }

    void timedRun (LV2_Handle instance, uint32_t frames)
    {
        const auto cpuStart = nanoseconds (CLOCK_THREAD_CPUTIME_ID);
        const auto wallStart = nanoseconds (CLOCK_MONOTONIC);
        realDescriptor->run (instance, frames);
        const auto wallEnd = nanoseconds (CLOCK_MONOTONIC);
        const auto cpuEnd = nanoseconds (CLOCK_THREAD_CPUTIME_ID);

        if (counters != nullptr)
        {
            counters->runs.fetch_add (1, std::memory_order_relaxed);
            counters->frames.fetch_add (frames, std::memory_order_relaxed);
            counters->cpuNs.fetch_add (cpuEnd - cpuStart, std::memory_order_relaxed);
            counters->wallNs.fetch_add (wallEnd - wallStart, std::memory_order_relaxed);
        }
    }

    Counters* mapCounters()
    {
        const char* path = std::getenv ("VX7_RUN_TIMER_FILE");
        if (path == nullptr || *path == 0)
        {
            std::fprintf (stderr, "vx7 run timer: VX7_RUN_TIMER_FILE is not set; nothing is counted\n");
            return nullptr;
        }
        const int fd = open (path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ftruncate (fd, sizeof (Counters)) != 0)
        {
            std::fprintf (stderr, "vx7 run timer: cannot open %s\n", path);
            if (fd >= 0)
                close (fd);
            return nullptr;
        }
        void* memory = mmap (nullptr, sizeof (Counters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close (fd);
        if (memory == MAP_FAILED)
            return nullptr;
        auto* mapped = static_cast<Counters*> (memory);
        mapped->magic = counterMagic;
        return mapped;
    }

    std::string realBinaryPath()
    {
        if (const char* path = std::getenv ("VX7_RUN_TIMER_BINARY"); path != nullptr && *path != 0)
            return path;
        Dl_info info {};
        if (dladdr (reinterpret_cast<void*> (&mapCounters), &info) == 0 || info.dli_fname == nullptr)
            return {};
        std::string own (info.dli_fname);
        const auto slash = own.rfind ('/');
        return (slash == std::string::npos ? std::string() : own.substr (0, slash + 1)) + "libVX-7.so";
    }

    bool load()
    {
        if (realDescriptor != nullptr)
            return true;
        const auto path = realBinaryPath();
        void* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            std::fprintf (stderr, "vx7 run timer: cannot load %s: %s\n", path.c_str(), dlerror());
            return false;
        }
        using Entry = const LV2_Descriptor* (*) (uint32_t);
        auto entry = reinterpret_cast<Entry> (dlsym (library, "lv2_descriptor"));
        const LV2_Descriptor* real = entry != nullptr ? entry (0) : nullptr;
        if (real == nullptr)
        {
            std::fprintf (stderr, "vx7 run timer: %s has no LV2 plug-in\n", path.c_str());
            return false;
        }
        counters = mapCounters();
        timedDescriptor = *real;
        timedDescriptor.run = timedRun;
        realDescriptor = real;
        return true;
    }
}

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 && load() ? &timedDescriptor : nullptr;
}

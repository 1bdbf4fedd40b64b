// An LV2 shim for measuring what a plug-in's run() costs in any host, by the same clock.
//
// The shim stands in for the plug-in's binary in a copy of its bundle (scripts/timed_bundle.sh):
// it loads the real binary (libVX-7.so beside it, or the file VX7_RUN_TIMER_BINARY names), hands
// the host the plug-in's own descriptor with run() wrapped, and counts each call's processor time
// (the calling thread's CPU clock, less what reading that clock typically costs) and wall time.
// The host sees the same URI, ports, features and extensions as with the real bundle; nothing
// else is wrapped. The host is expected to ask for the descriptor from one thread, as LV2 hosts do.
//
// After every run the counts so far are written (pwrite) to the file VX7_RUN_TIMER_FILE names,
// which the shim empties when it loads: the file always holds this process's counts of all its
// instances, whatever was in it before, and truncating or removing it while the host runs costs
// the host nothing (a mapped file would fault). One process per file; a file removed or replaced
// meanwhile is not looked for again. Anything but a regular file at the path is refused.
//
// The counter file (native byte order): eight unsigned 64-bit words
//   magic "VX7RUNTM", runs, frames, processor ns, wall ns, then three reserved (0).
// scripts/live_cost.py reads it.

#include <lv2/core/lv2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    struct Counters
    {
        std::atomic<std::uint64_t> runs { 0 }, frames { 0 }, cpuNs { 0 }, wallNs { 0 };
    };

    constexpr std::uint64_t counterMagic = 0x4d544e5552375856ull; // "VX7RUNTM" read as bytes

    const LV2_Descriptor* realDescriptor = nullptr;
    LV2_Descriptor timedDescriptor;
    Counters counters;
    int counterFile = -1;
    std::uint64_t clockReadNs = 0;   // what two reads of the thread's clock in a row take

    std::uint64_t nanoseconds (clockid_t clock) noexcept
    {
        timespec t {};
        clock_gettime (clock, &t);
        return (std::uint64_t) t.tv_sec * 1000000000ull + (std::uint64_t) t.tv_nsec;
    }

    void writeCounters() noexcept
    {
        const std::uint64_t words[8] = { counterMagic, counters.runs.load(), counters.frames.load(),
                                         counters.cpuNs.load(), counters.wallNs.load(), 0, 0, 0 };
        if (counterFile >= 0)
            (void) pwrite (counterFile, words, sizeof (words), 0);
    }

    void timedRun (LV2_Handle instance, uint32_t frames)
    {
        const auto cpuStart = nanoseconds (CLOCK_THREAD_CPUTIME_ID);
        const auto wallStart = nanoseconds (CLOCK_MONOTONIC);
        realDescriptor->run (instance, frames);
        const auto wallEnd = nanoseconds (CLOCK_MONOTONIC);
        const auto cpuEnd = nanoseconds (CLOCK_THREAD_CPUTIME_ID);

        const auto cpu = cpuEnd - cpuStart;
        counters.runs.fetch_add (1, std::memory_order_relaxed);
        counters.frames.fetch_add (frames, std::memory_order_relaxed);
        counters.cpuNs.fetch_add (cpu > clockReadNs ? cpu - clockReadNs : 0, std::memory_order_relaxed);
        counters.wallNs.fetch_add (wallEnd - wallStart, std::memory_order_relaxed);
        writeCounters();
    }

    // The median of many back-to-back reads of the thread's clock: what each timed interval holds
    // beyond run() itself (a system call on some machines, a few microseconds in a virtual one).
    std::uint64_t measureClockRead() noexcept
    {
        constexpr int count = 1001;
        std::uint64_t deltas[count];
        for (auto& delta : deltas)
        {
            const auto a = nanoseconds (CLOCK_THREAD_CPUTIME_ID);
            (void) nanoseconds (CLOCK_MONOTONIC);
            (void) nanoseconds (CLOCK_MONOTONIC);
            delta = nanoseconds (CLOCK_THREAD_CPUTIME_ID) - a;
        }
        std::nth_element (deltas, deltas + count / 2, deltas + count);
        return deltas[count / 2];
    }

    int openCounterFile()
    {
        const char* path = std::getenv ("VX7_RUN_TIMER_FILE");
        if (path == nullptr || *path == 0)
        {
            std::fprintf (stderr, "vx7 run timer: VX7_RUN_TIMER_FILE is not set; nothing is counted\n");
            return -1;
        }
        // Never waiting (a FIFO at the path would block the host's instantiation until someone
        // read it), and only into a regular file.
        const int fd = open (path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
        struct stat status {};
        if (fd < 0 || fstat (fd, &status) != 0 || ! S_ISREG (status.st_mode) || ftruncate (fd, 0) != 0)
        {
            std::fprintf (stderr, "vx7 run timer: cannot write counts to %s (not a regular file one can write)\n", path);
            if (fd >= 0)
                close (fd);
            return -1;
        }
        return fd;
    }

    std::string realBinaryPath()
    {
        if (const char* path = std::getenv ("VX7_RUN_TIMER_BINARY"); path != nullptr && *path != 0)
            return path;
        Dl_info info {};
        if (dladdr (reinterpret_cast<void*> (&openCounterFile), &info) == 0 || info.dli_fname == nullptr)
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
        clockReadNs = measureClockRead();
        counterFile = openCounterFile();
        writeCounters();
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

#pragma once

// Timing helpers the benchmark programs share.

#include <algorithm>
#include <ctime>
#include <vector>

namespace vx7bench
{
    // Seconds of processor time consumed by the calling thread: other processes sharing the
    // machine do not count towards it.
    inline double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    inline double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }
}

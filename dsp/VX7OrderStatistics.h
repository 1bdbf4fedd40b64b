#pragma once

#include <cstdint>
#include <cstring>

// Order statistics of float arrays by radix methods on their bit patterns, shared by the
// resonance stage (two percentiles of a frame's peakiness) and the sliding medians (the ranking
// of a whole array).
//
// Keys: unsigned integers that order like the floats they come from, negative values reversed
// below the positive ones (-0 just below +0). NaN has no place in the order.
struct VX7OrderStatistics
{
    static std::uint32_t orderedKey (float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
    }

    static float valueOfKey (std::uint32_t key) noexcept
    {
        const auto bits = (key & 0x80000000u) != 0 ? (key & 0x7fffffffu) : ~key;
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    // The values of positions firstRank and secondRank (each 0 .. count - 1) among
    // values[0 .. count) in ascending order, as std::nth_element finds them: a count of the
    // first byte of every value's key, then of the next byte among the values that share the
    // first, and so on; the counts serve both positions while they lie among the same keys.
    // work holds 2 x count keys. The values must not be NaN; -0 and +0 count as equal, either
    // may be returned for a zero.
    static void select (const float* values, int count, int firstRank, int secondRank,
                        float& first, float& second, std::uint32_t* work) noexcept;

    // Sorts values[0 .. count) (count < 65536) ascending by a least-significant-digit radix
    // sort, one byte per pass. Each entry is the value's key shifted up by 16 bits with its
    // index (indexBase + n for values[n], below 65536) in the low 16 bits; equal values keep
    // the order of their indices. entries and scratch hold count entries each; returns the one
    // that holds the sorted entries.
    static const std::uint64_t* rank (const float* values, int count, int indexBase,
                                      std::uint64_t* entries, std::uint64_t* scratch) noexcept;

    static int indexOfEntry (std::uint64_t entry) noexcept    { return (int) (entry & 0xffffu); }
};

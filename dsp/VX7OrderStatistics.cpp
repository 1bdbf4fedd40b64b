#include "dsp/VX7OrderStatistics.h"

#include <algorithm>
#include <array>
#include <utility>

namespace
{
    // Counts of byte `shift` / 8 of the keys. Many keys share their high bytes: four tables,
    // added up at the end, keep the increments of one byte value from waiting on each other.
    void countKeyBytes (const std::uint32_t* keys, int n, int shift, int* counts) noexcept
    {
        std::fill (counts, counts + 256, 0);

        if (n < 256)
        {
            for (int i = 0; i < n; ++i)
                ++counts[(keys[i] >> shift) & 0xffu];

            return;
        }

        int tables[3][256] {};
        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            ++counts[(keys[i] >> shift) & 0xffu];
            ++tables[0][(keys[i + 1] >> shift) & 0xffu];
            ++tables[1][(keys[i + 2] >> shift) & 0xffu];
            ++tables[2][(keys[i + 3] >> shift) & 0xffu];
        }

        for (; i < n; ++i)
            ++counts[(keys[i] >> shift) & 0xffu];

        for (int b = 0; b < 256; ++b)
            counts[b] += tables[0][b] + tables[1][b] + tables[2][b];
    }

    // The byte value that position `rank` falls into; rank becomes the position among the keys
    // with that byte. Sixteen values at a time first (their sums are vector code), then one by one.
    inline std::uint32_t byteHoldingRank (const int* counts, int& rank) noexcept
    {
        int sums[16];

        for (int g = 0; g < 16; ++g)
        {
            int sum = 0;

            for (int b = 0; b < 16; ++b)
                sum += counts[16 * g + b];

            sums[g] = sum;
        }

        std::uint32_t group = 0;

        while (group < 15 && rank >= sums[group])
            rank -= sums[group++];

        auto byte = 16 * group;

        while (rank >= counts[byte])
            rank -= counts[byte++];

        return byte;
    }

    // Copies the keys whose byte `shift` / 8 is `byte` to out (which may be keys itself), without
    // a branch per key; returns their number.
    inline int keepKeysWithByte (const std::uint32_t* keys, int n, int shift, std::uint32_t byte, std::uint32_t* out) noexcept
    {
        int m = 0;

        for (int i = 0; i < n; ++i)
        {
            const auto key = keys[i];
            out[m] = key;
            m += ((key >> shift) & 0xffu) == byte ? 1 : 0;
        }

        return m;
    }

    // The key at position `rank` among keys[0 .. n), all of which share the bytes above `shift`
    // (those bytes are in `prefix`), by a count of one byte after the other. Reorders keys.
    std::uint32_t selectKey (std::uint32_t* keys, int n, int shift, int rank, std::uint32_t prefix) noexcept
    {
        int counts[256];

        for (;; shift -= 8)
        {
            // A few keys are ordered directly: they share the bytes counted so far, so the key
            // found is the one a count would find.
            if (n <= 64)
            {
                std::nth_element (keys, keys + rank, keys + n);
                return keys[rank];
            }

            countKeyBytes (keys, n, shift, counts);
            const auto byte = byteHoldingRank (counts, rank);
            prefix |= byte << shift;

            if (shift == 0)
                return prefix;

            n = keepKeysWithByte (keys, n, shift, byte, keys);
        }
    }
}

void VX7OrderStatistics::select (const float* values, int count, int firstRank, int secondRank,
                                 float& first, float& second, std::uint32_t* work) noexcept
{
    auto* keys = work;
    auto* spare = work + count;

    for (int i = 0; i < count; ++i)
        keys[i] = orderedKey (values[i]);

    // While both positions fall on the same bytes, one count serves both.
    auto n = count;
    std::uint32_t prefix = 0;
    int counts[256];

    for (int shift = 24;; shift -= 8)
    {
        countKeyBytes (keys, n, shift, counts);
        const auto firstByte = byteHoldingRank (counts, firstRank);
        const auto secondByte = byteHoldingRank (counts, secondRank);

        if (firstByte != secondByte)
        {
            // From here on each position goes its own way, the second on a copy of its keys.
            if (shift == 0)
            {
                first = valueOfKey (prefix | firstByte);
                second = valueOfKey (prefix | secondByte);
                return;
            }

            const auto m = keepKeysWithByte (keys, n, shift, secondByte, spare);
            n = keepKeysWithByte (keys, n, shift, firstByte, keys);
            first = valueOfKey (selectKey (keys, n, shift - 8, firstRank, prefix | (firstByte << shift)));
            second = valueOfKey (selectKey (spare, m, shift - 8, secondRank, prefix | (secondByte << shift)));
            return;
        }

        prefix |= firstByte << shift;

        if (shift == 0)
        {
            first = second = valueOfKey (prefix);
            return;
        }

        n = keepKeysWithByte (keys, n, shift, firstByte, keys);
    }
}

const std::uint64_t* VX7OrderStatistics::rank (const float* values, int count, int indexBase,
                                               std::uint64_t* entries, std::uint64_t* scratch) noexcept
{
    std::array<std::array<int, 256>, 4> counts {};
    auto* in = entries;
    auto* out = scratch;

    for (int n = 0; n < count; ++n)
    {
        const auto key = orderedKey (values[n]);
        in[n] = ((std::uint64_t) key << 16) | (std::uint64_t) (n + indexBase);

        ++counts[0][key & 0xffu];
        ++counts[1][(key >> 8) & 0xffu];
        ++counts[2][(key >> 16) & 0xffu];
        ++counts[3][key >> 24];
    }

    for (int pass = 0; pass < 4; ++pass)
    {
        auto& countOfByte = counts[(size_t) pass];
        const auto shift = 16 + 8 * pass;

        // A byte that every key shares leaves the order as it is.
        if (count < 1 || countOfByte[(in[0] >> shift) & 0xffu] == count)
            continue;

        int sum = 0;

        for (auto& c : countOfByte)
        {
            const auto c0 = c;
            c = sum;
            sum += c0;
        }

        for (int n = 0; n < count; ++n)
            out[countOfByte[(in[n] >> shift) & 0xffu]++] = in[n];

        std::swap (in, out);
    }

    return in;
}

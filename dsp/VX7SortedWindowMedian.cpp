#include "dsp/VX7SortedWindowMedian.h"
#include "dsp/VX7OrderStatistics.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <utility>

#if (defined (__GNUC__) || defined (__clang__)) && defined (__x86_64__)
 #include <cpuid.h>
 #define VX7_BIT_DEPOSIT_AVAILABLE 1
#else
 #define VX7_BIT_DEPOSIT_AVAILABLE 0
#endif

namespace
{
    inline int lowestBit (std::uint64_t word) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        return __builtin_ctzll (word);
       #else
        int n = 0;
        while ((word & 1u) == 0) { word >>= 1; ++n; }
        return n;
       #endif
    }

    // Position of set bit number j (0 = lowest) among the bits of byte value b.
    struct ByteSelectTable
    {
        constexpr ByteSelectTable()
        {
            for (int b = 0; b < 256; ++b)
                for (int j = 0, n = 0; n < 8; ++n)
                    if ((b >> n) & 1)
                        position[b][j++] = (std::uint8_t) n;
        }

        std::uint8_t position[256][8] {};
    };

    constexpr ByteSelectTable byteSelect;

    // Position of set bit number j (0 = lowest) of a word with more than j bits set, without
    // branches: byte counts summed by a multiplication, the byte found by comparing all eight
    // sums with j at once, the bit inside it from a table.
    inline int selectBit (std::uint64_t word, int j) noexcept
    {
        constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;

        auto counts = word - ((word >> 1) & 0x5555555555555555u);
        counts = (counts & 0x3333333333333333u) + ((counts >> 2) & 0x3333333333333333u);
        counts = (counts + (counts >> 4)) & 0x0f0f0f0f0f0f0f0fu;

        // Byte k: the number of bits set in bytes 0 .. k (at most 64, so no carries).
        const auto sums = counts * ones;

        // High bit of byte k set where that sum is at most j: these are the lowest bytes.
        const auto atMost = (((std::uint64_t) j * ones | highs) - sums) & highs;
        const auto byte = (int) (((atMost >> 7) * ones) >> 56);

        const auto before = (int) (((sums << 8) >> (8 * byte)) & 0xffu);
        return 8 * byte + byteSelect.position[(word >> (8 * byte)) & 0xffu][j - before];
    }

    // The same position by the bit-deposit instruction: bit 0 of 1 << j goes to set bit number j
    // of word. Only called where VX7SortedWindowMedian::bitDepositIsFast(); written as assembly
    // so that the rest of the file keeps the baseline instruction set.
    inline int depositBit (std::uint64_t word, int j) noexcept
    {
       #if VX7_BIT_DEPOSIT_AVAILABLE
        std::uint64_t deposited;
        asm ("pdep %2, %1, %0" : "=r" (deposited) : "r" (std::uint64_t { 1 } << j), "r" (word));
        return __builtin_ctzll (deposited);
       #else
        return selectBit (word, j);
       #endif
    }

    inline int highestBit (std::uint64_t word) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        return 63 - __builtin_clzll (word);
       #else
        int n = 63;
        while ((word & (std::uint64_t { 1 } << 63)) == 0) { word <<= 1; --n; }
        return n;
       #endif
    }
}

VX7SortedWindowMedian::VX7SortedWindowMedian()
    : rankOf ((size_t) arraySize, 0),
      valueAtRank ((size_t) numRanked, 0.0f),
      rankedValues ((size_t) numRanked, 0.0f),
      sortKeys ((size_t) numRanked, 0),
      sortScratch ((size_t) numRanked, 0)
{
}

//==============================================================================
forcedinline void VX7SortedWindowMedian::setMembership (const float* data, int i, bool want) noexcept
{
    if (i < firstIndex || i > lastIndex)
        return;

    const auto rank = (int) rankOf[(size_t) i];
    auto& word = members[(size_t) (rank >> 6)];
    const auto bit = std::uint64_t { 1 } << (rank & 63);

    if (((word & bit) != 0) == want)
        return;

    // The value entering or leaving must still be the one that was ranked.
    if (! (valueAtRank[(size_t) rank] == data[i]))
    {
        valid = false;
        return;
    }

    word ^= bit;

    if (memberCount == 0)
    {
        // The first member of an empty window is its median.
        medianRank = rank;
        membersBelowMedian = 0;
        memberCount = 1;
        return;
    }

    // Whether a value lies below the median is a coin toss: counted without a branch.
    const auto below = (int) (rank < medianRank);
    membersBelowMedian += want ? below : -below;
    memberCount += want ? 1 : -1;

    if (! want && rank == medianRank)
        replaceRemovedMedian (rank);
}

forcedinline void VX7SortedWindowMedian::replaceRemovedMedian (int rank) noexcept
{
    if (memberCount == 0)
    {
        medianRank = -1;
        membersBelowMedian = 0;
        return;
    }

    // The pointer moves to a neighbouring member; rebalance() puts it right afterwards.
    const auto above = nextMember (rank);

    if (above >= 0)
    {
        medianRank = above;
    }
    else
    {
        medianRank = previousMember (rank);
        --membersBelowMedian;
    }
}

forcedinline void VX7SortedWindowMedian::rebalance() noexcept
{
    if (memberCount == 0)
        return;

    const auto target = memberCount / 2;

    while (membersBelowMedian < target)
    {
        medianRank = nextMember (medianRank + 1);
        ++membersBelowMedian;
    }

    while (membersBelowMedian > target)
    {
        medianRank = previousMember (medianRank - 1);
        --membersBelowMedian;
    }

    jassert (medianRank >= 0);
}

forcedinline int VX7SortedWindowMedian::nextMember (int from) const noexcept
{
    if (from < 0)
        from = 0;

    if (from >= numWords * 64)
        return -1;

    auto word = from >> 6;
    auto bits = members[(size_t) word] & (~std::uint64_t { 0 } << (from & 63));

    while (bits == 0)
    {
        if (++word == numWords)
            return -1;

        bits = members[(size_t) word];
    }

    return (word << 6) + lowestBit (bits);
}

forcedinline int VX7SortedWindowMedian::previousMember (int from) const noexcept
{
    if (from < 0)
        return -1;

    from = std::min (from, numWords * 64 - 1);
    auto word = from >> 6;
    auto bits = members[(size_t) word] & (~std::uint64_t { 0 } >> (63 - (from & 63)));

    while (bits == 0)
    {
        if (--word < 0)
            return -1;

        bits = members[(size_t) word];
    }

    return (word << 6) + highestBit (bits);
}

//==============================================================================
float VX7SortedWindowMedian::advance (const float* data, int centre, int halfWidth) noexcept
{
    jassert (centre >= firstIndex && centre <= lastIndex && halfWidth >= 0);
    centre = std::clamp (centre, firstIndex, lastIndex);
    halfWidth = std::max (0, halfWidth);

    const auto low = std::max (firstIndex, centre - halfWidth);
    const auto high = std::min (centre + halfWidth, lastIndex);

    if (centre == lastCentre + 1 && data == lastData && valid)
    {
        // Only these indices can change membership: the ones between the old and the new lower
        // bound, between the old and the new upper bound, and next to the two centres: centre - 2
        // (beside the old centre) may enter and centre + 1 leaves.
        const auto update = [&] (int i)
        {
            setMembership (data, i, i >= low && i <= high && (i < centre - 1 || i > centre + 1));
        };

        for (int i = std::min (lastLow, low); i < std::max (lastLow, low); ++i)
            update (i);

        for (int i = std::min (lastHigh, high) + 1; i <= std::max (lastHigh, high); ++i)
            update (i);

        update (centre - 2);
        update (centre + 1);

        if (valid)
        {
            rebalance();
            lastCentre = centre;
            lastLow = low;
            lastHigh = high;
        }
        else
        {
            // A value changed since the array was ranked: start again from the array as it is.
            rebuild (data, centre, low, high);
        }
    }
    else
    {
        rebuild (data, centre, low, high);
    }

    return memberCount > 0 ? valueAtRank[(size_t) medianRank] : data[centre];
}

void VX7SortedWindowMedian::sweep (const float* data, const int* halfWidths, float* medians) noexcept
{
    const auto boundsOf = [halfWidths] (int centre, int& low, int& high)
    {
        const auto halfWidth = std::max (0, halfWidths[centre]);
        low = std::max (firstIndex, centre - halfWidth);
        high = std::min (centre + halfWidth, lastIndex);
    };

    int low = 0, high = 0;
    boundsOf (firstIndex, low, high);
    rebuild (data, firstIndex, low, high);
    medians[firstIndex] = memberCount > 0 ? valueAtRank[(size_t) medianRank] : data[firstIndex];

    // Members per 64-rank word, and the word holding the median with the number of members in the
    // words under it. An index entering or leaving changes one count, and `below` when its word
    // lies under the median's, without a branch; the median is then found by counting bits
    // inside its word, and only moves to another word when it crosses a word's edge.
    auto* const words = members.data();
    const auto* const ranks = rankOf.data();
    int wordCounts[numWords];

    for (int w = 0; w < numWords; ++w)
        wordCounts[w] = juce::countNumberOfBits ((juce::uint64) words[w]);

    auto count = memberCount;
    auto medianWord = medianRank >= 0 ? medianRank >> 6 : 0;
    auto below = 0;

    for (int w = 0; w < medianWord; ++w)
        below += wordCounts[w];

    auto rank = medianRank;

    // A member known to enter or to leave, without looking at its bit first.
    const auto enter = [&] (int i)
    {
        const auto r = (int) ranks[i];
        const auto w = r >> 6;
        words[w] |= std::uint64_t { 1 } << (r & 63);
        ++wordCounts[w];
        below += w < medianWord ? 1 : 0;
    };

    const auto leave = [&] (int i)
    {
        const auto r = (int) ranks[i];
        const auto w = r >> 6;
        words[w] &= ~(std::uint64_t { 1 } << (r & 63));
        --wordCounts[w];
        below -= w < medianWord ? 1 : 0;
    };

    for (int centre = firstIndex + 1; centre <= lastIndex; ++centre)
    {
        const auto lastLowIndex = low, lastHighIndex = high;
        const auto halfWidth = std::max (0, halfWidths[centre]);

        if (halfWidth >= 3 && halfWidth == std::max (0, halfWidths[centre - 1])
             && centre - halfWidth - 1 >= firstIndex && centre + halfWidth <= lastIndex)
        {
            // The common step: the same half-width, neither edge at the end of the array. With
            // the hole of three that the half-width exceeds, exactly these four change, each
            // known to enter or leave.
            leave (centre - halfWidth - 1);
            enter (centre + halfWidth);
            enter (centre - 2);
            leave (centre + 1);
            low = centre - halfWidth;
            high = centre + halfWidth;
        }
        else if (halfWidth >= 3 && halfWidth == std::max (0, halfWidths[centre - 1])
                  && centre - halfWidth - 1 >= firstIndex && centre - 1 + halfWidth >= lastIndex
                  && centre + 1 <= lastIndex)
        {
            // The same at the top of the array, where the upper edge stays at the last index.
            leave (centre - halfWidth - 1);
            enter (centre - 2);
            leave (centre + 1);
            --count;
            low = centre - halfWidth;
        }
        else
        {
            boundsOf (centre, low, high);

            // Sets index i's membership of the new window; an index met twice changes once.
            const auto update = [&] (int i)
            {
                const auto r = (int) ranks[i];
                const auto w = r >> 6;
                const auto shift = r & 63;
                const auto was = (int) ((words[w] >> shift) & 1u);
                const auto is = (int) (i >= low && i <= high && (i < centre - 1 || i > centre + 1));
                words[w] ^= (std::uint64_t) (was ^ is) << shift;
                const auto change = is - was;
                wordCounts[w] += change;
                count += change;
                below += w < medianWord ? change : 0;
            };

            for (int i = std::min (lastLowIndex, low); i < std::max (lastLowIndex, low); ++i)
                update (i);

            for (int i = std::min (lastHighIndex, high) + 1; i <= std::max (lastHighIndex, high); ++i)
                update (i);

            if (centre - 2 >= firstIndex)
                update (centre - 2);

            if (centre + 1 <= lastIndex)
                update (centre + 1);
        }

        if (count == 0)
        {
            rank = -1;
            medians[centre] = data[centre];
            continue;
        }

        // The median is member number count / 2 in ascending order.
        const auto target = count / 2;

        while (target < below)
            below -= wordCounts[--medianWord];

        while (target >= below + wordCounts[medianWord])
            below += wordCounts[medianWord++];

        if (bitDeposit)
            rank = (medianWord << 6) + depositBit (words[medianWord], target - below);
        else
            rank = (medianWord << 6) + selectBit (words[medianWord], target - below);
        medians[centre] = valueAtRank[(size_t) rank];
    }

    // The state advance() continues from.
    memberCount = count;
    medianRank = rank;
    membersBelowMedian = count > 0 ? count / 2 : 0;
    lastData = data;
    lastCentre = lastIndex;
    lastLow = low;
    lastHigh = high;
    valid = true;
}

void VX7SortedWindowMedian::rebuild (const float* data, int centre, int low, int high) noexcept
{
    if (! rankingMatches (data))
    {
        if (peer != nullptr && peer->rankingMatches (data))
        {
            rankedData = data;
            std::copy (peer->rankOf.begin(), peer->rankOf.end(), rankOf.begin());
            std::copy (peer->valueAtRank.begin(), peer->valueAtRank.end(), valueAtRank.begin());
            std::copy (peer->rankedValues.begin(), peer->rankedValues.end(), rankedValues.begin());
        }
        else
        {
            rankValues (data);
        }
    }

    members.fill (0);
    memberCount = 0;
    medianRank = -1;
    membersBelowMedian = 0;

    for (int i = std::max (low, firstIndex); i <= std::min (high, lastIndex); ++i)
    {
        if (i >= centre - 1 && i <= centre + 1)
            continue;

        const auto rank = (int) rankOf[(size_t) i];
        members[(size_t) (rank >> 6)] |= std::uint64_t { 1 } << (rank & 63);
        ++memberCount;
    }

    if (memberCount > 0)
    {
        medianRank = nextMember (0);
        rebalance();
    }

    valid = true;
    lastData = data;
    lastCentre = centre;
    lastLow = low;
    lastHigh = high;
    ++rebuilds;
}

//==============================================================================
bool VX7SortedWindowMedian::bitDepositIsFast() noexcept
{
   #if VX7_BIT_DEPOSIT_AVAILABLE
    static const bool fast = []
    {
        unsigned a = 0, b = 0, c = 0, d = 0;

        if (__get_cpuid_max (0, nullptr) < 7)
            return false;

        __cpuid (0, a, b, c, d);
        const auto vendorIs = [&] (const char* name)
        {
            char vendor[12];
            std::memcpy (vendor, &b, 4);
            std::memcpy (vendor + 4, &d, 4);
            std::memcpy (vendor + 8, &c, 4);
            return std::memcmp (vendor, name, 12) == 0;
        };
        const auto intel = vendorIs ("GenuineIntel"), amd = vendorIs ("AuthenticAMD");

        __cpuid (1, a, b, c, d);
        auto family = (a >> 8) & 0xfu;

        if (family == 0xfu)
            family += (a >> 20) & 0xffu;

        __cpuid_count (7, 0, a, b, c, d);
        const auto bmi2 = ((b >> 8) & 1u) != 0;

        return bmi2 && (intel || (amd && family >= 0x19u));
    }();

    return fast;
   #else
    return false;
   #endif
}

bool VX7SortedWindowMedian::rankingMatches (const float* data) const noexcept
{
    return data == rankedData
        && std::memcmp (data + firstIndex, rankedValues.data(), (size_t) numRanked * sizeof (float)) == 0;
}

void VX7SortedWindowMedian::rankValues (const float* data) noexcept
{
    // Every key carries its index, so equal values keep the order of their indices.
    const auto* sorted = VX7OrderStatistics::rank (data + firstIndex, numRanked, firstIndex,
                                                    sortKeys.data(), sortScratch.data());

    for (int r = 0; r < numRanked; ++r)
    {
        const auto i = (size_t) VX7OrderStatistics::indexOfEntry (sorted[r]);
        rankOf[i] = (std::uint16_t) r;
        valueAtRank[(size_t) r] = data[i];
    }

    std::copy (data + firstIndex, data + firstIndex + numRanked, rankedValues.begin());
    rankedData = data;
    ++rankings;
}

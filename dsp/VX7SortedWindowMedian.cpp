#include "dsp/VX7SortedWindowMedian.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
    // Unsigned keys that order like the floats they come from: negative values reversed below the
    // positive ones.
    inline std::uint32_t orderedKey (float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
    }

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
bool VX7SortedWindowMedian::rankingMatches (const float* data) const noexcept
{
    return data == rankedData
        && std::memcmp (data + firstIndex, rankedValues.data(), (size_t) numRanked * sizeof (float)) == 0;
}

void VX7SortedWindowMedian::rankValues (const float* data) noexcept
{
    // Least-significant-digit radix sort of the 1023 keys, one byte per pass, each key carrying
    // its index in the low 16 bits. Stable, so equal values keep the order of their indices.
    std::array<std::array<int, 256>, 4> counts {};
    auto* in = sortKeys.data();
    auto* out = sortScratch.data();

    for (int n = 0; n < numRanked; ++n)
    {
        const auto key = orderedKey (data[n + firstIndex]);
        in[n] = ((std::uint64_t) key << 16) | (std::uint64_t) (n + firstIndex);

        ++counts[0][key & 0xffu];
        ++counts[1][(key >> 8) & 0xffu];
        ++counts[2][(key >> 16) & 0xffu];
        ++counts[3][key >> 24];
    }

    for (int pass = 0; pass < 4; ++pass)
    {
        auto& count = counts[(size_t) pass];
        const auto shift = 16 + 8 * pass;

        // A byte that every key shares leaves the order as it is.
        if (count[(in[0] >> shift) & 0xffu] == numRanked)
            continue;

        int sum = 0;

        for (auto& c : count)
        {
            const auto c0 = c;
            c = sum;
            sum += c0;
        }

        for (int n = 0; n < numRanked; ++n)
            out[count[(in[n] >> shift) & 0xffu]++] = in[n];

        std::swap (in, out);
    }

    for (int r = 0; r < numRanked; ++r)
    {
        const auto i = (size_t) (in[r] & 0xffffu);
        rankOf[i] = (std::uint16_t) r;
        valueAtRank[(size_t) r] = data[i];
    }

    std::copy (data + firstIndex, data + firstIndex + numRanked, rankedValues.begin());
    rankedData = data;
    ++rankings;
}

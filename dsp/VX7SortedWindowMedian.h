#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// Median of a sliding window across one spectrum of 1025 values, evaluated bin after bin.
//
// The window of a call with centre c and half-width w holds the indices low .. high, with
// low = max(1, c - w) and high = min(c + w, 1023), except c - 1, c and c + 1. Indices 0 and 1024
// never take part. The result is the value at position floor(n / 2) of the n members sorted in
// ascending order (the upper middle value when n is even), or data[c] when the window is empty.
//
// How it is fast: a rebuild ranks all 1023 values of the array once (a radix sort on their bit
// patterns) and keeps the window as a set of ranks in a 1023-bit bitset, with a pointer to the
// median's rank. Moving the centre by one flips the few indices that enter or leave and moves the
// pointer to a neighbouring member rank a step or two; no values are sorted or shifted. The
// medians are exactly those of a sorted window (equal values are equal, whichever of them is
// picked). Calls that do not follow the previous one (another array, a centre that is not the
// previous centre + 1) rebuild, and so does a call that finds a value entering or leaving the
// window changed since the array was ranked. Two instances that sweep the same array side by side
// can share the ranking work (shareRankingWith).
//
// sweep() gives the medians of all centres of one array at once: the array cannot change in
// between, so no value is checked, the indices that enter and leave are known in the common step,
// and the median is found from member counts per 64-rank word and a bit count inside its word,
// without the branches of the pointer's steps. Where the processor has a bit-deposit instruction
// that runs in hardware at full speed, that instruction finds the bit inside the word instead.
//
// Contract: the values must not be NaN; between two calls that move the centre by one over the
// same array, the caller does not change the array. Centres lie in 1 .. 1023 and half-widths are
// at least 0 (sweep() takes negative ones as 0). Not thread-safe; one instance per user. Nothing allocates after construction.
class VX7SortedWindowMedian
{
public:
    static constexpr int arraySize = 1025;
    static constexpr int firstIndex = 1;
    static constexpr int lastIndex = 1023;
    static constexpr int numRanked = lastIndex - firstIndex + 1;   // 1023

    VX7SortedWindowMedian();

    // Median of the window around centre (see above).
    float advance (const float* data, int centre, int halfWidth) noexcept;

    // The medians of all centres 1 .. 1023 at once, centre c with half-width halfWidths[c], into
    // medians[c] (indices 0 and 1024 of both arrays are not used): the same values as advance()
    // called for centres 1, 2, .., 1023 in turn, for less work per centre. Starts with a rebuild
    // at centre 1 and leaves the window at centre 1023.
    void sweep (const float* data, const int* halfWidths, float* medians) noexcept;

    // Fills the window of the given centre and bounds (low and high already limited to
    // 1 .. 1023) from scratch, ranking data first unless the ranking at hand is of the same
    // contents; the next advance() with centre + 1 continues from it.
    void rebuild (const float* data, int centre, int low, int high) noexcept;

    // Lets rebuilds take the ranking of `other` when it ranked an array of the same contents,
    // instead of ranking again. `other` must outlive this object.
    void shareRankingWith (const VX7SortedWindowMedian& other) noexcept   { peer = &other; }

    // Number of values in the current window.
    int size() const noexcept          { return memberCount; }

    // Rebuilds so far, and how many of them ranked the array themselves.
    int rebuildCount() const noexcept  { return rebuilds; }
    int rankingCount() const noexcept  { return rankings; }

    // Whether sweep() finds the median's bit inside its word with the bit-deposit instruction.
    // On by default where bitDepositIsFast(); it cannot be switched on elsewhere. Both ways find
    // the same bit.
    void setBitDeposit (bool on) noexcept   { bitDeposit = on && bitDepositIsFast(); }
    bool usesBitDeposit() const noexcept   { return bitDeposit; }

    // True on x86-64 processors whose bit-deposit instruction (BMI2 pdep) takes a few cycles:
    // Intel's, and AMD's from family 19h on. Earlier AMD processors run it in microcode, at
    // tens to hundreds of cycles, and are better served by counting bits.
    static bool bitDepositIsFast() noexcept;

private:
    static constexpr int numWords = (numRanked + 63) / 64;   // 16

    // Makes index i a member (want) or not; checks that the value still matches its rank.
    void setMembership (const float* data, int i, bool want) noexcept;

    // After the member at the median's rank left: points at a neighbouring member instead.
    void replaceRemovedMedian (int rank) noexcept;

    // The smallest member rank >= from, or -1; the largest member rank <= from, or -1.
    int nextMember (int from) const noexcept;
    int previousMember (int from) const noexcept;

    // Moves the median pointer until memberCount / 2 members lie below it.
    void rebalance() noexcept;

    // True if the ranking at hand is of data with exactly these contents.
    bool rankingMatches (const float* data) const noexcept;

    void rankValues (const float* data) noexcept;

    const float* lastData = nullptr;
    int lastCentre = -2;
    int lastLow = 0;
    int lastHigh = -1;
    bool valid = true;
    bool bitDeposit = bitDepositIsFast();

    // The ranking: rankOf[i] is the position of data[i] in the ascending order of
    // data[1 .. 1023] (ties by index), valueAtRank[r] the value at position r, and rankedValues
    // the ranked array as it was (index i - 1 for data[i]).
    const float* rankedData = nullptr;
    std::vector<std::uint16_t> rankOf;
    std::vector<float> valueAtRank;
    std::vector<float> rankedValues;
    const VX7SortedWindowMedian* peer = nullptr;

    // Window members by rank, their number, the median's rank and how many members lie below it.
    std::array<std::uint64_t, numWords> members {};
    int memberCount = 0;
    int medianRank = -1;
    int membersBelowMedian = 0;

    int rebuilds = 0;
    int rankings = 0;

    // Radix sort work space: value keys with their index in the low 16 bits.
    std::vector<std::uint64_t> sortKeys, sortScratch;

    JUCE_DECLARE_NON_COPYABLE (VX7SortedWindowMedian)
};

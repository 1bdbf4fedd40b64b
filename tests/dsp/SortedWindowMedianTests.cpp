// Guards VX7SortedWindowMedian: every median it returns equals a brute-force sort of the same
// window, over random arrays with and without ties, half-widths that grow, shrink and jump,
// sweeps that restart every frame, jumps between centres and arrays, values changed behind its
// back, and two instances sharing one ranking; a sweep across a frame ranks the array once; and
// whole sweeps computed at once give the same medians.

#include "dsp/VX7SortedWindowMedian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
    constexpr int arraySize = VX7SortedWindowMedian::arraySize;

    // The definition itself: members low .. high without the centre and its two neighbours,
    // sorted; the value at position n / 2, or data[centre] for an empty window.
    float bruteForceMedian (const std::vector<float>& data, int centre, int halfWidth)
    {
        const auto low = std::max (1, centre - halfWidth);
        const auto high = std::min (centre + halfWidth, 1023);
        std::vector<float> window;

        for (int i = low; i <= high; ++i)
            if (i < centre - 1 || i > centre + 1)
                window.push_back (data[(size_t) i]);

        if (window.empty())
            return data[(size_t) centre];

        std::sort (window.begin(), window.end());
        return window[window.size() / 2];
    }

    struct ArrayKind
    {
        const char* name;
        std::function<float (std::mt19937&, int)> value;
    };

    const std::vector<ArrayKind>& arrayKinds()
    {
        static const std::vector<ArrayKind> kinds {
            { "uniform", [] (std::mt19937& r, int) { return std::uniform_real_distribution<float> (0.0f, 1.0f) (r); } },
            { "few levels (many ties)", [] (std::mt19937& r, int) { return (float) std::uniform_int_distribution<int> (0, 4) (r); } },
            { "signed with zeros", [] (std::mt19937& r, int)
              {
                  const auto v = std::uniform_int_distribution<int> (-50, 50) (r);
                  return v % 7 == 0 ? (v % 2 == 0 ? 0.0f : -0.0f) : (float) v * 0.37f;
              } },
            { "spectrum-like", [] (std::mt19937& r, int i)
              {
                  // A falling floor with exponential scatter and occasional strong peaks.
                  const auto floor = 1000.0f / (1.0f + (float) i * 0.05f);
                  const auto scatter = std::exponential_distribution<float> (1.0f) (r);
                  const auto peak = std::uniform_int_distribution<int> (0, 40) (r) == 0 ? 30.0f : 1.0f;
                  return floor * scatter * peak;
              } },
            { "huge and tiny", [] (std::mt19937& r, int)
              {
                  const auto e = std::uniform_int_distribution<int> (-40, 40) (r);
                  return std::ldexp (std::uniform_real_distribution<float> (0.5f, 1.0f) (r), e * 3);
              } },
        };
        return kinds;
    }

    void fill (std::vector<float>& data, const ArrayKind& kind, std::mt19937& random)
    {
        for (int i = 0; i < arraySize; ++i)
            data[(size_t) i] = kind.value (random, i);
    }

    struct Schedule
    {
        const char* name;
        std::function<int (int centre, std::mt19937&)> halfWidth;
    };

    // The narrow and wide windows of the resonance stage, constant ones (empty to wider than the
    // array), and random walks that grow, shrink and jump.
    std::vector<Schedule> schedules()
    {
        const auto narrow = [] (int k) { return std::clamp ((int) (0.2f * (float) k), 3, 48); };

        auto walk = std::make_shared<int> (5);

        return {
            { "narrow (0.2 k, 3 .. 48)", [=] (int k, std::mt19937&) { return narrow (k); } },
            { "wide (2 x narrow, up to 96)", [=] (int k, std::mt19937&) { return std::min (2 * narrow (k), 96); } },
            { "constant 0", [] (int, std::mt19937&) { return 0; } },
            { "constant 1", [] (int, std::mt19937&) { return 1; } },
            { "constant 3", [] (int, std::mt19937&) { return 3; } },
            { "constant 17", [] (int, std::mt19937&) { return 17; } },
            { "constant 300", [] (int, std::mt19937&) { return 300; } },
            { "growing by 0 .. 3 per bin", [walk] (int k, std::mt19937& r)
              {
                  if (k == 1) *walk = 0;
                  *walk += std::uniform_int_distribution<int> (0, 3) (r);
                  return *walk;
              } },
            { "random walk", [walk] (int k, std::mt19937& r)
              {
                  if (k == 1) *walk = 5;
                  *walk = std::clamp (*walk + std::uniform_int_distribution<int> (-3, 3) (r), 0, 120);
                  return *walk;
              } },
            { "random jumps", [] (int, std::mt19937& r) { return std::uniform_int_distribution<int> (0, 200) (r); } },
        };
    }
}

//==============================================================================
TEST (SortedWindowMedian, SmallWindowsAtTheLowEdge)
{
    std::vector<float> data ((size_t) arraySize);

    for (int i = 0; i < arraySize; ++i)
        data[(size_t) i] = (float) ((i * 37) % 101);

    VX7SortedWindowMedian median;

    // Centre 1, half-width 3: members 3 and 4; the upper of the two.
    EXPECT_EQ (median.advance (data.data(), 1, 3), std::max (data[3], data[4]));
    EXPECT_EQ (median.size(), 2);

    // Centre 2, half-width 1: 1 .. 3 without 1 .. 3 is empty; the result is the centre value.
    EXPECT_EQ (median.advance (data.data(), 2, 1), data[2]);
    EXPECT_EQ (median.size(), 0);

    // Index 0 never takes part, nor 1024.
    data[0] = -1000.0f;
    data[1024] = -1000.0f;
    EXPECT_EQ (median.advance (data.data(), 3, 2), bruteForceMedian (data, 3, 2));
    EXPECT_EQ (median.advance (data.data(), 1020, 10), bruteForceMedian (data, 1020, 10));
    EXPECT_EQ (median.advance (data.data(), 1021, 10), bruteForceMedian (data, 1021, 10));
}

// Sweeps centre 1 .. 1023 over several frames of fresh data in the same buffer, as the resonance
// stage does, and compares every call with the brute-force median.
TEST (SortedWindowMedian, SweepsMatchBruteForceOverRandomArraysAndHalfWidths)
{
    std::mt19937 random (20240611);
    std::vector<float> data ((size_t) arraySize);

    for (const auto& kind : arrayKinds())
    {
        for (const auto& schedule : schedules())
        {
            VX7SortedWindowMedian median;

            for (int frame = 0; frame < 3; ++frame)
            {
                fill (data, kind, random);
                const auto rebuildsBefore = median.rebuildCount();

                for (int k = 1; k <= 1023; ++k)
                {
                    const auto w = schedule.halfWidth (k, random);
                    const auto expected = bruteForceMedian (data, k, w);
                    const auto actual = median.advance (data.data(), k, w);
                    ASSERT_EQ (actual, expected) << kind.name << ", " << schedule.name << ", frame " << frame
                                                 << ", centre " << k << ", half-width " << w;
                }

                // The whole sweep ranks the array once, at its first centre.
                EXPECT_EQ (median.rebuildCount() - rebuildsBefore, 1) << kind.name << ", " << schedule.name;
            }
        }
    }
}

TEST (SortedWindowMedian, JumpsBetweenCentresAndArraysRebuild)
{
    std::mt19937 random (7);
    std::vector<float> a ((size_t) arraySize), b ((size_t) arraySize);
    fill (a, arrayKinds()[0], random);
    fill (b, arrayKinds()[1], random);

    VX7SortedWindowMedian median;
    median.advance (a.data(), 100, 20);

    struct Call { bool useB; int centre; int halfWidth; bool expectRebuild; };
    const Call calls[] = {
        { false, 101, 20, false },   // consecutive: incremental
        { false, 103, 20, true },    // skipped a centre
        { false, 102, 20, true },    // backwards
        { true, 103, 20, true },     // same step, other array
        { true, 104, 60, false },    // half-width jumps, still consecutive
        { true, 105, 0, false },
        { false, 1, 3, true },
        { false, 1023, 96, true },
    };

    for (const auto& c : calls)
    {
        const auto& data = c.useB ? b : a;
        const auto before = median.rebuildCount();
        EXPECT_EQ (median.advance (data.data(), c.centre, c.halfWidth), bruteForceMedian (data, c.centre, c.halfWidth))
            << c.centre << " " << c.halfWidth;
        EXPECT_EQ (median.rebuildCount() - before, c.expectRebuild ? 1 : 0) << c.centre << " " << c.halfWidth;
    }
}

// Values changed between calls at the indices about to enter or leave the window are noticed and
// the window is rebuilt from the array as it now is.
TEST (SortedWindowMedian, ChangedValuesThatEnterOrLeaveAreRepaired)
{
    std::mt19937 random (99);
    std::vector<float> data ((size_t) arraySize);
    fill (data, arrayKinds()[0], random);

    VX7SortedWindowMedian median;
    constexpr int w = 10;

    for (int k = 1; k <= 600; ++k)
    {
        if (k > 1 && k % 13 == 0)
        {
            // Next call: k + w enters at the top, k - w - 1 leaves at the bottom, k - 2 re-enters
            // beside the centre.
            const int touched[] = { k + w, k - w - 1, k - 2 };
            const auto index = touched[(k / 13) % 3];

            if (index >= 1)
                data[(size_t) index] += 5.0f;
        }

        ASSERT_EQ (median.advance (data.data(), k, w), bruteForceMedian (data, k, w)) << k;
    }
}

// The resonance stage's pair: a narrow and a wide median sweeping the same buffer in lockstep,
// the wide one taking the narrow one's ranking. Fresh contents every frame, sometimes in another
// buffer, sometimes the same contents again.
TEST (SortedWindowMedian, TwoMediansSharingOneRankingMatchBruteForce)
{
    std::mt19937 random (31);
    std::vector<float> first ((size_t) arraySize), second ((size_t) arraySize);

    VX7SortedWindowMedian narrow, wide;
    wide.shareRankingWith (narrow);

    for (int frame = 0; frame < 12; ++frame)
    {
        auto& data = frame % 3 == 2 ? second : first;
        const auto sameContents = frame % 4 == 3;

        if (! sameContents)
            fill (data, arrayKinds()[(size_t) frame % arrayKinds().size()], random);

        const auto rankingsBefore = narrow.rankingCount() + wide.rankingCount();

        for (int k = 1; k <= 1023; ++k)
        {
            const auto w = std::clamp ((int) (0.2f * (float) k), 3, 48);
            const auto wideW = std::min (2 * w, 96);
            ASSERT_EQ (narrow.advance (data.data(), k, w), bruteForceMedian (data, k, w)) << frame << " " << k;
            ASSERT_EQ (wide.advance (data.data(), k, wideW), bruteForceMedian (data, k, wideW)) << frame << " " << k;
        }

        // One ranking per frame for both, none when the contents are those ranked last time.
        const auto rankings = narrow.rankingCount() + wide.rankingCount() - rankingsBefore;
        EXPECT_LE (rankings, 1) << frame;

        if (! sameContents)
        {
            EXPECT_EQ (rankings, 1) << frame;
        }
    }

    // A peer that ranked another array is not used.
    std::vector<float> other ((size_t) arraySize);
    fill (other, arrayKinds()[3], random);
    narrow.advance (first.data(), 500, 20);
    const auto before = wide.rankingCount();
    EXPECT_EQ (wide.advance (other.data(), 500, 40), bruteForceMedian (other, 500, 40));
    EXPECT_EQ (wide.rankingCount() - before, 1);
}

// A whole sweep at once gives every centre's brute-force median, for every kind of array and
// every half-width schedule, frame after frame in the same instance, whichever way it finds the
// median's bit inside its word (by bit counts, or by bit deposit where the processor runs that
// fast); two instances sweeping the same array rank it once between them.
TEST (SortedWindowMedian, WholeSweepsMatchBruteForce)
{
    std::mt19937 random (5150);
    std::vector<float> data ((size_t) arraySize), medians ((size_t) arraySize), wideMedians ((size_t) arraySize);
    std::vector<int> halfWidths ((size_t) arraySize), wideHalfWidths ((size_t) arraySize);

    for (const auto deposit : { false, true })
    {
        for (const auto& kind : arrayKinds())
        {
            for (const auto& schedule : schedules())
            {
                VX7SortedWindowMedian median;
                median.setBitDeposit (deposit);
                ASSERT_EQ (median.usesBitDeposit(), deposit && VX7SortedWindowMedian::bitDepositIsFast());

                for (int frame = 0; frame < 2; ++frame)
                {
                    fill (data, kind, random);

                    for (int k = 1; k <= 1023; ++k)
                        halfWidths[(size_t) k] = schedule.halfWidth (k, random);

                    median.sweep (data.data(), halfWidths.data(), medians.data());

                    for (int k = 1; k <= 1023; ++k)
                        ASSERT_EQ (medians[(size_t) k], bruteForceMedian (data, k, halfWidths[(size_t) k]))
                            << kind.name << ", " << schedule.name << ", frame " << frame << ", centre " << k
                            << ", half-width " << halfWidths[(size_t) k] << (median.usesBitDeposit() ? ", bit deposit" : "");
                }
            }
        }
    }

    VX7SortedWindowMedian narrow, wide;
    wide.shareRankingWith (narrow);

    for (int frame = 0; frame < 4; ++frame)
    {
        fill (data, arrayKinds()[(size_t) frame], random);

        for (int k = 1; k <= 1023; ++k)
        {
            halfWidths[(size_t) k] = std::clamp ((int) (0.2f * (float) k), 3, 48);
            wideHalfWidths[(size_t) k] = std::min (2 * halfWidths[(size_t) k], 96);
        }

        const auto rankingsBefore = narrow.rankingCount() + wide.rankingCount();
        narrow.sweep (data.data(), halfWidths.data(), medians.data());
        wide.sweep (data.data(), wideHalfWidths.data(), wideMedians.data());
        EXPECT_EQ (narrow.rankingCount() + wide.rankingCount() - rankingsBefore, 1) << frame;

        for (int k = 1; k <= 1023; ++k)
        {
            ASSERT_EQ (medians[(size_t) k], bruteForceMedian (data, k, halfWidths[(size_t) k])) << frame << " " << k;
            ASSERT_EQ (wideMedians[(size_t) k], bruteForceMedian (data, k, wideHalfWidths[(size_t) k])) << frame << " " << k;
        }
    }
}

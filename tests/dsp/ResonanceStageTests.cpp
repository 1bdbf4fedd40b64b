// Guards the resonance stage of NoiseReducer, driven frame by frame on constructed spectra: the
// worked examples (a bin at twice its local median goes to 0.6 at amount 1, about 0.775 at 0.5),
// the soft band edges and the bins outside them never touched, bins under 1.5 x the profile never
// cut, peaks without a surrounding dip left alone, the attack and release factors, the transient
// relief, amount 0 equal to the stage off, nothing during learning, and finite gains for any
// profile; and the order statistics that scale the depth, against std::nth_element.

#include "dsp/NoiseReducer.h"
#include "dsp/VX7OrderStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
    constexpr int numBins = NoiseReducer::numBins;

    // A prepared reducer whose resonance stage runs on a detection spectrum the test sets.
    struct StageRig
    {
        explicit StageRig (double rate = 48000.0)
        {
            reducer.prepare (rate, 512);
            reducer.resonanceEnabled = true;
            reducer.resonanceAmount = 1.0f;
            reducer.resonanceLowHz = 200.0f;
            reducer.resonanceHighHz = 8000.0f;
        }

        // Runs the stage on a frame with these magnitudes over a delayed frame of known bins and
        // returns each bin's applied gain.
        std::vector<float> step (const std::vector<float>& magnitudes, float transient = 0.0f)
        {
            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                reducer.magnitude[k] = magnitudes[k];
                reducer.delayedSpectrum[2 * k] = 1.0f + (float) (k % 7);
                reducer.delayedSpectrum[2 * k + 1] = -2.0f + (float) (k % 5);
            }

            ran = reducer.applyResonanceStage (transient);

            std::vector<float> gains ((size_t) numBins);

            for (size_t k = 0; k < (size_t) numBins; ++k)
                gains[k] = reducer.delayedSpectrum[2 * k] / (1.0f + (float) (k % 7));

            return gains;
        }

        // Runs enough identical frames for the smoothed gains to settle on their targets.
        std::vector<float> settle (const std::vector<float>& magnitudes, int frames = 250)
        {
            std::vector<float> gains;

            for (int i = 0; i < frames; ++i)
                gains = step (magnitudes);

            return gains;
        }

        size_t binAt (float hz) const { return (size_t) std::lround (hz / reducer.binWidth()); }
        float hz (size_t k) const { return (float) k * reducer.binWidth(); }

        NoiseReducer reducer;
        bool ran = false;
    };

    // Flat at `level`, with a dip of `dipLevel` over centre +- the narrow half-width at the
    // centre and a bin of peakRatio x dipLevel at the centre: the narrow median around the centre
    // is the dip, the wide one still the flat level.
    void addDipWithPeak (std::vector<float>& x, const NoiseReducer& r, size_t centre, float level,
                         float dipLevel, float peakRatio)
    {
        const auto w = (size_t) r.medianHalfWidth[centre];

        for (auto k = centre - w; k <= centre + w; ++k)
            x[k] = dipLevel;

        x[centre] = peakRatio * dipLevel;
        juce::ignoreUnused (level);
    }

    std::vector<float> flat (float level) { return std::vector<float> ((size_t) numBins, level); }
}

//==============================================================================
// A bin at twice its local median, at full band weight and full peakiness: target 1.2 / 2 = 0.6
// at amount 1 and 0.6^A at amount A; the smoothed gain settles there.
TEST (ResonanceStage, WorkedExamplesTwiceTheLocalMedian)
{
    struct Case { float amount; float expected; };
    const Case cases[] = { { 1.0f, 0.6f }, { 0.5f, 0.7746f }, { 0.25f, std::pow (0.6f, 0.25f) } };

    for (const auto& c : cases)
    {
        for (const double rate : { 44100.0, 48000.0 })
        {
            StageRig rig (rate);
            rig.reducer.resonanceAmount = c.amount;

            auto x = flat (1.0f);
            const auto k0 = rig.binAt (4000.0f);
            addDipWithPeak (x, rig.reducer, k0, 1.0f, 0.25f, 2.0f);

            const auto gains = rig.settle (x);
            ASSERT_TRUE (rig.ran);

            // The construction is what the example asks for: r = 2 against the narrow median,
            // and the wide median still at the flat level.
            EXPECT_FLOAT_EQ (rig.reducer.localMedian[k0], 0.25f);
            EXPECT_NEAR (rig.reducer.peakiness[k0], 0.75f, 1.0e-6f);

            EXPECT_NEAR (rig.reducer.resonanceGain[k0], c.expected, 2.0e-4f) << c.amount << " at " << rate;
            EXPECT_NEAR (gains[k0], c.expected, 2.0e-4f) << c.amount << " at " << rate;
        }
    }
}

// The band weight: 0 at and below 0.794 x the low edge, rising linearly to 1 at the low edge,
// 1 inside, falling linearly from the high edge to 0 at 1.26 x the high edge. The worked example
// placed at a chosen point of the weight gives 0.6^weight.
TEST (ResonanceStage, SoftBandEdgesWeightTheDepth)
{
    struct Case { const char* where; float weight; bool lowSide; };
    const Case cases[] = {
        { "low fade start", 0.0f, true }, { "low fade quarter", 0.25f, true }, { "low fade half", 0.5f, true },
        { "low edge", 1.0f, true }, { "high edge", 1.0f, false }, { "high fade half", 0.5f, false },
        { "high fade three quarters", 0.25f, false }, { "high fade end", 0.0f, false },
    };

    for (const auto& c : cases)
    {
        StageRig rig (48000.0);
        const auto k0 = rig.binAt (3000.0f);
        const auto f = rig.hz (k0);

        // Edges chosen so that bin k0 sits at the wanted weight.
        if (c.lowSide)
        {
            const auto low = f / (0.794f + c.weight * (1.0f - 0.794f));
            rig.reducer.resonanceLowHz = c.weight == 1.0f ? f : low;
            rig.reducer.resonanceHighHz = 10000.0f;
        }
        else
        {
            const auto high = f / (1.0f + (1.0f - c.weight) * 0.26f);
            rig.reducer.resonanceLowHz = 200.0f;
            rig.reducer.resonanceHighHz = c.weight == 1.0f ? f : high;
        }

        auto x = flat (1.0f);
        addDipWithPeak (x, rig.reducer, k0, 1.0f, 0.25f, 2.0f);
        rig.settle (x);

        EXPECT_NEAR (rig.reducer.resonanceGain[k0], std::pow (0.6f, c.weight), 2.0e-3f) << c.where;
    }
}

// Over spectra full of dips and peaks, bins at or beyond the soft edges are never changed, nor
// are bins 0 and 1024; every gain stays within 0.1 .. 1, and the stage does cut inside the band.
TEST (ResonanceStage, BinsOutsideTheBandAreNeverTouched)
{
    struct Case { double rate; float low; float high; bool expectCuts; };
    const Case cases[] = {
        { 48000.0, 200.0f, 8000.0f, true }, { 44100.0, 1000.0f, 2000.0f, true }, { 48000.0, 3000.0f, 3000.0f, false },
        { 44100.0, 5000.0f, 300.0f, false }, { 48000.0, 20.0f, 20000.0f, true }, { 96000.0, 6000.0f, 12000.0f, true },
    };

    std::mt19937 random (8);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (const auto& c : cases)
    {
        StageRig rig (c.rate);
        rig.reducer.resonanceLowHz = c.low;
        rig.reducer.resonanceHighHz = c.high;
        float lowestInBand = 1.0f;

        // Dips carrying peaks at places that stay, far enough apart for the wide median to see
        // the floor around each, with levels that change from frame to frame.
        std::vector<size_t> places;

        for (size_t k0 = 20; k0 + 100 < (size_t) numBins; k0 += (size_t) (6 * rig.reducer.medianHalfWidth[k0]) + 10 + (size_t) (unit (random) * 8.0f))
            places.push_back (k0);

        for (int frame = 0; frame < 40; ++frame)
        {
            // A rough floor under them.
            std::vector<float> x ((size_t) numBins);

            for (auto& v : x)
                v = 0.5f + unit (random);

            for (auto k0 : places)
                addDipWithPeak (x, rig.reducer, k0, 1.0f, 0.1f + 0.1f * unit (random), 1.5f + 8.0f * unit (random));

            const auto gains = rig.step (x);

            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                const auto f = rig.hz (k);
                const auto outside = k == 0 || k == (size_t) numBins - 1 || f <= 0.794f * c.low || f >= 1.26f * c.high;

                if (outside)
                {
                    ASSERT_EQ (gains[k], 1.0f) << c.low << ".." << c.high << " bin " << k;
                    ASSERT_EQ (rig.reducer.resonanceGain[k], 1.0f) << k;
                }

                ASSERT_GE (rig.reducer.resonanceGain[k], 0.1f);
                ASSERT_LE (rig.reducer.resonanceGain[k], 1.0f);

                if (f >= c.low && f <= c.high)
                    lowestInBand = std::min (lowestInBand, gains[k]);
            }
        }

        if (c.expectCuts)
        {
            EXPECT_LT (lowestInBand, 0.7f) << c.low << ".." << c.high;
        }
    }
}

// With a profile, a bin whose magnitude is under 1.5 x its profile is never cut, however peaky:
// the same shape is cut where it stands above that guard and left alone where it does not.
TEST (ResonanceStage, BinsUnderOneAndAHalfTimesTheProfileAreNeverCut)
{
    StageRig rig (48000.0);
    auto& r = rig.reducer;
    r.profileReady = true;
    std::fill (r.noiseProfile.begin(), r.noiseProfile.end(), 1.0f);

    // Quiet region (peak 0.5, under the guard) and loud region (peak 5), same shape.
    std::vector<float> x ((size_t) numBins, 10.0f);

    for (size_t k = 0; k < 300; ++k)
        x[k] = 1.0f;

    const auto quiet = rig.binAt (3500.0f);
    const auto loud = rig.binAt (11000.0f);
    r.resonanceHighHz = 16000.0f;
    addDipWithPeak (x, r, quiet, 1.0f, 0.25f, 2.0f);
    addDipWithPeak (x, r, loud, 10.0f, 2.5f, 2.0f);

    rig.settle (x);
    EXPECT_EQ (r.resonanceGain[quiet], 1.0f);
    EXPECT_NEAR (r.resonanceGain[loud], 0.6f, 2.0e-3f);

    // Random profiles and spectra: no bin under the guard ever moves.
    std::mt19937 random (12);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    StageRig other (44100.0);
    other.reducer.profileReady = true;
    other.reducer.resonanceLowHz = 20.0f;
    other.reducer.resonanceHighHz = 20000.0f;

    for (auto& p : other.reducer.noiseProfile)
        p = 0.1f + unit (random);

    int guarded = 0, cut = 0;
    auto previousGains = other.reducer.resonanceGain;

    for (int frame = 0; frame < 30; ++frame)
    {
        std::vector<float> m ((size_t) numBins);

        for (size_t k = 0; k < (size_t) numBins; ++k)
            m[k] = other.reducer.noiseProfile[k] * 3.0f * unit (random) * (k % 17 == 0 ? 6.0f : 1.0f);

        const auto gains = other.step (m);

        for (size_t k = 1; k + 1 < (size_t) numBins; ++k)
        {
            // A guarded bin's target is 1: its gain may only recover towards 1, never fall.
            if (m[k] < 1.5f * other.reducer.noiseProfile[k])
            {
                ++guarded;
                ASSERT_GE (other.reducer.resonanceGain[k], previousGains[k]) << "frame " << frame << " bin " << k;
            }

            cut += gains[k] < 0.95f ? 1 : 0;
        }

        previousGains = other.reducer.resonanceGain;
    }

    EXPECT_GT (guarded, 1000);
    EXPECT_GT (cut, 10);
}

// Peaks on a flat floor, without a dip around them, have no peakiness: the narrow and the wide
// median agree, and nothing is cut however high the peaks stand.
TEST (ResonanceStage, PeaksWithoutADipAreLeftAlone)
{
    StageRig rig (48000.0);
    rig.reducer.resonanceLowHz = 20.0f;
    rig.reducer.resonanceHighHz = 20000.0f;

    auto x = flat (1.0f);

    for (size_t k = 10; k < (size_t) numBins; k += 25)
        x[k] = 50.0f;

    const auto gains = rig.settle (x, 30);
    ASSERT_TRUE (rig.ran);

    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        ASSERT_EQ (gains[k], 1.0f) << k;
        ASSERT_EQ (rig.reducer.resonanceGain[k], 1.0f) << k;
    }
}

// The smoothed gain falls towards a lower target by the attack factor per hop and recovers by
// the release factor (0.85 and 0.92 at 44.1 kHz); a transient passes more of the bin without
// touching the stored gain.
TEST (ResonanceStage, AttackReleaseAndTransientRelief)
{
    StageRig rig (44100.0);
    auto& r = rig.reducer;
    EXPECT_NEAR (r.resoAttackCoef, 0.85f, 0.002f);
    EXPECT_NEAR (r.resoReleaseCoef, 0.92f, 0.002f);

    // r = 40 against the dip: the target is held at the 20 dB limit, 0.1.
    auto resonant = flat (1.0f);
    const auto k0 = rig.binAt (2000.0f);
    addDipWithPeak (resonant, r, k0, 1.0f, 0.25f, 40.0f);

    // The same without the peak: the target returns to 1.
    auto calm = resonant;
    calm[k0] = 0.25f;

    auto previous = 1.0f;

    for (int frame = 0; frame < 15; ++frame)
    {
        rig.step (resonant);
        const auto g = r.resonanceGain[k0];
        EXPECT_NEAR ((g - 0.1f) / (previous - 0.1f), r.resoAttackCoef, 1.0e-4f) << frame;
        previous = g;
    }

    for (int frame = 0; frame < 15; ++frame)
    {
        rig.step (calm);
        const auto g = r.resonanceGain[k0];
        EXPECT_NEAR ((1.0f - g) / (1.0f - previous), r.resoReleaseCoef, 1.0e-4f) << frame;
        previous = g;
    }

    for (const float transient : { 0.0f, 0.3f, 1.0f })
    {
        StageRig held (44100.0);
        held.settle (resonant, 100);
        const auto stored = held.reducer.resonanceGain[k0];
        EXPECT_NEAR (stored, 0.1f, 1.0e-4f);

        const auto gains = held.step (resonant, transient);
        const auto storedAfter = held.reducer.resonanceGain[k0];
        EXPECT_NEAR (storedAfter, stored, 1.0e-6f);
        EXPECT_NEAR (gains[k0], storedAfter * (1.0f - transient) + transient, 1.0e-5f) << transient;
    }
}

// Switched off, or at an amount at or below 1e-6, or with unusable band edges, the stage does
// nothing at all: it reports that it did not run and leaves spectrum and gains as they were.
TEST (ResonanceStage, InactiveSettingsChangeNothing)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { const char* name; bool enabled; float amount; float low; float high; };
    const Case cases[] = {
        { "off", false, 1.0f, 200.0f, 8000.0f }, { "amount 0", true, 0.0f, 200.0f, 8000.0f },
        { "amount 1e-6", true, 1.0e-6f, 200.0f, 8000.0f }, { "amount NaN", true, nan, 200.0f, 8000.0f },
        { "low edge NaN", true, 1.0f, nan, 8000.0f }, { "high edge infinite", true, 1.0f, 200.0f, std::numeric_limits<float>::infinity() },
    };

    for (const auto& c : cases)
    {
        StageRig rig (48000.0);
        auto x = flat (1.0f);
        addDipWithPeak (x, rig.reducer, rig.binAt (4000.0f), 1.0f, 0.25f, 4.0f);

        // Some history first, so that unchanged gains are not simply all 1.
        rig.settle (x, 20);
        const auto before = rig.reducer.resonanceGain;

        rig.reducer.resonanceEnabled = c.enabled;
        rig.reducer.resonanceAmount = c.amount;
        rig.reducer.resonanceLowHz = c.low;
        rig.reducer.resonanceHighHz = c.high;
        const auto gains = rig.step (x);

        EXPECT_FALSE (rig.ran) << c.name;
        EXPECT_EQ (rig.reducer.resonanceGain, before) << c.name;

        for (size_t k = 0; k < (size_t) numBins; ++k)
            ASSERT_EQ (gains[k], 1.0f) << c.name << " bin " << k;
    }
}

// Whatever the profile holds, the stage's gains are finite and within 0.1 .. 1.
TEST (ResonanceStage, AnyProfileGivesFiniteGains)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { const char* name; std::function<float (size_t)> profile; };
    const Case cases[] = {
        { "zeros", [] (size_t) { return 0.0f; } },
        { "minus the division guard", [] (size_t) { return -1.0e-10f; } },
        { "huge", [] (size_t) { return 1.0e30f; } },
        { "infinite", [inf] (size_t) { return inf; } },
        { "NaN", [nan] (size_t) { return nan; } },
        { "mixed", [=] (size_t k) { const float v[] = { 0.0f, nan, inf, -1.0f, 1.0e30f, 2.0f, -1.0e-10f, 1.0e-30f }; return v[k % 8]; } },
    };

    std::mt19937 random (3);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (const auto& c : cases)
    {
        StageRig rig (48000.0);
        rig.reducer.profileReady = true;
        rig.reducer.resonanceLowHz = 20.0f;
        rig.reducer.resonanceHighHz = 20000.0f;

        for (size_t k = 0; k < (size_t) numBins; ++k)
            rig.reducer.noiseProfile[k] = c.profile (k);

        for (int frame = 0; frame < 20; ++frame)
        {
            std::vector<float> m ((size_t) numBins);

            for (auto& v : m)
                v = frame % 4 == 0 ? 0.0f : 1.0e6f * unit (random);

            const auto gains = rig.step (m, frame % 3 == 0 ? 0.2f : 0.0f);

            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                ASSERT_TRUE (gains[k] >= 0.1f && gains[k] <= 1.0f) << c.name << " bin " << k << ": " << gains[k];
                ASSERT_TRUE (std::isfinite (rig.reducer.peakiness[k])) << c.name << " bin " << k;
            }
        }
    }
}

// The frame's median and upper percentile of peakiness come from VX7OrderStatistics::select:
// the same values as std::nth_element, for every pair of positions (one position asked twice
// too), over arrays of every sign, with ties and zeros of both signs, and sizes down to one value.
TEST (ResonanceStage, OrderStatisticsMatchNthElement)
{
    std::mt19937 random (4711);

    struct Kind { const char* name; std::function<float (int)> value; };
    const Kind kinds[] = {
        { "peakiness-like", [&] (int) { return std::uniform_real_distribution<float> (-3.0f, 1.0f) (random); } },
        { "few levels", [&] (int) { return (float) std::uniform_int_distribution<int> (-2, 2) (random) * 0.25f; } },
        { "zeros of both signs", [&] (int i) { return i % 3 == 0 ? -0.0f : (i % 3 == 1 ? 0.0f : std::uniform_real_distribution<float> (-1.0f, 1.0f) (random)); } },
        { "huge and tiny", [&] (int) { return std::ldexp (std::uniform_real_distribution<float> (-1.0f, 1.0f) (random),
                                                           std::uniform_int_distribution<int> (-120, 120) (random)); } },
        { "all equal", [] (int) { return 0.7f; } },
    };

    const int sizes[] = { 1, 2, 3, 257, NoiseReducer::numBins };
    std::vector<std::uint32_t> work (2 * (size_t) NoiseReducer::numBins);

    for (const auto& kind : kinds)
    {
        for (const auto size : sizes)
        {
            std::vector<float> values ((size_t) size);

            for (int i = 0; i < size; ++i)
                values[(size_t) i] = kind.value (i);

            const int ranks[] = { 0, size / 2, (size * 9) / 10, size - 1, 512, 922 };

            for (const auto rank : ranks)
            {
                if (rank >= size)
                    continue;

                auto sorted = values;
                std::nth_element (sorted.begin(), sorted.begin() + rank, sorted.end());
                const auto expected = sorted[(size_t) rank];
                float actual = -1.0f, same = -1.0f;
                VX7OrderStatistics::select (values.data(), size, rank, rank, actual, same, work.data());

                ASSERT_EQ (actual, expected) << kind.name << ", size " << size << ", rank " << rank;
                ASSERT_EQ (same, expected) << kind.name << ", size " << size << ", rank " << rank;

                // Two positions at once, in either order and equal ones too.
                for (const auto other : ranks)
                {
                    if (other >= size)
                        continue;

                    std::nth_element (sorted.begin(), sorted.begin() + other, sorted.end());
                    const auto expectedOther = sorted[(size_t) other];
                    float first = -1.0f, second = -1.0f;
                    VX7OrderStatistics::select (values.data(), size, rank, other, first, second, work.data());

                    ASSERT_EQ (first, expected) << kind.name << ", size " << size << ", ranks " << rank << ", " << other;
                    ASSERT_EQ (second, expectedOther) << kind.name << ", size " << size << ", ranks " << rank << ", " << other;
                }
            }
        }
    }
}

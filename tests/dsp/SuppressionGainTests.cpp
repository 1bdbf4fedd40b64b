// Guards the suppression gain step of NoiseReducer, driven frame by frame on chosen spectra: when
// it runs and when it leaves spectrum and state alone, the 26 dB floor for noise at its profile,
// the SNR-dependent floor up to 9 dB above 8 kHz, near-unity gain far above the profile, the
// onset rule, the unity bins, the transient hold, the threshold-of-hearing and masking relief
// (monitor off only), the exact amount scaling and its 6 dB limit at amount 0.5, and finite gains
// for any profile.

#include "dsp/NoiseReducer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
    constexpr int numBins = NoiseReducer::numBins;

    // A prepared reducer with a profile, driven one gain step at a time.
    struct GainRig
    {
        explicit GainRig (double rate = 48000.0, float profileLevel = 1.0f)
        {
            reducer.prepare (rate, 512);
            std::fill (reducer.noiseProfile.begin(), reducer.noiseProfile.end(), profileLevel);
            reducer.profileReady = true;
            reducer.lastMonitor = false;
            reducer.inputPeakEnvelope = 0.0f;   // no relief unless a test asks for it
        }

        // Puts a frame with these magnitudes (and fixed pseudo-random phases) into the reducer,
        // runs the gain step and returns each bin's gain (output over input magnitude).
        std::vector<float> step (const std::vector<float>& magnitudes, float amount, float transient = 0.0f)
        {
            std::mt19937 phases (17);
            std::uniform_real_distribution<float> phase (0.0f, 6.2831853f);
            std::vector<float> before (2 * (size_t) numBins);

            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                const auto p = phase (phases);
                reducer.spectrum[2 * k] = before[2 * k] = magnitudes[k] * std::cos (p);
                reducer.spectrum[2 * k + 1] = before[2 * k + 1] = magnitudes[k] * std::sin (p);
                reducer.magnitude[k] = magnitudes[k];
            }

            reducer.computeSuppressionGains (amount, transient);

            std::vector<float> gains ((size_t) numBins, 1.0f);

            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                const auto in = std::hypot (before[2 * k], before[2 * k + 1]);
                const auto out = std::hypot (reducer.spectrum[2 * k], reducer.spectrum[2 * k + 1]);

                if (in > 0.0f)
                    gains[k] = out / in;
            }

            return gains;
        }

        float hz (size_t k) const { return (float) k * reducer.binWidth(); }

        NoiseReducer reducer;
    };

    std::vector<float> constant (float level) { return std::vector<float> ((size_t) numBins, level); }

    float db (float gain) { return 20.0f * std::log10 (gain); }
}

//==============================================================================
// Which combinations of profile, amount and monitor run the step, and whether the spectrum or the
// per-bin state then change.
TEST (SuppressionGains, RunsOnlyWithAProfileAndAnAmountOrTheMonitor)
{
    struct Case { const char* name; bool ready; float amount; bool monitor; bool spectrumChanges; bool stateChanges; };
    const Case cases[] = {
        { "no profile", false, 1.0f, false, false, false },
        { "amount 0", true, 0.0f, false, false, false },
        { "amount at the threshold", true, 1.0e-6f, false, false, false },
        { "amount 0, monitor on", true, 0.0f, true, false, true },
        { "no profile, monitor on", false, 1.0f, true, false, false },
        { "amount 1", true, 1.0f, false, true, true },
        { "amount 1, monitor on", true, 1.0f, true, true, true },
    };

    for (const auto& c : cases)
    {
        GainRig rig;
        rig.reducer.profileReady = c.ready;
        rig.reducer.lastMonitor = c.monitor;

        const auto snrBefore = rig.reducer.smoothedSnr;
        const auto gainBefore = rig.reducer.previousGain;
        const auto magnitudeBefore = rig.reducer.previousMagnitude;

        // Noise at its profile: every bin above the unity bins is attenuated whenever the step acts.
        const auto gains = rig.step (constant (1.0f), c.amount);

        bool spectrumChanged = false;

        for (auto g : gains)
            spectrumChanged = spectrumChanged || g != 1.0f;

        const auto stateChanged = rig.reducer.smoothedSnr != snrBefore || rig.reducer.previousGain != gainBefore
                               || rig.reducer.previousMagnitude != magnitudeBefore;

        EXPECT_EQ (spectrumChanged, c.spectrumChanges) << c.name;
        EXPECT_EQ (stateChanged, c.stateChanges) << c.name;
    }
}

// Noise exactly at its profile, frame after frame, is held at the floor 0.05 (-26 dB) at every
// bin from the unity bins up to 3 kHz, at both common rates.
TEST (SuppressionGains, NoiseAtItsProfileSettlesAtMinus26DbBelow3kHz)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const float level : { 0.01f, 1.0f, 300.0f })
        {
            GainRig rig (rate, level);
            std::vector<float> gains;

            for (int frame = 0; frame < 200; ++frame)
                gains = rig.step (constant (level), 1.0f);

            int checked = 0;

            for (size_t k = (size_t) rig.reducer.unityGainBins + 1; rig.hz (k) <= 3000.0f; ++k, ++checked)
            {
                ASSERT_NEAR (gains[k], 0.05f, 1.0e-6f) << rate << " Hz, level " << level << ", bin " << k;
                ASSERT_NEAR (db (gains[k]), -26.02f, 0.01f);
            }

            EXPECT_GT (checked, 100);

            // Above 3 kHz the floor can only be higher, never lower.
            for (size_t k = 0; k < (size_t) numBins; ++k)
                ASSERT_GE (gains[k], 0.05f - 1.0e-6f) << k;
        }
    }
}

// The floor follows the smoothed SNR: 0.05 everywhere at or below 0 dB; at 10 dB and above it
// reaches the per-bin limit, 0.05 up to 3 kHz rising to 0.35 (-9 dB) from 8 kHz.
TEST (SuppressionGains, FloorRisesWithTheSmoothedSnrUpToItsFrequencyLimit)
{
    struct Case { float smoothedSnr; float hz; float floor; };
    const Case cases[] = {
        { 0.5f, 1000.0f, 0.05f }, { 0.5f, 5500.0f, 0.05f }, { 0.5f, 12000.0f, 0.05f },
        { 1000.0f, 1000.0f, 0.05f }, { 1000.0f, 2900.0f, 0.05f }, { 1000.0f, 5500.0f, 0.2f },
        { 1000.0f, 8000.0f, 0.35f }, { 1000.0f, 12000.0f, 0.35f }, { 1000.0f, 20000.0f, 0.35f },
    };

    for (const auto& c : cases)
    {
        GainRig rig (48000.0);
        const auto k = (size_t) std::lround (c.hz / rig.reducer.binWidth());

        // The first frame after reset has no history: the estimate is 0 and the floor decides.
        std::fill (rig.reducer.smoothedSnr.begin(), rig.reducer.smoothedSnr.end(), c.smoothedSnr);
        const auto gains = rig.step (constant (1.0f), 1.0f);

        EXPECT_NEAR (gains[k], c.floor, 0.003f) << c.smoothedSnr << " at " << c.hz << " Hz";
    }
}

// A bin far above its profile is hardly touched, from the first frame on and in steady state.
TEST (SuppressionGains, BinsFarAboveTheProfileAreNearlyUntouched)
{
    struct Case { float snrDb; float minimumGain; };
    const Case cases[] = { { 30.0f, 0.99f }, { 40.0f, 0.999f }, { 60.0f, 0.99999f } };

    for (const auto& c : cases)
    {
        GainRig rig;
        const auto level = std::pow (10.0f, c.snrDb / 20.0f);

        for (int frame = 0; frame < 100; ++frame)
        {
            const auto gains = rig.step (constant (level), 1.0f);

            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                ASSERT_GE (gains[k], c.minimumGain) << c.snrDb << " dB, frame " << frame << ", bin " << k;
                ASSERT_LE (gains[k], 1.0f + 1.0e-6f);
            }
        }
    }
}

// After steady noise, a bin that jumps 20 dB is passed at once: the onset rule trusts the current
// frame instead of the slow decision-directed history.
TEST (SuppressionGains, AnOnsetIsPassedInItsFirstFrame)
{
    GainRig rig;

    for (int frame = 0; frame < 100; ++frame)
        rig.step (constant (1.0f), 1.0f);

    auto onset = constant (1.0f);
    const size_t bins[] = { 40, 41, 42, 300 };

    for (auto k : bins)
        onset[k] = 10.0f;

    const auto gains = rig.step (onset, 1.0f);

    for (auto k : bins)
        EXPECT_GT (gains[k], 0.95f) << k;

    EXPECT_NEAR (gains[100], 0.05f, 1.0e-6f);
}

TEST (SuppressionGains, UnityBinsAreNeverAttenuated)
{
    struct Case { double rate; int unityBins; };
    const Case cases[] = { { 44100.0, 2 }, { 48000.0, 2 }, { 96000.0, 1 }, { 22050.0, 4 } };

    for (const auto& c : cases)
    {
        GainRig rig (c.rate);
        ASSERT_EQ (rig.reducer.unityGainBins, c.unityBins);

        for (int frame = 0; frame < 50; ++frame)
        {
            // Noise at, below and far below the profile: the worst case for these bins.
            const auto gains = rig.step (constant (frame % 3 == 0 ? 1.0f : (frame % 3 == 1 ? 0.1f : 0.0f)), 1.0f);

            for (int k = 0; k <= c.unityBins; ++k)
                ASSERT_EQ (gains[(size_t) k], 1.0f) << c.rate << " bin " << k;

            if (frame % 3 == 0)
            {
                EXPECT_LT (gains[(size_t) c.unityBins + 1], 0.1f) << c.rate;
            }
        }
    }
}

// A transient frame is attenuated at most 75 % as deeply: the depth below 1 shrinks by the
// transient measure, up to a quarter.
TEST (SuppressionGains, TransientsHoldTheGainUp)
{
    for (const float transient : { 0.0f, 0.1f, 0.2f, 0.25f, 0.6f, 1.0f })
    {
        GainRig rig;

        for (int frame = 0; frame < 20; ++frame)
            rig.step (constant (1.0f), 1.0f);

        const auto gains = rig.step (constant (1.0f), 1.0f, transient);
        const auto depth = 1.0f - gains[60];   // 1.4 kHz, where the floor is 0.05
        const auto expectedDepth = (1.0f - 0.05f) * (1.0f - std::min (transient, 0.25f));
        EXPECT_NEAR (depth, expectedDepth, 1.0e-5f) << transient;
        EXPECT_GE (depth, 0.75f * 0.95f - 1.0e-5f) << transient;
    }
}

// Noise quieter than the threshold of hearing, or far under the frame's masking threshold, is
// attenuated less or not at all, but only with the monitor off and only when the noise is
// below 1 % of the input's peak level.
TEST (SuppressionGains, ReliefForInaudibleNoiseWithTheMonitorOffOnly)
{
    struct Case
    {
        const char* name;
        float profileOverAth;   // profile = athFloor / this (0: use profileLevel)
        float profileLevel;
        float maskingOverProfile;
        float smoothedSnr;
        float peakEnvelope;
        bool monitor;
        float expectedGain;
    };

    const Case cases[] = {
        // Threshold of hearing: full relief at a sixth of it, half at a quarter, none at half.
        { "a sixth of the threshold of hearing", 6.0f, 0.0f, 0.0f, 0.5f, 10.0f, false, 1.0f },
        { "a quarter of it", 4.0f, 0.0f, 0.0f, 0.5f, 10.0f, false, 0.05f + 0.95f * 0.5f },
        { "half of it", 2.0f, 0.0f, 0.0f, 0.5f, 10.0f, false, 0.05f },
        { "a sixth, monitor on", 6.0f, 0.0f, 0.0f, 0.5f, 10.0f, true, 0.05f },
        { "a sixth, but input this quiet", 6.0f, 0.0f, 0.0f, 0.5f, 1.0e-6f, false, 0.05f },
        // Masking (needs a smoothed SNR of 3 or more): full relief under a fourteenth of the
        // threshold, none at a quarter.
        { "a fourteenth of the masking threshold", 0.0f, 0.5f, 14.0f, 100.0f, 100.0f, false, 1.0f },
        { "a ninth of it", 0.0f, 0.5f, 9.0f, 100.0f, 100.0f, false, 0.05f + 0.95f * 0.5f },
        { "a quarter of it", 0.0f, 0.5f, 4.0f, 100.0f, 100.0f, false, 0.05f },
        { "a fourteenth, smoothed SNR below 3", 0.0f, 0.5f, 14.0f, 2.0f, 100.0f, false, 0.05f },
        { "a fourteenth, monitor on", 0.0f, 0.5f, 14.0f, 100.0f, 100.0f, true, 0.05f },
    };

    for (const auto& c : cases)
    {
        GainRig rig (48000.0);
        auto& r = rig.reducer;
        r.lastMonitor = c.monitor;
        r.inputPeakEnvelope = c.peakEnvelope;

        // Bins 300 Hz .. 3 kHz, where the floor is 0.05 at any smoothed SNR.
        std::vector<float> magnitudes ((size_t) numBins, 0.0f);
        std::vector<size_t> bins;

        for (size_t k = 13; rig.hz (k) < 3000.0f; k += 7)
            bins.push_back (k);

        for (size_t k = 0; k < (size_t) numBins; ++k)
        {
            r.noiseProfile[k] = c.profileOverAth > 0.0f ? r.athFloor[k] / c.profileOverAth : c.profileLevel;
            r.maskingThreshold[k] = c.maskingOverProfile * r.noiseProfile[k];
            magnitudes[k] = r.noiseProfile[k];
        }

        std::fill (r.smoothedSnr.begin(), r.smoothedSnr.end(), c.smoothedSnr);
        const auto gains = rig.step (magnitudes, 1.0f);

        for (auto k : bins)
            ASSERT_NEAR (gains[k], c.expectedGain, 2.0e-3f) << c.name << ", bin " << k;
    }
}

// Above 16 kHz the threshold of hearing is held at its 16 kHz value (about 32 in transform
// units), so the relief there works as below: noise at a sixth of it passes, ordinary noise at
// half of it is attenuated to the floor instead of passing as if it were inaudible.
TEST (SuppressionGains, ThresholdOfHearingReliefAbove16kHzWorksOnTheHeldThreshold)
{
    struct Case { const char* name; float profileOverAth; float expectedGain; };
    const Case cases[] = { { "a sixth of the threshold", 6.0f, 1.0f },
                           { "a quarter of it", 4.0f, 0.05f + 0.95f * 0.5f },
                           { "half of it", 2.0f, 0.05f } };

    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            GainRig rig (rate);
            auto& r = rig.reducer;
            r.inputPeakEnvelope = 1.0e4f;   // relief allowed for any profile here

            std::vector<float> magnitudes ((size_t) numBins, 0.0f);

            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                r.noiseProfile[k] = r.athFloor[k] / c.profileOverAth;
                magnitudes[k] = r.noiseProfile[k];
            }

            std::fill (r.smoothedSnr.begin(), r.smoothedSnr.end(), 0.5f);   // floor 0.05
            const auto gains = rig.step (magnitudes, 1.0f);
            int checked = 0;

            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                if (rig.hz (k) <= 16500.0f)
                    continue;

                ASSERT_NEAR (r.athFloor[k], 32.1f, 0.1f) << rate << " Hz, bin " << k;
                ASSERT_NEAR (gains[k], c.expectedGain, 2.0e-3f) << c.name << ", " << rate << " Hz, bin " << k;
                ++checked;
            }

            EXPECT_GT (checked, 10);
        }
    }
}

// The amount scales the depth exactly: E = 1 - amount (1 - o), with o the gain at amount 1; the
// per-bin state does not depend on the amount. At amount 0.5 nothing loses more than 6 dB.
TEST (SuppressionGains, AmountScalesTheDepthAndHalfNeverCutsMoreThan6Db)
{
    std::mt19937 random (4);
    std::uniform_real_distribution<float> snrDb (-30.0f, 40.0f);
    std::uniform_real_distribution<float> profileDb (-60.0f, 20.0f);

    for (const float amount : { 0.1f, 0.5f, 0.8f })
    {
        GainRig full, scaled;

        for (size_t k = 0; k < (size_t) numBins; ++k)
            full.reducer.noiseProfile[k] = scaled.reducer.noiseProfile[k] = std::pow (10.0f, profileDb (random) / 20.0f);

        for (auto* r : { &full.reducer, &scaled.reducer })
        {
            r->inputPeakEnvelope = 0.3f;   // lets the relief act on the quietest profile bins
            std::fill (r->maskingThreshold.begin(), r->maskingThreshold.end(), 0.05f);
        }

        float worstDb = 0.0f;

        for (int frame = 0; frame < 60; ++frame)
        {
            std::vector<float> magnitudes ((size_t) numBins);

            for (size_t k = 0; k < (size_t) numBins; ++k)
                magnitudes[k] = full.reducer.noiseProfile[k] * std::pow (10.0f, snrDb (random) / 20.0f);

            const auto transient = frame % 10 == 0 ? 0.5f : 0.0f;
            const auto o = full.step (magnitudes, 1.0f, transient);
            const auto e = scaled.step (magnitudes, amount, transient);

            for (size_t k = 0; k < (size_t) numBins; ++k)
            {
                ASSERT_NEAR (e[k], 1.0f - amount * (1.0f - o[k]), 2.0e-6f) << amount << " bin " << k;
                ASSERT_GE (e[k], 1.0f - amount * (1.0f - 0.05f) - 1.0e-6f);
                worstDb = std::min (worstDb, db (e[k]));
            }

            ASSERT_EQ (full.reducer.previousGain, scaled.reducer.previousGain) << frame;
            ASSERT_EQ (full.reducer.smoothedSnr, scaled.reducer.smoothedSnr) << frame;
        }

        if (amount == 0.5f)
        {
            EXPECT_GE (worstDb, -6.0206f);
        }

        // The run reached the floor somewhere, so the bound above was tested where it binds.
        EXPECT_LT (worstDb, db (1.0f - amount * 0.9f)) << amount;
    }
}

// Whatever the profile holds (zeros, denormal-small, huge, infinite, NaN, negative), and however
// large the magnitudes, every gain is finite and within 0 .. 1, and so is the state it leaves.
TEST (SuppressionGains, AnyProfileGivesFiniteGainsWithinZeroToOne)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto big = std::numeric_limits<float>::max();

    struct Case { const char* name; std::function<float (size_t)> profile; };
    const Case cases[] = {
        { "zeros", [] (size_t) { return 0.0f; } },
        { "tiny", [] (size_t) { return 1.0e-38f; } },
        { "huge", [] (size_t) { return 1.0e30f; } },
        { "largest float", [big] (size_t) { return big; } },
        { "infinite", [inf] (size_t) { return inf; } },
        { "NaN", [nan] (size_t) { return nan; } },
        { "negative", [] (size_t) { return -3.0f; } },
        { "mixed", [=] (size_t k) { const float v[] = { 0.0f, nan, inf, -1.0f, 1.0e30f, 2.0f, big, 1.0e-30f }; return v[k % 8]; } },
    };

    const float magnitudeLevels[] = { 0.0f, 1.0e-30f, 1.0f, 1.0e6f, 1.0e20f, 3.0e38f };

    for (const auto& c : cases)
    {
        for (const auto monitor : { false, true })
        {
            GainRig rig;
            rig.reducer.lastMonitor = monitor;
            rig.reducer.inputPeakEnvelope = 1.0f;

            for (size_t k = 0; k < (size_t) numBins; ++k)
                rig.reducer.noiseProfile[k] = c.profile (k);

            for (int frame = 0; frame < 24; ++frame)
            {
                const auto gains = rig.step (constant (magnitudeLevels[frame % 6]), 1.0f, frame % 5 == 0 ? 0.3f : 0.0f);

                for (size_t k = 0; k < (size_t) numBins; ++k)
                {
                    ASSERT_TRUE (gains[k] >= 0.0f && gains[k] <= 1.0f) << c.name << " frame " << frame << " bin " << k;
                    ASSERT_TRUE (std::isfinite (rig.reducer.spectrum[2 * k])) << c.name << " bin " << k;
                    ASSERT_TRUE (std::isfinite (rig.reducer.smoothedSnr[k])) << c.name << " bin " << k;
                    ASSERT_TRUE (std::isfinite (rig.reducer.previousGain[k] * rig.reducer.previousMagnitude[k])) << c.name;
                }
            }
        }
    }
}

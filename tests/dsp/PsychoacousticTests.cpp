// Guards the psychoacoustic tables of the spectral engine: the threshold-of-hearing floor, the
// Bark band ranges at common rates, the spreading weights and the masking threshold they give.

#include "dsp/NoiseReducer.h"
#include "dsp/VX7Psychoacoustic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
    // Every array here is sized by the reducer's bin count, and `bins - 1` is used below as the
    // top bin's index.
    constexpr int bins = NoiseReducer::numBins;
    using Bands = std::vector<std::pair<int, int>>;
}

// At 44100 Hz bin k lies at k * 44100 / 2048 Hz, so bin 46 is about 990 Hz and bin 743 about 16000
// Hz. The tolerance is relative, 0.3 % of each expected value.
TEST (Psychoacoustic, AthFloorAt44100)
{
    std::vector<float> ath ((size_t) bins);
    VX7Psychoacoustic::computeAthFloor (44100.0, ath.data(), bins);

    struct Case { int bin; float expected; };
    const Case cases[] = { { 0, 235.1f }, { 46, 0.0240f }, { 155, 0.00915f },
                           { 372, 0.0282f }, { 557, 0.186f }, { 743, 32.1f } };

    for (const auto& c : cases)
        EXPECT_NEAR (ath[(size_t) c.bin], c.expected, 3.0e-3f * c.expected) << "bin " << c.bin;

    // Below 20 Hz the floor stays at its 20 Hz value.
    std::vector<float> slow ((size_t) bins);
    // At 8000 Hz bin 0 is 0 Hz and bin 1 about 3.9 Hz. Both lie under 20 Hz, so both must equal
    // 44100's bin 0, which is also clamped to 20 Hz.
    VX7Psychoacoustic::computeAthFloor (8000.0, slow.data(), bins);
    EXPECT_FLOAT_EQ (slow[0], ath[0]);
    EXPECT_FLOAT_EQ (slow[1], ath[0]);   // 3.9 Hz
}

// Up to 16 kHz every bin keeps the threshold formula's value bit for bit; above it the formula
// climbs past any real signal, so the floor holds the 16 kHz value there, at every rate.
TEST (Psychoacoustic, AthFloorFollowsTheFormulaTo16kHzAndHoldsAboveIt)
{
    // Reference curve worked in double: frequency clamped to 20 Hz, a threshold in dB, then turned
    // into a linear magnitude. The loop compares the engine's floor with this curve by exact
    // equality, so it must follow the same steps.
    const auto formula = [] (double hz)
    {
        const double f = std::max (20.0, hz) / 1000.0;
        const double d = f - 3.3;
        const double db = 3.64 * std::pow (f, -0.8) - 6.5 * std::exp (-0.6 * d * d) + 0.001 * f * f * f * f;
        return (float) (1024.0 * std::pow (10.0, (db - 96.0) / 20.0));
    };

    // This is the value every bin above 16 kHz must hold, about 32.1, which the first test also
    // expects at bin 743.
    const auto held = formula (16000.0);
    EXPECT_NEAR (held, 32.1f, 0.1f);
    EXPECT_LT (held, 512.0f / 10.0f);   // more than 20 dB below a full-scale sine

    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        std::vector<float> ath ((size_t) bins);
        VX7Psychoacoustic::computeAthFloor (rate, ath.data(), bins);
        int above = 0;

        for (int k = 0; k < bins; ++k)
        {
            // Centre frequency of bin k for a 2048-point frame.
            const auto hz = k * rate / 2048.0;

            if (hz <= 16000.0)
            {
                ASSERT_EQ (ath[(size_t) k], formula (hz)) << rate << " Hz, bin " << k;
            }
            else
            {
                ASSERT_EQ (ath[(size_t) k], held) << rate << " Hz, bin " << k;
                ++above;
            }
        }

        // Held bins exist only when the top bin reaches past 16 kHz, which needs a rate above 32
        // kHz. At 22050 Hz bin 1024 is 11025 Hz, so none is held there.
        EXPECT_EQ (above > 0, rate > 32000.0) << rate;
    }
}

TEST (Psychoacoustic, BarkBandsAtCommonRates)
{
    // There are 25 bands, and the first starts at bin 1, so bin 0 belongs to none. The last ends
    // at bin 716, about 15.4 kHz, and the bins above it are outside every band.
    const Bands at44100 = { { 1, 4 }, { 5, 9 }, { 10, 13 }, { 14, 18 }, { 19, 23 }, { 24, 28 }, { 29, 34 },
                            { 35, 40 }, { 41, 47 }, { 48, 54 }, { 55, 63 }, { 64, 73 }, { 74, 84 },
                            { 85, 97 }, { 98, 114 }, { 115, 133 }, { 134, 157 }, { 158, 186 },
                            { 187, 220 }, { 221, 260 }, { 261, 306 }, { 307, 361 }, { 362, 432 },
                            { 433, 535 }, { 536, 716 } };

    const auto mapping = VX7Psychoacoustic::computeBarkMapping (44100.0);

    for (int b = 0; b < VX7Psychoacoustic::numBands; ++b)
    {
        EXPECT_EQ (mapping.firstBin[(size_t) b], at44100[(size_t) b].first) << "band " << b;
        EXPECT_EQ (mapping.lastBin[(size_t) b], at44100[(size_t) b].second) << "band " << b;
    }

    const auto at48000 = VX7Psychoacoustic::computeBarkMapping (48000.0);
    const Bands first48000 = { { 1, 4 }, { 5, 8 }, { 9, 12 } };

    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ (at48000.firstBin[(size_t) b], first48000[(size_t) b].first) << "band " << b;
        EXPECT_EQ (at48000.lastBin[(size_t) b], first48000[(size_t) b].second) << "band " << b;
    }

    // At 48000 Hz the last band ends at bin 658, also about 15.4 kHz, since the bins are wider.
    EXPECT_EQ (at48000.firstBin[24], 492);
    EXPECT_EQ (at48000.lastBin[24], 658);
}

TEST (Psychoacoustic, BarkBandsTileTheBinsWithoutGapsAtAnyRate)
{
    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        const auto mapping = VX7Psychoacoustic::computeBarkMapping (rate);
        const auto binWidth = (float) (rate / 2048.0);

        EXPECT_EQ (mapping.firstBin[0], 1) << rate;

        for (int b = 0; b < VX7Psychoacoustic::numBands; ++b)
        {
            const auto first = mapping.firstBin[(size_t) b];
            const auto last = mapping.lastBin[(size_t) b];

            // At low rates the higher bands can start past the top bin. Those are skipped, and so
            // is the check that the next band starts where they end.
            if (first > bins - 1)
                continue;

            ASSERT_LE (first, last) << rate << " band " << b;

            if (b > 0 && mapping.firstBin[(size_t) b - 1] <= bins - 1)
            {
                // Consecutive bands share no bin and leave none out.
                EXPECT_EQ (first, mapping.lastBin[(size_t) b - 1] + 1) << rate << " band " << b;
            }

            // Every bin of a band really lies in the band's Bark interval.
            for (int k = first; k <= std::min (last, bins - 1); ++k)
            {
                const auto z = VX7Psychoacoustic::bark ((float) k * binWidth);
                // Band b spans [b, b + 1) x 24 / 25 Bark, so the 25 bands split 0 to 24 Bark into
                // equal 0.96-Bark slices.
                ASSERT_GE (z, ((float) b / 25.0f) * 24.0f) << rate << " bin " << k;
                ASSERT_LT (z, ((float) (b + 1) / 25.0f) * 24.0f) << rate << " bin " << k;
            }
        }

        // Bins beyond the last band lie above 24 Bark.
        for (int k = mapping.lastBin[24] + 1; k < bins; ++k)
            ASSERT_GE (VX7Psychoacoustic::bark ((float) k * binWidth), 24.0f) << rate << " bin " << k;
    }
}

TEST (Psychoacoustic, SpreadingWeights)
{
    // The table holds 49 weights, one for each band distance d from -24 to 24, at index d + 24.
    // Index 24 is the band itself.
    const auto& lut = VX7Psychoacoustic::spreadLut();

    EXPECT_FLOAT_EQ (lut[24], 1.0f);
    EXPECT_FLOAT_EQ (lut[25], 0.1096478f);
    EXPECT_FLOAT_EQ (lut[23], 0.002558586f);

    // The seven farthest distances on the negative side give no weight at all, while d = -17
    // already gives some.
    for (int d = -24; d <= -18; ++d)
        EXPECT_EQ (lut[(size_t) (d + 24)], 0.0f) << "d = " << d;

    EXPECT_GT (lut[7], 0.0f);   // d = -17

    for (int i = 1; i <= 24; ++i)
        EXPECT_GE (lut[(size_t) i], lut[(size_t) i - 1]) << i;

    for (int i = 25; i < 49; ++i)
        EXPECT_LT (lut[(size_t) i], lut[(size_t) i - 1]) << i;
}

TEST (Psychoacoustic, OneBandMaskerSpreadsUpGentlyAndDownSteeply)
{
    const auto mapping = VX7Psychoacoustic::computeBarkMapping (44100.0);

    for (const int band : { 3, 10, 20 })
    {
        std::vector<float> magnitude ((size_t) bins, 0.0f), threshold ((size_t) bins, -1.0f);
        double energy = 0.0;

        // Magnitudes cycle through 10, 11 and 12, so the band is not flat. The test still expects
        // one threshold for the whole band.
        for (int k = mapping.firstBin[(size_t) band]; k <= mapping.lastBin[(size_t) band]; ++k)
        {
            magnitude[(size_t) k] = 10.0f + (float) (k % 3);
            energy += magnitude[(size_t) k] * magnitude[(size_t) k];
        }

        VX7Psychoacoustic::computeMaskingThreshold (magnitude.data(), mapping, bins, threshold.data());

        const auto amplitude = (float) std::sqrt (energy);
        const auto mid = [&] (int b) { return threshold[(size_t) ((mapping.firstBin[(size_t) b] + mapping.lastBin[(size_t) b]) / 2)]; };

        // The threshold equals the square root of the spread band energy. 0.33113 is
        // sqrt(0.1096478), the weight at d = +1, and 0.050582 is sqrt(0.002558586), the weight at
        // d = -1.
        EXPECT_NEAR (mid (band), amplitude, 1.0e-5f * amplitude) << band;
        EXPECT_NEAR (mid (band + 1) / amplitude, 0.33113f, 1.0e-5f) << band;
        EXPECT_NEAR (mid (band - 1) / amplitude, 0.050582f, 1.0e-6f) << band;

        // Constant within a band.
        for (int k = mapping.firstBin[(size_t) band]; k <= mapping.lastBin[(size_t) band]; ++k)
            EXPECT_EQ (threshold[(size_t) k], mid (band)) << k;
    }
}

TEST (Psychoacoustic, SilentFrameAndBinsOutsideTheBands)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto mapping = VX7Psychoacoustic::computeBarkMapping (rate);
        std::vector<float> silent ((size_t) bins, 0.0f), threshold ((size_t) bins, -1.0f);
        VX7Psychoacoustic::computeMaskingThreshold (silent.data(), mapping, bins, threshold.data());

        // Bin 0 lies in no band and gets 0, while every bin inside a band gets a floor of 1e-10 on
        // a silent frame.
        EXPECT_EQ (threshold[0], 0.0f) << rate;

        for (int k = 1; k <= mapping.lastBin[24]; ++k)
            ASSERT_FLOAT_EQ (threshold[(size_t) k], 1.0e-10f) << rate << " bin " << k;

        // Loud content above the last band still leaves those bins at 0.
        std::vector<float> loud ((size_t) bins, 100.0f);
        VX7Psychoacoustic::computeMaskingThreshold (loud.data(), mapping, bins, threshold.data());

        // Both rates leave bins above the last band, so the check below is not empty.
        ASSERT_LT (mapping.lastBin[24], bins - 1) << rate;

        for (int k = mapping.lastBin[24] + 1; k < bins; ++k)
            ASSERT_EQ (threshold[(size_t) k], 0.0f) << rate << " bin " << k;
    }
}

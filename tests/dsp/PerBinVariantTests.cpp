// The per-bin passes of the reducer run as AVX2 code on processors that have it and as portable
// code elsewhere. Both copies are compared here on the same inputs, bit for bit: wide ranges of
// magnitudes, zeros, NaN and infinities where a pass takes them, and each branch of a pass's
// selects. Skipped on a processor without AVX2, where only the portable copy can run.

#include "dsp/NoiseReducerPasses.h"
#include "dsp/VX7FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
    using namespace NoiseReducerPasses;
    using Arrays = std::vector<std::vector<float>>;

    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    // Values spread over 1e-12 .. 1e20 on a log scale, with specials at fixed bins.
    std::vector<float> wideValues (unsigned seed, size_t count, bool withSpecials)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> exponent (-12.0f, 20.0f);
        std::vector<float> values (count);

        for (auto& v : values)
            v = std::pow (10.0f, exponent (random));

        if (withSpecials)
        {
            values[3] = 0.0f;
            values[5] = nan;
            values[7] = inf;
            values[9] = -1.0f;
            values[11] = std::numeric_limits<float>::denorm_min();
        }

        return values;
    }

    std::vector<float> uniformValues (unsigned seed, size_t count, float low, float high)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> value (low, high);
        std::vector<float> values (count);

        for (auto& v : values)
            v = value (random);

        return values;
    }

    template <auto pass, typename... Args>
    void runVariant (bool avx2, Args&&... args)
    {
        if (avx2)
            VX7PerBin::Variants<pass>::avx2 (std::forward<Args> (args)...);
        else
            VX7PerBin::Variants<pass>::portable (std::forward<Args> (args)...);
    }

    // Runs call on a copy of the arrays for each copy of the pass and expects every array (and
    // the scalars that call writes into its extra outputs) to match bit for bit.
    template <typename Call>
    void expectSameBits (const char* name, const Arrays& inputs, Call call)
    {
        auto portable = inputs, avx2 = inputs;
        const auto portableScalars = call (portable, false);
        const auto avx2Scalars = call (avx2, true);

        for (size_t a = 0; a < inputs.size(); ++a)
            for (size_t k = 0; k < inputs[a].size(); ++k)
                ASSERT_EQ (0, std::memcmp (&portable[a][k], &avx2[a][k], sizeof (float)))
                    << name << ": array " << a << ", bin " << k << ": " << portable[a][k] << " vs " << avx2[a][k];

        ASSERT_EQ (portableScalars.size(), avx2Scalars.size());

        for (size_t s = 0; s < portableScalars.size(); ++s)
            ASSERT_EQ (0, std::memcmp (&portableScalars[s], &avx2Scalars[s], sizeof (float))) << name << ": scalar " << s;
    }

    class PerBinVariants : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! VX7PerBin::avx2Available())
                GTEST_SKIP() << "this processor has no AVX2";

            VX7FastMath::initialiseTables();
        }
    };
}

TEST_F (PerBinVariants, AnalysisAndDisplayLevels)
{
    for (const auto specials : { false, true })
    {
        expectSameBits ("magnitudesAndFlux",
                        { wideValues (1, 2 * binCount, specials), wideValues (2, binCount, false), wideValues (3, binCount, specials) },
                        [] (Arrays& v, bool avx2)
                        {
                            float rise = 0.0f, total = 0.0f;
                            runVariant<&magnitudesAndFlux> (avx2, v[0].data(), v[1].data(), v[2].data(), rise, total);
                            return std::vector<float> { rise, total };
                        });

        expectSameBits ("display levels",
                        { wideValues (4, binCount, specials), std::vector<float> (binCount), std::vector<float> (binCount) },
                        [] (Arrays& v, bool avx2)
                        {
                            runVariant<&displayLevelPositions> (avx2, v[0].data(), v[1].data(), v[2].data());
                            runVariant<&displayLevelTableReads> (avx2, v[1].data());
                            runVariant<&displayLevelsFromLogs> (avx2, v[1].data(), v[2].data());
                            return std::vector<float>();
                        });
    }
}

TEST_F (PerBinVariants, GainRuleWithAndWithoutRelief)
{
    // Magnitudes and profile over the whole range, SNRs from far below to far above the
    // profile, previous gains between the floor and 1.
    const Arrays inputs { wideValues (5, binCount, true),                // magnitude
                          wideValues (6, binCount, true),                // profile
                          uniformValues (7, binCount, 0.0f, 30.0f),      // smoothedSnr
                          uniformValues (8, binCount, 0.05f, 1.0f),      // previousGain
                          wideValues (9, binCount, false),               // previousMagnitude
                          std::vector<float> (binCount),                 // wienerFactor
                          std::vector<float> (binCount),                 // e1
                          uniformValues (10, binCount, 0.05f, 0.35f),    // gainFloorMax
                          wideValues (11, binCount, false),              // athFloor
                          wideValues (12, binCount, false),              // maskingThreshold
                          std::vector<float> (binCount) };               // finalGain

    for (const auto anyRelief : { false, true })
    {
        for (const auto amount : { 0.0f, 0.4f, 1.0f })
        {
            expectSameBits ("gain rule", inputs, [=] (Arrays& v, bool avx2)
            {
                runVariant<&gainRulePriorSnr> (avx2, v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(),
                                               v[5].data(), v[6].data(), 0.98f, 0.995f);
                runVariant<&gainRuleE1Lookup> (avx2, v[6].data());
                runVariant<&gainRuleFinalGain> (avx2, v[5].data(), v[6].data(), v[2].data(), v[7].data(), v[1].data(),
                                                v[8].data(), v[9].data(), v[3].data(), v[10].data(),
                                                GainRuleSettings { 4, 0.1f, 1.0e6f, amount, amount == 0.0f, anyRelief });
                return std::vector<float>();
            });
        }
    }
}

TEST_F (PerBinVariants, ResonanceCutDepths)
{
    // Detection around its local median (ratios below and above the 1.2 threshold), peakiness
    // across the scale, magnitudes around 1.5 times the profile.
    auto localMedian = uniformValues (13, binCount, 0.5f, 2.0f);
    auto detection = uniformValues (14, binCount, 0.0f, 4.0f);

    for (size_t k = 0; k < binCount; ++k)
        detection[k] *= localMedian[k];

    const Arrays inputs { detection, localMedian, uniformValues (15, binCount, -0.5f, 1.0f),
                          uniformValues (16, binCount, 0.0f, 3.0f), uniformValues (17, binCount, 0.5f, 1.5f),
                          std::vector<float> (binCount), std::vector<float> (binCount) };

    for (const auto floorFactor : { 0.0f, 1.5f })
    {
        expectSameBits ("resonanceCutDepths", inputs, [=] (Arrays& v, bool avx2)
        {
            runVariant<&resonanceCutDepths> (avx2, v[0].data(), v[1].data(), v[2].data(), v[3].data(), v[4].data(),
                                             v[5].data(), v[6].data(),
                                             ResonanceSettings { 0.2f, 0.4f, 158.8f, 200.0f, 8000.0f, 10080.0f,
                                                                 23.4375f, 0.8f, floorFactor });
            return std::vector<float>();
        });
    }
}

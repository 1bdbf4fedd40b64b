// Guards the process-wide log10 and E1 tables and their fast lookups: the tabulated values,
// the interpolated results at the points the gain rule and the display depend on, and the
// one-time filling.

#include "dsp/VX7FastMath.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
    struct FastMathTables : ::testing::Test
    {
        void SetUp() override { VX7FastMath::initialiseTables(); }
    };

    // E1(v) = integral from v to infinity of exp(-t) / t dt, by composite Simpson's rule on
    // t = v * exp(s), which turns the integrand into exp(-v e^s) ds.
    double e1ByQuadrature (double v)
    {
        const double upper = std::log (60.0 / v + 1.0) + 1.0;
        const int steps = 20000;
        const double h = upper / steps;
        double sum = 0.0;

        for (int i = 0; i <= steps; ++i)
        {
            const double weight = (i == 0 || i == steps) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
            sum += weight * std::exp (-v * std::exp (i * h));
        }

        return sum * h / 3.0;
    }

    double gridArgument (int j)
    {
        return std::exp2 ((double) j / 1024.0 * 18.931568 - 13.287712);
    }
}

TEST_F (FastMathTables, E1TableHoldsItsTellingEntries)
{
    struct Case { int index; double expected; };
    const Case cases[] = { { 0, 8.633 }, { 700, 0.3182 }, { 750, 0.1011 }, { 800, 0.01614 },
                           { 850, 7.388e-4 }, { 1024, 3.783279e-24 } };

    for (const auto& c : cases)
        EXPECT_NEAR (VX7FastMath::e1LUT[(size_t) c.index], c.expected, 5.0e-4 * c.expected) << "entry " << c.index;

    EXPECT_NEAR (gridArgument (700), 0.787, 5.0e-4);
    EXPECT_NEAR (gridArgument (850), 5.378, 5.0e-3);
}

TEST_F (FastMathTables, E1TableAgreesWithQuadratureAndDecreases)
{
    juce::Random random (99);

    for (int trial = 0; trial < 200; ++trial)
    {
        const auto j = random.nextInt (1024);
        const auto reference = e1ByQuadrature (gridArgument (j));
        ASSERT_NEAR (VX7FastMath::e1LUT[(size_t) j], reference, 2.0e-6 * reference) << "entry " << j;
    }

    for (int j = 1; j < VX7FastMath::tableSize; ++j)
        ASSERT_LT (VX7FastMath::e1LUT[(size_t) j], VX7FastMath::e1LUT[(size_t) j - 1]) << "entry " << j;
}

TEST_F (FastMathTables, FastE1AtTellingArguments)
{
    struct Case { float v; float expected; float tolerance; };
    const Case cases[] = {
        { 0.0f,    8.633f,    0.001f },
        { 1.0e-4f, 8.633f,    0.001f },
        { 1.0f,    0.2194f,   0.0002f },
        { 2.0f,    0.0489f,   0.0001f },
        { 5.0f,    0.00115f,  0.00001f },
        { 50.0f,   0.0f,      0.0f },
        { 1.0e6f,  0.0f,      0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (VX7FastMath::fastE1 (c.v), c.expected, c.tolerance) << "v = " << c.v;
}

TEST_F (FastMathTables, FastE1IsContinuousAndDecreasingAcrossItsRange)
{
    EXPECT_NEAR (VX7FastMath::fastE1 (0.9999f), VX7FastMath::fastE1 (1.0001f), 1.0e-4f);

    auto previous = VX7FastMath::fastE1 (1.0e-4f);

    for (double v = 1.1e-4; v < 49.9; v *= 1.01)
    {
        const auto value = VX7FastMath::fastE1 ((float) v);
        ASSERT_LE (value, previous) << "v = " << v;
        ASSERT_NEAR (value, e1ByQuadrature (v), 2.0e-5 * std::max (1.0, e1ByQuadrature (v) * 10.0)) << "v = " << v;
        previous = value;
    }
}

TEST_F (FastMathTables, Log10TableAndFastLog10)
{
    for (int j = 0; j < 1024; ++j)
        ASSERT_NEAR (VX7FastMath::log10MantissaLUT[(size_t) j], std::log10 (1.0 + j / 1024.0), 1.0e-7);

    EXPECT_FLOAT_EQ (VX7FastMath::log10MantissaLUT[1024], 0.30103f);

    struct Case { float x; float expected; };
    const Case cases[] = { { 1.0f, 0.0f }, { 1024.0f, 3.0103f }, { 0.0f, -6.0f }, { 1.0e-9f, -6.0f },
                           { -5.0f, -6.0f }, { std::nanf (""), -6.0f } };

    for (const auto& c : cases)
        EXPECT_NEAR (VX7FastMath::fastLog10 (c.x), c.expected, 1.0e-4f) << "x = " << c.x;

    juce::Random random (5);

    for (int trial = 0; trial < 10000; ++trial)
    {
        const auto x = std::pow (10.0f, random.nextFloat() * 16.0f - 6.0f);
        ASSERT_NEAR (VX7FastMath::fastLog10 (x), std::log10 (x), 2.0e-5f) << "x = " << x;
    }
}

TEST (FastMathInitialisation, ConcurrentRepeatedCallsFillTheTablesOnce)
{
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([] { VX7FastMath::initialiseTables(); });

    for (auto& t : threads)
        t.join();

    ASSERT_TRUE (VX7FastMath::lutsInitialized);

    const auto log10Before = VX7FastMath::log10MantissaLUT;
    const auto e1Before = VX7FastMath::e1LUT;
    VX7FastMath::initialiseTables();

    EXPECT_EQ (log10Before, VX7FastMath::log10MantissaLUT);
    EXPECT_EQ (e1Before, VX7FastMath::e1LUT);
    EXPECT_GT (VX7FastMath::e1LUT[0], 8.0f);
}

// The branch-free logarithm and exponential of the vectorised gain rule agree with the library
// to within two units in the last place, over the ranges the rule feeds them (SNRs from 1e-4 to
// 1e20, half of E1 up to 4.4) and beyond.
TEST (FastMath, BranchFreeLogAndExpAgreeWithTheLibraryToTwoUlp)
{
    const auto ulpDistance = [] (float a, float b)
    {
        std::int32_t ia, ib;
        std::memcpy (&ia, &a, sizeof (ia));
        std::memcpy (&ib, &b, sizeof (ib));
        return std::abs ((long long) ia - (long long) ib);
    };

    long long worstLog = 0, worstExp = 0;

    for (float x = 1.0e-30f; x < 1.0e30f; x *= 1.00137f)
    {
        const auto got = VX7FastMath::logFinitePositive (x);
        const auto want = std::log (x);

        // Near x = 1 the logarithm itself approaches 0: compare there in absolute terms.
        if (std::abs (want) < 1.0e-3f)
            ASSERT_NEAR (got, want, 2.0e-10f) << x;
        else
            worstLog = std::max (worstLog, ulpDistance (got, want));
    }

    for (float x = -87.0f; x <= 88.0f; x += 0.00731f)
        worstExp = std::max (worstExp, ulpDistance (VX7FastMath::expInRange (x), std::exp (x)));

    EXPECT_LE (worstLog, 2);
    EXPECT_LE (worstExp, 2);
    EXPECT_EQ (VX7FastMath::expInRange (0.0f), 1.0f);
    EXPECT_EQ (VX7FastMath::logFinitePositive (1.0f), 0.0f);
}

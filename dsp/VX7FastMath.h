#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

// Process-wide lookup tables for the two functions the spectral engine evaluates per bin and
// per hop: a base-10 logarithm and the exponential integral E1.
//
// The tables are filled once per process by initialiseTables() (idempotent and thread-safe;
// the processor constructor and every NoiseReducer constructor call it on the message thread)
// and are read-only afterwards, so any number of audio threads may use the lookups. The
// lookups never allocate, never lock and cost one table read and one linear interpolation
// (the E1 lookup also takes one log2).
class VX7FastMath
{
public:
    static constexpr int tableSize = 1025;

    // E1 grid: v_j = 2^(j / 1024 * e1Log2Span + e1Log2Min), from 1e-4 (j = 0) to 50 (j = 1024).
    static constexpr float e1Log2Min = -13.287712f;
    static constexpr float e1Log2Span = 18.931568f;
    static constexpr float e1MinArgument = 1.0e-4f;
    static constexpr float e1MaxArgument = 50.0f;

    // Entry j (j < 1024) is log10(1 + j / 1024); entry 1024 is log10(2).
    static std::array<float, tableSize> log10MantissaLUT;

    // Entry j (j < 1024) is E1(v_j); entry 1024 is E1(50).
    static std::array<float, tableSize> e1LUT;

    // False until both tables are filled.
    static bool lutsInitialized;

    // Fills both tables the first time it is called; later calls return at once.
    static void initialiseTables();

    // E1(v) to single-precision accuracy, evaluated in double precision: the power series up
    // to v = 1, the continued fraction above. Used to fill the table; too slow for the audio path.
    static double exponentialIntegralE1 (double v);

    // Base-10 logarithm of max(x, 1e-6); NaN is treated like 0.
    static inline float fastLog10 (float x) noexcept
    {
        if (! (x >= 1.0e-6f))
            x = 1.0e-6f;

        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));

        const auto exponent = (int) ((bits >> 23) & 0xffu) - 127;
        bits = (bits & 0x007fffffu) | 0x3f800000u;   // the mantissa as a value in [1, 2)

        float mantissa;
        std::memcpy (&mantissa, &bits, sizeof (mantissa));

        // The mantissa lies in [1, 2), so the index is always 0 .. 1023.
        const auto t = (mantissa - 1.0f) * 1024.0f;
        const auto i = (int) t;

        const auto lo = log10MantissaLUT[(size_t) i];
        const auto hi = log10MantissaLUT[(size_t) i + 1];
        return lo + (t - (float) i) * (hi - lo) + (float) exponent * 0.30103f;
    }

    //==============================================================================
    // Branch-free forms for per-bin loops the compiler vectorises: plain arithmetic and bit
    // moves, no table reads, no library calls. Both agree with the library functions to within
    // two units in the last place over the ranges stated.

    // Natural logarithm of a finite x > 0 that is not denormal (Cephes' single-precision
    // polynomial on the mantissa folded into [sqrt(1/2), sqrt(2))).
    static inline float logFinitePositive (float x) noexcept
    {
        std::int32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));

        auto exponent = (float) ((bits >> 23) - 127);
        bits = (bits & 0x007fffff) | 0x3f800000;

        float m;
        std::memcpy (&m, &bits, sizeof (m));

        const auto fold = m > 1.41421356f;
        m = fold ? 0.5f * m : m;
        exponent = fold ? exponent + 1.0f : exponent;

        const auto f = m - 1.0f;
        const auto z = f * f;
        auto y = 7.0376836292e-2f;
        y = y * f - 1.1514610310e-1f;
        y = y * f + 1.1676998740e-1f;
        y = y * f - 1.2420140846e-1f;
        y = y * f + 1.4249322787e-1f;
        y = y * f - 1.6668057665e-1f;
        y = y * f + 2.0000714765e-1f;
        y = y * f - 2.4999993993e-1f;
        y = y * f + 3.3333331174e-1f;
        y = y * f * z;
        y += exponent * -2.12194440e-4f;
        y += -0.5f * z;
        return f + y + exponent * 0.693359375f;
    }

    // e^x for x in [-87, 88] (Cephes' single-precision polynomial after a reduction by ln 2).
    static inline float expInRange (float x) noexcept
    {
        const auto scaled = x * 1.44269504088896341f + 0.5f;
        auto n = (float) (std::int32_t) scaled;
        n = n > scaled ? n - 1.0f : n;   // floor

        x -= n * 0.693359375f;
        x -= n * -2.12194440e-4f;

        const auto z = x * x;
        auto y = 1.9875691500e-4f;
        y = y * x + 1.3981999507e-3f;
        y = y * x + 8.3334519073e-3f;
        y = y * x + 4.1665795894e-2f;
        y = y * x + 1.6666665459e-1f;
        y = y * x + 5.0000001201e-1f;
        y = y * z + x + 1.0f;

        const auto power = ((std::int32_t) n + 127) << 23;
        float scale;
        std::memcpy (&scale, &power, sizeof (scale));
        return y * scale;
    }

    // The E1 grid position of v (e1MinArgument < v < e1MaxArgument): fastE1 interpolates
    // e1LUT at this position.
    static inline float e1GridPosition (float v) noexcept
    {
        return (logFinitePositive (v) * 1.44269504088896341f - e1Log2Min) / e1Log2Span * 1024.0f;
    }

    // E1 from a grid position as e1GridPosition gives it.
    static inline float e1AtGridPosition (float t) noexcept
    {
        auto i = (int) t;
        i = i < 0 ? 0 : (i > 1023 ? 1023 : i);

        const auto lo = e1LUT[(size_t) i];
        const auto hi = e1LUT[(size_t) i + 1];
        return lo + (t - (float) i) * (hi - lo);
    }

    // E1(v) for v >= 0 by interpolation on the logarithmic grid; 0 from v = 50 on.
    static inline float fastE1 (float v) noexcept
    {
        if (v <= e1MinArgument)
            return e1LUT[0];

        if (v >= e1MaxArgument)
            return 0.0f;

        if (! (v == v))
            return 0.0f;

        const auto t = (std::log2 (v) - e1Log2Min) / e1Log2Span * 1024.0f;
        auto i = (int) t;
        i = i < 0 ? 0 : (i > 1023 ? 1023 : i);

        const auto lo = e1LUT[(size_t) i];
        const auto hi = e1LUT[(size_t) i + 1];
        return lo + (t - (float) i) * (hi - lo);
    }
};

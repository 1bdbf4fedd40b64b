// Display levels: the spectra the editor draws, as levels 0 .. 1 over the 90 dB below a
// magnitude of 1024 (level90), whole spectra at a time in vector code. Reads magnitudes or a
// complex spectrum; writes the level arrays it is given and its scratch.
#include "dsp/NoiseReducer.h"
#include "dsp/NoiseReducerPasses.h"

#include "dsp/VX7FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

float NoiseReducer::level90 (float magnitudeValue) noexcept
{
    const auto db = 20.0f * VX7FastMath::fastLog10 (magnitudeValue / 1024.0f);
    return std::clamp (1.0f + db / 90.0f, 0.0f, 1.0f);
}

namespace NoiseReducerPasses
{
    // level90 of whole spectra in vector code: the same operations as VX7FastMath::fastLog10
    // and level90, value by value, in three passes: the table position and the exponent's part
    // of the logarithm, the table reads (a pass of their own, as in the gain rule), then the
    // level held to 0 .. 1. exponentPart is scratch for 1025 values.
    void displayLevelPositions (const float* __restrict magnitudes, float* __restrict position,
                                float* __restrict exponentPart) noexcept
    {
        for (int k = 0; k < (int) binCount; ++k)
        {
            auto x = magnitudes[k] / 1024.0f;
            x = x >= 1.0e-6f ? x : 1.0e-6f;   // NaN too

            std::int32_t bits;
            std::memcpy (&bits, &x, sizeof (bits));
            const auto exponent = ((bits >> 23) & 0xff) - 127;
            bits = (bits & 0x007fffff) | 0x3f800000;   // the mantissa as a value in [1, 2)

            float mantissa;
            std::memcpy (&mantissa, &bits, sizeof (mantissa));

            position[k] = (mantissa - 1.0f) * 1024.0f;
            exponentPart[k] = (float) exponent * 0.30103f;
        }
    }

    void displayLevelTableReads (float* __restrict position) noexcept
    {
        for (size_t k = 0; k < binCount; ++k)
        {
            // The mantissa lies in [1, 2), so the index is always 0 .. 1023.
            const auto t = position[k];
            const auto i = std::min ((int) t, VX7FastMath::tableSize - 2);
            const auto lo = VX7FastMath::log10MantissaLUT[(size_t) i];
            const auto hi = VX7FastMath::log10MantissaLUT[(size_t) i + 1];
            position[k] = lo + (t - (float) i) * (hi - lo);
        }
    }

    void displayLevelsFromLogs (float* __restrict mantissaLog, const float* __restrict exponentPart) noexcept
    {
        for (size_t k = 0; k < binCount; ++k)
        {
            const auto level = 1.0f + 20.0f * (mantissaLog[k] + exponentPart[k]) / 90.0f;

            // Held to 0 .. 1 by bit masks: written as selects, they become branches.
            std::uint32_t levelBits;
            std::memcpy (&levelBits, &level, sizeof (levelBits));
            const auto aboveZero = 0u - (std::uint32_t) (level > 0.0f);
            const auto belowOne = 0u - (std::uint32_t) (level < 1.0f);
            levelBits = ((levelBits & belowOne) | (0x3f800000u & ~belowOne)) & aboveZero;   // 0x3f800000: 1.0f
            std::memcpy (&mantissaLog[k], &levelBits, sizeof (levelBits));
        }
    }

    // The display levels of magnitudes into levels; scratch holds 1025 values.
    void displayLevels (const float* magnitudes, float* levels, float* scratch) noexcept
    {
        VX7PerBin::Variants<&displayLevelPositions>::run (magnitudes, levels, scratch);
        VX7PerBin::Variants<&displayLevelTableReads>::run (levels);
        VX7PerBin::Variants<&displayLevelsFromLogs>::run (levels, scratch);
    }

    // The same for an interleaved complex spectrum; scratch holds 2 x 1025 values.
    void displayLevelsOfSpectrum (const float* bins, float* levels, float* scratch) noexcept
    {
        for (size_t k = 0; k < binCount; ++k)
            scratch[k] = std::sqrt (bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1]);

        displayLevels (scratch, levels, scratch + binCount);
    }
}

template struct VX7PerBin::Variants<&NoiseReducerPasses::displayLevelPositions>;
template struct VX7PerBin::Variants<&NoiseReducerPasses::displayLevelTableReads>;
template struct VX7PerBin::Variants<&NoiseReducerPasses::displayLevelsFromLogs>;

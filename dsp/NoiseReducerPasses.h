#pragma once

#include <cstddef>

#include "dsp/NoiseReducer.h"
#include "dsp/VX7PerBinVariants.h"

// The per-bin passes of the reducer's stages: plain loops over the 1025 bins of one frame,
// written so that the compiler turns them into vector code (selects and bit masks instead of
// branches, table reads in passes of their own). Each is compiled portable and for AVX2 and
// called through VX7PerBin::Variants<&pass>::run; the file of its stage defines it and
// instantiates its variants. They work on the arrays they are given and nothing else.
namespace NoiseReducerPasses
{
    constexpr std::size_t binCount = (std::size_t) NoiseReducer::numBins;

    // x clamped to 0 .. 1, with NaN taken as 0.
    inline float clampUnit (float x) noexcept
    {
        return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    }

    //==============================================================================
    // Analysis (NoiseReducer.cpp).

    // The frame's magnitudes |X[k]| into magnitude, and its spectral flux against the previous
    // frame's magnitudes in fluxReference (bins 1 .. 1024): the rise (increases only) and the
    // total. fluxReference then takes this frame's magnitudes.
    void magnitudesAndFlux (const float* spectrum, float* magnitude, float* fluxReference,
                            float& rise, float& total) noexcept;

    //==============================================================================
    // Display levels (NoiseReducerDisplay.cpp): NoiseReducer::level90 of whole spectra.

    // Table positions of the mantissas' logarithms into position, the exponents' parts of the
    // logarithms into exponentPart.
    void displayLevelPositions (const float* magnitudes, float* position, float* exponentPart) noexcept;

    // Each table position becomes the logarithm of its mantissa.
    void displayLevelTableReads (float* position) noexcept;

    // The logarithms become levels held to 0 .. 1, in place.
    void displayLevelsFromLogs (float* mantissaLog, const float* exponentPart) noexcept;

    // The three passes: the display levels of magnitudes into levels; scratch holds 1025 values.
    void displayLevels (const float* magnitudes, float* levels, float* scratch) noexcept;

    // The same for an interleaved complex spectrum; scratch holds 2 x 1025 values.
    void displayLevelsOfSpectrum (const float* bins, float* levels, float* scratch) noexcept;

    //==============================================================================
    // Gain rule (NoiseReducerGainRule.cpp).

    // Posterior and smoothed SNR, the decision-directed a priori SNR and its Wiener factor per
    // bin; e1 receives the E1 table position of gamma * wiener (-1 below the table, -2 from its
    // end on). previousMagnitude takes the frame's magnitudes.
    void gainRulePriorSnr (const float* magnitude, const float* profile, float* smoothedSnr,
                           const float* previousGain, float* previousMagnitude, float* wienerFactor,
                           float* e1, float alpha, float beta) noexcept;

    // Each E1 table position becomes E1 itself.
    void gainRuleE1Lookup (float* e1) noexcept;

    struct GainRuleSettings
    {
        int unityGainBins;
        float hold;          // transient hold, 0 .. 0.25
        float reliefLevel;   // profiles below this get relief
        float amount;
        bool finalGainIsUnity;
        bool anyRelief;      // some bin's profile lies below reliefLevel
    };

    // The log-spectral amplitude gain on its SNR-dependent floor, with the transient hold and
    // the relief, into previousGain; finalGain is that gain scaled by the amount.
    void gainRuleFinalGain (const float* wienerFactor, const float* e1, const float* smoothedSnr,
                            const float* gainFloorMax, const float* profile, const float* athFloor,
                            const float* maskingThreshold, float* previousGain, float* finalGain,
                            GainRuleSettings settings) noexcept;

    //==============================================================================
    // Resonance stage (NoiseReducerResonance.cpp).

    struct ResonanceSettings
    {
        float base, spread;                        // peakiness scale
        float lowEdge, lowHz, highHz, highEdge;    // the band with its soft edges
        float width;                               // Hz per bin
        float amount;
        float floorFactor;                         // 1.5 with a profile, 0 without
    };

    // Bins 1 .. 1023: each bin's ratio to its local median into ratio, and into depth the depth
    // it is cut by (0 for bins left alone).
    void resonanceCutDepths (const float* detection, const float* localMedian, const float* peakiness,
                             const float* magnitude, const float* profile, float* ratio, float* depth,
                             ResonanceSettings settings) noexcept;
}

extern template struct VX7PerBin::Variants<&NoiseReducerPasses::magnitudesAndFlux>;
extern template struct VX7PerBin::Variants<&NoiseReducerPasses::displayLevelPositions>;
extern template struct VX7PerBin::Variants<&NoiseReducerPasses::displayLevelTableReads>;
extern template struct VX7PerBin::Variants<&NoiseReducerPasses::displayLevelsFromLogs>;
extern template struct VX7PerBin::Variants<&NoiseReducerPasses::gainRulePriorSnr>;
extern template struct VX7PerBin::Variants<&NoiseReducerPasses::gainRuleE1Lookup>;
extern template struct VX7PerBin::Variants<&NoiseReducerPasses::gainRuleFinalGain>;
extern template struct VX7PerBin::Variants<&NoiseReducerPasses::resonanceCutDepths>;

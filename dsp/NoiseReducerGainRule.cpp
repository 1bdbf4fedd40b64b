// The gain rule: per bin, a log-spectral amplitude gain on a decision-directed a priori SNR
// against the noise profile, held above a floor that rises with the smoothed SNR, eased on
// transients and relieved for noise below the threshold of hearing or the masking threshold,
// then scaled by the amount. Reads `magnitude`, `noiseProfile`, `athFloor`, `maskingThreshold`
// and the input's peak envelope; writes `smoothedSnr`, `previousGain`, `previousMagnitude`,
// `gainScratch` and the bins of `spectrum`.
#include "dsp/NoiseReducer.h"
#include "dsp/NoiseReducerPasses.h"

#include "dsp/VX7FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

using namespace NoiseReducerPasses;

namespace
{
    // Bounds that keep the gain rule finite for any profile and any finite input: magnitudes
    // (and the profile) above 1e18 are treated as 1e18, so squares stay below 1e36, and SNRs
    // are held below 1e20, far above the point where every gain is 1.
    constexpr float maxRuleMagnitude = 1.0e18f;
    constexpr float maxRuleSnr = 1.0e20f;

    // NaN or negative profile values count as no noise at all, infinite ones as the largest
    // noise.
    inline float ruleNoise (float n) noexcept
    {
        return n > 0.0f ? (maxRuleMagnitude < n ? maxRuleMagnitude : n) : 0.0f;
    }

    // Second pass: the log-spectral amplitude gain on its SNR-dependent floor, the transient
    // hold and the relief give o (stored as previousGain); finalGain is o scaled by the amount.
    // Without relief for any bin the relief's arithmetic is left out of the loop.
    template <bool withRelief>
    forcedinline void gainRuleFinalGainPass (const float* __restrict wienerFactor, const float* __restrict e1,
                                const float* __restrict smoothedSnr, const float* __restrict gainFloorMax,
                                const float* __restrict profile, const float* __restrict athFloor,
                                const float* __restrict maskingThreshold, float* __restrict previousGain,
                                float* __restrict finalGain, GainRuleSettings settings) noexcept
    {
        const auto hold = settings.hold;

        // With the final gain held at 1 the depth is scaled by 0 (the gain is always finite).
        const auto depthScale = settings.finalGainIsUnity ? 0.0f : settings.amount;

        for (int k = 0; k < (int) binCount; ++k)
        {
            // Log-spectral amplitude gain.
            const auto wiener = wienerFactor[k];
            // The exponential is taken for every bin (E1 is never negative), outside the select, so
            // that the loop has no branch and compiles to vector code for every target.
            const auto exponential = VX7FastMath::expInRange (0.5f * e1[k]);
            const auto lsa = e1[k] > 0.0f ? wiener * exponential : wiener;

            // The floor rises from 0.05 at 0 dB smoothed SNR to gainFloorMax at 10 dB.
            const auto gammaSmoothed = smoothedSnr[k];
            const auto inRange = gammaSmoothed > 1.0f ? (gammaSmoothed < 10.0f ? gammaSmoothed : 10.0f) : 1.0f;
            const auto log10Snr = VX7FastMath::logFinitePositive (inRange) * 0.434294481903251828f;
            const auto c = gammaSmoothed <= 1.0f ? 0.0f : (gammaSmoothed >= 10.0f ? 1.0f : log10Snr);
            const auto floor = 0.05f + c * (gainFloorMax[k] - 0.05f);
            auto g = lsa < floor ? floor : (1.0f < lsa ? 1.0f : lsa);
            g = k <= settings.unityGainBins ? 1.0f : g;

            const auto o = g * (1.0f - hold) + hold;

            auto gain = o;

            if constexpr (withRelief)
            {
                // Relief for noise below the threshold of hearing and, at a smoothed SNR of 3 or
                // more, far under the masking threshold; only for noise below 1 % of the input's
                // peak level.
                const auto n = ruleNoise (profile[k]);
                const auto ath = clampUnit ((athFloor[k] / (n + 1.0e-10f) - 2.0f) * 0.25f);
                const auto relieved = o + (1.0f - o) * ath;
                const auto masked = clampUnit ((maskingThreshold[k] / (n + 1.0e-10f) - 4.0f) * 0.1f);
                const auto relievedAndMasked = relieved + (1.0f - relieved) * masked;
                gain = n < settings.reliefLevel ? (gammaSmoothed >= 3.0f ? relievedAndMasked : relieved) : o;
            }

            finalGain[k] = 1.0f - depthScale * (1.0f - gain);
            previousGain[k] = gain;
        }
    }
}

namespace NoiseReducerPasses
{
    // First pass of the gain rule: posterior and smoothed SNR, the decision-directed a priori
    // SNR and its Wiener factor per bin; e1 receives the E1 table position of v = gamma * wiener
    // (-1 below the table, where E1 is its first entry, -2 from its end on, where E1 is 0).
    // previousMagnitude takes the frame's magnitudes. Plain passes with selects, no calls: the
    // compiler vectorises them.
    void gainRulePriorSnr (const float* __restrict magnitude, const float* __restrict profile,
                           float* __restrict smoothedSnr, const float* __restrict previousGain,
                           float* __restrict previousMagnitude, float* __restrict wienerFactor,
                           float* __restrict e1, float alpha, float beta) noexcept
    {
        for (size_t k = 0; k < binCount; ++k)
        {
            // NaN magnitudes (only from an overflowing transform) count as the largest magnitude.
            auto a = magnitude[k];
            a = a < maxRuleMagnitude ? a : maxRuleMagnitude;
            const auto n = ruleNoise (profile[k]);

            const auto d = n * n + 1.0e-12f;
            auto gamma = a * a / d;
            gamma = maxRuleSnr < gamma ? maxRuleSnr : gamma;

            smoothedSnr[k] = beta * smoothedSnr[k] + (1.0f - beta) * gamma;

            // Decision-directed a priori SNR; an onset trusts the current frame alone.
            const auto previous = previousGain[k] * previousMagnitude[k];
            auto q = alpha * previous * previous / d;
            q = maxRuleSnr < q ? maxRuleSnr : q;
            const auto m = gamma - 1.0f < 0.0f ? 0.0f : gamma - 1.0f;
            const auto xi = gamma > 5.0f * (q + 1.0f) ? m : (1.0f - alpha) * m + q;

            const auto wiener = xi / (xi + 1.0f);
            const auto v = gamma * wiener;
            wienerFactor[k] = wiener;

            const auto inside = v < VX7FastMath::e1MaxArgument ? v : VX7FastMath::e1MaxArgument;
            const auto position = VX7FastMath::e1GridPosition (inside > VX7FastMath::e1MinArgument ? inside
                                                                                                  : VX7FastMath::e1MinArgument);
            e1[k] = v <= VX7FastMath::e1MinArgument ? -1.0f : (v >= VX7FastMath::e1MaxArgument ? -2.0f : position);

            previousMagnitude[k] = a;
        }
    }

    // Between the passes: each E1 table position becomes E1 itself, as e1AtGridPosition reads
    // it, with no branch that depends on the bin's SNR. Below the table (marker -1) the position
    // taken as 0 reads the first entry exactly; from the table's end on (marker -2) the value
    // read is replaced by 0.
    void gainRuleE1Lookup (float* __restrict e1) noexcept
    {
        for (size_t k = 0; k < binCount; ++k)
        {
            // Selects as bit masks: written as selects, they become branches.
            const auto position = e1[k];
            std::uint32_t bits;
            std::memcpy (&bits, &position, sizeof (bits));
            bits &= 0u - (std::uint32_t) (position > 0.0f);

            float t;
            std::memcpy (&t, &bits, sizeof (t));
            const auto i = std::min ((int) t, VX7FastMath::tableSize - 2);
            const auto lo = VX7FastMath::e1LUT[(size_t) i];
            const auto hi = VX7FastMath::e1LUT[(size_t) i + 1];
            const auto value = lo + (t - (float) i) * (hi - lo);

            std::memcpy (&bits, &value, sizeof (bits));
            bits &= 0u - (std::uint32_t) (position != -2.0f);
            std::memcpy (&e1[k], &bits, sizeof (bits));
        }
    }

    // Second pass, with or without the relief.
    void gainRuleFinalGain (const float* __restrict wienerFactor, const float* __restrict e1,
                            const float* __restrict smoothedSnr, const float* __restrict gainFloorMax,
                            const float* __restrict profile, const float* __restrict athFloor,
                            const float* __restrict maskingThreshold, float* __restrict previousGain,
                            float* __restrict finalGain, GainRuleSettings settings) noexcept
    {
        if (settings.anyRelief)
            gainRuleFinalGainPass<true> (wienerFactor, e1, smoothedSnr, gainFloorMax, profile, athFloor,
                                         maskingThreshold, previousGain, finalGain, settings);
        else
            gainRuleFinalGainPass<false> (wienerFactor, e1, smoothedSnr, gainFloorMax, profile, athFloor,
                                          maskingThreshold, previousGain, finalGain, settings);
    }
}

template struct VX7PerBin::Variants<&NoiseReducerPasses::gainRulePriorSnr>;
template struct VX7PerBin::Variants<&NoiseReducerPasses::gainRuleE1Lookup>;
template struct VX7PerBin::Variants<&NoiseReducerPasses::gainRuleFinalGain>;

bool NoiseReducer::gainRuleRuns (float amount) const noexcept
{
    return profileReady.load() && (amount > 1.0e-6f || lastMonitor);
}

void NoiseReducer::computeSuppressionGains (float amount, float transientAmount) noexcept
{
    computeSuppressionGains (amount, transientAmount, ! lastMonitor && reliefCanApply());
}

void NoiseReducer::computeSuppressionGains (float amount, float transientAmount, bool withRelief) noexcept
{
    // The frame read the monitor once, before its stages, into lastMonitor.
    const auto monitorOn = lastMonitor;

    if (! gainRuleRuns (amount))
        return;

    amount = clampUnit (amount);
    const auto finalGainIsUnity = monitorOn && ! (amount > 1.0e-6f);

    const auto alpha = priorSnrAlpha;
    const auto beta = snrSmoothingCoef;
    const auto hold = std::min (clampUnit (transientAmount), 0.25f);

    // With the monitor on no bin gets relief; n < -1 never holds.
    const auto reliefLevel = monitorOn ? -1.0f : 0.01f * inputPeakEnvelope;

    // The rule runs as a few plain passes over the bins that the compiler turns into vector
    // code; the E1 table reads are a pass of their own.
    auto* wienerFactor = gainScratch.data();
    auto* e1 = wienerFactor + binCount;
    auto* finalGain = e1 + binCount;

    VX7PerBin::Variants<&gainRulePriorSnr>::run (magnitude.data(), noiseProfile.data(), smoothedSnr.data(), previousGain.data(),
                      previousMagnitude.data(), wienerFactor, e1, alpha, beta);

    VX7PerBin::Variants<&gainRuleE1Lookup>::run (e1);

    VX7PerBin::Variants<&gainRuleFinalGain>::run (wienerFactor, e1, smoothedSnr.data(), gainFloorMax.data(), noiseProfile.data(), athFloor.data(),
                       maskingThreshold.data(), previousGain.data(), finalGain,
                       { unityGainBins, hold, reliefLevel, amount, finalGainIsUnity, withRelief && ! monitorOn });

    auto* bins = spectrum.data();

    for (size_t k = 0; k < binCount; ++k)
    {
        bins[2 * k] *= finalGain[k];
        bins[2 * k + 1] *= finalGain[k];
    }
}

bool NoiseReducer::reliefCanApply() const noexcept
{
    // The gain rule relieves only noise below 1 % of the input's peak level.
    const auto level = 0.01f * inputPeakEnvelope;
    const auto* profile = noiseProfile.data();
    int count = 0;

    for (size_t k = 0; k < binCount; ++k)
        count += (profile[k] > 0.0f ? profile[k] : 0.0f) < level ? 1 : 0;

    return count > 0;
}

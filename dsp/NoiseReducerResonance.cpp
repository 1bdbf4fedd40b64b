// The resonance stage: bins that stand above the median of their neighbourhood while that
// neighbourhood sits below the wider surroundings are pulled down, inside a band with soft
// edges, by at most 20 dB with smoothed gains. Detection runs on the current frame (relative to
// the profile when there is one); the cuts apply to the delayed frame. Reads `magnitude`,
// `noiseProfile` and the four resonance settings; writes `relativeMagnitude`, the medians,
// `peakiness`, `percentileScratch`, `resonanceScratch`, `resonanceGain` and `delayedSpectrum`.
#include "dsp/NoiseReducer.h"
#include "dsp/NoiseReducerPasses.h"

#include "dsp/VX7OrderStatistics.h"

#include <algorithm>
#include <cmath>

using namespace NoiseReducerPasses;

namespace
{
    // The resonance detection signal is held at 0 .. 1e20, so that ratios of it stay finite.
    constexpr float maxDetection = 1.0e20f;
}

namespace NoiseReducerPasses
{
    // The resonance stage's first pass over bins 1 .. 1023: each bin's ratio to its local median
    // into ratio, and into depth the depth it is cut by (0 for bins left alone). Plain arithmetic
    // and selects: vector code.
    void resonanceCutDepths (const float* __restrict detection, const float* __restrict localMedian,
                            const float* __restrict peakiness, const float* __restrict magnitude,
                            const float* __restrict profile, float* __restrict ratio, float* __restrict depth,
                            ResonanceSettings settings) noexcept
    {
        // An int counter: its conversion to float has a vector instruction, a size_t's has none.
        for (int k = 1; k < NoiseReducer::numBins - 1; ++k)
        {
            const auto r = detection[k] / (localMedian[k] + 1.0e-10f);
            const auto strength = std::min (1.0f, (r - 1.2f) / 0.29999995f);
            const auto z = std::clamp ((peakiness[k] - settings.base) / settings.spread, 0.0f, 1.0f);

            const auto f = (float) k * settings.width;
            const auto below = (f - settings.lowEdge) / (settings.lowHz - settings.lowEdge + 1.0e-6f);
            const auto above = 1.0f - (f - settings.highHz) / (settings.highEdge - settings.highHz + 1.0e-6f);
            const auto inside = f < settings.lowHz ? below : (f <= settings.highHz ? 1.0f : above);
            const auto weight = f <= settings.lowEdge ? 0.0f : (f >= settings.highEdge ? 0.0f : inside);

            const auto d = weight * settings.amount * z * strength;
            const auto cutDepth = r > 1.2f ? (d > 0.0f ? d : 0.0f) : 0.0f;

            // With a profile, bins near the noise floor are never cut. Without one no magnitude
            // lies below 0 times the profile.
            ratio[k] = r;
            depth[k] = magnitude[k] < settings.floorFactor * profile[k] ? 0.0f : cutDepth;
        }
    }
}

template struct VX7PerBin::Variants<&NoiseReducerPasses::resonanceCutDepths>;

bool NoiseReducer::applyResonanceStage (float transientAmount) noexcept
{
    if (! resonanceEnabled.load())
        return false;

    const auto amount = std::min (resonanceAmount.load(), 1.0f);
    const auto lowHz = resonanceLowHz.load();
    const auto highHz = resonanceHighHz.load();

    if (! (amount > 1.0e-6f) || ! std::isfinite (lowHz) || ! std::isfinite (highHz))
        return false;

    const auto hasProfile = profileReady.load();
    const auto relief = clampUnit (transientAmount);

    // Detection signal: the magnitude relative to the profile when there is one. Values the
    // medians cannot order (NaN) or that would overflow the ratios below are held to 0 .. 1e20.
    auto* x = relativeMagnitude.data();

    for (size_t k = 0; k < binCount; ++k)
    {
        // Without a profile the division by 1 leaves the magnitude exactly as it is.
        const auto v = magnitude[k] / (hasProfile ? noiseProfile[k] + 1.0e-10f : 1.0f);
        x[k] = v > 0.0f ? std::min (v, maxDetection) : 0.0f;
    }

    // Peakiness: how far the narrow neighbourhood sits below the wide one.
    narrowMedian.sweep (x, medianHalfWidth.data(), localMedian.data());
    wideMedian.sweep (x, wideMedianHalfWidth.data(), wideMedianValue.data());

    for (size_t k = 1; k < binCount - 1; ++k)
        peakiness[k] = (wideMedianValue[k] - localMedian[k]) / (wideMedianValue[k] + 1.0e-10f);

    peakiness.front() = 0.0f;
    peakiness.back() = 0.0f;

    // The frame's median and upper percentile of peakiness set the scale of the depth.
    float median = 0.0f, upper = 0.0f;
    VX7OrderStatistics::select (peakiness.data(), numBins, 512, 922, median, upper, percentileScratch.data());

    const auto base = std::max (0.2f, median);
    const auto spread = std::max (0.1f, std::max (upper, base + 0.4f) - base);

    const auto lowEdge = 0.794f * lowHz;
    const auto highEdge = 1.26f * highHz;
    const auto width = binWidth();

    // Three passes: the depth of every bin (plain arithmetic and selects, in vector code), the
    // target gain of the few bins that are cut, and the smoothing and application (vector code
    // again). Each bin's arithmetic is the same as in a single pass with branches.
    auto* const ratio = resonanceScratch.data();
    auto* const target = ratio + binCount;
    const auto attack = resoAttackCoef, release = resoReleaseCoef;

    VX7PerBin::Variants<&resonanceCutDepths>::run (x, localMedian.data(), peakiness.data(), magnitude.data(), noiseProfile.data(), ratio, target,
                        { base, spread, lowEdge, lowHz, highHz, highEdge, width, amount, hasProfile ? 1.5f : 0.0f });

    for (size_t k = 1; k < binCount - 1; ++k)
    {
        // Depth 1 brings the bin down to 1.2 times its local median, never by more than 20 dB.
        const auto depth = target[k];
        target[k] = depth > 0.0f ? std::max (0.1f, 1.0f / std::pow (ratio[k] / 1.2f, depth)) : 1.0f;
    }

    auto* const gain = resonanceGain.data();
    auto* const bins = delayedSpectrum.data();

    for (size_t k = 1; k < binCount - 1; ++k)
    {
        const auto c = target[k] < gain[k] ? attack : release;
        gain[k] = c * gain[k] + (1.0f - c) * target[k];

        // A transient passes more of the bin without changing the smoothed gain.
        const auto g = gain[k] * (1.0f - relief) + relief;
        bins[2 * k] *= g;
        bins[2 * k + 1] *= g;
    }

    return true;
}

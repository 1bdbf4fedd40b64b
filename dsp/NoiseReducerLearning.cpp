// Learning: a run of eight seconds of gated input, frame by frame, into per-bin statistics
// (smoothed, mean, variance, minimum and maximum power, and a running 25th percentile in a pair
// of heaps per bin), and at its end the noise profile built from them. Reads `spectrum` and the
// input's peak envelope; writes the learn* statistics, the heaps, `noiseProfile`, the run's
// flags and progress, and hands a finished profile to the saved state.
#include "dsp/NoiseReducer.h"
#include "dsp/NoiseReducerPasses.h"

#include <algorithm>
#include <cmath>

namespace
{
    inline void prefetch (const float* address) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        __builtin_prefetch (address);
       #else
        juce::ignoreUnused (address);
       #endif
    }

    // Weight of the profile's lower bound by frequency: full between 300 Hz and 8 kHz, 0.3 at
    // the extremes, linear ramps in between.
    float profileBoundWeight (float hz) noexcept
    {
        if (hz < 100.0f)    return 0.3f;
        if (hz < 300.0f)    return 0.3f + 0.7f * (hz - 100.0f) / 200.0f;
        if (hz < 8000.0f)   return 1.0f;
        if (hz < 12000.0f)  return 1.0f - 0.7f * (hz - 8000.0f) / 4000.0f;
        return 0.3f;
    }
}

using NoiseReducerPasses::binCount;

void NoiseReducer::reserveLearningHeaps (int capacity)
{
    const auto lowerCapacity = (size_t) (capacity / 4 + 8);
    const auto upperCapacity = (size_t) (capacity - capacity / 4 + 8);

    // Every heap gives its slice back, the arena is made anew for this capacity, and each heap
    // takes a new slice.
    const VX7HeapArena::Allocator<float> allocator (&heapArena);

    for (size_t k = 0; k < binCount; ++k)
    {
        lowerHeaps[k] = PercentileHeap (allocator);
        upperHeaps[k] = PercentileHeap (allocator);
    }

    heapArena.reset (binCount * (lowerCapacity + upperCapacity));

    for (size_t k = 0; k < binCount; ++k)
    {
        lowerHeaps[k].reserve (lowerCapacity);
        upperHeaps[k].reserve (upperCapacity);
    }
}

//==============================================================================
void NoiseReducer::startLearning (double)
{
    std::fill (learnSmoothedPower.begin(), learnSmoothedPower.end(), 0.0f);
    std::fill (learnMeanPower.begin(), learnMeanPower.end(), 0.0f);
    std::fill (learnPowerVariance.begin(), learnPowerVariance.end(), 0.0f);
    std::fill (learnMaxPower.begin(), learnMaxPower.end(), 0.0f);
    std::fill (learnMinPower.begin(), learnMinPower.end(), 1.0e12f);

    learnFrameCount = 0;
    profileReady.store (false);
    profileHandover.publish (noiseProfile.data(), false);
    learnProgress.store (0.0f);

    for (size_t k = 0; k < binCount; ++k)
    {
        lowerHeaps[k].clear();
        upperHeaps[k].clear();
    }

    // prepare() reserved the heaps for a full run at this sample rate; nothing is reserved here,
    // on the audio thread. Should a run outgrow that storage (its gate stayed closed for long),
    // insertPercentileValue stops adding values instead of allocating.

    const auto total = (int) (sampleRate * learnSeconds);
    learnSamplesTotal.store (total);
    learnSamplesRemaining.store (total);
    learning.store (true);
}

void NoiseReducer::abandonLearning() noexcept
{
    if (! learning.load())
        return;

    learning.store (false);
    learnProgress.store (0.0f);
}

void NoiseReducer::advanceLearningCountdown (float blockPeak, int numSamples) noexcept
{
    // Only audible blocks count: above -80 dBFS and within 20 dB of the recent peak level.
    if (! (blockPeak > std::max (0.1f * inputPeakEnvelope, 1.0e-4f)))
        return;

    const auto remaining = learnSamplesRemaining.fetch_sub (numSamples) - numSamples;

    if (remaining > 0)
    {
        const auto total = learnSamplesTotal.load();
        learnProgress.store (total > 0 ? std::clamp (1.0f - (float) remaining / (float) total, 0.0f, 1.0f)
                                       : 0.0f);
        return;
    }

    learnProgress.store (1.0f);
    learning.store (false);

    if (learnFrameCount >= 1)
    {
        buildNoiseProfile();
        profileReady.store (true);
        profileHandover.publish (noiseProfile.data(), true);
    }

    learnFrameCount = 0;
    std::fill (learnMinPower.begin(), learnMinPower.end(), 0.0f);

    for (size_t k = 0; k < binCount; ++k)
    {
        lowerHeaps[k].clear();
        upperHeaps[k].clear();
    }
}

void NoiseReducer::accumulateLearningFrame() noexcept
{
    const auto a = learnSmoothingCoef;
    const auto b = learnStatsCoef;

    // The statistics first, in a loop the compiler can vectorise; the heaps afterwards.
    for (size_t k = 0; k < binCount; ++k)
    {
        const auto re = spectrum[2 * k];
        const auto im = spectrum[2 * k + 1];
        const auto power = re * re + im * im;

        const auto smoothed = a * learnSmoothedPower[k] + (1.0f - a) * power;
        learnSmoothedPower[k] = smoothed;
        learnMinPower[k] = std::min (learnMinPower[k], smoothed);
        learnMaxPower[k] = std::max (learnMaxPower[k], smoothed);

        const auto d = power - learnMeanPower[k];
        learnMeanPower[k] += (1.0f - b) * d;
        learnPowerVariance[k] = b * learnPowerVariance[k] + (1.0f - b) * d * d;
    }

    // Inserting mostly waits for memory: fetch the roots and the growing ends of the heaps a few
    // bins ahead.
    constexpr size_t prefetchAhead = 4;

    for (size_t k = 0; k < binCount; ++k)
    {
        if (k + prefetchAhead < binCount)
        {
            const auto& lower = lowerHeaps[k + prefetchAhead];
            const auto& upper = upperHeaps[k + prefetchAhead];
            prefetch (lower.data());
            prefetch (upper.data());
            prefetch (lower.data() + lower.size());
            prefetch (upper.data() + upper.size());
            prefetch (upper.data() + upper.size() / VX7PercentileHeap::arity);
        }

        VX7PercentileHeap::insert (lowerHeaps[k], upperHeaps[k], learnSmoothedPower[k]);
    }
}

void NoiseReducer::buildNoiseProfile() noexcept
{
    double calibrationSum = 0.0;
    int calibrationBins = 0;

    for (size_t k = 0; k < binCount; ++k)
    {
        // A minimum still at its start value means the bin never received a frame.
        const auto minPower = learnMinPower[k] < 1.0e11f ? learnMinPower[k] : 0.0f;

        const auto& lower = lowerHeaps[k];
        const auto noisePower = lower.size() + upperHeaps[k].size() >= 16 ? lower.front() : minPower;

        const auto meanPower = learnMeanPower[k];
        const auto stationarity = 1.0f / (3.0f * std::sqrt (std::max (learnPowerVariance[k], 0.0f))
                                              / (meanPower + 1.0e-10f) + 1.0f);
        const auto rangeLimit = std::min (1.0f, 15.0f / std::max (1.0f, learnMaxPower[k] / (minPower + 1.0e-12f)));
        const auto steadiness = std::min (stationarity, rangeLimit);

        noiseProfile[k] = 2.0f * std::sqrt (std::max (steadiness, 0.5f) * noisePower);

        if (steadiness >= 0.8f && minPower > 1.0e-12f && meanPower > 1.0e-12f)
        {
            calibrationSum += (double) meanPower / (double) minPower;
            ++calibrationBins;
        }
    }

    auto calibration = 2.0f;

    if (calibrationBins >= 8)
        calibration = std::clamp (std::sqrt ((float) std::max (2.0 * calibrationSum / calibrationBins, 0.25)), 1.5f, 3.5f);

    if (std::abs (calibration / 2.0f - 1.0f) > 1.0e-4f)
    {
        const auto scale = calibration / 2.0f;

        for (auto& v : noiseProfile)
            v *= scale;
    }

    // Never below the weighted threshold of hearing (scaled with the input's recent peak relative
    // to -12 dBFS), so a bin that saw no energy still has a usable estimate. There is no ceiling
    // near that threshold: ordinary noise floors lie 30 to 60 dB above it, and capping the
    // profile there would leave the learned noise almost untouched.
    const auto level = std::clamp (inputPeakEnvelope / 0.250001f, 0.125f, 4.0f);
    const auto width = binWidth();

    for (size_t k = 0; k < binCount; ++k)
    {
        const auto bound = profileBoundWeight ((float) k * width) * athFloor[k] * level;
        noiseProfile[k] = std::max (bound, noiseProfile[k]);
    }
}

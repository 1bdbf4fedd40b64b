#include "dsp/NoiseReducer.h"

#include "dsp/VX7FastMath.h"
#include "dsp/VX7FloatKeys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>

namespace
{
    constexpr size_t binCount = (size_t) NoiseReducer::numBins;

    // The per-bin passes of this file are also compiled for AVX2 (eight bins per instruction
    // instead of four) and the loader picks the variant the processor runs. Without FMA in the
    // target, each lane still rounds every operation as written, so both variants give the same
    // results.
   #if defined (__x86_64__) && defined (__ELF__) && defined (__has_attribute) && ! defined (VX7_SINGLE_TARGET)
    #if __has_attribute (target_clones)
     #define VX7_PER_BIN_CLONES __attribute__ ((target_clones ("avx2", "default")))
    #endif
   #endif

   #ifndef VX7_PER_BIN_CLONES
    #define VX7_PER_BIN_CLONES
   #endif

    // The frame's magnitudes |X[k]| into magnitude, and its spectral flux against the previous
    // frame's magnitudes in fluxReference (bins 1 .. 1024): the rise (increases only) and the
    // total. fluxReference then takes this frame's magnitudes. The sums run in eight lanes,
    // added up in a fixed order at the end, so that the loop is vector code.
    VX7_PER_BIN_CLONES
    void magnitudesAndFlux (const float* __restrict spectrum, float* __restrict magnitude,
                            float* __restrict fluxReference, float& rise, float& total) noexcept
    {
        constexpr size_t lanes = 8;
        static_assert ((binCount - 1) % lanes == 0);

        for (size_t k = 0; k < binCount; ++k)
        {
            const auto re = spectrum[2 * k];
            const auto im = spectrum[2 * k + 1];
            magnitude[k] = std::sqrt (re * re + im * im);
        }

        float riseLanes[lanes] {}, totalLanes[lanes] {};

       #if defined (__GNUC__)
        // One register of eight lanes: the compiler keeps each lane's sum apart.
        using Lanes = float __attribute__ ((vector_size (lanes * sizeof (float))));
        using LaneBits = std::int32_t __attribute__ ((vector_size (lanes * sizeof (float))));
        Lanes riseSum {}, totalSum {};

        for (size_t k = 1; k < binCount; k += lanes)
        {
            Lanes m, reference;
            std::memcpy (&m, magnitude + k, sizeof (m));
            std::memcpy (&reference, fluxReference + k, sizeof (reference));
            const auto d = m - reference;
            const auto increase = (LaneBits) d & (LaneBits) (d > 0.0f);   // d, or +0 where not above 0
            riseSum += (Lanes) increase;
            totalSum += m;
        }

        std::memcpy (riseLanes, &riseSum, sizeof (riseLanes));
        std::memcpy (totalLanes, &totalSum, sizeof (totalLanes));
       #else
        for (size_t k = 1; k < binCount; k += lanes)
        {
            for (size_t j = 0; j < lanes; ++j)
            {
                const auto m = magnitude[k + j];
                const auto d = m - fluxReference[k + j];
                riseLanes[j] += d > 0.0f ? d : 0.0f;
                totalLanes[j] += m;
            }
        }
       #endif

        std::copy (magnitude, magnitude + binCount, fluxReference);

        rise = ((riseLanes[0] + riseLanes[1]) + (riseLanes[2] + riseLanes[3]))
             + ((riseLanes[4] + riseLanes[5]) + (riseLanes[6] + riseLanes[7]));
        total = ((totalLanes[0] + totalLanes[1]) + (totalLanes[2] + totalLanes[3]))
              + ((totalLanes[4] + totalLanes[5]) + (totalLanes[6] + totalLanes[7]));
    }

    // The Hann window's squares summed over four overlapping frames give 1.5.
    constexpr float synthesisScale = 2.0f / 3.0f;

    // Weight of the profile's lower bound by frequency: full between 300 Hz and 8 kHz, 0.3 at
    // the extremes, linear ramps in between.
    // The percentile heaps are 4-ary: a node's children are 4i + 1 .. 4i + 4, so a level costs
    // one cache line and a heap of a thousand values is five levels deep. `above (a, b)` is true
    // when a belongs nearer the root than b (greater for the max-heap, less for the min-heap).
    constexpr size_t percentileHeapArity = 4;

    template <typename Above>
    void percentileHeapSiftUp (float* heap, size_t index, Above above) noexcept
    {
        const auto value = heap[index];

        while (index > 0)
        {
            const auto parent = (index - 1) / percentileHeapArity;

            if (! above (value, heap[parent]))
                break;

            heap[index] = heap[parent];
            index = parent;
        }

        heap[index] = value;
    }

    template <typename Above>
    void percentileHeapSiftDown (float* heap, size_t size, Above above) noexcept
    {
        const auto value = heap[0];
        size_t index = 0;

        for (;;)
        {
            const auto firstChild = index * percentileHeapArity + 1;

            if (firstChild >= size)
                break;

            const auto endChild = std::min (firstChild + percentileHeapArity, size);
            auto best = firstChild;

            for (auto child = firstChild + 1; child < endChild; ++child)
                if (above (heap[child], heap[best]))
                    best = child;

            if (! above (heap[best], value))
                break;

            heap[index] = heap[best];
            index = best;
        }

        heap[index] = value;
    }

    inline void prefetch (const float* address) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        __builtin_prefetch (address);
       #else
        juce::ignoreUnused (address);
       #endif
    }

    float profileBoundWeight (float hz) noexcept
    {
        if (hz < 100.0f)    return 0.3f;
        if (hz < 300.0f)    return 0.3f + 0.7f * (hz - 100.0f) / 200.0f;
        if (hz < 8000.0f)   return 1.0f;
        if (hz < 12000.0f)  return 1.0f - 0.7f * (hz - 8000.0f) / 4000.0f;
        return 0.3f;
    }
}

//==============================================================================
NoiseReducer::NoiseReducer()
    : inputFifo ((size_t) frameSize, 0.0f),
      overlapAccumulator ((size_t) frameSize, 0.0f),
      outputQueue ((size_t) outputQueueSize, 0.0f),
      spectrum ((size_t) frameSize * 2, 0.0f),
      window ((size_t) frameSize, 0.0f),
      noiseProfile (binCount, 0.0f),
      learnMinPower (binCount, 0.0f),
      inputSpectrum (binCount, 0.0f),
      outputSpectrum (binCount, 0.0f),
      heldInputSpectrum (binCount, 0.0f),
      learnSmoothedPower (binCount, 0.0f),
      learnMeanPower (binCount, 0.0f),
      learnPowerVariance (binCount, 0.0f),
      learnMaxPower (binCount, 0.0f),
      lowerHeaps (binCount, PercentileHeap (VX7HeapArena::Allocator<float> (&heapArena))),
      upperHeaps (binCount, PercentileHeap (VX7HeapArena::Allocator<float> (&heapArena))),
      smoothedSnr (binCount, 10.0f),
      previousGain (binCount, 1.0f),
      previousMagnitude (binCount, 0.0f),
      gainFloorMax (binCount, 0.05f),
      resonanceGain (binCount, 1.0f),
      medianHalfWidth (binCount, 3),
      wideMedianHalfWidth (binCount, 6),
      monitorSpectrum (binCount * 2, 0.0f),
      magnitude (binCount, 0.0f),
      relativeMagnitude (binCount, 0.0f),
      fluxReference (binCount, 0.0f),
      delayedSpectrum ((size_t) frameSize * 2, 0.0f),
      delayedMonitorSpectrum (binCount * 2, 0.0f),
      athFloor (binCount, 0.0f),
      maskingThreshold (binCount, 0.0f),
      peakiness (binCount, 0.0f),
      localMedian (binCount, 0.0f),
      wideMedianValue (binCount, 0.0f),
      percentileScratch (2 * binCount, 0u),
      resonanceScratch (2 * binCount, 0.0f),
      gainScratch (3 * binCount, 0.0f)
{
    // The display levels and the gain rule read the shared tables.
    VX7FastMath::initialiseTables();

    // Symmetric Hann window with zero end samples, for analysis and synthesis alike.
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i
                                                             / (double) (frameSize - 1)));

    // The output stream starts with its delay's worth of silence.
    queueWrite = queueCount = outputPrefill;

    // Both medians of the resonance stage sweep the same detection signal: rank it once.
    wideMedian.shareRankingWith (narrowMedian);
}

void NoiseReducer::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    if (learning.load())
        learning.store (false);   // an unfinished run is abandoned without a profile

    sampleRate = std::max (1.0, newSampleRate);

    // One-pole coefficients applied once per hop, from their time constants in seconds.
    const auto s = -(float) hopSize / (float) sampleRate;
    priorSnrAlpha = std::exp (s / 0.575f);
    learnSmoothingCoef = std::exp (s / 0.0326f);
    learnStatsCoef = std::exp (s / 0.2f);
    resoAttackCoef = std::exp (s / 0.0715f);
    resoReleaseCoef = std::exp (s / 0.139f);
    snrSmoothingCoef = std::exp (s * 0.5f);

    // Per-sample coefficients of the input peak envelope: 10 ms rise, 1 s fall.
    const auto u = -1.0f / (float) sampleRate;
    peakAttackCoef = 1.0f - std::exp (u / 0.01f);
    peakReleaseCoef = 1.0f - std::exp (u);

    reset();

    for (int k = 0; k < numBins - 1; ++k)
        medianHalfWidth[(size_t) k] = std::clamp ((int) (0.2f * (float) k), 3, 48);

    medianHalfWidth[binCount - 1] = 48;

    for (size_t k = 0; k < binCount; ++k)
        wideMedianHalfWidth[k] = std::min (2 * medianHalfWidth[k], 96);

    const auto hops = (int) std::ceil (sampleRate * learnSeconds / hopSize);
    reserveLearningHeaps (std::max (hops, 960) + 64);

    VX7Psychoacoustic::computeAthFloor (sampleRate, athFloor.data(), numBins);
    barkMapping = VX7Psychoacoustic::computeBarkMapping (sampleRate, numBins);
    VX7Psychoacoustic::spreadLut();   // built here rather than by the first frame on the audio thread

    const auto width = binWidth();

    for (int k = 0; k < numBins; ++k)
    {
        const auto d = ((float) k * width - 3000.0f) / 5000.0f;
        gainFloorMax[(size_t) k] = d < 0.0f ? 0.05f : std::min (1.0f, d) * (0.35f - 0.05f) + 0.05f;
    }

    unityGainBins = (int) (50.0f / width);
}

void NoiseReducer::reset()
{
    profileHandover.adopt (noiseProfile.data(), profileReady);
    clearStream();

    learning.store (false);
    learnSamplesRemaining.store (0);
    learnSamplesTotal.store (0);
    learnProgress.store (0.0f);
    learnFrameCount = 0;

    std::fill (learnMinPower.begin(), learnMinPower.end(), 0.0f);
    std::fill (learnSmoothedPower.begin(), learnSmoothedPower.end(), 0.0f);
    std::fill (learnMeanPower.begin(), learnMeanPower.end(), 0.0f);
    std::fill (learnPowerVariance.begin(), learnPowerVariance.end(), 0.0f);
    std::fill (learnMaxPower.begin(), learnMaxPower.end(), 0.0f);

    // The heaps keep their reserved storage: a learning run started after a reset (even one
    // from releaseResources with no prepare after it) must not allocate on the audio thread.
    for (size_t k = 0; k < binCount; ++k)
    {
        lowerHeaps[k].clear();
        upperHeaps[k].clear();
    }
}

void NoiseReducer::clearStream() noexcept
{
    std::fill (inputFifo.begin(), inputFifo.end(), 0.0f);
    std::fill (overlapAccumulator.begin(), overlapAccumulator.end(), 0.0f);
    std::fill (outputQueue.begin(), outputQueue.end(), 0.0f);
    std::fill (spectrum.begin(), spectrum.end(), 0.0f);

    fifoFill = 0;
    queueRead = 0;
    queueWrite = queueCount = outputPrefill;

    std::fill (previousGain.begin(), previousGain.end(), 1.0f);
    std::fill (previousMagnitude.begin(), previousMagnitude.end(), 0.0f);
    std::fill (resonanceGain.begin(), resonanceGain.end(), 1.0f);
    std::fill (fluxReference.begin(), fluxReference.end(), 0.0f);
    std::fill (delayedSpectrum.begin(), delayedSpectrum.end(), 0.0f);
    std::fill (delayedMonitorSpectrum.begin(), delayedMonitorSpectrum.end(), 0.0f);
    delayPrimed = false;
    lastMonitor = false;
    inputPeakEnvelope = 0.0f;
    std::fill (smoothedSnr.begin(), smoothedSnr.end(), 10.0f);
}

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

namespace
{
    using VX7FloatKeys::orderedKey;
    using VX7FloatKeys::valueOfKey;

    // Counts of byte `shift` / 8 of the keys. Many keys share their high bytes: four tables,
    // added up at the end, keep the increments of one byte value from waiting on each other.
    void countKeyBytes (const std::uint32_t* keys, int n, int shift, int* counts) noexcept
    {
        std::fill (counts, counts + 256, 0);

        if (n < 256)
        {
            for (int i = 0; i < n; ++i)
                ++counts[(keys[i] >> shift) & 0xffu];

            return;
        }

        int tables[3][256] {};
        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            ++counts[(keys[i] >> shift) & 0xffu];
            ++tables[0][(keys[i + 1] >> shift) & 0xffu];
            ++tables[1][(keys[i + 2] >> shift) & 0xffu];
            ++tables[2][(keys[i + 3] >> shift) & 0xffu];
        }

        for (; i < n; ++i)
            ++counts[(keys[i] >> shift) & 0xffu];

        for (int b = 0; b < 256; ++b)
            counts[b] += tables[0][b] + tables[1][b] + tables[2][b];
    }

    // The byte value that position `rank` falls into; rank becomes the position among the keys
    // with that byte. Sixteen values at a time first (their sums are vector code), then one by one.
    inline std::uint32_t byteHoldingRank (const int* counts, int& rank) noexcept
    {
        int sums[16];

        for (int g = 0; g < 16; ++g)
        {
            int sum = 0;

            for (int b = 0; b < 16; ++b)
                sum += counts[16 * g + b];

            sums[g] = sum;
        }

        std::uint32_t group = 0;

        while (group < 15 && rank >= sums[group])
            rank -= sums[group++];

        auto byte = 16 * group;

        while (rank >= counts[byte])
            rank -= counts[byte++];

        return byte;
    }

    // Copies the keys whose byte `shift` / 8 is `byte` to out (which may be keys itself), without
    // a branch per key; returns their number.
    inline int keepKeysWithByte (const std::uint32_t* keys, int n, int shift, std::uint32_t byte, std::uint32_t* out) noexcept
    {
        int m = 0;

        for (int i = 0; i < n; ++i)
        {
            const auto key = keys[i];
            out[m] = key;
            m += ((key >> shift) & 0xffu) == byte ? 1 : 0;
        }

        return m;
    }

    // The key at position `rank` among keys[0 .. n), all of which share the bytes above `shift`
    // (those bytes are in `prefix`), by a count of one byte after the other. Reorders keys.
    std::uint32_t selectKey (std::uint32_t* keys, int n, int shift, int rank, std::uint32_t prefix) noexcept
    {
        int counts[256];

        for (;; shift -= 8)
        {
            // A few keys are ordered directly: they share the bytes counted so far, so the key
            // found is the one a count would find.
            if (n <= 64)
            {
                std::nth_element (keys, keys + rank, keys + n);
                return keys[rank];
            }

            countKeyBytes (keys, n, shift, counts);
            const auto byte = byteHoldingRank (counts, rank);
            prefix |= byte << shift;

            if (shift == 0)
                return prefix;

            n = keepKeysWithByte (keys, n, shift, byte, keys);
        }
    }
}

void NoiseReducer::orderStatistics (const float* values, int count, int firstRank, int secondRank,
                                    float& first, float& second, std::uint32_t* work) noexcept
{
    auto* keys = work;
    auto* spare = work + count;

    for (int i = 0; i < count; ++i)
        keys[i] = orderedKey (values[i]);

    // While both positions fall on the same bytes, one count serves both.
    auto n = count;
    std::uint32_t prefix = 0;
    int counts[256];

    for (int shift = 24;; shift -= 8)
    {
        countKeyBytes (keys, n, shift, counts);
        const auto firstByte = byteHoldingRank (counts, firstRank);
        const auto secondByte = byteHoldingRank (counts, secondRank);

        if (firstByte != secondByte)
        {
            // From here on each position goes its own way, the second on a copy of its keys.
            if (shift == 0)
            {
                first = valueOfKey (prefix | firstByte);
                second = valueOfKey (prefix | secondByte);
                return;
            }

            const auto m = keepKeysWithByte (keys, n, shift, secondByte, spare);
            n = keepKeysWithByte (keys, n, shift, firstByte, keys);
            first = valueOfKey (selectKey (keys, n, shift - 8, firstRank, prefix | (firstByte << shift)));
            second = valueOfKey (selectKey (spare, m, shift - 8, secondRank, prefix | (secondByte << shift)));
            return;
        }

        prefix |= firstByte << shift;

        if (shift == 0)
        {
            first = second = valueOfKey (prefix);
            return;
        }

        n = keepKeysWithByte (keys, n, shift, firstByte, keys);
    }
}

bool NoiseReducer::insertPercentileValue (PercentileHeap& lower, PercentileHeap& upper, float value) noexcept
{
    // One insertion adds one value to one heap at most, so room for one more value in each heap
    // is all it needs.
    if (lower.size() >= lower.capacity() || upper.size() >= upper.capacity())
        return false;

    const auto lowerSize = lower.size();

    if (lowerSize == 0)
    {
        lower.push_back (value);
        return true;
    }

    const auto count = lowerSize + upper.size() + 1;
    const auto target = std::min (count - 1, (size_t) std::floor (0.25f * (float) count)) + 1;
    jassert (target == lowerSize || target == lowerSize + 1);

    const auto top = lower.front();

    // Each case moves at most one value across and touches each heap with one sift, instead of
    // a push followed by a pop and another push.
    if (target > lowerSize)
    {
        if (value <= top || upper.empty() || value <= upper.front())
        {
            lower.push_back (value);
            percentileHeapSiftUp (lower.data(), lowerSize, std::greater<float>());
        }
        else
        {
            const auto smallestUpper = upper.front();
            upper.front() = value;
            percentileHeapSiftDown (upper.data(), upper.size(), std::less<float>());
            lower.push_back (smallestUpper);
            percentileHeapSiftUp (lower.data(), lowerSize, std::greater<float>());
        }
    }
    else if (value < top)
    {
        lower.front() = value;
        percentileHeapSiftDown (lower.data(), lowerSize, std::greater<float>());
        upper.push_back (top);
        percentileHeapSiftUp (upper.data(), upper.size() - 1, std::less<float>());
    }
    else
    {
        upper.push_back (value);
        percentileHeapSiftUp (upper.data(), upper.size() - 1, std::less<float>());
    }

    return true;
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
            prefetch (upper.data() + upper.size() / percentileHeapArity);
        }

        insertPercentileValue (lowerHeaps[k], upperHeaps[k], learnSmoothedPower[k]);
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

//==============================================================================
std::unique_ptr<juce::XmlElement> NoiseReducer::createProfileStateXml (const juce::String& tagName) const
{
    // The hand-over's copy, never noiseProfile itself: the audio thread may be writing that.
    std::vector<float> values (noiseProfile.size());
    bool ready = false;
    profileHandover.read (values.data(), ready);

    auto element = std::make_unique<juce::XmlElement> (tagName);
    element->setAttribute ("ready", ready ? 1 : 0);
    element->setAttribute ("numBins", numBins);
    element->setAttribute ("sampleRate", sampleRate);

    const juce::MemoryBlock profileBytes (values.data(), values.size() * sizeof (float));
    element->setAttribute ("profile", profileBytes.toBase64Encoding());
    return element;
}

void NoiseReducer::restoreProfileStateFromXml (const juce::XmlElement& element)
{
    const auto report = [] (const juce::String& message)
    {
        std::cerr << "[VX-7] " << message << std::endl;
    };

    const auto binsInElement = element.getIntAttribute ("numBins", 0);
    const auto ready = element.getIntAttribute ("ready", 0) != 0;

    if (binsInElement != numBins)
    {
        report ("NoiseProfile restore skipped: bin count mismatch (" + juce::String (binsInElement)
                + " vs " + juce::String (numBins) + ")");
        return;
    }

    const auto text = element.getStringAttribute ("profile");
    const auto dot = text.indexOfChar ('.');

    if (dot < 0)
    {
        report ("NoiseProfile restore failed: base64 decode error");
        return;
    }

    // The text starts with the byte count it decodes to. Checking that first refuses a wrong
    // size without decoding it, so a saved state cannot make us allocate an arbitrary amount.
    const auto expectedBytes = (juce::int64) (noiseProfile.size() * sizeof (float));
    const auto declaredBytes = text.substring (0, dot).getLargeIntValue();

    if (declaredBytes != expectedBytes)
    {
        report ("NoiseProfile restore failed: byte size mismatch (" + juce::String (declaredBytes)
                + " vs " + juce::String (expectedBytes) + ")");
        return;
    }

    juce::MemoryBlock profileBytes;

    if (! profileBytes.fromBase64Encoding (text) || (juce::int64) profileBytes.getSize() != expectedBytes)
    {
        report ("NoiseProfile restore failed: base64 decode error");
        return;
    }

    // A magnitude profile is finite and never negative; anything else would turn the gains, and
    // so the output, into NaN or garbage.
    const auto* values = static_cast<const float*> (profileBytes.getData());

    if (! std::all_of (values, values + numBins, [] (float v) { return std::isfinite (v) && v >= 0.0f; }))
    {
        report ("NoiseProfile restore failed: invalid profile values");
        return;
    }

    // Taken over by the audio thread at its next block (or by the next prepare or reset).
    profileHandover.post (values, ready);
}

//==============================================================================
float NoiseReducer::level90 (float magnitudeValue) noexcept
{
    const auto db = 20.0f * VX7FastMath::fastLog10 (magnitudeValue / 1024.0f);
    return std::clamp (1.0f + db / 90.0f, 0.0f, 1.0f);
}

namespace
{
    // level90 of whole spectra in vector code: the same operations as VX7FastMath::fastLog10
    // and level90, value by value, in three passes: the table position and the exponent's part
    // of the logarithm, the table reads (a pass of their own, as in the gain rule), then the
    // level held to 0 .. 1. exponentPart is scratch for 1025 values.
    VX7_PER_BIN_CLONES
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

    VX7_PER_BIN_CLONES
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

    VX7_PER_BIN_CLONES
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
        displayLevelPositions (magnitudes, levels, scratch);
        displayLevelTableReads (levels);
        displayLevelsFromLogs (levels, scratch);
    }

    // The same for an interleaved complex spectrum; scratch holds 2 x 1025 values.
    void displayLevelsOfSpectrum (const float* bins, float* levels, float* scratch) noexcept
    {
        for (size_t k = 0; k < binCount; ++k)
            scratch[k] = std::sqrt (bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1]);

        displayLevels (scratch, levels, scratch + binCount);
    }
}

//==============================================================================
void NoiseReducer::process (juce::AudioBuffer<float>& buffer, float amount)
{
    juce::ScopedNoDenormals noDenormals;

    // A restored profile takes effect at a block boundary, whole; a learned one becomes visible
    // to the saved state as soon as the hand-over's lock is free.
    profileHandover.adopt (noiseProfile.data(), profileReady);
    profileHandover.flushPublished();

    if (buffer.getNumChannels() < 1)
        return;

    const auto numSamples = buffer.getNumSamples();
    auto* x = buffer.getWritePointer (0);

    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
        peak = std::max (peak, std::abs (x[i]));

    const auto coef = peak > inputPeakEnvelope ? peakAttackCoef : peakReleaseCoef;
    const auto step = std::clamp (1.0f - std::exp (-(float) numSamples * coef), 0.0f, 1.0f);
    inputPeakEnvelope += step * (peak - inputPeakEnvelope);

    if (learning.load())
        advanceLearningCountdown (peak, numSamples);

    if (numSamples < 1)
        return;

    // Input and output alternate in pieces that end where a frame completes, so at most one
    // frame's output waits in the queue beyond its silent start: blocks of any length pass
    // without ever filling it, and the delay does not depend on the block size.
    for (int pos = 0; pos < numSamples;)
    {
        const auto piece = std::min (numSamples - pos, frameSize - fifoFill);
        std::copy (x + pos, x + pos + piece, inputFifo.data() + fifoFill);
        fifoFill += piece;

        if (fifoFill == frameSize)
            processFrame (amount);

        popOutput (x + pos, piece);
        pos += piece;
    }

    for (int c = 1; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, buffer, 0, 0, numSamples);
}

void NoiseReducer::popOutput (float* dest, int numSamples) noexcept
{
    auto available = std::min (numSamples, queueCount);

    while (available > 0)
    {
        const auto run = std::min (available, outputQueueSize - queueRead);
        std::copy (outputQueue.data() + queueRead, outputQueue.data() + queueRead + run, dest);
        dest += run;
        available -= run;
        queueCount -= run;
        queueRead = (queueRead + run) % outputQueueSize;
    }

    // Samples the queue cannot supply keep their input value; with the queue's silent start
    // this never happens.
}

void NoiseReducer::processFrame (float amount)
{
    // Publish spectra only while the editor keeps asking; it sets displayHold to 16 per read.
    auto hold = displayHold.load();

    if (hold > 0)
        displayHold.compare_exchange_strong (hold, hold - 1);   // leaves a fresh request alone

    const auto publish = hold >= 1;

    // Analysis.
    juce::FloatVectorOperations::multiply (spectrum.data(), inputFifo.data(), window.data(), frameSize);
    std::fill (spectrum.begin() + frameSize, spectrum.end(), 0.0f);
    fft.performRealOnlyForwardTransform (spectrum.data(), false);

    float rise = 0.0f, total = 0.0f;
    magnitudesAndFlux (spectrum.data(), magnitude.data(), fluxReference.data(), rise, total);

    auto transientAmount = (rise / (total + 1.0e-6f) - 0.25f) / 0.15f;
    transientAmount = transientAmount > 0.0f ? std::min (transientAmount, 1.0f) : 0.0f;   // NaN -> 0

    const auto isLearning = learning.load();

    if (publish)
    {
        const juce::ScopedTryLock lock (displayLock);

        if (lock.isLocked())
        {
            displayLevels (magnitude.data(), inputSpectrum.data(), gainScratch.data());

            // While suppressing the frame heard in this hop is the previous one: show its levels.
            if (isLearning)
                std::copy (inputSpectrum.begin(), inputSpectrum.end(), heldInputSpectrum.begin());
            else
                inputSpectrum.swap (heldInputSpectrum);
        }
    }

    float* frameToSynthesise = nullptr;

    if (isLearning)
    {
        delayPrimed = false;
        accumulateLearningFrame();
        ++learnFrameCount;
        frameToSynthesise = spectrum.data();
    }
    else
    {
        const auto monitorOn = monitor.load();

        if (monitorOn != lastMonitor)
            delayPrimed = false;

        lastMonitor = monitorOn;

        if (monitorOn)
            std::copy (spectrum.begin(), spectrum.begin() + 2 * numBins, monitorSpectrum.begin());

        // The masking threshold feeds only the relief: it needs the gain rule at work, and the
        // monitor and loud noise rule it out.
        const auto withRelief = ! monitorOn && gainRuleRuns (amount) && reliefCanApply();

        if (withRelief)
            VX7Psychoacoustic::computeMaskingThreshold (magnitude.data(), barkMapping, numBins, maskingThreshold.data());

        computeSuppressionGains (amount, transientAmount, withRelief);

        // The engine plays the previous frame; the first frame after priming is played twice.
        if (! delayPrimed)
        {
            std::copy (spectrum.begin(), spectrum.end(), delayedSpectrum.begin());

            if (monitorOn)
                std::copy (monitorSpectrum.begin(), monitorSpectrum.end(), delayedMonitorSpectrum.begin());

            delayPrimed = true;
        }

        const auto resonanceRan = applyResonanceStage (transientAmount);
        applyMonitorSubstitution (amount, resonanceRan, monitorOn);
        frameToSynthesise = delayedSpectrum.data();
    }

    if (publish)
    {
        const juce::ScopedTryLock lock (displayLock);

        if (lock.isLocked())
        {
            displayLevelsOfSpectrum (frameToSynthesise, outputSpectrum.data(), gainScratch.data());
        }
    }

    // Synthesis: windowed overlap-add, scaled so that four overlapping frames sum to one.
    fft.performRealOnlyInverseTransform (frameToSynthesise);

    for (int i = 0; i < frameSize; ++i)
        overlapAccumulator[(size_t) i] += frameToSynthesise[i] * window[(size_t) i] * synthesisScale;

    // The current frame becomes the previous one without copying.
    if (! isLearning)
    {
        spectrum.swap (delayedSpectrum);
        monitorSpectrum.swap (delayedMonitorSpectrum);
    }

    // The first hop of the accumulator is finished: queue it and move the rest down.
    jassert (queueCount + hopSize <= outputQueueSize);

    for (int i = 0; i < hopSize;)
    {
        const auto run = std::min (hopSize - i, outputQueueSize - queueWrite);
        std::copy (overlapAccumulator.data() + i, overlapAccumulator.data() + i + run, outputQueue.data() + queueWrite);
        queueWrite = (queueWrite + run) % outputQueueSize;
        i += run;
    }

    queueCount += hopSize;

    std::copy (overlapAccumulator.begin() + hopSize, overlapAccumulator.end(), overlapAccumulator.begin());
    std::fill (overlapAccumulator.end() - hopSize, overlapAccumulator.end(), 0.0f);

    std::copy (inputFifo.begin() + hopSize, inputFifo.end(), inputFifo.begin());
    fifoFill -= hopSize;
}

//==============================================================================
namespace
{
    // Bounds that keep the gain rule finite for any profile and any finite input: magnitudes
    // (and the profile) above 1e18 are treated as 1e18, so squares stay below 1e36, and SNRs
    // are held below 1e20, far above the point where every gain is 1.
    constexpr float maxRuleMagnitude = 1.0e18f;
    constexpr float maxRuleSnr = 1.0e20f;

    // The resonance detection signal is held at 0 .. 1e20, so that ratios of it stay finite.
    constexpr float maxDetection = 1.0e20f;

    // x clamped to 0 .. 1, with NaN taken as 0.
    inline float clampUnit (float x) noexcept
    {
        return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    }

    // NaN or negative profile values count as no noise at all, infinite ones as the largest
    // noise.
    inline float ruleNoise (float n) noexcept
    {
        return n > 0.0f ? (maxRuleMagnitude < n ? maxRuleMagnitude : n) : 0.0f;
    }

    // First pass of the gain rule: posterior and smoothed SNR, the decision-directed a priori
    // SNR and its Wiener factor per bin; e1 receives the E1 table position of v = gamma * wiener
    // (-1 below the table, where E1 is its first entry, -2 from its end on, where E1 is 0).
    // previousMagnitude takes the frame's magnitudes. Plain passes with selects, no calls: the
    // compiler vectorises them.
    VX7_PER_BIN_CLONES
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
    VX7_PER_BIN_CLONES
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

    struct GainRuleSettings
    {
        int unityGainBins;
        float hold;          // transient hold, 0 .. 0.25
        float reliefLevel;   // profiles below this get relief
        float amount;
        bool finalGainIsUnity;
        bool anyRelief;      // some bin's profile lies below reliefLevel
    };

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

    VX7_PER_BIN_CLONES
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

namespace
{
    struct ResonanceSettings
    {
        float base, spread;                        // peakiness scale
        float lowEdge, lowHz, highHz, highEdge;    // the band with its soft edges
        float width;                               // Hz per bin
        float amount;
        float floorFactor;                         // 1.5 with a profile, 0 without
    };

    // The resonance stage's first pass over bins 1 .. 1023: each bin's ratio to its local median
    // into ratio, and into depth the depth it is cut by (0 for bins left alone). Plain arithmetic
    // and selects: vector code.
    VX7_PER_BIN_CLONES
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

    gainRulePriorSnr (magnitude.data(), noiseProfile.data(), smoothedSnr.data(), previousGain.data(),
                      previousMagnitude.data(), wienerFactor, e1, alpha, beta);

    gainRuleE1Lookup (e1);

    gainRuleFinalGain (wienerFactor, e1, smoothedSnr.data(), gainFloorMax.data(), noiseProfile.data(), athFloor.data(),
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
    orderStatistics (peakiness.data(), numBins, 512, 922, median, upper, percentileScratch.data());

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

    resonanceCutDepths (x, localMedian.data(), peakiness.data(), magnitude.data(), noiseProfile.data(), ratio, target,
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

void NoiseReducer::applyMonitorSubstitution (float amount, bool resonanceRan, bool monitorOn) noexcept
{
    if (! monitorOn)
        return;

    auto* bins = delayedSpectrum.data();
    const auto* unprocessed = delayedMonitorSpectrum.data();

    if ((amount > 1.0e-6f && profileReady.load()) || resonanceRan)
    {
        // What the stages removed, time-aligned with the normal output.
        for (int i = 0; i < 2 * numBins; ++i)
            bins[i] = unprocessed[i] - bins[i];
    }
    else
    {
        std::fill (bins, bins + 2 * numBins, 0.0f);
    }
}

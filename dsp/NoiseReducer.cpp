// The reducer's frame engine and life cycle: the input FIFO, one hop's analysis (window,
// transform, magnitudes and flux), the learning or suppressing stages in their order, the
// overlap-add resynthesis and the output queue that holds the stream's delay. Reads the input
// block; writes the output block, the per-frame analysis (magnitude, fluxReference) and the
// spectra published for the editor. The stages themselves live in NoiseReducerLearning.cpp,
// NoiseReducerGainRule.cpp, NoiseReducerResonance.cpp and NoiseReducerDisplay.cpp.
#include "dsp/NoiseReducer.h"
#include "dsp/NoiseReducerPasses.h"

#include "dsp/VX7FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
    // The Hann window's squares summed over four overlapping frames give 1.5.
    constexpr float synthesisScale = 2.0f / 3.0f;
}

namespace NoiseReducerPasses
{
    // The sums of the flux run in eight lanes, added up in a fixed order at the end, so that
    // the loop is vector code.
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
}

template struct VX7PerBin::Variants<&NoiseReducerPasses::magnitudesAndFlux>;

using NoiseReducerPasses::binCount;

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
      gainScratch (3 * binCount, 0.0f),
      displayScratch (2 * binCount, 0.0f)
{
    // The display levels and the gain rule read the shared tables.
    VX7FastMath::initialiseTables();

    // Symmetric Hann window with zero end samples, for analysis and synthesis alike.
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i
                                                             / (double) (frameSize - 1)));

    // The stream starts as if silence had been flowing through it.
    clearStream();

    // Both medians of the resonance stage sweep the same detection signal: rank it once.
    wideMedian.shareRankingWith (narrowMedian);
}

void NoiseReducer::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    if (learning.load())
        learning.store (false);   // an unfinished run is abandoned without a profile

    // Held to 1 Hz .. 768 kHz (NaN to 1 Hz): a host that hands over an absurd rate (1e9,
    // infinity) must not make the learning heaps' reservation below fail or overflow.
    sampleRate = newSampleRate >= 1.0 ? std::min (newSampleRate, maxSampleRate) : 1.0;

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

    // The trackers start afresh: no signal seen yet, the noise taken to lie 10 dB below it.
    std::fill (smoothedSnr.begin(), smoothedSnr.end(), 10.0f);
    std::fill (resonanceGain.begin(), resonanceGain.end(), 1.0f);
    inputPeakEnvelope = 0.0f;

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
    // Held audio goes: the input frame, the overlap-add, the output queue, the frames in flight
    // and what refers to them (the previous frame's magnitudes for the transient measure and the
    // decision-directed estimate). What follows the input over time stays.
    std::fill (inputFifo.begin(), inputFifo.end(), 0.0f);
    std::fill (overlapAccumulator.begin(), overlapAccumulator.end(), 0.0f);
    std::fill (outputQueue.begin(), outputQueue.end(), 0.0f);
    std::fill (spectrum.begin(), spectrum.end(), 0.0f);
    std::fill (delayedSpectrum.begin(), delayedSpectrum.end(), 0.0f);
    std::fill (monitorSpectrum.begin(), monitorSpectrum.end(), 0.0f);
    std::fill (delayedMonitorSpectrum.begin(), delayedMonitorSpectrum.end(), 0.0f);
    std::fill (fluxReference.begin(), fluxReference.end(), 0.0f);
    std::fill (previousGain.begin(), previousGain.end(), 1.0f);
    std::fill (previousMagnitude.begin(), previousMagnitude.end(), 0.0f);

    // The state silence leaves behind: a frame's worth of zeros but one hop in the input, a
    // silent frame waiting to be played, a hop of silence queued. The next hop of input completes
    // a frame, and its first sample leaves latencySamples later, at full overlap.
    fifoFill = frameSize - hopSize;
    queueRead = 0;
    queueWrite = queueCount = outputPrefill;
    delayPrimed = true;
    lastMonitor = monitor.load();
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

    // Analysis. Every engine reads the frame from the first half of the buffer and writes bins
    // 0 .. 1024; the mirrored negative frequencies are never used (the inverse transform takes
    // the positive ones only), and leaving them out keeps the half of each spectrum buffer that
    // nothing reads out of the cache.
    juce::FloatVectorOperations::multiply (spectrum.data(), inputFifo.data(), window.data(), frameSize);
    fft.performRealOnlyForwardTransform (spectrum.data(), true);

    float rise = 0.0f, total = 0.0f;
    VX7PerBin::Variants<&NoiseReducerPasses::magnitudesAndFlux>::run (spectrum.data(), magnitude.data(),
                                                                      fluxReference.data(), rise, total);

    auto transientAmount = (rise / (total + 1.0e-6f) - 0.25f) / 0.15f;
    transientAmount = transientAmount > 0.0f ? std::min (transientAmount, 1.0f) : 0.0f;   // NaN -> 0

    const auto isLearning = learning.load();

    if (publish)
    {
        const juce::ScopedTryLock lock (displayLock);

        if (lock.isLocked())
        {
            NoiseReducerPasses::displayLevels (magnitude.data(), inputSpectrum.data(), displayScratch.data());

            // The frame heard in this hop is the previous one: show its levels.
            inputSpectrum.swap (heldInputSpectrum);
        }
    }

    // Learning or suppressing, the engine plays the previous frame: the stream keeps its delay
    // where a learning run starts and where it ends.
    const auto monitorOn = monitor.load();
    const auto monitorSwitched = monitorOn != lastMonitor;
    lastMonitor = monitorOn;

    if (monitorOn)
        std::copy (spectrum.begin(), spectrum.begin() + 2 * numBins, monitorSpectrum.begin());

    if (isLearning)
    {
        // This frame will go out as it came in. The previous one goes out as it stands (a
        // suppressing frame keeps its gains); the resonance stage and the monitor work only in
        // suppressing hops.
        accumulateLearningFrame();
        ++learnFrameCount;
    }
    else
    {
        // A frame from before the monitor switched has no unprocessed copy to take the monitor's
        // difference from.
        if (monitorSwitched)
            delayPrimed = false;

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
    }

    auto* const frameToSynthesise = delayedSpectrum.data();

    if (publish)
    {
        const juce::ScopedTryLock lock (displayLock);

        if (lock.isLocked())
        {
            NoiseReducerPasses::displayLevelsOfSpectrum (frameToSynthesise, outputSpectrum.data(), displayScratch.data());
        }
    }

    // Synthesis: windowed overlap-add, scaled so that four overlapping frames sum to one.
    fft.performRealOnlyInverseTransform (frameToSynthesise);

    for (int i = 0; i < frameSize; ++i)
        overlapAccumulator[(size_t) i] += frameToSynthesise[i] * window[(size_t) i] * synthesisScale;

    // The current frame becomes the previous one without copying.
    spectrum.swap (delayedSpectrum);
    monitorSpectrum.swap (delayedMonitorSpectrum);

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

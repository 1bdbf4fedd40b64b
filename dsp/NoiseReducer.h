#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "dsp/ProfileHandover.h"
#include "dsp/VX7HeapArena.h"
#include "dsp/VX7PercentileHeap.h"
#include "dsp/VX7Psychoacoustic.h"
#include "dsp/VX7SortedWindowMedian.h"

// Per-channel spectral engine: 2048-sample Hann frames every 512 samples, learning of a
// per-bin noise profile, suppression against it, the resonance stage, overlap-add
// resynthesis and the input and output spectra published for the editor.
//
// Delay: every input sample comes out exactly latencySamples (2560) later, whatever the host
// block size, while suppressing and while learning alike: each frame is played one hop after it
// was analysed, so a learning run's start and end neither shift nor blend the stream. After
// prepare(), reset() or clearStream() the engine runs as if silence had been flowing through it:
// the output starts with latencySamples of silence, then the first input sample, exact and at
// full overlap (nothing fades in). Input and output alternate frame by frame inside a block, so
// blocks of any length are handled and at most 2560 samples ever wait in the output queue.
//
// Threads: prepare() and reset() run on the host's prepare/release thread, never during
// process(). process() and startLearning() run on the audio thread; they never allocate, never
// wait and never log: displayLock is only tried, and the learning heaps grow only into the
// storage prepare() reserved. The editor reads the published spectra under displayLock, sets
// displayHold and monitor, and reads the learning flags and progress; the processor writes the
// four resonance settings before each process() call.
//
// Input samples must be finite (the processor replaces NaN and infinities before calling).
//
// Where each part lives: the life cycle and the frame engine in NoiseReducer.cpp, learning and
// profile building in NoiseReducerLearning.cpp, the gain rule in NoiseReducerGainRule.cpp, the
// resonance stage in NoiseReducerResonance.cpp, the editor's display levels in
// NoiseReducerDisplay.cpp and the profile's saved state in NoiseReducerProfileState.cpp. Their
// per-bin loops are declared in NoiseReducerPasses.h.
class NoiseReducer
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder;               // N = 2048
    static constexpr int hopSize = 512;                           // H
    static constexpr int numBins = frameSize / 2 + 1;             // 1025
    static constexpr int outputQueueSize = 8192;

    // After a reset the input frame holds frameSize - hopSize zeros and the output queue
    // outputPrefill zeros, as silence leaves them: the output stream runs exactly latencySamples
    // behind the input while suppressing, at any block size, from the first sample on, and the
    // queue never runs dry.
    static constexpr int outputPrefill = hopSize;
    static constexpr int latencySamples = frameSize + hopSize;  // 2560

    static constexpr float learnSeconds = 8.0f;
    static constexpr double maxSampleRate = 768000.0;   // the highest rate the reducer is prepared at

    NoiseReducer();

    void prepare (double newSampleRate, int maximumBlockSize);
    void reset();

    // Drops every sample the engine holds (input frame, overlap-add, output queue, the frames in
    // flight) and the previous frame's analysis, and leaves the stream as silence would: the next
    // input sample comes out latencySamples later, exact. Keeps what tracks the noise and the
    // signal over time (the smoothed SNR, the input peak envelope, the resonance gains), the
    // profile and any learning run. For a host's stop, seek or reset; never allocates, so the
    // audio thread may call it between blocks. reset() also starts the trackers afresh.
    void clearStream() noexcept;

    // Starts (or restarts) a learning run of eight seconds of gated input. Audio thread.
    void startLearning (double);

    // Ends a learning run in progress without building a profile, keeping the profile the
    // reducer holds (a restored one): suppression goes on from the next frame. Audio thread.
    void abandonLearning() noexcept;

    // Processes channel 0 in place and copies it into every other channel. Audio thread.
    void process (juce::AudioBuffer<float>& buffer, float amount);

    //==============================================================================
    // Saved profile (message thread).

    // An element named tagName carrying "ready", "numBins", "sampleRate" and the profile's 1025
    // floats in the framework's Base64 form. Written whether or not a profile is ready.
    std::unique_ptr<juce::XmlElement> createProfileStateXml (const juce::String& tagName) const;

    // Takes the profile and its ready flag from such an element. A wrong bin count, an
    // undecodable or wrongly sized profile leaves everything as it was, prints one "[VX-7] "
    // line on the standard error stream and returns false.
    bool restoreProfileStateFromXml (const juce::XmlElement& element);

    // The checks of restoreProfileStateFromXml without taking anything: empty when the element
    // would be taken (values and ready then hold what it carries), else why not.
    juce::String readProfileStateXml (const juce::XmlElement& element, std::vector<float>& values, bool& ready) const;

    // Hands a profile of numBins values checked as above to the audio thread, as a restore does.
    void postProfile (const std::vector<float>& values, bool ready);

    float binWidth() const noexcept     { return (float) (sampleRate / (double) frameSize); }

    // Display level of a magnitude: 1024 and above map to 1, 90 dB below 1024 to 0.
    static float level90 (float magnitude) noexcept;

    //==============================================================================
    // Learning (run on the audio thread by process(); public so that tests can drive them).

    // Counts a block of numSamples samples whose peak is blockPeak towards the run's length and
    // ends the run when the count is reached.
    void advanceLearningCountdown (float blockPeak, int numSamples) noexcept;

    // Adds the statistics of the current frame (spectrum, bins 0 .. 1024) to the run.
    void accumulateLearningFrame() noexcept;

    // Turns the run's statistics into noiseProfile, calibrated and bounded.
    void buildNoiseProfile() noexcept;

    // A learning heap: its storage is a slice of the reducer's heap arena, reserved by prepare().
    using PercentileHeap = VX7PercentileHeap::Heap;

    // Reserves every bin's heaps for a run of up to `capacity` values. Allocates: not for the
    // audio thread.
    void reserveLearningHeaps (int capacity);

    //==============================================================================
    juce::dsp::FFT fft { fftOrder };

    std::vector<float> inputFifo;
    int fifoFill = 0;
    std::vector<float> overlapAccumulator;
    std::vector<float> outputQueue;
    int queueWrite = 0, queueRead = 0, queueCount = 0;
    std::vector<float> spectrum;
    std::vector<float> window;

    std::vector<float> noiseProfile;
    std::atomic<bool> profileReady { false };
    std::atomic<bool> learning { false };
    std::atomic<int> learnSamplesRemaining { 0 }, learnSamplesTotal { 0 };
    std::atomic<float> learnProgress { 0.0f };
    std::vector<float> learnMinPower;
    int learnFrameCount = 0;

    double sampleRate = 44100.0;
    float priorSnrAlpha = 0.98f;
    float learnSmoothingCoef = 0.7f;
    float resoAttackCoef = 0.85f;
    float resoReleaseCoef = 0.92f;

    juce::CriticalSection displayLock;
    std::vector<float> inputSpectrum, outputSpectrum;
    std::vector<float> heldInputSpectrum;
    std::atomic<int> displayHold { 0 };

    std::vector<float> learnSmoothedPower, learnMeanPower, learnPowerVariance, learnMaxPower;
    float learnStatsCoef = 0.95f;
    VX7HeapArena heapArena;   // before the heaps: they take their storage from it
    std::vector<PercentileHeap> lowerHeaps, upperHeaps;

    float inputPeakEnvelope = 0.0f;
    float peakAttackCoef = 0.0f, peakReleaseCoef = 0.0f;

    std::vector<float> smoothedSnr;
    float snrSmoothingCoef = 0.995f;
    std::vector<float> previousGain;
    std::vector<float> previousMagnitude;
    std::vector<float> gainFloorMax;
    int unityGainBins = 0;
    std::atomic<bool> monitor { false };

    std::vector<float> resonanceGain;
    std::vector<int> medianHalfWidth, wideMedianHalfWidth;   // per bin: narrow, and min(2 x narrow, 96)
    std::vector<float> monitorSpectrum;
    std::vector<float> magnitude;
    std::vector<float> relativeMagnitude;
    std::atomic<bool> resonanceEnabled { false };
    std::atomic<float> resonanceAmount { 0.0f };
    std::atomic<float> resonanceLowHz { 200.0f };
    std::atomic<float> resonanceHighHz { 8000.0f };
    VX7SortedWindowMedian narrowMedian, wideMedian;

    std::vector<float> fluxReference;
    std::vector<float> delayedSpectrum;
    std::vector<float> delayedMonitorSpectrum;
    bool delayPrimed = false;
    bool lastMonitor = false;

    std::vector<float> athFloor;
    VX7Psychoacoustic::BarkMapping barkMapping;
    std::vector<float> maskingThreshold;
    std::vector<float> peakiness, localMedian, wideMedianValue;
    std::vector<std::uint32_t> percentileScratch;   // 2 x 1025 sort keys for the peakiness percentiles
    std::vector<float> resonanceScratch;   // per-bin intermediates of the resonance stage, 2 x 1025
    std::vector<float> gainScratch;      // per-bin intermediates of the gain rule, 3 x 1025
    std::vector<float> displayScratch;   // per-bin intermediates of the display levels, 2 x 1025

    // Carries restored profiles to the audio thread and learned ones to the saved state.
    ProfileHandover profileHandover { numBins };

    //==============================================================================
    // Frame stages of the suppressing path (run by process(); public so that tests can drive
    // them). They work on bins 0 .. 1024 of `spectrum` (suppression gains) and `delayedSpectrum`
    // (resonance stage, monitor substitution), read `magnitude`, `noiseProfile`, `profileReady` and
    // the frame's other analysis, and take the frame's monitor state from `lastMonitor`. Every
    // gain they apply is finite and between 0 and 1, whatever the profile holds (zeros, huge
    // values, NaN).

    // Multiplies each bin of the current frame by its suppression gain: a log-spectral amplitude
    // estimate on a decision-directed a priori SNR, held above an SNR-dependent floor, eased on
    // transients and, with the monitor off, for noise below the threshold of hearing or the
    // masking threshold, then scaled by amount (0 .. 1). Runs only with a profile ready and
    // amount > 1e-6 or the monitor on; otherwise nothing, not even its per-bin state, changes.
    void computeSuppressionGains (float amount, float transientAmount) noexcept;

    // Pulls resonant bins 1 .. 1023 of the delayed frame down, detected on the current frame:
    // bins standing above the median of their neighbourhood while that neighbourhood sits below
    // the wider surroundings, inside the band resonanceLowHz .. resonanceHighHz with soft edges,
    // at most by 20 dB, with smoothed gains. Returns true if the stage ran (enabled and
    // resonanceAmount > 1e-6); otherwise it changes nothing.
    bool applyResonanceStage (float transientAmount) noexcept;

    // With the monitor on, replaces the delayed frame by what the stages removed from it, or by
    // silence when nothing was active.
    void applyMonitorSubstitution (float amount, bool resonanceRan, bool monitorOn) noexcept;

private:
    // True if the gain rule runs in this frame: a profile is ready and the amount is above
    // 1e-6 or the monitor is on (as read into lastMonitor).
    bool gainRuleRuns (float amount) const noexcept;

    // True if some bin's profile lies low enough for the gain rule's relief (then the frame
    // needs its masking threshold).
    bool reliefCanApply() const noexcept;

    // computeSuppressionGains, told whether the relief can apply (the masking threshold is
    // ready when it can).
    void computeSuppressionGains (float amount, float transientAmount, bool withRelief) noexcept;

    // One hop: analysis of the 2048 samples in inputFifo, the learning or suppressing stages,
    // resynthesis into the output queue.
    void processFrame (float amount);

    // Moves up to numSamples finished samples from the output queue into dest.
    void popOutput (float* dest, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE (NoiseReducer)
};

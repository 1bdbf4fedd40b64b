#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <vector>

// Per-channel spectral engine. This early version only delays its channel by the engine's
// latency of 2560 samples so that the processed and the dry paths already line up.
class NoiseReducer
{
public:
    NoiseReducer();

    void prepare (double sampleRate, int maximumBlockSize);
    void reset();
    void startLearning (double);
    void process (juce::AudioBuffer<float>& buffer, float amount);

    std::atomic<bool> profileReady { false };
    std::atomic<bool> learning { false };
    std::atomic<float> learnProgress { 0.0f };
    juce::CriticalSection displayLock;
    std::vector<float> inputSpectrum, outputSpectrum;
    std::atomic<int> displayHold { 0 };
    std::atomic<bool> monitor { false };
    std::atomic<bool> resonanceEnabled { false };
    std::atomic<float> resonanceAmount { 0.0f };
    std::atomic<float> resonanceLowHz { 200.0f };
    std::atomic<float> resonanceHighHz { 8000.0f };

private:
    std::vector<float> delayLine;
    int delayPos = 0;

    JUCE_DECLARE_NON_COPYABLE (NoiseReducer)
};

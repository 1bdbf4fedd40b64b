#pragma once

#include <array>

// What the editor's refresh timer hands to the spectrum display and the Learn button: the left
// noise reducer's spectra as last copied, their smoothed versions, and its learning state.
//
// Levels are normalised: 1 stands for 0 dB, 0 for -90 dB or less. Bin k (0 .. 1024) lies at
// k * sample rate / 2048 Hz. Message thread only: the timer is the one writer, the components
// that hold a pointer to it only read it while painting.
struct DisplayData
{
    static constexpr int numBins = 1025;
    using Spectrum = std::array<float, numBins>;

    Spectrum inputSpectrum {};   // as copied from the reducer, before reduction
    Spectrum outputSpectrum {};  // as copied, plus the equaliser overlay
    Spectrum smoothedInput {};   // drawn by the spectrum display
    Spectrum smoothedOutput {};  // drawn by the spectrum display; never above smoothedInput
    Spectrum inputPower {};      // smoother state (squared levels) behind smoothedInput
    Spectrum outputPower {};     // smoother state (squared levels) behind smoothedOutput

    bool monitoring = false;     // the DELTA switch is on
    bool learning = false;       // the left reducer is learning a noise profile
    bool hasProfile = false;     // the left reducer holds a complete profile
    float learnProgress = 0.0f;  // 0 .. 1
};

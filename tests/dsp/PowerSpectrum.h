#pragma once

// Averaged power spectra of test signals, measured with the reducer's own frame size.

#include "dsp/NoiseReducer.h"

#include <algorithm>
#include <vector>

namespace vx7test
{
// Adds the power spectrum of every 2048-point frame (hop 1024) of x[from .. from + length),
// weighted by `window`, into power (one value per bin, as many bins as power holds).
inline void addPowerSpectrum (const std::vector<float>& x, int from, int length, const std::vector<float>& window,
                              std::vector<double>& power)
{
    juce::dsp::FFT fft (NoiseReducer::fftOrder);
    std::vector<float> frame (2 * NoiseReducer::frameSize);

    for (int start = from; start + NoiseReducer::frameSize <= from + length; start += NoiseReducer::frameSize / 2)
    {
        for (int i = 0; i < NoiseReducer::frameSize; ++i)
            frame[(size_t) i] = x[(size_t) (start + i)] * window[(size_t) i];

        std::fill (frame.begin() + NoiseReducer::frameSize, frame.end(), 0.0f);
        fft.performRealOnlyForwardTransform (frame.data(), true);

        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) frame[2 * k] * frame[2 * k] + (double) frame[2 * k + 1] * frame[2 * k + 1];
    }
}
}

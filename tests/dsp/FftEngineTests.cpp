// Guards the 2048-point transform the spectral engine relies on: it matches a double-precision
// DFT, forward and inverse are the identity, and FFTW really runs when the build asks for it.

#include "dsp/NoiseReducer.h"
#include "FftEngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
    std::vector<float> randomFrame (int n, juce::int64 seed)
    {
        std::vector<float> frame ((size_t) n);
        juce::Random random (seed);

        for (auto& v : frame)
            v = random.nextFloat() * 2.0f - 1.0f;

        return frame;
    }
}

TEST (FftEngine, ForwardTransformMatchesDoublePrecisionDft)
{
    constexpr int n = NoiseReducer::frameSize;
    const auto input = randomFrame (n, 42);

    std::vector<float> data ((size_t) n * 2, 0.0f);
    std::copy (input.begin(), input.end(), data.begin());
    juce::dsp::FFT (NoiseReducer::fftOrder).performRealOnlyForwardTransform (data.data(), false);

    // Brute-force DFT with exact twiddles taken modulo n.
    std::vector<std::complex<double>> twiddle ((size_t) n);

    for (int i = 0; i < n; ++i)
        twiddle[(size_t) i] = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * i / n);

    double maxError = 0.0, maxMagnitude = 0.0;

    for (int k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum = 0.0;

        for (int i = 0; i < n; ++i)
            sum += (double) input[(size_t) i] * twiddle[(size_t) (((long) i * k) % n)];

        const std::complex<double> got (data[(size_t) (2 * k)], data[(size_t) (2 * k + 1)]);
        maxError = std::max (maxError, std::abs (got - sum));
        maxMagnitude = std::max (maxMagnitude, std::abs (sum));
    }

    EXPECT_LT (maxError, 2.0e-6 * maxMagnitude * std::log2 ((double) n));
}

TEST (FftEngine, InverseUndoesForwardFromNonNegativeBinsAlone)
{
    constexpr int n = NoiseReducer::frameSize;
    const auto input = randomFrame (n, 7);

    juce::dsp::FFT fft (NoiseReducer::fftOrder);
    std::vector<float> data ((size_t) n * 2, 0.0f);
    std::copy (input.begin(), input.end(), data.begin());
    fft.performRealOnlyForwardTransform (data.data(), false);

    // The engine only ever touches bins 0 .. 1024; stale upper halves must not matter.
    std::fill (data.begin() + 2 * (n / 2 + 1), data.end(), 123.0f);
    fft.performRealOnlyInverseTransform (data.data());

    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (data[(size_t) i], input[(size_t) i], 2.0e-6f) << "sample " << i;
}

TEST (FftEngine, FftwRunsWhenBuiltIn)
{
   #if VX7_USE_FFTW
    EXPECT_TRUE (vx7test::juceFftRunsOnFftw())
        << "the build links FFTW but juce::dsp::FFT runs on another engine";
   #else
    GTEST_SKIP() << "built without FFTW: the framework's fallback engine is in use";
   #endif
}

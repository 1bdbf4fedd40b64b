#pragma once

// Tells which engine juce::dsp::FFT runs on in this process, from the results it computes.
// Shared by the FFT tests and the benchmarks.
//
// FFTW's planner is deterministic for an estimated plan, so a transform that runs on FFTW gives
// results bit for bit equal to a direct FFTW call planned the same way (out-of-place real forward
// transform, FFTW_ESTIMATE, on 64-byte aligned blocks, as the patched engine plans and runs it).
// The framework's fallback engine rounds differently, so on random data at least some bins differ.

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if VX7_USE_FFTW
 #include <fftw3.h>
#endif

namespace vx7test
{
    inline bool juceFftRunsOnFftw (int order = 11)
    {
       #if VX7_USE_FFTW
        const int n = 1 << order;
        std::vector<float> input ((size_t) n);
        juce::Random random (1234);

        for (auto& v : input)
            v = random.nextFloat() * 2.0f - 1.0f;

        std::vector<float> viaJuce ((size_t) n * 2, 0.0f);
        std::copy (input.begin(), input.end(), viaJuce.begin());
        juce::dsp::FFT (order).performRealOnlyForwardTransform (viaJuce.data(), true);

        std::vector<float> space (2 * ((size_t) n + 2) + 32, 0.0f);
        const auto aligned = [] (float* p)
        {
            return reinterpret_cast<float*> ((reinterpret_cast<std::uintptr_t> (p) + 63) & ~(std::uintptr_t) 63);
        };
        auto* in = aligned (space.data());
        auto* out = aligned (in + n + 2);

        auto plan = fftwf_plan_dft_r2c_1d (n, in, reinterpret_cast<fftwf_complex*> (out), FFTW_ESTIMATE);
        std::copy (input.begin(), input.end(), in);
        fftwf_execute_dft_r2c (plan, in, reinterpret_cast<fftwf_complex*> (out));
        fftwf_destroy_plan (plan);

        return std::memcmp (viaJuce.data(), out, ((size_t) n + 2) * sizeof (float)) == 0;
       #else
        juce::ignoreUnused (order);
        return false;
       #endif
    }

    inline const char* juceFftEngineName()
    {
        return juceFftRunsOnFftw() ? "FFTW (single precision)" : "JUCE fallback FFT";
    }
}

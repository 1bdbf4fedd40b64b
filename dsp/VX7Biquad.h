#pragma once

#include <array>
#include <cstddef>

// One second-order section in transposed direct form II, with the arithmetic of the framework's
// IIR filter operation for operation:
//
//     y = b0 x + s1;   s1 = b1 x - a1 y + s2;   s2 = b2 x - a2 y
//
// so it gives the same samples as juce::dsp::IIR::Filter<float>::processSample with the same five
// normalised coefficients. It owns its coefficients and its two state values; nothing allocates.
//
// processSeries runs a block through several sections in series, sample after sample, with the
// coefficients and states held in locals: each section sees the same samples in the same order
// as through processSample, so the results are the same, and the recursions of the sections
// overlap in the processor instead of waiting for one another.
class VX7Biquad
{
public:
    // { b0, b1, b2, a1, a2 }, normalised by a0. A new section passes its input unchanged.
    void setCoefficients (const std::array<float, 5>& normalised) noexcept   { c = normalised; }
    const std::array<float, 5>& getCoefficients() const noexcept            { return c; }

    // Clears the two state values.
    void reset() noexcept   { s1 = s2 = 0.0f; }

    float processSample (float x) noexcept
    {
        const auto y = c[0] * x + s1;
        s1 = c[1] * x - c[3] * y + s2;
        s2 = c[2] * x - c[4] * y;
        return y;
    }

    // Filters x[0 .. numSamples) in place through sections[0], then sections[1], and so on;
    // numSections may be 0 .. 4 (more than 4 run in groups of 4).
    static void processSeries (VX7Biquad* const* sections, int numSections, float* x, int numSamples) noexcept;

private:
    template <size_t count>
    static void processGroup (VX7Biquad* const* sections, float* x, int numSamples) noexcept;

    std::array<float, 5> c { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    float s1 = 0.0f, s2 = 0.0f;
};

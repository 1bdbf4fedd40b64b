#pragma once

#include <array>

// The one place where an equaliser band's biquad is designed. The processor, the display overlay
// and the curve editor all call this, so what is drawn is what is heard.
//
// Designs are the bilinear-transform peak, high-pass and low-pass sections (12 dB per octave for
// the cuts). design() clamps its inputs and returns coefficients normalised by a0:
// { b0, b1, b2, a1, a2 }; unnormalised() is the same design as it stands, for drawing a band at a
// nominal rate: no clamps, no guard, and a0 kept.
struct EqBandDesign
{
    enum class Shape { peak, highPass, lowPass };

    // Shape of band 1 .. 4 for the given type switch (bands 2 and 3 are always peaks).
    static Shape shapeFor (int band, bool typeOn) noexcept;

    // Highest design frequency, as a fraction of the sample rate: keeps every design stable and
    // meaningful at low sample rates, where 20 kHz would reach or pass Nyquist.
    static constexpr double maxFrequencyRatio = 0.45;

    template <typename T>
    static std::array<T, 5> design (Shape shape, T frequency, T gainDb, T q, T sampleRate) noexcept;

    // { b0, b1, b2, a0, a1, a2 } of the design at exactly the given frequency, gain and Q. The
    // peak carries a0 = 1 + alpha / A; the cuts are written with the tangent of half the angle
    // and carry a0 = 1. Meaningful for frequencies below half the sample rate and Q above 0.
    template <typename T>
    static std::array<T, 6> unnormalised (Shape shape, T frequency, T gainDb, T q, T sampleRate) noexcept;

    // |H(e^jw)| of normalised coefficients at frequency f.
    template <typename T>
    static double magnitude (const std::array<T, 5>& c, double frequency, double sampleRate) noexcept;
};

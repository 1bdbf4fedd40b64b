#pragma once

#include <array>

// Psychoacoustic tables of the spectral engine: the absolute-threshold floor per bin, the
// 25-band Bark mapping of the 1025 bins, the inter-band spreading weights and the per-frame
// masking threshold built from them.
//
// All magnitudes are in transform units (the magnitude of a bin of the unnormalised 2048-point
// real transform of a Hann-windowed frame). The builders run in NoiseReducer::prepare and may
// allocate nothing themselves; computeMaskingThreshold runs once per hop on the audio thread
// and neither allocates nor locks.
class VX7Psychoacoustic
{
public:
    static constexpr int numBands = 25;
    static constexpr int frameSize = 2048;

    // Inclusive bin range of each band; band b covers [24 b / 25, 24 (b + 1) / 25) Bark.
    // A band no bin falls into has firstBin = lastBin = the previous band's lastBin + 1 (band 0:
    // both 1), which may point past the last bin: users skip a band whose first bin is beyond
    // the spectrum or above its last bin.
    struct BarkMapping
    {
        std::array<int, numBands> firstBin {};
        std::array<int, numBands> lastBin {};
    };

    // Bark value of a frequency in Hz.
    static float bark (float hz) noexcept;

    // Builds the band ranges over bins 1 .. numBins - 1 for bins of sampleRate / 2048 Hz.
    static BarkMapping computeBarkMapping (double sampleRate, int numBins = 1025) noexcept;

    // Absolute threshold of hearing per bin as a magnitude in transform units, with 96 dB at 1024,
    // held at its athHoldHz value above athHoldHz, where the formula stops meaning anything.
    static constexpr double athHoldHz = 16000.0;

    static void computeAthFloor (double sampleRate, float* athFloor, int numBins) noexcept;

    // Power weight with which a masker band reaches the band d places above it, at index d + 24
    // for d = -24 .. 24 (-9.6 dB per band upwards, -25.92 dB per band downwards).
    static const std::array<float, 2 * numBands - 1>& spreadLut() noexcept;

    // Spread band amplitude of the frame, written to every bin of each band; 0 below the first
    // and above the last band.
    static void computeMaskingThreshold (const float* magnitude, const BarkMapping& mapping,
                                         int numBins, float* threshold) noexcept;
};

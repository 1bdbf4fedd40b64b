#include "dsp/VX7Psychoacoustic.h"

#include <algorithm>
#include <cmath>

float VX7Psychoacoustic::bark (float hz) noexcept
{
    const auto ratio = hz / 7500.0f;
    return 13.0f * std::atan (0.00076f * hz) + 3.5f * std::atan (ratio * ratio);
}

VX7Psychoacoustic::BarkMapping VX7Psychoacoustic::computeBarkMapping (double sampleRate, int numBins) noexcept
{
    BarkMapping mapping;
    const auto binWidth = (float) (sampleRate / (double) frameSize);

    std::array<bool, numBands> found {};

    for (int k = 1; k < numBins; ++k)
    {
        const auto z = bark (std::max (0.0f, (float) k * binWidth));

        // Band edges are compared exactly as (b / 25) * 24 in single precision, so the bins near
        // an edge land in the same band on every platform.
        int band = (int) (z / 24.0f * (float) numBands);
        band = std::clamp (band, 0, numBands - 1);

        while (band > 0 && z < ((float) band / (float) numBands) * 24.0f)
            --band;

        while (band < numBands && z >= ((float) (band + 1) / (float) numBands) * 24.0f)
            ++band;

        if (band >= numBands || z < 0.0f)
            continue;

        if (! found[(size_t) band])
        {
            found[(size_t) band] = true;
            mapping.firstBin[(size_t) band] = k;
        }

        mapping.lastBin[(size_t) band] = k;
    }

    for (int b = 0; b < numBands; ++b)
    {
        if (found[(size_t) b])
            continue;

        const auto bin = b == 0 ? 1 : mapping.lastBin[(size_t) b - 1] + 1;
        mapping.firstBin[(size_t) b] = bin;
        mapping.lastBin[(size_t) b] = bin;
    }

    return mapping;
}

// The threshold formula is a fit to hearing thresholds measured up to the top of the audible
// range; above about 16 kHz its 0.001 f^4 term takes over and climbs by more than 20 dB per kHz
// (66 dB at 16 kHz, 84 dB at 17 kHz, 105 dB at 18 kHz, 142 dB at 19.4 kHz) and passes the level
// of a full-scale sine (90 dB on this scale, a magnitude of 512) at 17.3 kHz. A threshold that
// high means nothing: as the profile's lower bound it would pull every bin up there down to its
// gain floor whatever it carries. So the value reached at athHoldHz, still 24 dB below full
// scale, holds for every bin above it; every bin below keeps the formula's value unchanged.
void VX7Psychoacoustic::computeAthFloor (double sampleRate, float* athFloor, int numBins) noexcept
{
    const double binWidth = sampleRate / (double) frameSize;

    for (int k = 0; k < numBins; ++k)
    {
        const double f = std::min (std::max (20.0, (double) k * binWidth), athHoldHz) / 1000.0;
        const double d = f - 3.3;
        const double thresholdDb = 3.64 * std::pow (f, -0.8)
                                 - 6.5 * std::exp (-0.6 * d * d)
                                 + 0.001 * f * f * f * f;

        athFloor[k] = (float) (1024.0 * std::pow (10.0, (thresholdDb - 96.0) / 20.0));
    }
}

const std::array<float, 2 * VX7Psychoacoustic::numBands - 1>& VX7Psychoacoustic::spreadLut() noexcept
{
    static const auto table = []
    {
        std::array<float, 2 * numBands - 1> t {};

        for (int d = -(numBands - 1); d < numBands; ++d)
        {
            double w = 1.0;

            if (d > 0)
                w = std::pow (10.0, -0.96 * d);
            else if (d < 0)
                w = std::pow (10.0, 2.592 * d);

            // Weights below the smallest single-precision value round to 0 (d <= -18).
            t[(size_t) (d + numBands - 1)] = (float) w;
        }

        return t;
    }();

    return table;
}

void VX7Psychoacoustic::computeMaskingThreshold (const float* magnitude, const BarkMapping& mapping,
                                                  int numBins, float* threshold) noexcept
{
    std::array<float, numBands> energy {};
    std::array<bool, numBands> used {};

    for (int b = 0; b < numBands; ++b)
    {
        const auto first = mapping.firstBin[(size_t) b];
        const auto last = std::min (mapping.lastBin[(size_t) b], numBins - 1);

        if (first > mapping.lastBin[(size_t) b] || first >= numBins)
            continue;

        used[(size_t) b] = true;
        float e = 0.0f;

        for (int k = first; k <= last; ++k)
            e += magnitude[k] * magnitude[k];

        energy[(size_t) b] = e;
    }

    const auto& spread = spreadLut();

    // Everything outside the bands is 0; the bands overwrite their own bins below.
    std::fill (threshold, threshold + numBins, 0.0f);

    for (int i = 0; i < numBands; ++i)
    {
        if (! used[(size_t) i])
            continue;

        float s = 0.0f;

        for (int b = 0; b < numBands; ++b)
            s += spread[(size_t) (numBands - 1 + i - b)] * energy[(size_t) b];

        const auto bandThreshold = std::sqrt (std::max (s, 0.0f) + 1.0e-20f);
        const auto last = std::min (mapping.lastBin[(size_t) i], numBins - 1);

        for (int k = mapping.firstBin[(size_t) i]; k <= last; ++k)
            threshold[k] = bandThreshold;
    }
}

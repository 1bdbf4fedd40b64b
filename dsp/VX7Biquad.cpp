#include "dsp/VX7Biquad.h"

// `count` sections in series over the block. The section loop is unrolled, so the coefficients
// and states are locals the compiler keeps in registers (or stack slots it picks), never reloaded
// through the sections after each sample's stores.
template <size_t count>
void VX7Biquad::processGroup (VX7Biquad* const* sections, float* x, int numSamples) noexcept
{
    std::array<float, 5> k[count];
    float u[count], v[count];

    for (size_t n = 0; n < count; ++n)
    {
        k[n] = sections[n]->c;
        u[n] = sections[n]->s1;
        v[n] = sections[n]->s2;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        auto sample = x[i];

        for (size_t n = 0; n < count; ++n)
        {
            const auto y = k[n][0] * sample + u[n];
            u[n] = k[n][1] * sample - k[n][3] * y + v[n];
            v[n] = k[n][2] * sample - k[n][4] * y;
            sample = y;
        }

        x[i] = sample;
    }

    for (size_t n = 0; n < count; ++n)
    {
        sections[n]->s1 = u[n];
        sections[n]->s2 = v[n];
    }
}

void VX7Biquad::processSeries (VX7Biquad* const* sections, int numSections, float* x, int numSamples) noexcept
{
    while (numSections > 0)
    {
        switch (numSections)
        {
            case 1:  processGroup<1> (sections, x, numSamples); break;
            case 2:  processGroup<2> (sections, x, numSamples); break;
            case 3:  processGroup<3> (sections, x, numSamples); break;
            default: processGroup<4> (sections, x, numSamples); break;
        }

        sections += 4;
        numSections -= 4;
    }
}

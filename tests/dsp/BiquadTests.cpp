// Guards the equaliser's second-order section: sample for sample the framework's IIR filter with
// the same coefficients, alone and in series, whatever the block lengths, and with its state
// carried from block to block.

#include "dsp/VX7Biquad.h"
#include "processor/EqBandDesign.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <iterator>
#include <memory>
#include <vector>

namespace
{
    using Shape = EqBandDesign::Shape;

    struct Design { Shape shape; float frequency, gainDb, q; };

    // Five designs at 48 kHz: a resonant low bell, a cut, a high Q bell, a low-pass, a wide dip.
    const Design designs[] = {
        { Shape::peak, 120.0f, 9.0f, 6.0f },
        { Shape::highPass, 80.0f, 0.0f, 0.707f },
        { Shape::peak, 3500.0f, -12.0f, 10.0f },
        { Shape::lowPass, 9000.0f, 0.0f, 1.4f },
        { Shape::peak, 700.0f, -6.0f, 0.3f },
    };

    std::array<float, 5> coefficientsOf (const Design& d)
    {
        return EqBandDesign::design<float> (d.shape, d.frequency, d.gainDb, d.q, 48000.0f);
    }

    // Noise with a few impulses and a stretch of silence, so that the sections ring out too.
    std::vector<float> testSignal (int length)
    {
        std::vector<float> x ((size_t) length);
        juce::Random random (17);

        for (int i = 0; i < length; ++i)
            x[(size_t) i] = i % 997 == 0 ? 1.0f : (i > length / 2 && i < length / 2 + 700 ? 0.0f : random.nextFloat() - 0.5f);

        return x;
    }
}

TEST (Biquad, SectionsInSeriesMatchTheFrameworkFilterExactly)
{
    // Section counts 1 .. 5 (five runs as a group of four and one more), in blocks of uneven
    // lengths, some empty.
    const int blockLengths[] = { 1, 0, 37, 512, 3, 0, 2048, 129, 1 };

    for (int count = 1; count <= 5; ++count)
    {
        std::vector<VX7Biquad> sections ((size_t) count);
        std::vector<std::unique_ptr<juce::dsp::IIR::Filter<float>>> references;
        std::vector<VX7Biquad*> chain;

        for (int n = 0; n < count; ++n)
        {
            const auto c = coefficientsOf (designs[n]);
            sections[(size_t) n].setCoefficients (c);
            chain.push_back (&sections[(size_t) n]);
            references.push_back (std::make_unique<juce::dsp::IIR::Filter<float>> (
                new juce::dsp::IIR::Coefficients<float> (c[0], c[1], c[2], 1.0f, c[3], c[4])));
        }

        int total = 0;
        for (auto length : blockLengths)
            total += length;

        auto x = testSignal (total);
        auto expected = x;

        for (auto& sample : expected)
            for (auto& reference : references)
                sample = reference->processSample (sample);

        for (int start = 0, b = 0; b < (int) std::size (blockLengths); start += blockLengths[b++])
            VX7Biquad::processSeries (chain.data(), count, x.data() + start, blockLengths[b]);

        for (int i = 0; i < total; ++i)
            ASSERT_EQ (x[(size_t) i], expected[(size_t) i]) << count << " sections, sample " << i;
    }
}

TEST (Biquad, SingleSamplesResetAndNoSections)
{
    const auto c = coefficientsOf (designs[0]);
    VX7Biquad section;
    juce::dsp::IIR::Filter<float> reference (new juce::dsp::IIR::Coefficients<float> (c[0], c[1], c[2], 1.0f, c[3], c[4]));

    // A new section passes its input unchanged.
    EXPECT_EQ (section.processSample (0.25f), 0.25f);
    section.reset();
    section.setCoefficients (c);

    const auto x = testSignal (3000);

    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (section.processSample (x[i]), reference.processSample (x[i])) << i;

    // After a reset, an impulse gives the impulse response from the start again.
    section.reset();
    reference.reset();
    float impulse[64] = { 1.0f };
    VX7Biquad* chain[] = { &section };
    VX7Biquad::processSeries (chain, 1, impulse, 64);

    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (impulse[i], reference.processSample (i == 0 ? 1.0f : 0.0f)) << i;

    // No sections: the block is left as it is.
    auto y = x;
    VX7Biquad::processSeries (chain, 0, y.data(), (int) y.size());
    EXPECT_EQ (y, x);
}

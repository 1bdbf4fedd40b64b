// Guards the four-band equaliser: each design's response measured with sines through the whole
// processor, the type switches of bands 1 and 4, the guard below Nyquist at low sample rates,
// and the frozen state of disabled bands.

#include "dsp/VX7Biquad.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

namespace
{
void setParam (VelmoraAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Gain in dB of the processor for a sine of frequency f, measured in steady state.
double measureGainDb (VelmoraAudioProcessor& p, double sr, double f)
{
    const int total = (int) sr; // one second
    const int block = 512;
    p.prepareToPlay (sr, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double inPower = 0, outPower = 0;
    const double w = 2 * juce::MathConstants<double>::pi * f / sr;

    for (int start = 0; start < total; start += block)
    {
        for (int i = 0; i < block; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, (float) (0.25 * std::sin (w * (start + i))));
        p.processBlock (buffer, midi);

        if (start >= total / 2)
            for (int i = 0; i < block; ++i)
            {
                inPower += 0.25 * 0.25 * 0.5;
                outPower += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
            }
    }
    return 10.0 * std::log10 (outPower / inPower);
}

struct Band
{
    int number;
    bool typeOn;
    float freq, gainDb, q;
};

void enableOnly (VelmoraAudioProcessor& p, const Band& b)
{
    const juce::String n (b.number);
    setParam (p, "eq" + n + "En", 1.0f);
    if (b.number == 1 || b.number == 4)
        setParam (p, "eq" + n + "Type", b.typeOn ? 1.0f : 0.0f);
    setParam (p, "eq" + n + "Freq", b.freq);
    setParam (p, "eq" + n + "Gain", b.gainDb);
    setParam (p, "eq" + n + "Q", b.q);
}
} // namespace

TEST (Equaliser, MeasuredResponseOfEachDesign)
{
    struct Case { Band band; double sr, probe, expectedDb, toleranceDb; };
    const Case cases[] = {
        { { 2, false, 1000, 18, 1 }, 48000, 1000, 18, 0.1 },
        { { 3, false, 2500, -18, 1 }, 44100, 2500, -18, 0.1 },
        { { 2, false, 1000, 18, 1 }, 48000, 8000, 0, 0.5 },      // far from the bell
        { { 1, true, 500, 6, 2 }, 96000, 500, 6, 0.1 },         // band 1 as a bell
        { { 4, true, 4000, -9, 0.7f }, 44100, 4000, -9, 0.1 },  // band 4 as a bell
        { { 1, false, 1000, 18, 0.707f }, 48000, 1000, -3.01, 0.1 },   // high-pass, gain ignored
        { { 1, false, 1000, -18, 0.707f }, 48000, 10000, 0, 0.1 },
        { { 1, false, 1000, 0, 0.707f }, 48000, 250, -24.1, 0.5 },      // 12 dB per octave
        { { 4, false, 5000, 12, 0.707f }, 48000, 5000, -3.01, 0.1 },   // low-pass, gain ignored
        { { 4, false, 5000, 0, 0.707f }, 48000, 500, 0, 0.1 },
        { { 1, true, 700, 0, 3 }, 48000, 700, 0, 0.05 },        // 0 dB bell passes unchanged
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("band ") + juce::String (c.band.number) + " probe " + juce::String (c.probe) + " sr " + juce::String (c.sr));
        VelmoraAudioProcessor p;
        enableOnly (p, c.band);
        EXPECT_NEAR (measureGainDb (p, c.sr, c.probe), c.expectedDb, c.toleranceDb);
    }
}

TEST (Equaliser, BandOneCutIgnoresGainAndZeroDbBellIsIdentity)
{
    using D = EqBandDesign;
    const auto hpLow = D::design<float> (D::shapeFor (1, false), 300.0f, -18.0f, 0.707f, 48000.0f);
    const auto hpHigh = D::design<float> (D::shapeFor (1, false), 300.0f, 18.0f, 0.707f, 48000.0f);
    EXPECT_EQ (hpLow, hpHigh);

    const auto bell = D::design<float> (D::shapeFor (1, true), 300.0f, 0.0f, 2.0f, 48000.0f);
    EXPECT_FLOAT_EQ (bell[0], 1.0f); // b equals a: b0 = 1, b1 = a1, b2 = a2
    EXPECT_FLOAT_EQ (bell[1], bell[3]);
    EXPECT_FLOAT_EQ (bell[2], bell[4]);
}

TEST (Equaliser, DefaultsLeaveTheSignalUnchanged)
{
    VelmoraAudioProcessor p;
    for (double f : { 60.0, 1000.0, 12000.0 })
        EXPECT_NEAR (measureGainDb (p, 48000.0, f), 0.0, 0.02) << f;
}

TEST (Equaliser, DesignsStayStableWhenTheBandIsAtOrAboveNyquist)
{
    // At 22050 Hz a band can be set to 20 kHz, far above the Nyquist frequency of 11025 Hz.
    for (int band = 1; band <= 4; ++band)
        for (bool typeOn : { false, true })
        {
            using D = EqBandDesign;
            const auto c = D::design<float> (D::shapeFor (band, typeOn), 20000.0f, 18.0f, 10.0f, 22050.0f);
            // Poles of 1 + a1 z^-1 + a2 z^-2 inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
            EXPECT_LT (std::abs (c[4]), 1.0f) << band << typeOn;
            EXPECT_LT (std::abs (c[3]), 1.0f + c[4]) << band << typeOn;

            VelmoraAudioProcessor p;
            enableOnly (p, { band, typeOn, 20000.0f, 18.0f, 10.0f });
            const double g = measureGainDb (p, 22050.0, 9000.0);
            EXPECT_TRUE (std::isfinite (g));
            EXPECT_LT (g, 40.0);
        }
}

TEST (Equaliser, LowNarrowBandsStayStableAtTheHighestRates)
{
    // 20 Hz, Q 10 at 384 and 768 kHz: poles within a few millionths of z = 1, where rounding the
    // coefficients to single precision once put one outside the unit circle.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);

    for (const float rate : { 384000.0f, 768000.0f })
        for (int band = 1; band <= 4; ++band)
            for (bool typeOn : { false, true })
                for (const float gainDb : { -18.0f, 18.0f })
                {
                    using D = EqBandDesign;
                    const auto c = D::design<float> (D::shapeFor (band, typeOn), 20.0f, gainDb, 10.0f, rate);
                    EXPECT_LT (std::abs (c[4]), 1.0f) << rate << " " << band << typeOn << gainDb;
                    EXPECT_LT (std::abs (c[3]), 1.0f + c[4]) << rate << " " << band << typeOn << gainDb;

                    VX7Biquad section;
                    section.setCoefficients (c);
                    float peak = 0.0f;

                    for (int i = 0; i < (int) (1.5f * rate); ++i)
                        peak = std::max (peak, std::abs (section.processSample (noise (rng))));

                    EXPECT_TRUE (std::isfinite (peak) && peak < 10.0f) << rate << " " << band << typeOn << gainDb << " peak " << peak;
                }
}

TEST (Equaliser, ADesignFarFromStableEndsAsAPassThrough)
{
    // At 3 Hz the lowest peak frequency (2 Hz) lies past Nyquist: a0 turns negative and the
    // poles are nowhere near the unit circle. The design still ends, and gives a section that
    // passes its input unchanged rather than one that rings.
    for (const auto [rate, gainDb, q] : { std::tuple { 3.0f, 18.0f, 0.1f }, std::tuple { 2.5f, -18.0f, 0.3f } })
    {
        const auto c = EqBandDesign::design<float> (EqBandDesign::Shape::peak, 20.0f, gainDb, q, rate);
        EXPECT_EQ (c, (std::array<float, 5> { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f })) << rate;
    }
}

TEST (Equaliser, DisabledBandKeepsItsStateFrozen)
{
    // An impulse rings the band; the band is switched off for ten blocks while it rings and then
    // on again. A frozen state resumes the ringing exactly where it stopped: the output after
    // re-enabling equals a reference filter's impulse response with the gap cut out.
    constexpr int block = 64, latency = VelmoraAudioProcessor::kDryDelayLength;
    constexpr int impulseAt = 4096; // well after the spectral engine's start-up
    constexpr int offAt = impulseAt + latency + 256, onAt = offAt + 640, total = onAt + 512;
    const Band band { 2, false, 200.0f, 12.0f, 4.0f };

    VelmoraAudioProcessor p;
    enableOnly (p, band);
    p.prepareToPlay (48000.0, block);

    juce::AudioBuffer<float> signal (1, total);
    signal.clear();
    signal.setSample (0, impulseAt, 1.0f);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        if (start == offAt) setParam (p, "eq2En", 0.0f);
        if (start == onAt) setParam (p, "eq2En", 1.0f);
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 1, start, block);
        p.processBlock (view, midi);
    }

    const auto c = EqBandDesign::design<float> (EqBandDesign::Shape::peak, band.freq, band.gainDb, band.q, 48000.0f);
    juce::dsp::IIR::Filter<float> reference (new juce::dsp::IIR::Coefficients<float> (c[0], c[1], c[2], 1.0f, c[3], c[4]));
    std::vector<float> response;
    for (int n = 0; n < 1024; ++n)
        response.push_back (reference.processSample (n == 0 ? 1.0f : 0.0f));

    const float ringing = std::abs (response[256]) + std::abs (response[257]);
    ASSERT_GT (ringing, 1e-3f);
    for (int j = 0; j < 200; ++j)
        EXPECT_NEAR (signal.getSample (0, onAt + j), response[(size_t) (256 + j)], 0.01f * ringing) << j;
}

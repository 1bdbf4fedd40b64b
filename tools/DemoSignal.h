#pragma once

// The built-in demo signal of vx7-snapshot, which the editor's tests and benchmark run as well.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace DemoSignal
{
    // A voiced tone over hiss, the same on both channels: the harmonics of a fundamental gliding
    // around 150 Hz, with two formant bumps (700 Hz and 2.3 kHz), over lightly low-passed white
    // noise. With voiceComesAndGoes the voice swells and fades 1.3 times a second, so that the
    // spectra it leaves on the display move from frame to frame.
    inline juce::AudioBuffer<float> voicedToneOverHiss (double sampleRate, double seconds, bool voiceComesAndGoes)
    {
        juce::AudioBuffer<float> buffer (2, (int) (sampleRate * seconds));
        juce::Random random (20240611);
        const double twoPi = juce::MathConstants<double>::twoPi;
        double phase = 0.0, hiss = 0.0;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = i / sampleRate;
            const double f0 = 150.0 * (1.0 + 0.03 * std::sin (twoPi * 0.7 * t));
            phase += twoPi * f0 / sampleRate;

            double voice = 0.0;
            for (int k = 1; k <= 40 && k * f0 < 0.45 * sampleRate; ++k)
            {
                const double f = k * f0;
                const double formants = 1.0 + 3.0 * std::exp (-std::pow ((f - 700.0) / 250.0, 2.0))
                                            + 2.0 * std::exp (-std::pow ((f - 2300.0) / 400.0, 2.0));
                voice += formants / k * std::sin (k * phase);
            }

            if (voiceComesAndGoes)
                voice *= 0.5 + 0.5 * std::sin (twoPi * 1.3 * t);

            hiss = 0.6 * hiss + 0.4 * (random.nextDouble() * 2.0 - 1.0);
            const auto sample = (float) (0.08 * voice + 0.01 * hiss);
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }

        return buffer;
    }
}

#pragma once

// What vx7-snapshot does to a processor and its editor before it takes the picture: the built-in
// demo signal, the press on a band's handle and the audio run with the editor's ticks in step.
// Shared with the tests that compare its pictures, so that they can follow the same run.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace vx7snapshot
{
constexpr int blockSize = 512;
constexpr double demoSampleRate = 48000.0;
constexpr double demoSeconds = 4.0;

// A voiced tone (harmonics of a gliding 150 Hz fundamental with two formant bumps) over hiss.
inline juce::AudioBuffer<float> makeDemoSignal (double sampleRate, double seconds)
{
    juce::AudioBuffer<float> buffer (2, (int) (sampleRate * seconds));
    juce::Random random (20240611);
    const double twoPi = juce::MathConstants<double>::twoPi;
    double phase = 0.0, hissState = 0.0;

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

        hissState = 0.6 * hissState + 0.4 * (random.nextDouble() * 2.0 - 1.0);
        const auto sample = (float) (0.08 * voice + 0.01 * hissState);
        buffer.setSample (0, i, sample);
        buffer.setSample (1, i, sample);
    }

    return buffer;
}

// Presses and releases the band's handle where it is drawn, as a click of the user would: the band
// is selected and its detail panel opens.
inline void pressBandHandle (EQCurveComponent& curve, int band)
{
    const auto at = curve.handleCentre (band);
    const auto now = juce::Time::getCurrentTime();
    const auto event = [&] (juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &curve, &curve, now, at, now, 1, false);
    };

    curve.mouseDown (event (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    curve.mouseUp (event ({}));
}

// Feeds the audio through the processor block by block, ticking the editor every 33 ms of audio,
// looping the audio until it has been played once and the editor has ticked `ticks` times.
inline void runAudio (VelmoraAudioProcessor& processor, VelmoraAudioProcessorEditor& editor,
               const juce::AudioBuffer<float>& audio, double sampleRate, int ticks)
{
    const int samplesPerTick = juce::jmax (1, juce::roundToInt (sampleRate * VelmoraAudioProcessorEditor::refreshIntervalMs / 1000.0));
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0, sinceTick = 0, ticksDone = 0;
    bool playedOnce = false;

    while (! playedOnce || ticksDone < ticks)
    {
        const int n = juce::jmin (blockSize, audio.getNumSamples() - position);
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, audio, ch, position, n);

        processor.processBlock (block, midi);

        position += n;
        if (position >= audio.getNumSamples())
        {
            position = 0;
            playedOnce = true;
        }

        for (sinceTick += n; sinceTick >= samplesPerTick; sinceTick -= samplesPerTick)
        {
            editor.timerCallback();
            ++ticksDone;
        }
    }
}

}

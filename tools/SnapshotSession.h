#pragma once

// How vx7-snapshot runs audio through a processor with the editor's ticks in step before it takes
// the picture, and the rate, block size and length of its demo (tools/DemoSignal.h). Shared with
// the tests that compare its pictures, so that they can follow the same run.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vx7snapshot
{
constexpr int blockSize = 512;
constexpr double demoSampleRate = 48000.0;
constexpr double demoSeconds = 4.0;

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

#include "dsp/NoiseReducer.h"

NoiseReducer::NoiseReducer()
    : inputSpectrum (1025, 0.0f), outputSpectrum (1025, 0.0f), delayLine (2560, 0.0f)
{
}

void NoiseReducer::prepare (double, int) { reset(); }

void NoiseReducer::reset()
{
    std::fill (delayLine.begin(), delayLine.end(), 0.0f);
    delayPos = 0;
    learning = false;
}

void NoiseReducer::startLearning (double) {}

void NoiseReducer::process (juce::AudioBuffer<float>& buffer, float)
{
    auto* x = buffer.getWritePointer (0);
    const auto size = (int) delayLine.size();

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        std::swap (x[i], delayLine[(size_t) delayPos]);
        delayPos = (delayPos + 1) % size;
    }

    for (int c = 1; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, buffer, 0, 0, buffer.getNumSamples());
}

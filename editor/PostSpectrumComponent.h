#pragma once

#include "editor/DisplayData.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The live spectrum display behind the curve. It reads the smoothed spectra and the monitor flag
// from the editor's DisplayData, whose bins it maps to frequencies with sampleRate (the editor's
// timer keeps that current). For now it draws nothing. Message thread only.
class PostSpectrumComponent : public juce::Component
{
public:
    explicit PostSpectrumComponent (const DisplayData* data);
    ~PostSpectrumComponent() override;

    float sampleRate = 44100.0f;

    const DisplayData* getDisplayData() const noexcept { return displayData; }

private:
    const DisplayData* displayData = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PostSpectrumComponent)
};

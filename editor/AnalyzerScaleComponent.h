#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The frequency and level labels of the spectrum display and its 0 dB line, over the whole
// window. For now it draws nothing. Message thread only.
class AnalyzerScaleComponent : public juce::Component
{
public:
    AnalyzerScaleComponent();
    ~AnalyzerScaleComponent() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalyzerScaleComponent)
};

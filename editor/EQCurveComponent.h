#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The equaliser curve over the whole window. For now it draws nothing and holds no band handles:
// every press on it is a press on empty curve area and fires onBackgroundClick, which the editor
// uses to dim or restore the bottom controls. Message thread only.
class EQCurveComponent : public juce::Component
{
public:
    explicit EQCurveComponent (juce::AudioProcessorValueTreeState& state);
    ~EQCurveComponent() override;

    void mouseDown (const juce::MouseEvent& e) override;

    std::function<void()> onBackgroundClick;

    juce::AudioProcessorValueTreeState& getParameters() const noexcept { return parameters; }

private:
    juce::AudioProcessorValueTreeState& parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQCurveComponent)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The "DELTA" switch of the bottom panel, with a small headphones icon. A press (any button)
// flips isOn and reports the new state through onToggle; the editor hands it to both noise
// reducers, which then play what they remove. It starts off; the editor sets it on when the
// reducers are still monitoring from an earlier window. Message thread only.
class NoiseMonitorButton : public juce::Component
{
public:
    NoiseMonitorButton();
    ~NoiseMonitorButton() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    std::function<void (bool)> onToggle;
    bool isOn = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoiseMonitorButton)
};

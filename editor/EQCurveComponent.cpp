#include "editor/EQCurveComponent.h"

EQCurveComponent::EQCurveComponent (juce::AudioProcessorValueTreeState& state) : parameters (state) {}

EQCurveComponent::~EQCurveComponent() = default;

void EQCurveComponent::mouseDown (const juce::MouseEvent&)
{
    if (onBackgroundClick)
        onBackgroundClick();

    repaint();
}

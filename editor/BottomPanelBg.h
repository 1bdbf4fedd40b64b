#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The translucent card behind the Learn button, the DELTA switch and the two knobs, with its
// "REDUCTION" caption and a faint halo behind each knob. Transparent to the mouse (the editor
// sets that), so a press on its empty area reaches the curve beneath it.
class BottomPanelBg : public juce::Component
{
public:
    BottomPanelBg() = default;
    ~BottomPanelBg() override;

    void paint (juce::Graphics& g) override;

    // Where the caption is drawn (centred at the top of this box) for a panel of the given size.
    static juce::Rectangle<int> captionArea (float width, float height);

    // Centres of the two knob halos for a panel of the given size.
    static std::array<juce::Point<float>, 2> glowCentres (float width, float height);

    static constexpr float glowRadius = 53.0f;
};

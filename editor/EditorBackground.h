#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The window's backdrop: a blue-black diagonal gradient, a faint warm glow and a barely visible
// diagonal hatch. The editor makes it opaque, buffered to an image and transparent to the mouse,
// so it is painted only when first shown or resized.
class EditorBackground : public juce::Component
{
public:
    EditorBackground() = default;
    ~EditorBackground() override;

    void paint (juce::Graphics& g) override;

    // Spacing of the hatch lines, measured across them, in pixels.
    static constexpr float hatchSpacing = 22.0f;

    // The hatch lines for a window of the given size: parallel lines rising to the right at 52
    // degrees, each long enough to cross the whole window.
    static std::vector<juce::Line<float>> hatchLines (float width, float height);
};

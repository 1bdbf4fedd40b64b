#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's look-and-feel. Every component of the editor draws itself completely, so this
// only gives the window the near-black of the background gradient's darkest corner.
class LookAndFeel_VX7 : public juce::LookAndFeel_V4
{
public:
    static constexpr juce::uint32 windowBackground = 0xFF0C1018;

    LookAndFeel_VX7();
    ~LookAndFeel_VX7() override;
};

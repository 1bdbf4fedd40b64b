#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The feedback dialog's look-and-feel: dark rounded buttons with bold Inter captions, a dark
// category box and pop-up menu, and labels that keep their own fonts.
class VX7DialogLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static constexpr juce::uint32 panelColour = 0xFF191A1E;
    static constexpr juce::uint32 fieldColour = 0xFF101216;
    static constexpr juce::uint32 outlineColour = 0xFF3A3D43;
    static constexpr juce::uint32 disabledOutlineColour = 0x803A3D43;
    static constexpr juce::uint32 lightTextColour = 0xFFC9CCD1;
    static constexpr juce::uint32 goldColour = 0xFFF0CA95;
    static constexpr juce::uint32 goldButtonColour = 0xFF504637;

    VX7DialogLookAndFeel();
    ~VX7DialogLookAndFeel() override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::Font getLabelFont (juce::Label& label) override;

    // The fill colour of a button in a given state.
    static juce::Colour buttonFill (juce::Colour base, bool enabled, bool highlighted, bool down);
};

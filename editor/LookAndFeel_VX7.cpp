/*
 * Sets only the window background colour, to windowBackground.
 */
#include "editor/LookAndFeel_VX7.h"

LookAndFeel_VX7::LookAndFeel_VX7()
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (windowBackground));
}

LookAndFeel_VX7::~LookAndFeel_VX7() = default;

#pragma once

#include "feedback/VX7DialogLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Base of the editor's overlay dialogs: takes keyboard focus and wears the dialog
// look-and-feel, which it installs on itself and removes again before the look-and-feel goes.
class VX7DialogBase : public juce::Component
{
public:
    VX7DialogBase();
    ~VX7DialogBase() override;

protected:
    VX7DialogLookAndFeel dialogLookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VX7DialogBase)
};

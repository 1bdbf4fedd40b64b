#pragma once

// A click on an equaliser band's handle, as the user gives it, for vx7-snapshot's --open-band and
// for the editor's tests.

#include "editor/EQCurveComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Presses and releases the band's handle where it is drawn: the band is selected and its detail
// panel opens.
inline void clickBandHandle (EQCurveComponent& curve, int band)
{
    const auto at = curve.handleCentre (band);
    const auto now = juce::Time::getCurrentTime();
    const auto event = [&] (juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &curve, &curve, now, at, now, 1, false);
    };

    curve.mouseDown (event (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    curve.mouseUp (event ({}));
}

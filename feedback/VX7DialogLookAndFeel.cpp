/*
 * Gives the feedback dialog its colours and drawing. The constructor sets combo-box and pop-up
 * colours from the class's palette. Buttons are filled by buttonFill according to their state and
 * then outlined, captions use a bold font capped at 13, and labels keep whatever font they were
 * given.
 */
#include "feedback/VX7DialogLookAndFeel.h"

#include "feedback/VX7DialogFonts.h"

VX7DialogLookAndFeel::VX7DialogLookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (fieldColour));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (outlineColour));
    setColour (juce::ComboBox::textColourId, juce::Colour (lightTextColour));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (goldColour));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (panelColour));
    setColour (juce::PopupMenu::textColourId, juce::Colour (lightTextColour));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (goldButtonColour));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (goldColour));
}

VX7DialogLookAndFeel::~VX7DialogLookAndFeel() = default;

juce::Colour VX7DialogLookAndFeel::buttonFill (juce::Colour base, bool enabled, bool highlighted, bool down)
{
    auto c = base;

    // Pressing brightens more than hovering (0.25 against 0.12); a disabled button is then
    // desaturated and darkened on top of that.
    if (down)
        c = c.brighter (0.25f);
    else if (highlighted)
        c = c.brighter (0.12f);

    if (! enabled)
        c = c.withMultipliedSaturation (0.35f).withMultipliedBrightness (0.65f);

    return c;
}

void VX7DialogLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                 bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const bool enabled = button.isEnabled();
    // Inset by half a pixel so the 1-pixel outline, stroked centred on the edge, stays inside the
    // button.
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f);

    g.setColour (buttonFill (backgroundColour, enabled, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown));
    g.fillRoundedRectangle (bounds, 5.0f);

    // Disabled buttons get the outline colour at half alpha (0x80 instead of 0xFF).
    g.setColour (juce::Colour (enabled ? outlineColour : disabledOutlineColour));
    g.drawRoundedRectangle (bounds, 5.0f, 1.0f);
}

juce::Font VX7DialogLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Height scales with the button: a 26-pixel button gets 0.42 × 26 = 10.92, and from 31 pixels
    // up the 13 cap applies.
    return VX7DialogFonts::bold (juce::jmin (13.0f, 0.42f * (float) buttonHeight));
}

void VX7DialogLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));

    const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
    // Toggled buttons use the on-colour; text of a disabled button is drawn at half alpha.
    g.setColour (button.findColour (colourId).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // Inset 6 pixels at each side and 2 at top and bottom; one line, squeezed horizontally down to
    // 75% before it is truncated.
    g.drawFittedText (button.getButtonText(), 6, 2, button.getWidth() - 12, button.getHeight() - 4,
                      juce::Justification::centred, 1, 0.75f);
}

void VX7DialogLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (juce::Colour (panelColour));
    g.setColour (juce::Colour (outlineColour));
    g.drawRect (0, 0, width, height, 1);
}

juce::Font VX7DialogLookAndFeel::getPopupMenuFont() { return VX7DialogFonts::regular (13.0f); }

juce::Font VX7DialogLookAndFeel::getComboBoxFont (juce::ComboBox&) { return VX7DialogFonts::regular (13.0f); }

// Returns the label's own font, so the fonts set on the dialog's labels are not replaced by a
// default.
juce::Font VX7DialogLookAndFeel::getLabelFont (juce::Label& label) { return label.getFont(); }

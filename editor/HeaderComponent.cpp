/*
 * Paints the header and runs the feedback mark's idle, hover and press states. paint places the
 * title and subtitle as one centred group and stores feedbackZone just after it; hitTest and every
 * mouse handler test points against that stored rectangle. mouseDown sets the pressed look and
 * fires onFeedbackClick, while move, enter and release go through updateHover, which drops the
 * pressed look.
 */
#include "editor/HeaderComponent.h"

#include "editor/VX7Fonts.h"

HeaderComponent::HeaderComponent() = default;

HeaderComponent::~HeaderComponent() = default;

//==============================================================================
bool HeaderComponent::isInsideMark (juce::Point<int> p) const noexcept
{
    // A zone with no area, as before the first paint, contains no point.
    return feedbackZone.getWidth() > 0 && feedbackZone.getHeight() > 0 && feedbackZone.contains (p);
}

void HeaderComponent::repaintMark()
{
    repaint (feedbackZone.getIntersection (getLocalBounds()));
}

bool HeaderComponent::hitTest (int x, int y)
{
    return isInsideMark ({ x, y });
}

void HeaderComponent::updateHover (const juce::MouseEvent& e)
{
    const bool inside = isInsideMark (e.getPosition());

    // Nothing needs redrawing when the hover state is unchanged and the mark is not pressed; a
    // pressed mark always repaints here, because the press is cleared.
    if (inside == feedbackHover && ! feedbackPressed)
        return;

    feedbackHover = inside;
    feedbackPressed = false;
    repaintMark();
}

void HeaderComponent::mouseMove (const juce::MouseEvent& e)  { updateHover (e); }
void HeaderComponent::mouseEnter (const juce::MouseEvent& e) { updateHover (e); }
void HeaderComponent::mouseUp (const juce::MouseEvent& e)    { updateHover (e); }

void HeaderComponent::mouseExit (const juce::MouseEvent&)
{
    if (feedbackHover || feedbackPressed)
    {
        feedbackHover = feedbackPressed = false;
        repaintMark();
    }
}

void HeaderComponent::mouseDown (const juce::MouseEvent& e)
{
    if (! isInsideMark (e.getPosition()))
        return;

    // Repaints only on a change of look, but the callback runs on every press inside the mark,
    // even repeated ones.
    if (! (feedbackHover && feedbackPressed))
    {
        feedbackHover = feedbackPressed = true;
        repaintMark();
    }

    if (onFeedbackClick)
        onFeedbackClick();
}

//==============================================================================
void HeaderComponent::paint (juce::Graphics& g)
{
    const float W = (float) getWidth();
    const float h = (float) height;

    juce::ColourGradient shade (juce::Colour (0xC70C121E), 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, h, false);
    shade.addColour (0.55, juce::Colour (0x730A0F18));
    g.setGradientFill (shade);
    g.fillRect (0.0f, 0.0f, W, h);

    const juce::String title ("VX-7"), subtitle ("VELMORA");
    const auto titleFont = VX7Fonts::bold (26.0f);
    const auto subtitleFont = VX7Fonts::bold (14.0f);
    const float wT = titleFont.getStringWidthFloat (title);
    const float wS = subtitleFont.getStringWidthFloat (subtitle);
    const float gap = 7.0f;
    const float total = wT + gap + wS;
    // Centres title, gap and subtitle together: widths of 60 and 70 in a 400-pixel strip give
    // total 137 and x0 = 131.5.
    const float x0 = (W - total) / 2.0f;

    g.setFont (titleFont);
    g.setColour (juce::Colour (0x40F0D296));
    // A faint copy one pixel left and one down, drawn under the main title.
    g.drawText (title, (int) (x0 - 1.0f), 4, (int) wT + 2, 28, juce::Justification::left, true);
    g.setColour (juce::Colour (0xFFE8C87A));
    g.drawText (title, (int) x0, 3, (int) wT + 1, 28, juce::Justification::left, true);

    g.setFont (subtitleFont);
    g.setColour (juce::Colour (0xBFB4945C));
    g.drawText (subtitle, (int) (x0 + wT + gap), 10, (int) wS + 2, 18, juce::Justification::left, true);

    // Recomputed on every paint, so the mark follows width changes; it sits 10 pixels past the end
    // of the subtitle.
    feedbackZone = { (int) (x0 + total) + 10, 9, 16, 16 };

    const juce::uint32 ringColour = feedbackPressed ? 0xFFE8C87A : feedbackHover ? 0xE6F0CA95 : 0x8CA5A3A8;
    const juce::uint32 markColour = feedbackPressed ? 0xFFE8C87A : feedbackHover ? 0xFFF0CA95 : 0xBFA5A3A8;

    g.setColour (juce::Colour (ringColour));
    g.drawEllipse ((float) feedbackZone.getX() + 1.0f, 10.0f, 14.0f, 14.0f, 1.2f);

    g.setFont (juce::Font (VX7Fonts::getBoldFace()).withHeight (10.92f));
    g.setColour (juce::Colour (markColour));
    g.drawText ("?", feedbackZone, juce::Justification::centred, false);
}

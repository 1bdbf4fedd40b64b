/*
 * Implements the knob's parameter access, mouse handling and painting. The two parameters are
 * looked up once by ID and may be null, in which case reads fall back to off and 0. A left click
 * inside the switch rectangle flips the stage; any other left press starts an amount drag wrapped
 * in a change gesture. paint() sets toggleArea, which mouseDown later reads, and builds the
 * picture from three routines that share geometry() and the palette chosen at construction. The
 * routines are drawn either straight into the context or through three cached images, each redrawn
 * only when its inputs changed.
 */
#include "editor/ReductionKnob.h"

#include "editor/VX7AnimationClock.h"
#include "editor/VX7Fonts.h"

#include <cmath>
#include <functional>

namespace
{
// Height kept free at the bottom for the switch; the knob is centred in the rest and moved 4 px
// down (H = 120 gives cy = 45.25 + 4 = 49.25).
constexpr float switchHeight = 29.5f;

// shade is a full ARGB colour; every other value is RGB only and gets its alpha through rgb().
struct Palette
{
    juce::uint32 shade;
    std::array<std::pair<juce::uint32, float>, 5> base;   // rgb and alpha factor at 0, .38, .66, .84, 1
    juce::uint32 blobInner, blobOuter, core, accent;
};

const Palette bluePalette {
    0x26000008,
    { { { 0x000514, 0.45f }, { 0x010E34, 0.16f }, { 0x08349E, 0.42f }, { 0x1258D7, 0.45f }, { 0x05236C, 0.30f } } },
    0x50B4FF, 0x1E64DC, 0xA0E6FF, 0x00D4FF
};

const Palette violetPalette {
    0x26040008,
    { { { 0x0A0019, 0.33f }, { 0x190546, 0.12f }, { 0x370882, 0.30f }, { 0x6E14C8, 0.33f }, { 0x500FA0, 0.22f } } },
    0xB428FF, 0x780FC8, 0xD28CFF, 0xC850FF
};

// The top byte of value is forced opaque and then replaced by the alpha factor (0..1).
juce::Colour rgb (juce::uint32 value, float alpha)
{
    return juce::Colour (0xFF000000 | value).withAlpha (alpha);
}

// Alpha as a byte (0..255). An int argument would match both overloads equally, so call sites cast
// to juce::uint8.
juce::Colour rgb (juce::uint32 value, juce::uint8 alpha)
{
    return juce::Colour (0xFF000000 | value).withAlpha (alpha);
}

// A radial ColourGradient takes its radius as the distance to the second point, so placing that
// point radius below the centre gives a circle of that radius, with the outer colour beyond it.
juce::ColourGradient radial (juce::Colour inner, juce::Point<float> centre, juce::Colour outer, float radius)
{
    return juce::ColourGradient (inner, centre, outer, centre.translated (0.0f, radius), true);
}

void fillCircle (juce::Graphics& g, juce::Point<float> centre, float radius)
{
    g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
}
}

//==============================================================================
ReductionKnob::ReductionKnob (juce::AudioProcessorValueTreeState& state,
                              const juce::String& amountParamID,
                              const juce::String& enableParamID,
                              const juce::String& label,
                              bool violet)
    : amountParam (state.getParameter (amountParamID)),
      enableParam (state.getParameter (enableParamID)),
      labelText (label),
      useVioletPalette (violet)
{
}

ReductionKnob::~ReductionKnob()
{
    // A window closed in the middle of a drag never sees the release: close the gesture here,
    // or the host would go on holding the parameter.
    if (isDragging && amountParam != nullptr)
        amountParam->endChangeGesture();
}

// The switch counts as on above half of its normalised range; a missing parameter reads as off.
bool ReductionKnob::isStageEnabled() const noexcept
{
    return enableParam != nullptr && enableParam->getValue() > 0.5f;
}

float ReductionKnob::getAmount() const noexcept
{
    return amountParam != nullptr ? amountParam->getValue() : 0.0f;
}

// The shown values start at -1, which no amount in 0..1 equals, so the first call always repaints.
// The step is compared only while enabled because the glow is drawn only then.
void ReductionKnob::repaintIfChanged()
{
    const bool enabled = isStageEnabled();
    const float amount = getAmount();

    const auto step = glowStep (VX7AnimationClock::now());

    if (enabled != shownEnabled || amount != shownAmount || (enabled && step != shownStep))
        repaint();

    shownEnabled = enabled;
    shownAmount = amount;
    shownStep = step;
}

//==============================================================================
void ReductionKnob::mouseDown (const juce::MouseEvent& e)
{
    // Other buttons neither toggle nor start a drag, so their mouseUp finds isDragging false and
    // ends no gesture.
    if (! e.mods.isLeftButtonDown())
        return;

    // toggleArea comes from the last paint; before the first paint it is empty and no click lands
    // in it.
    if (toggleArea.contains (e.position))
    {
        // Toggles by the same 0.5 threshold, with no gesture around the single change, and
        // repaints at once instead of waiting for the timer.
        if (enableParam != nullptr)
            enableParam->setValueNotifyingHost (enableParam->getValue() > 0.5f ? 0.0f : 1.0f);
        repaint();
        return;
    }

    // The drag is measured from this start point and value rather than step by step, so values the
    // parameter rounds do not add up over a drag.
    isDragging = true;
    dragStartY = e.position.y;
    dragStartValue = getAmount();

    // Grabbing the knob of a switched-off stage switches the stage on.
    if (enableParam != nullptr && enableParam->getValue() < 0.5f)
        enableParam->setValueNotifyingHost (1.0f);

    // Paired with endChangeGesture in mouseUp, or in the destructor when no release comes.
    if (amountParam != nullptr)
        amountParam->beginChangeGesture();
}

void ReductionKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! isDragging || amountParam == nullptr)
        return;

    // Moving up raises the amount: from 0.5, 90 px up gives 0.5 + 90 / 180 = 1.0, and anything
    // further is clamped to 1.
    const float v = dragStartValue + (dragStartY - e.position.y) / dragRange;
    amountParam->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, v));
    repaint();
}

void ReductionKnob::mouseUp (const juce::MouseEvent&)
{
    // Only a press that started a drag ends a gesture; clearing the flag keeps a second release
    // from ending it twice.
    if (isDragging && amountParam != nullptr)
        amountParam->endChangeGesture();

    isDragging = false;
}

//==============================================================================
void ReductionKnob::paint (juce::Graphics& g)
{
    const bool enabled = isStageEnabled();
    const float amount = getAmount();
    const float glowLevel = glowLevelFor (enabled, amount);
    const auto step = glowStep (VX7AnimationClock::now());
    const float W = (float) getWidth(), H = (float) getHeight();
    // Recomputed on every paint before the face is drawn, because paintFace reads it. With W = 80
    // and H = 120 it spans x 7.5 to 72.5 and y 94.5 to 111.5.
    toggleArea = { 7.5f, H - 25.5f, W - 15.0f, 17.0f };

    auto& context = g.getInternalContext();

    // The images are used only with the software renderer at scale 1 and a non-empty size;
    // otherwise the same three layers are drawn directly, in the same order.
    if (! (paintFromImages && dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) != nullptr
           && context.getPhysicalPixelScaleFactor() == 1.0f && getWidth() > 0 && getHeight() > 0))
    {
        paintBody (g);
        // With amounts in 0..1 the level is at least 0.33 while the stage is on, so this test
        // skips the glow only when it is off.
        if (glowLevel > 0.005f)
            paintGlow (g, glowLevel, glowTime (step));
        paintFace (g, enabled, amount);
        return;
    }

    // The layers under and over the glow change only with the state, the glow with its step.
    const auto drawn = [this] (juce::Image& image, const std::function<void (juce::Graphics&)>& draw)
    {
        // Each image is made again when the size changed, and otherwise cleared, so the layer is
        // drawn onto transparency rather than over its previous picture.
        if (image.getWidth() != getWidth() || image.getHeight() != getHeight())
            image = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
        else
            image.clear (image.getBounds());

        juce::Graphics ig (image);
        draw (ig);
    };

    // The body depends only on the size and the fixed palette.
    if (bodyImage.getWidth() != getWidth() || bodyImage.getHeight() != getHeight())
        drawn (bodyImage, [this] (juce::Graphics& ig) { paintBody (ig); });

    // The face also shows toggleArea, which follows from the size, so size, switch and amount
    // together decide when it is redrawn.
    if (faceImage.getWidth() != getWidth() || faceImage.getHeight() != getHeight()
        || faceEnabled != enabled || faceAmount != amount)
    {
        drawn (faceImage, [this, enabled, amount] (juce::Graphics& ig) { paintFace (ig, enabled, amount); });
        faceEnabled = enabled;
        faceAmount = amount;
    }

    // Body, then glow, then face: the face's vignette and readout must lie over the glow.
    g.drawImageAt (bodyImage, 0, 0);

    if (glowLevel > 0.005f)
    {
        if (glowImage.getWidth() != getWidth() || glowImage.getHeight() != getHeight()
            || glowImageStep != step || glowImageLevel != glowLevel)
        {
            drawn (glowImage, [this, glowLevel, step] (juce::Graphics& ig) { paintGlow (ig, glowLevel, glowTime (step)); });
            glowImageStep = step;
            glowImageLevel = glowLevel;
        }

        g.drawImageAt (glowImage, 0, 0);
    }

    g.drawImageAt (faceImage, 0, 0);
}

// Whole steps since the counter's zero: 1234 ms gives step 12.
juce::int64 ReductionKnob::glowStep (juce::uint32 ms) noexcept
{
    return (juce::int64) (ms / (juce::uint32) glowStepMs);
}

float ReductionKnob::glowTime (juce::int64 step) noexcept
{
    // The start of the step, in seconds: step 12 gives 1.2 s, so the whole step shows one picture.
    return (float) (step * glowStepMs) * 0.001f;
}

float ReductionKnob::glowLevelFor (bool enabled, float amount) noexcept
{
    // While on, the level runs from 0.33 at amount 0 through 0.665 at 0.5 to 1 at 1.
    return enabled ? amount * 0.67f + 0.33f : 0.0f;
}

// R is the dot ring's radius, 0.42 of the width capped at 34; the body is 2 px inside it and the
// shaded inner disc 1 px further in. W = 80 gives R 33.6, r 31.6, r1 30.6.
ReductionKnob::Geometry ReductionKnob::geometry() const noexcept
{
    Geometry geo;
    geo.W = (float) getWidth();
    geo.H = (float) getHeight();
    geo.cx = geo.W / 2.0f;
    geo.cy = (geo.H - switchHeight) / 2.0f + 4.0f;
    geo.R = juce::jmin (0.42f * geo.W, 34.0f);
    geo.r = geo.R - 2.0f;
    geo.r1 = geo.r - 1.0f;
    return geo;
}

void ReductionKnob::paintBody (juce::Graphics& g) const
{
    const auto& pal = useVioletPalette ? violetPalette : bluePalette;
    const auto geo = geometry();
    const float cx = geo.cx, cy = geo.cy, r = geo.r, D = 2.0f * r, r1 = geo.r1;
    const juce::Point<float> centre (cx, cy);
    const juce::Rectangle<float> body (cx - r, cy - r, D, D);

    // Body.
    {
        // The gradient's centre sits up and to the left of the body's centre, with its radius
        // reaching the bottom of the body.
        juce::ColourGradient grad (juce::Colour (0x592A3340), cx - r + 0.36f * D, cy - r + 0.28f * D,
                                   juce::Colour (0x59040810), cx, cy + r, true);
        grad.addColour (0.28, juce::Colour (0x59181E2A));
        grad.addColour (0.58, juce::Colour (0x590D1318));
        grad.addColour (0.80, juce::Colour (0x59080C12));
        g.setGradientFill (grad);
        g.fillEllipse (body);
    }

    g.setColour (juce::Colour (0xCC000000));
    g.drawEllipse (body, 1.0f);

    g.setColour (juce::Colour (0x12D0AA75));
    g.drawEllipse (body.reduced (5.3f), 1.0f);

    // The palette's shade disc lies over the body and under the glow and the face.
    g.setColour (juce::Colour (pal.shade));
    fillCircle (g, centre, r1);
}

void ReductionKnob::paintGlow (juce::Graphics& g, float glowLevel, float t) const
{
    const auto& pal = useVioletPalette ? violetPalette : bluePalette;
    const auto geo = geometry();
    const float cx = geo.cx, cy = geo.cy, r1 = geo.r1;
    const juce::Point<float> centre (cx, cy);

    {
        {
            // Stops at 0 and 1 are given to the constructor; the loop adds the three between, each
            // with its alpha factor scaled by the glow level.
            static constexpr double positions[] = { 0.0, 0.38, 0.66, 0.84, 1.0 };
            juce::ColourGradient grad (rgb (pal.base[0].first, pal.base[0].second * glowLevel), centre,
                                       rgb (pal.base[4].first, pal.base[4].second * glowLevel),
                                       centre.translated (0.0f, r1), true);
            for (int i = 1; i < 4; ++i)
                grad.addColour (positions[i], rgb (pal.base[(size_t) i].first, pal.base[(size_t) i].second * glowLevel));
            g.setGradientFill (grad);
            fillCircle (g, centre, r1);
        }

        const float twoPi = juce::MathConstants<float>::twoPi;

        // Seven blobs start evenly spaced around the disc. Each phase p advances 0.07 per second,
        // a cycle of about 14.3 s, offset by i / 7; opacity fades in over the first 0.15 and out
        // after 0.5, so at p = 0.75 and level 1 it is 0.5 × 0.32 = 0.16.
        for (int i = 0; i < 7; ++i)
        {
            const float theta = twoPi * (float) i / 7.0f;
            const float p = std::fmod (0.07f * t + (float) i / 7.0f, 1.0f);
            const float fadeIn = p < 0.15f ? p / 0.15f : 1.0f;
            const float fadeOut = p > 0.5f ? 2.0f - 2.0f * p : 1.0f;
            const float a = fadeIn * fadeOut * glowLevel * 0.32f;
            // Blobs too faint to show are skipped.
            if (a < 0.005f)
                continue;

            // Even and odd blobs turn in opposite directions, with a slow sinusoidal wobble added
            // to the angle.
            const float spin = (i % 2 == 0 ? 0.045f : -0.045f) * t;
            const float phi = theta + spin + 0.18f * std::sin (0.22f * t + 1.7f * theta);
            // Blobs travel inward over their cycle: at level 1 from 0.75 r1 at p = 0 to 0.2 r1 at
            // p = 1.
            const float d = r1 * (0.75f - 0.55f * p * glowLevel);
            const juce::Point<float> pos (cx + d * std::cos (phi), cy + d * std::sin (phi));
            const float s = r1 * (0.8f + 0.3f * p + 0.12f * glowLevel);
            const float k = 1.2f + 0.15f * std::sin (0.15f * t + theta);

            auto grad = radial (rgb (pal.blobInner, a), pos, juce::Colours::transparentBlack, s);
            grad.addColour (0.42, rgb (pal.blobOuter, 0.35f * a));
            g.setGradientFill (grad);
            g.fillEllipse (pos.x - s, pos.y - k * s, 2.0f * s, 2.0f * k * s);
        }

        const float pulseRadius = 0.35f * r1;

        // Four pulses 90 degrees apart, on a 20 s cycle offset by an eighth. Their opacity follows
        // sin(π q), rising and falling to zero at the ends of the cycle, with a peak of 0.2 times
        // the level. They move from 0.3 r1 to 0.15 r1 from the centre.
        for (int j = 0; j < 4; ++j)
        {
            const float q = std::fmod (0.05f * t + 0.25f * (float) j + 0.125f, 1.0f);
            const float a = std::sin (juce::MathConstants<float>::pi * q) * glowLevel * 0.2f;
            if (a < 0.005f)
                continue;

            const float angle = 0.03f * t + (float) j * juce::MathConstants<float>::halfPi;
            const float d = 0.3f * r1 * (1.0f - 0.5f * q);
            const juce::Point<float> pos (cx + d * std::cos (angle), cy + d * std::sin (angle));

            g.setGradientFill (radial (rgb (pal.blobInner, a), pos, juce::Colours::transparentBlack, pulseRadius));
            fillCircle (g, pos, pulseRadius);
        }

        // The core's radius grows with the level, from 0.55 r1 towards 0.8 r1.
        const float c = r1 * (0.55f + 0.25f * glowLevel);
        auto core = radial (rgb (pal.core, 0.09f * glowLevel), centre, juce::Colours::transparentBlack, c);
        core.addColour (0.5, rgb (pal.core, 0.04f * glowLevel));
        g.setGradientFill (core);
        fillCircle (g, centre, c);
    }
}

void ReductionKnob::paintFace (juce::Graphics& g, bool enabled, float amount) const
{
    const auto& pal = useVioletPalette ? violetPalette : bluePalette;
    const auto geo = geometry();
    const float cx = geo.cx, cy = geo.cy, R = geo.R, r1 = geo.r1;
    const juce::Point<float> centre (cx, cy);

    // Vignette.
    {
        // Transparent within 0.7 of r1, darkening towards the rim of the inner disc.
        auto grad = radial (juce::Colours::transparentBlack, centre, juce::Colour (0x8C000000), r1);
        grad.addColour (0.7, juce::Colours::transparentBlack);
        g.setGradientFill (grad);
        fillCircle (g, centre, r1);
    }

    // Readout.
    {
        // The amount as a rounded percentage, 0.456 showing as 46 %, in a 42 × 15 box around the
        // centre.
        const juce::String text = juce::String (juce::roundToInt (amount * 100.0f)) + "%";
        const juce::Rectangle<int> box (juce::roundToInt (cx - 21.0f), juce::roundToInt (cy - 7.0f), 42, 15);
        g.setFont (VX7Fonts::bold (12.0f));

        if (enabled)
        {
            // While on, two copies offset by a pixel in a translucent colour sit under the bright
            // text.
            g.setColour (juce::Colour (0x5938E8FF));
            g.drawText (text, box.translated (-1, -1), juce::Justification::centred, true);
            g.drawText (text, box.translated (1, 1), juce::Justification::centred, true);
            g.setColour (juce::Colour (0xF5FFFFFF));
            g.drawText (text, box, juce::Justification::centred, true);
        }
        else
        {
            g.setColour (juce::Colour (0x40FFFFFF));
            g.drawText (text, box, juce::Justification::centred, true);
        }
    }

    // Dot ring: 270 degrees, clockwise from lower left over the top to lower right.
    {
        // The dot count follows the ring's radius and is clamped to 16..36, so n - 1 is never 0: R
        // = 33.6 gives 23 dots of radius 1.21. Angles run from 0.75π to 2.25π; with y growing
        // downward that goes from the lower left over the top.
        const int n = juce::jlimit (16, 36, juce::roundToInt (0.68f * R));
        const float dr = juce::jlimit (1.0f, 1.25f, 0.036f * R);
        const float pi = juce::MathConstants<float>::pi;

        for (int k = 0; k < n; ++k)
        {
            const float f = (float) k / (float) (n - 1);
            const float angle = 0.75f * pi + f * 1.5f * pi;
            const juce::Point<float> dot (cx + R * std::cos (angle), cy + R * std::sin (angle));

            // Dot k lights when the amount reaches k / (n - 1): the first is lit at amount 0 while
            // on, the last only at 1.
            if (enabled && amount >= f)
            {
                g.setColour (rgb (pal.accent, (juce::uint8) 0x4C));
                fillCircle (g, dot, 2.5f * dr);
                g.setColour (rgb (pal.accent, (juce::uint8) 0x94));
                fillCircle (g, dot, dr);
            }
            else
            {
                g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (enabled ? 0x1F : 0x0F)));
                fillCircle (g, dot, dr);
            }
        }
    }

    // On/off switch.
    {
        const float corner = 0.3f * 17.0f;

        g.setColour (juce::Colour (enabled ? 0xFF1C1000 : 0xFF0E1622));
        g.fillRoundedRectangle (toggleArea, corner);

        // Draws a one-pixel line at the integer part of y, inset from both ends, and nothing when
        // the inset leaves no width.
        const auto highlight = [&] (float y, float inset, juce::Colour colour)
        {
            const float left = toggleArea.getX() + inset, right = toggleArea.getRight() - inset;
            if (right > left)
            {
                g.setColour (colour);
                g.drawHorizontalLine ((int) y, left, right);
            }
        };

        highlight (toggleArea.getY(), 3.0f, juce::Colour (0x12FFFFFF));

        g.setColour (juce::Colour (0xCC000000));
        g.drawRoundedRectangle (toggleArea, corner, 1.0f);

        // Drawn after the outline so the outline does not cover it.
        highlight (toggleArea.getY() + 1.0f, 2.0f, juce::Colour (0x26FFFFFF));

        if (enabled)
        {
            g.setColour (juce::Colour (0x1FD0AA75));
            g.fillRoundedRectangle (toggleArea.reduced (2.0f), 4.0f);  // reduced() stops at zero size
        }

        // Squeezed by up to 5 % before an ellipsis: without the typeface's kerning "RESONANCE"
        // comes out a couple of pixels wider than the switch.
        juce::GlyphArrangement label;
        label.addFittedText (VX7Fonts::bold (13.0f), labelText, toggleArea.getX(), toggleArea.getY(),
                             toggleArea.getWidth(), toggleArea.getHeight(), juce::Justification::centred, 1, 0.95f);
        g.setColour (juce::Colour (enabled ? 0xFFF0CA95 : 0x73C89B5A));
        label.draw (g);
    }
}

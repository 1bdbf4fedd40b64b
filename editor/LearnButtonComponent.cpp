/*
 * Draws the Learn button and keeps its transition state. repaintIfChanged decides from DisplayData
 * whether a frame is due. paint first advances the state: it detects learning ending with a
 * profile, decays the flash and ramps the tint mix. It then draws the frame, progress fill with
 * streaks, flash, gloss, corner marks and caption, in that order. Because the state moves only
 * inside paint, time passes for it only in frames that are painted.
 */
#include "editor/LearnButtonComponent.h"

#include "editor/VX7AnimationClock.h"
#include "editor/VX7Fonts.h"

#include <cmath>

namespace
{
constexpr float cornerSize = 5.3f;

// Truncates toward zero, then clamps: 300.7 gives 255 and -3 gives 0.
juce::uint8 channel (float v)
{
    return (juce::uint8) juce::jlimit (0, 255, (int) v);
}

juce::Colour rgba (float r, float g, float b, float alpha)
{
    return juce::Colour (channel (r), channel (g), channel (b), juce::jlimit (0.0f, 1.0f, alpha));
}

// Only the low 24 bits of value give the colour; the alpha argument replaces the top byte.
juce::Colour rgb (juce::uint32 value, float alpha)
{
    return juce::Colour (0xFF000000 | value).withAlpha (alpha);
}
}

LearnButtonComponent::LearnButtonComponent (const DisplayData* data) : displayData (data) {}

LearnButtonComponent::~LearnButtonComponent() = default;

void LearnButtonComponent::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void LearnButtonComponent::repaintIfChanged()
{
    // A null displayData reads as idle with zero progress.
    const bool learning = displayData != nullptr && displayData->learning;
    const bool hasProfile = displayData != nullptr && displayData->hasProfile;
    const float progress = displayData != nullptr ? displayData->learnProgress : 0.0f;

    // Idle (neither learning nor ready, no flash left) the picture does not depend on the clock.
    const bool animating = learning || hasProfile || flashLevel > 0.0f;

    if (animating || learning != shownLearning || hasProfile != shownHasProfile || progress != shownProgress)
        repaint();

    shownLearning = learning;
    shownHasProfile = hasProfile;
    shownProgress = progress;
}

void LearnButtonComponent::paint (juce::Graphics& g)
{
    const juce::uint32 now = VX7AnimationClock::now();
    const float t = (float) now * 0.001f;

    // State update: the falling edge of learning with a profile starts the flash and the tint.
    const bool learning = displayData != nullptr && displayData->learning;
    const bool hasProfile = displayData != nullptr && displayData->hasProfile;
    const float progress = displayData != nullptr ? displayData->learnProgress : 0.0f;

    // lastLearning changes only here, so the end of learning is seen on the first paint after it;
    // repaintIfChanged asks for that paint when the learning state changes.
    if (! learning && lastLearning && hasProfile)
    {
        flashStartMs = doneStartMs = now;
        flashLevel = 1.0f;
        completionAnimating = true;
    }

    lastLearning = learning;
    // A new learning pass stops the tint ramp, so doneMix falls back to plain done.
    if (learning)
        completionAnimating = false;

    if (flashLevel > 0.0f)
    {
        // f falls linearly from 1 to 0 over flashMs and is then squared. At 175 ms, f = 0.5 and
        // the level is 0.25; from 350 ms on the level is exactly 0 and this branch stops running.
        const float f = juce::jlimit (0.0f, 1.0f, 1.0f - (float) ((double) (now - flashStartMs) / flashMs));
        flashLevel = f * f;
    }

    const bool done = hasProfile && ! learning;
    float doneMix = done ? 1.0f : 0.0f;
    // The tint ramps over tintChangeMs: at 300 ms doneMix = 0.5, and from 600 ms it holds at 1. A
    // start time of 0 counts as no ramp.
    if (completionAnimating && doneStartMs != 0)
        doneMix = juce::jmin (1.0f, (float) ((double) (now - doneStartMs) / tintChangeMs));

    const float p = done ? 1.0f : progress;

    // Drawing.
    const float W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> bounds (0.0f, 0.0f, W, H);

    g.setColour (juce::Colour (0xFF0E1622));
    g.fillRoundedRectangle (bounds, cornerSize);

    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) 0xA6), W / 2.0f, 0.0f,
                                             juce::Colours::transparentBlack, W / 2.0f, H / 2.0f, false));
    g.fillRoundedRectangle (bounds, cornerSize);

    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) 0x73), W / 2.0f, H,
                                             juce::Colours::transparentBlack, W / 2.0f, 0.6f * H, false));
    g.fillRoundedRectangle (bounds, cornerSize);

    g.setColour (juce::Colour (0xB20E1622));
    g.fillRoundedRectangle (bounds.reduced (4.2f), 3.2f);

    g.setColour (juce::Colour (0xCC000000));
    g.drawRoundedRectangle (bounds, cornerSize, 1.0f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x26));
    g.drawLine (5.0f, 0.5f, W - 5.0f, 0.5f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1F));
    g.drawLine (6.0f, 1.5f, W - 6.0f, 1.5f, 1.0f);

    if ((hasProfile || learning) && p > 0.0f)
    {
        // pc is floored at 0.01. a fades the fill in over the first tenth of progress: pc = 0.05
        // gives a = 0.5.
        const float pc = juce::jlimit (0.01f, 1.0f, p);
        // d moves the colours toward the ready tint; it is 0 while learning.
        const float d = learning ? 0.0f : doneMix;
        const float a = juce::jmin (1.0f, 10.0f * pc);

        juce::ColourGradient fill (rgba (30.0f - 10.0f * d, 80.0f + 60.0f * d, 220.0f, 0.65f * a), 0.0f, H / 2.0f,
                                   juce::Colours::transparentBlack, W, H / 2.0f, false);
        // The stops at 0.7 pc and pc carry the bright edge along with progress, and past it the
        // gradient fades to transparent at the right edge; pc = 0.5 puts them at 0.35 and 0.5. The
        // clamp keeps both strictly inside 0..1.
        fill.addColour (juce::jlimit (0.01, 0.99, 0.7 * (double) pc),
                        rgba (40.0f - 10.0f * d, 100.0f + 70.0f * d, 245.0f, 0.8f * a));
        fill.addColour (juce::jlimit (0.01, 0.99, (double) pc),
                        rgba (50.0f - 10.0f * d, 120.0f + 80.0f * d, 255.0f, std::sqrt (pc)));
        g.setGradientFill (fill);
        g.fillRoundedRectangle (bounds, cornerSize);

        for (size_t i = 0; i < streaks.size(); ++i)
        {
            const auto& streak = streaks[i];
            // Strength fades with distance from the centre line: the outermost streak, 14.8 px
            // off, gets (1 - 14.8 / 16) * 0.2 = 0.015 times sqrt(pc).
            const float s = (1.0f - std::abs (streak.yOffset) / 16.0f) * 0.2f * std::sqrt (pc);
            if (s <= 0.0f)
                continue;

            // Wraps across the width. speed is in widths per second, so speed 0.07 crosses about
            // once every 14.3 s.
            const float x = std::fmod (streak.speed * t + streak.phase, 1.0f) * W;
            const float y = H / 2.0f + streak.yOffset;
            const float height = i % 2 == 0 ? 6.0f : 10.0f;

            g.setGradientFill (juce::ColourGradient (rgba (48.0f, 140.0f + 40.0f * d, 255.0f, 0.5f * s), x, y,
                                                     juce::Colours::transparentBlack, x + 0.3f * W, y, false));
            g.fillEllipse (juce::Rectangle<float> (0.3f * W, height).withCentre ({ x, y }));
        }

        if (done)
        {
            // A dark veil over the full bar in the ready state.
            g.setColour (juce::Colour (0x6B000000));
            g.fillRoundedRectangle (bounds, cornerSize);
        }
    }

    // Below this level the flash is too faint to draw, though flashLevel keeps decaying to 0.
    if (flashLevel > 0.005f)
    {
        // Bright towards the centre; the extra stop at the end makes the right half the dim colour.
        juce::ColourGradient flash (rgb (0xA0E6FF, 0.45f * flashLevel), 0.0f, H / 2.0f,
                                    rgb (0xDCFAFF, 0.9f * flashLevel), W / 2.0f, H / 2.0f, false);
        flash.addColour (1.0, rgb (0xA0E6FF, 0.45f * flashLevel));
        g.setGradientFill (flash);
        g.fillRoundedRectangle (bounds, cornerSize);
    }

    if (done)
    {
        // Gloss: a white fade down from the top edge and a weaker one up from the bottom edge.
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x66), W / 2.0f, 2.0f,
                                                 juce::Colours::white.withAlpha (0.0f), W / 2.0f, juce::jmin (22.0f, 0.4f * H), false));
        g.fillRoundedRectangle (bounds, cornerSize);
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x26), W / 2.0f, H - 2.0f,
                                                 juce::Colours::white.withAlpha (0.0f), W / 2.0f, juce::jmax (H - 17.0f, 0.6f * H), false));
        g.fillRoundedRectangle (bounds, cornerSize);
    }

    g.setColour (juce::Colour (0x80D0AA75));
    // Corner brackets with 9.5-pixel arms, top-left and bottom-right.
    g.drawLine (4.2f, 4.2f, 13.7f, 4.2f, 1.0f);
    g.drawLine (4.2f, 4.2f, 4.2f, 13.7f, 1.0f);
    g.drawLine (W - 13.7f, H - 4.2f, W - 4.2f, H - 4.2f, 1.0f);
    g.drawLine (W - 4.2f, H - 13.7f, W - 4.2f, H - 4.2f, 1.0f);

    // Caption, letter by letter with extra spacing.
    {
        static constexpr float letterSpacing = 4.2f;
        const juce::String caption ("LEARN");
        const auto font = VX7Fonts::bold (14.0f);
        g.setFont (font);

        // The spaced caption's width is four gaps of 4.2 plus each letter's own width, so it can
        // be centred.
        float total = letterSpacing * (float) (caption.length() - 1);
        for (int i = 0; i < caption.length(); ++i)
            total += font.getStringWidthFloat (caption.substring (i, i + 1));

        float x = W / 2.0f - total / 2.0f;

        for (int i = 0; i < caption.length(); ++i)
        {
            const auto letter = caption.substring (i, i + 1);
            const float letterWidth = font.getStringWidthFloat (letter);
            int y = juce::roundToInt (H / 2.0f - 8.4f);

            if (learning)
            {
                // Each letter's phase is 0.8 rad ahead of the previous one, and at 0.003 rad per
                // ms one cycle takes about 2.1 s. The wave moves the letter up to 2.5 px up or
                // down and sets its alpha between 0.4 and 1.0.
                const float wave = std::sin (0.8f * (float) i + 0.003f * (float) now);
                y = juce::roundToInt (H / 2.0f - 8.4f + 2.5f * wave);
                g.setColour (rgb (0xF0D296, 0.4f + 0.6f * (0.5f + 0.5f * wave)));
            }
            else
            {
                g.setColour (juce::Colour (0xD9D0AA75));
            }

            g.drawText (letter, juce::roundToInt (x), y, juce::roundToInt (letterWidth) + 1, 17,
                        juce::Justification::left, false);
            x += letterWidth + letterSpacing;
        }
    }
}

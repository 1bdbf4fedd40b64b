// Guards the reduction knob: drag arithmetic and its change gesture, the on/off switch click,
// grabbing a switched-off knob, buttons other than the left one, missing parameters, and the dot
// ring and glow as painted for the stage's state and amount.

#include "editor/EditorTestSupport.h"
#include "editor/ReductionKnob.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vx7test;

namespace
{
// Builds a fresh processor and a knob bound to the given IDs, sized 84 by 105 so that bodyCentre
// and the switch rectangle checked later fall where the tests expect. The accessors always return
// the real velmoraAmount and nrEnabled parameters, even when the knob was given other IDs, so
// tests can check that those stay untouched.
struct KnobFixture
{
    explicit KnobFixture (const juce::String& amountID = VX7IDs::velmoraAmount.getParamID(),
                          const juce::String& enableID = VX7IDs::nrEnabled.getParamID())
        : knob (p.apvts, amountID, enableID, "NOISE", false)
    {
        knob.setSize (84, 105);
    }

    juce::RangedAudioParameter& amount() { return param (p, VX7IDs::velmoraAmount); }
    juce::RangedAudioParameter& enable() { return param (p, VX7IDs::nrEnabled); }

    // press defaults to leftButton so that only OnlyTheLeftButtonActs has to pass another button;
    // release passes empty modifiers.
    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton) { knob.mouseDown (mouseEvent (knob, at, mods)); }
    void dragTo (juce::Point<float> at) { knob.mouseDrag (mouseEvent (knob, at)); }
    void release (juce::Point<float> at) { knob.mouseUp (mouseEvent (knob, at, {})); }

    // p is declared before knob, so it is constructed first and destroyed last; the knob's
    // constructor reads p.apvts, and swapping the two members would hand it an unbuilt state.
    VelmoraAudioProcessor p;
    ReductionKnob knob;
};

// The body's centre on the 84-wide knob; countLitDots and the glow ring measure around the same
// point.
const juce::Point<float> bodyCentre { 42.0f, 41.75f };
}

TEST (ReductionKnob, VerticalDragCovers180PixelsAndClamps)
{
    // 180 pixels of upward travel span the whole 0..1 range: 0.5 up by 90 gives 0.5 + 90/180 =
    // 1.0, 0.5 down by 45 gives 0.25, and 0.2 up by 18 gives 0.3. Down by 270 would give -1.0,
    // which is clamped to 0.
    const struct { float start; juce::Point<float> moveBy; float expected; } cases[] = {
        { 0.5f, { 0.0f, -90.0f }, 1.0f },
        { 0.5f, { 0.0f, -200.0f }, 1.0f },   // further up stays at the top
        { 0.5f, { 0.0f, 270.0f }, 0.0f },
        { 0.5f, { 0.0f, 45.0f }, 0.25f },
        { 0.2f, { 0.0f, -18.0f }, 0.3f },
        { 0.4f, { 300.0f, 0.0f }, 0.4f },    // sideways movement counts for nothing
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.start << " by " << c.moveBy.toString());
        KnobFixture f;
        f.amount().setValueNotifyingHost (c.start);
        // The watch starts after the starting value is set, so that write is not counted.
        ParameterWatch watch (f.amount());

        f.press (bodyCentre);
        // The press alone opens the gesture, before any movement.
        EXPECT_EQ (watch.gestureBegins, 1);
        // Two drag steps, halfway and then the full distance, measured from the press point.
        // writes == 2 means each drag event writes once even when the value cannot change, as in
        // the clamped and sideways rows.
        f.dragTo (bodyCentre + c.moveBy * 0.5f);
        f.dragTo (bodyCentre + c.moveBy);
        EXPECT_NEAR (f.amount().getValue(), c.expected, 0.006f);
        f.release (bodyCentre + c.moveBy);

        EXPECT_EQ (watch.gestureEnds, 1);
        EXPECT_EQ (watch.writes, 2);
    }
}

TEST (ReductionKnob, GrabbingASwitchedOffKnobSwitchesItsStageOn)
{
    KnobFixture f;
    // The stage switch starts off by default; the grab test depends on that.
    ASSERT_LT (f.enable().getValue(), 0.5f);
    ParameterWatch enableWatch (f.enable());

    f.press (bodyCentre);  // no movement yet

    EXPECT_GT (f.enable().getValue(), 0.5f);
    EXPECT_EQ (enableWatch.writes, 1);
    // The switch is written directly, with no begin/end gesture pair around it.
    EXPECT_EQ (enableWatch.gestureBegins, 0);

    f.release (bodyCentre);
    f.press (bodyCentre);  // already on: left alone
    EXPECT_EQ (enableWatch.writes, 1);
    f.release (bodyCentre);
}

// Destroying the knob mid-drag must close the open gesture so that begins and ends stay paired;
// the second block checks that a normal release is not followed by a second end when the knob is
// destroyed.
TEST (ReductionKnob, ClosingTheWindowMidDragEndsTheGesture)
{
    VelmoraAudioProcessor p;
    ParameterWatch watch (param (p, VX7IDs::velmoraAmount));

    {
        ReductionKnob knob (p.apvts, VX7IDs::velmoraAmount.getParamID(), VX7IDs::nrEnabled.getParamID(), "NOISE", false);
        knob.setSize (84, 105);
        knob.mouseDown (mouseEvent (knob, bodyCentre, leftButton));
        knob.mouseDrag (mouseEvent (knob, bodyCentre.translated (0.0f, -30.0f)));
        // A difference of one means that a gesture is open at this point.
        EXPECT_EQ (watch.gestureBegins - watch.gestureEnds, 1);
    }   // gone before the release, as when the host closes the window

    EXPECT_EQ (watch.gestureBegins, 1);
    EXPECT_EQ (watch.gestureEnds, 1);

    // A knob released normally ends its gesture once, not again when it goes.
    {
        ReductionKnob knob (p.apvts, VX7IDs::velmoraAmount.getParamID(), VX7IDs::nrEnabled.getParamID(), "NOISE", false);
        knob.setSize (84, 105);
        knob.mouseDown (mouseEvent (knob, bodyCentre, leftButton));
        knob.mouseUp (mouseEvent (knob, bodyCentre, {}));
    }

    EXPECT_EQ (watch.gestureBegins, 2);
    EXPECT_EQ (watch.gestureEnds, 2);
}

TEST (ReductionKnob, SwitchClickFlipsTheStageWithoutDragOrGesture)
{
    KnobFixture f;
    // The toggle area is only set during painting, so it would be empty before a render.
    render (f.knob);  // the switch is placed while painting
    EXPECT_EQ (f.knob.getToggleArea(), juce::Rectangle<float> (7.5f, 79.5f, 69.0f, 17.0f));

    f.amount().setValueNotifyingHost (0.3f);
    ParameterWatch amountWatch (f.amount()), enableWatch (f.enable());
    const auto inSwitch = f.knob.getToggleArea().getCentre();

    // Starting from off, three clicks give on, off, on. Each click carries a 60-pixel upward drag
    // that would otherwise add 60/180 = 0.33 to the amount, so zero amount writes and an amount
    // still at 0.3 show that the switch press swallows the drag.
    for (const bool expectedOn : { true, false, true })
    {
        f.press (inSwitch);
        f.dragTo (inSwitch.translated (0.0f, -60.0f));
        f.release (inSwitch.translated (0.0f, -60.0f));
        EXPECT_EQ (f.enable().getValue() > 0.5f, expectedOn);
    }

    EXPECT_EQ (enableWatch.gestureBegins, 0);
    EXPECT_EQ (amountWatch.gestureBegins, 0);
    EXPECT_EQ (amountWatch.writes, 0);
    EXPECT_FLOAT_EQ (f.amount().getValue(), 0.3f);

    // The switch's edges: left and top inside, right and bottom outside (the press there is a grab).
    const auto area = f.knob.getToggleArea();
    // After the loop the stage is on, so a press on the top-left corner turning it off shows that
    // corner is inside the switch.
    f.press (area.getTopLeft());
    EXPECT_LT (f.enable().getValue(), 0.5f);
    // The right edge lies outside the switch, so this press grabs the body and opens an amount
    // gesture.
    f.press ({ area.getRight(), area.getCentreY() });
    EXPECT_EQ (amountWatch.gestureBegins, 1);
}

TEST (ReductionKnob, OnlyTheLeftButtonActs)
{
    for (const auto mods : { rightButton, middleButton })
    {
        KnobFixture f;
        render (f.knob);
        f.amount().setValueNotifyingHost (0.5f);
        ParameterWatch amountWatch (f.amount()), enableWatch (f.enable());

        f.press (bodyCentre, mods);
        f.dragTo (bodyCentre.translated (0.0f, -50.0f));
        f.release (bodyCentre.translated (0.0f, -50.0f));
        f.press (f.knob.getToggleArea().getCentre(), mods);

        // A single sum of zero checks that no amount write, no amount gesture and no switch write
        // happened.
        EXPECT_EQ (amountWatch.writes + amountWatch.gestureBegins + enableWatch.writes, 0);
        EXPECT_FLOAT_EQ (f.amount().getValue(), 0.5f);
    }
}

// The fixture accessors still reach the real parameters. A knob bound to noSuchAmount reports 0
// and leaves velmoraAmount at 0.7, while one bound to velmoraAmount moves from 0.7 by 90 pixels up
// and clamps at 1.0. isStageEnabled is false both when the switch is missing and when it is simply
// off by default.
TEST (ReductionKnob, MissingParametersAreTolerated)
{
    const struct { const char* amountID; const char* enableID; bool amountMissing; } cases[] = {
        { "noSuchAmount", "nrEnabled", true },
        { "velmoraAmount", "noSuchSwitch", false },
        { "noSuchAmount", "noSuchSwitch", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.amountID << ", " << c.enableID);
        KnobFixture f (c.amountID, c.enableID);
        f.amount().setValueNotifyingHost (0.7f);
        const float enableBefore = f.enable().getValue();
        render (f.knob);

        EXPECT_FLOAT_EQ (f.knob.getAmount(), c.amountMissing ? 0.0f : 0.7f);
        EXPECT_EQ (f.knob.isStageEnabled(), false);

        f.press (bodyCentre);
        f.dragTo (bodyCentre.translated (0.0f, -90.0f));
        f.release (bodyCentre.translated (0.0f, -90.0f));
        f.press (f.knob.getToggleArea().getCentre());
        f.release (f.knob.getToggleArea().getCentre());

        EXPECT_FLOAT_EQ (f.amount().getValue(), c.amountMissing ? 0.7f : 1.0f);
        // nrEnabled is checked only when the knob's switch ID is missing; in the first row the
        // knob does own nrEnabled, and its presses may change it.
        if (juce::String (c.enableID) == "noSuchSwitch")
        {
            EXPECT_FLOAT_EQ (f.enable().getValue(), enableBefore);
        }
    }
}

//==============================================================================
namespace
{
// Lit dots are drawn in the cyan accent; unlit ones in faint white over the dark body.
int countLitDots (const juce::Image& image)
{
    // There are 23 dots on a radius of 34 around the body centre, spread over 270 degrees from
    // 0.75π, stepping 1.5π/22 apart. With y growing downwards, dot 0 sits at the lower left and
    // dot 22 at 2.25π, the lower right. Subtracting 0.5 before rounding picks the pixel whose
    // square contains the point.
    const float cx = 42.0f, cy = 41.75f, R = 34.0f;
    const int n = 23;
    int lit = 0;
    for (int k = 0; k < n; ++k)
    {
        const float angle = juce::MathConstants<float>::pi * (0.75f + 1.5f * (float) k / (float) (n - 1));
        const auto c = image.getPixelAt (juce::roundToInt (cx + R * std::cos (angle) - 0.5f),
                                         juce::roundToInt (cy + R * std::sin (angle) - 0.5f));
        // Blue exceeding red by more than 60 counts as lit; the faint white of an unlit dot has
        // blue and red about equal.
        if ((int) c.getBlue() - (int) c.getRed() > 60)
            ++lit;
    }
    return lit;
}

juce::Image renderOpaque (juce::Component& c)
{
    // The image starts fully transparent; filling it opaque first gives every render the same base
    // to compare pixel values against.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xFF141A24));
    c.paintEntireComponent (g, true);
    return image;
}
}

TEST (ReductionKnob, DotRingLightsUpToTheAmountWhileOn)
{
    // Dot k lights while k/22 <= amount: at 0.5, dots 0 to 11 light, which is 12.
    const struct { bool on; float amount; int lit; } cases[] = {
        { true, 0.0f, 1 },    // the first dot is lit whenever the stage is on
        { true, 0.5f, 12 },   // dots k / 22 <= 0.5
        { true, 1.0f, 23 },
        { false, 1.0f, 0 },
        { false, 0.5f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.on ? "on " : "off ") << c.amount);
        KnobFixture f;
        f.enable().setValueNotifyingHost (c.on ? 1.0f : 0.0f);
        f.amount().setValueNotifyingHost (c.amount);
        EXPECT_EQ (countLitDots (renderOpaque (f.knob)), c.lit);
    }
}

TEST (ReductionKnob, NoGlowWhileTheStageIsOff)
{
    // A ring inside the body, clear of the readout: it changes with the amount only while on.
    const auto ringBrightness = [] (const juce::Image& image)
    {
        // 32 samples on a radius of 20, well inside the dot ring at 34; their brightness values
        // are summed.
        float sum = 0.0f;
        for (int i = 0; i < 32; ++i)
        {
            const float a = juce::MathConstants<float>::twoPi * (float) i / 32.0f;
            sum += image.getPixelAt ((int) (42.0f + 20.0f * std::cos (a)), (int) (41.75f + 20.0f * std::sin (a))).getBrightness();
        }
        return sum;
    };

    const auto brightnessAt = [&] (bool on, float amount)
    {
        KnobFixture f;
        f.enable().setValueNotifyingHost (on ? 1.0f : 0.0f);
        f.amount().setValueNotifyingHost (amount);
        return ringBrightness (renderOpaque (f.knob));
    };

    // While off, amount 0 and amount 1 paint identically; while on, amount 1 must add more than
    // 0.5 to the summed brightness.
    EXPECT_FLOAT_EQ (brightnessAt (false, 0.0f), brightnessAt (false, 1.0f));
    EXPECT_GT (brightnessAt (true, 1.0f), brightnessAt (false, 1.0f) + 0.5f);
}

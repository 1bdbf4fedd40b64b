// Guards the equaliser curve editor: its coordinate mapping, which handle a press picks, handle
// drags clamped at the window's edges, the detail panel's button, type switch and drag fields,
// double clicks, the wheel, presses that close the panel or leave it alone, the field texts,
// the drawn response against the equaliser's own designs, and mouse edits reaching the audio.

#include "editor/EditorTestSupport.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace vx7test;

namespace
{
const juce::ParameterID* const freqIDs[] = { &VX7IDs::eq1Freq, &VX7IDs::eq2Freq, &VX7IDs::eq3Freq, &VX7IDs::eq4Freq };
const juce::ParameterID* const gainIDs[] = { &VX7IDs::eq1Gain, &VX7IDs::eq2Gain, &VX7IDs::eq3Gain, &VX7IDs::eq4Gain };
const juce::ParameterID* const qIDs[] = { &VX7IDs::eq1Q, &VX7IDs::eq2Q, &VX7IDs::eq3Q, &VX7IDs::eq4Q };
const juce::ParameterID* const enableIDs[] = { &VX7IDs::eq1En, &VX7IDs::eq2En, &VX7IDs::eq3En, &VX7IDs::eq4En };
const juce::ParameterID* const typeIDs[] = { &VX7IDs::eq1Type, nullptr, nullptr, &VX7IDs::eq4Type };

// The curve alone at the editor's size, in an offscreen window that routes real pointer events.
struct CurveFixture
{
    CurveFixture() { curve.onBackgroundClick = [this] { ++backgroundClicks; }; }

    static juce::Component& atEditorSize (juce::Component& c)
    {
        c.setSize (945, 462);
        return c;
    }

    void setBand (int band, bool enabled, float hz, float db, float q = 1.0f)
    {
        setPlain (p, *enableIDs[band], enabled ? 1.0f : 0.0f);
        setPlain (p, *freqIDs[band], hz);
        setPlain (p, *gainIDs[band], db);
        setPlain (p, *qIDs[band], q);
    }

    // Presses and releases the band's handle, then paints so that its panel's areas are known.
    void openPanel (int band)
    {
        window.click (curve.handleCentre (band));
        render (curve);
    }

    // Every parameter of the four bands, normalised, to tell whether anything changed.
    std::vector<float> bandValues()
    {
        std::vector<float> values;
        for (int b = 0; b < 4; ++b)
            for (const auto* id : { enableIDs[b], typeIDs[b], freqIDs[b], gainIDs[b], qIDs[b] })
                if (id != nullptr)
                    values.push_back (param (p, *id).getValue());
        return values;
    }

    VelmoraAudioProcessor p;
    EQCurveComponent curve { p.apvts };
    OffscreenWindow window { atEditorSize (curve) };
    int backgroundClicks = 0;
};

// The cookbook designs at 44.1 kHz written out as angles and alpha, normalised by a0: the
// reference the drawn curve must match.
std::array<double, 5> cookbook (int band, bool typeOn, double f, double g, double q)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * f / 44100.0;
    const double c = std::cos (w), alpha = std::sin (w) / (2.0 * q), A = std::pow (10.0, g / 40.0);
    std::array<double, 6> k;

    if (band == 0 && ! typeOn)
        k = { (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha };
    else if (band == 3 && ! typeOn)
        k = { (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha };
    else
        k = { 1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A };

    return { k[0] / k[3], k[1] / k[3], k[2] / k[3], k[4] / k[3], k[5] / k[3] };
}
}

//==============================================================================
TEST (EQCurve, CoordinatesAtTheWindowsCorners)
{
    CurveFixture f;

    const struct { float hz, db; juce::Point<float> at; } corners[] = {
        { 20.0f, 0.0f, { 0.0f, 231.5f } },
        { 20000.0f, 18.0f, { 945.0f, 0.5f } },
        { 20.0f, -18.0f, { 0.0f, 462.5f } },
        { 20000.0f, -18.0f, { 945.0f, 462.5f } },
    };

    for (const auto& c : corners)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz, " << c.db << " dB");
        f.setBand (1, true, c.hz, c.db);

        const auto centre = f.curve.handleCentre (1);
        EXPECT_NEAR (centre.x, c.at.x, 1.0e-3f);
        EXPECT_NEAR (centre.y, c.at.y, 1.0e-4f);
        EXPECT_NEAR (f.curve.frequencyForX (c.at.x), c.hz, 1.0e-5f * c.hz + 0.2f);  // 6.90776 is not quite ln 1000
        EXPECT_NEAR (f.curve.gainForY (c.at.y), c.db, 1.0e-5f);
    }

    EXPECT_EQ (f.curve.xForFrequency (5.0f), 0.0f);  // below 20 Hz stays at the left edge
}

TEST (EQCurve, PressWithin21PixelsSelectsTheHandle)
{
    // At 0 dB the centre's y is 231.5 exactly, so a vertical offset is an exact distance.
    const struct { float dy; bool selects; } cases[] = {
        { 21.0f, true }, { -21.0f, true }, { 0.0f, true }, { 21.1f, false }, { -21.1f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dy);
        CurveFixture f;
        f.setBand (2, true, 2000.0f, 0.0f);
        const auto at = f.curve.handleCentre (2).translated (0.0f, c.dy);

        EXPECT_EQ (f.curve.hitTest (at), c.selects ? 2 : -1);

        f.window.click (at);
        EXPECT_EQ (f.curve.getSelectedBand(), c.selects ? 2 : -1);
        EXPECT_EQ (f.backgroundClicks, c.selects ? 0 : 1);
    }
}

TEST (EQCurve, OverlappingHandlesPickEnabledThenLowerBand)
{
    const struct { bool band2On, band3On; int expected; } cases[] = {
        { false, true, 2 },
        { true, false, 1 },
        { true, true, 1 },
        { false, false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.band2On << c.band3On);
        CurveFixture f;
        f.setBand (1, c.band2On, 1500.0f, 3.0f);
        f.setBand (2, c.band3On, 1500.0f, 3.0f);
        const auto at = f.curve.handleCentre (1).translated (5.0f, -5.0f);

        EXPECT_EQ (f.curve.hitTest (at), c.expected);
        f.window.click (at);
        EXPECT_EQ (f.curve.getSelectedBand(), c.expected);
    }
}

TEST (EQCurve, HandleDragFollowsThePointerAndClampsAtTheEdges)
{
    CurveFixture f;
    const auto aim = [&f] (float hz, float db) { return juce::Point<float> (f.curve.xForFrequency (hz), f.curve.yForGain (db)); };

    const struct { juce::Point<float> to; float hz, db; } cases[] = {
        { { -500.0f, -500.0f }, 20.0f, 18.0f },
        { { 5000.0f, 5000.0f }, 20000.0f, -18.0f },
        { { -40.0f, 900.0f }, 20.0f, -18.0f },
        { aim (1000.0f, 6.0f), 1000.0f, 6.0f },
        { aim (250.0f, -9.5f), 250.0f, -9.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.to.toString());
        f.setBand (3, true, 5000.0f, 0.0f, 2.0f);
        ParameterWatch freq (param (f.p, VX7IDs::eq4Freq)), gain (param (f.p, VX7IDs::eq4Gain)), q (param (f.p, VX7IDs::eq4Q));

        // Grabbed off-centre: the centre still jumps to the pointer.
        const auto grab = f.curve.handleCentre (3).translated (6.0f, 6.0f);
        f.window.press (grab);
        EXPECT_EQ (freq.gestureBegins, 1);
        EXPECT_EQ (gain.gestureBegins, 1);

        f.window.drag ((grab + c.to) / 2.0f);
        f.window.drag (c.to);
        EXPECT_NEAR (plainValue (f.p, VX7IDs::eq4Freq), c.hz, 0.1f + 1.0e-4f * c.hz);
        EXPECT_NEAR (plainValue (f.p, VX7IDs::eq4Gain), c.db, 0.051f);
        f.window.release (c.to);

        EXPECT_EQ (freq.gestureEnds, 1);
        EXPECT_EQ (gain.gestureEnds, 1);
        EXPECT_EQ (q.writes + q.gestureBegins, 0);
        EXPECT_FLOAT_EQ (plainValue (f.p, VX7IDs::eq4Q), 2.0f);
        EXPECT_EQ (f.curve.getDragBand(), -1);
        EXPECT_EQ (f.curve.getSelectedBand(), 3);
        EXPECT_EQ (f.backgroundClicks, 0);
    }
}

TEST (EQCurve, HighPassHandleMovesWithItsGainButTheCurveKeepsItsShape)
{
    CurveFixture f;
    f.setBand (0, true, 150.0f, 0.0f, 0.707f);
    const auto curveBefore = f.curve.createCurvePath();
    ASSERT_FALSE (curveBefore.isEmpty());

    const auto start = f.curve.handleCentre (0);
    f.window.press (start);
    f.window.drag (start.withY (f.curve.yForGain (10.0f)));
    f.window.release (start.withY (f.curve.yForGain (10.0f)));

    EXPECT_NEAR (plainValue (f.p, VX7IDs::eq1Gain), 10.0f, 0.051f);
    EXPECT_NEAR (f.curve.handleCentre (0).y, f.curve.yForGain (10.0f), 1.0f);
    EXPECT_TRUE (f.curve.createCurvePath() == curveBefore);

    // As a bell the same gain does change the curve: PEAK in the panel switches it.
    render (f.curve);
    f.window.click (f.curve.getTypeButtonAreaB().getCentre());
    EXPECT_GT (plainValue (f.p, VX7IDs::eq1Type), 0.5f);
    EXPECT_FALSE (f.curve.createCurvePath() == curveBefore);
}

//==============================================================================
TEST (EQCurve, PanelLaysOutBesideItsBand)
{
    const struct { int band; float left, height; } cases[] = {
        { 0, 66.15f, 130.0f }, { 1, 274.05f, 103.0f }, { 2, 454.14f, 103.0f }, { 3, 716.85f, 130.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.band);
        CurveFixture f;
        EXPECT_TRUE (f.curve.getPanelArea().isEmpty());  // nothing there before it is drawn

        f.openPanel (c.band);
        ASSERT_EQ (f.curve.getSelectedBand(), c.band);

        const auto panel = f.curve.getPanelArea();
        EXPECT_NEAR (panel.getX(), c.left, 1.0e-3f);
        EXPECT_EQ (panel.getY(), 61.0f);
        EXPECT_EQ (panel.getWidth(), 162.0f);
        EXPECT_EQ (panel.getHeight(), c.height);
        EXPECT_NEAR (f.curve.getEnableButtonArea().getX(), c.left + 139.0f, 1.0e-3f);

        // The three fields stack inside the panel, and the type buttons exist for bands 1 and 4.
        for (int field = 0; field < 3; ++field)
        {
            const auto area = f.curve.getFieldArea (field);
            EXPECT_EQ (area, juce::Rectangle<float> (panel.getX() + 2.0f, 88.0f + 23.0f * (float) field, 158.0f, 23.0f));
            EXPECT_TRUE (panel.contains (area));
        }

        if (c.band == 0 || c.band == 3)
        {
            EXPECT_TRUE (panel.contains (f.curve.getTypeButtonAreaA()));
            EXPECT_TRUE (panel.contains (f.curve.getTypeButtonAreaB()));
        }
    }
}

TEST (EQCurve, PanelButtonsSwitchTheBandAndItsType)
{
    CurveFixture f;
    f.openPanel (3);
    ParameterWatch enable (param (f.p, VX7IDs::eq4En)), type (param (f.p, VX7IDs::eq4Type));

    const auto pressAt = [&f] (juce::Point<float> p)
    {
        f.window.click (p);
        render (f.curve);
    };

    // The on/off button flips the band each time, each flip in a gesture of its own.
    for (const bool expectedOn : { true, false, true })
    {
        pressAt (f.curve.getEnableButtonArea().getCentre());
        EXPECT_EQ (plainValue (f.p, VX7IDs::eq4En) > 0.5f, expectedOn);
    }
    EXPECT_EQ (enable.writes, 3);
    EXPECT_EQ (enable.gestureBegins, 3);
    EXPECT_EQ (enable.gestureEnds, 3);

    // PEAK sets the type, LPF clears it; pressing the active one again keeps it.
    const struct { bool onPeak; bool expected; } presses[] = { { true, true }, { true, true }, { false, false } };
    for (const auto& press : presses)
    {
        const auto area = press.onPeak ? f.curve.getTypeButtonAreaB() : f.curve.getTypeButtonAreaA();
        pressAt (area.getCentre());
        EXPECT_EQ (plainValue (f.p, VX7IDs::eq4Type) > 0.5f, press.expected);
    }
    EXPECT_EQ (type.gestureBegins, 3);
    EXPECT_EQ (type.gestureEnds, 3);

    // Edges: the left and top belong to a button, the right and bottom do not.
    const auto button = f.curve.getTypeButtonAreaB();
    pressAt (button.getTopLeft());
    EXPECT_GT (plainValue (f.p, VX7IDs::eq4Type), 0.5f);
    pressAt ({ button.getRight(), button.getCentreY() });
    pressAt ({ button.getCentreX(), button.getBottom() });
    EXPECT_EQ (type.writes, 4);

    EXPECT_EQ (f.curve.getSelectedBand(), 3);
    EXPECT_EQ (f.backgroundClicks, 0);
}

TEST (EQCurve, PanelEmptyAreaChangesNothingAndTheCurveBackgroundClosesIt)
{
    CurveFixture f;
    f.openPanel (1);
    const auto before = f.bandValues();
    const auto panel = f.curve.getPanelArea();

    // Beside the title, in the gap below the fields, and on the left and top edges.
    for (const auto at : { juce::Point<float> (panel.getX() + 100.0f, 70.0f), juce::Point<float> (panel.getX() + 80.0f, 160.0f),
                           panel.getTopLeft(), juce::Point<float> (panel.getX() + 1.0f, 120.0f) })
    {
        f.window.click (at);
        render (f.curve);
        EXPECT_EQ (f.curve.getSelectedBand(), 1) << at.toString();
    }

    EXPECT_EQ (f.bandValues(), before);
    EXPECT_EQ (f.backgroundClicks, 0);

    // Just outside the panel is curve background: the panel closes, the callback fires once.
    f.window.click ({ panel.getRight(), 100.0f });
    EXPECT_EQ (f.curve.getSelectedBand(), -1);
    EXPECT_EQ (f.backgroundClicks, 1);
    EXPECT_EQ (f.bandValues(), before);
}

TEST (EQCurve, FieldDragsCoverTheNormalisedRange)
{
    // 300 pixels over the whole frequency range, 200 over gain and Q; only sideways movement.
    const struct { int field; const juce::ParameterID* id; float startPlain; float dx; float expectedNormalisedChange; } cases[] = {
        { EQCurveComponent::frequencyField, &VX7IDs::eq2Freq, 150.0f, 300.0f, 1.0f },
        { EQCurveComponent::frequencyField, &VX7IDs::eq2Freq, 5000.0f, 300.0f, 1.0f },
        { EQCurveComponent::frequencyField, &VX7IDs::eq2Freq, 1000.0f, -60.0f, -0.2f },
        { EQCurveComponent::gainField, &VX7IDs::eq2Gain, -9.0f, 100.0f, 0.5f },
        { EQCurveComponent::gainField, &VX7IDs::eq2Gain, 6.0f, -100.0f, -0.5f },
        { EQCurveComponent::gainField, &VX7IDs::eq2Gain, 12.0f, 150.0f, 1.0f },
        { EQCurveComponent::qField, &VX7IDs::eq2Q, 1.0f, -400.0f, -1.0f },
        { EQCurveComponent::qField, &VX7IDs::eq2Q, 1.0f, 20.0f, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "field " << c.field << " from " << c.startPlain << " by " << c.dx);
        CurveFixture f;
        setPlain (f.p, *c.id, c.startPlain);
        f.openPanel (1);

        auto& parameter = param (f.p, *c.id);
        const float start = parameter.getValue();
        const float expected = juce::jlimit (0.0f, 1.0f, start + c.expectedNormalisedChange);
        ParameterWatch watch (parameter);

        const auto from = f.curve.getFieldArea (c.field).getCentre();
        f.window.press (from);
        EXPECT_TRUE (f.curve.isFieldDragActive());
        EXPECT_EQ (f.curve.getActiveField(), c.field);
        EXPECT_EQ (watch.gestureBegins, 1);

        f.window.drag (from.translated (c.dx / 2.0f, 80.0f));
        f.window.drag (from.translated (c.dx, -80.0f));
        EXPECT_NEAR (parameter.getValue(), expected, 2.0e-3f);
        f.window.release (from.translated (c.dx, -80.0f));

        EXPECT_EQ (watch.gestureEnds, 1);
        EXPECT_FALSE (f.curve.isFieldDragActive());
        EXPECT_EQ (f.curve.getActiveField(), -1);
        EXPECT_EQ (f.curve.getSelectedBand(), 1);
        EXPECT_EQ (f.backgroundClicks, 0);
    }

    // In plain terms: 300 pixels right is the top of the range, 100 pixels half the gain range.
    CurveFixture f;
    f.openPanel (1);
    const auto freqField = f.curve.getFieldArea (EQCurveComponent::frequencyField).getCentre();
    f.window.press (freqField);
    f.window.drag (freqField.translated (300.0f, 0.0f));
    f.window.release (freqField.translated (300.0f, 0.0f));
    EXPECT_FLOAT_EQ (plainValue (f.p, VX7IDs::eq2Freq), 20000.0f);

    const auto gainField = f.curve.getFieldArea (EQCurveComponent::gainField).getCentre();
    f.window.press (gainField);
    f.window.drag (gainField.translated (100.0f, 0.0f));
    f.window.release (gainField.translated (100.0f, 0.0f));
    EXPECT_NEAR (plainValue (f.p, VX7IDs::eq2Gain), 18.0f, 0.051f);
}

TEST (EQCurve, FieldTexts)
{
    const struct { const juce::ParameterID* id; float value; int field; const char* text; } cases[] = {
        { &VX7IDs::eq3Freq, 999.9f, EQCurveComponent::frequencyField, "999 Hz" },
        { &VX7IDs::eq3Freq, 1000.0f, EQCurveComponent::frequencyField, "1.00 kHz" },
        { &VX7IDs::eq3Freq, 2500.0f, EQCurveComponent::frequencyField, "2.50 kHz" },
        { &VX7IDs::eq3Freq, 100.0f, EQCurveComponent::frequencyField, "100 Hz" },
        { &VX7IDs::eq3Freq, 20000.0f, EQCurveComponent::frequencyField, "20.00 kHz" },
        { &VX7IDs::eq3Gain, 0.0f, EQCurveComponent::gainField, "+0.0 dB" },
        { &VX7IDs::eq3Gain, -3.5f, EQCurveComponent::gainField, "-3.5 dB" },
        { &VX7IDs::eq3Gain, 12.3f, EQCurveComponent::gainField, "+12.3 dB" },
        { &VX7IDs::eq3Q, 0.707f, EQCurveComponent::qField, "0.71" },
        { &VX7IDs::eq3Q, 10.0f, EQCurveComponent::qField, "10.00" },
    };

    for (const auto& c : cases)
    {
        CurveFixture f;
        setPlain (f.p, *c.id, c.value);
        EXPECT_EQ (f.curve.fieldText (2, c.field), juce::String (c.text)) << c.value;
    }

    // Every gain the field can be dragged to reads with one sign: never "-0.0" or "+-".
    CurveFixture f;
    auto& gain = param (f.p, VX7IDs::eq3Gain);
    for (int step = 0; step <= 360; ++step)
    {
        gain.setValueNotifyingHost ((float) step / 360.0f);
        const auto text = f.curve.fieldText (2, EQCurveComponent::gainField);
        ASSERT_TRUE (text.startsWith ("+") != text.startsWith ("-")) << text;
        ASSERT_FALSE (text.startsWith ("-0.0")) << text;
    }
}

TEST (EQCurve, DoubleClickOnAHandleSwitchesItsBand)
{
    CurveFixture f;
    const auto at = f.curve.handleCentre (2);
    ParameterWatch enable (param (f.p, VX7IDs::eq3En));

    for (const bool expectedOn : { true, false })
    {
        f.window.click (at);
        f.window.click (at);
        EXPECT_EQ (plainValue (f.p, VX7IDs::eq3En) > 0.5f, expectedOn);
        EXPECT_EQ (f.curve.getSelectedBand(), 2);

        // A click elsewhere ends the series; a third click on the spot would count as another
        // double click.
        f.window.click ({ 800.0f, 420.0f });
    }
    EXPECT_EQ (enable.writes, 2);
    EXPECT_EQ (enable.gestureBegins, 2);
    EXPECT_EQ (enable.gestureEnds, 2);
    EXPECT_EQ (f.backgroundClicks, 2);

    // On empty space each of the two presses is a background press, and nothing else happens.
    const auto before = f.bandValues();
    f.window.click ({ 100.0f, 400.0f });
    f.window.click ({ 100.0f, 400.0f });
    EXPECT_EQ (f.backgroundClicks, 4);
    EXPECT_EQ (f.bandValues(), before);
}

TEST (EQCurve, WheelStepsTheSelectedBandsQ)
{
    // The wheel goes through the window to the curve inside a parent that counts what reaches it.
    struct Parent : juce::Component
    {
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheels; }
        int wheels = 0;
    };

    VelmoraAudioProcessor p;
    EQCurveComponent curve (p.apvts);
    Parent parent;
    parent.setSize (945, 462);
    curve.setBounds (parent.getLocalBounds());
    parent.addAndMakeVisible (curve);
    OffscreenWindow window (parent);

    juce::int64 time = juce::Time::currentTimeMillis() + 1000;
    const auto wheel = [&] (float deltaY)
    {
        juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
        window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, { 300.0f, 300.0f }, time += 50, details);
    };

    setPlain (p, VX7IDs::eq3Q, 1.0f);
    wheel (1.0f);  // nothing selected: nothing changes, and the window does not get it either
    EXPECT_FLOAT_EQ (plainValue (p, VX7IDs::eq3Q), 1.0f);
    EXPECT_EQ (parent.wheels, 0);

    window.click (curve.handleCentre (2));
    ParameterWatch watch (param (p, VX7IDs::eq3Q));

    const struct { float deltaY, expectedQ; } steps[] = { { 1.0f, 1.5f }, { -0.4f, 1.3f }, { 30.0f, 10.0f }, { -100.0f, 0.1f } };
    for (const auto& s : steps)
    {
        wheel (s.deltaY);
        EXPECT_NEAR (plainValue (p, VX7IDs::eq3Q), s.expectedQ, 0.0051f) << s.deltaY;
    }

    EXPECT_EQ (watch.gestureBegins, 4);
    EXPECT_EQ (watch.gestureEnds, 4);
    EXPECT_EQ (parent.wheels, 0);
}

TEST (EQCurve, ClosingTheWindowMidDragEndsItsGestures)
{
    for (const bool onField : { false, true })
    {
        SCOPED_TRACE (onField ? "field drag" : "handle drag");
        VelmoraAudioProcessor p;
        ParameterWatch freq (param (p, VX7IDs::eq2Freq)), gain (param (p, VX7IDs::eq2Gain));

        auto curve = std::make_unique<EQCurveComponent> (p.apvts);
        OffscreenWindow window (CurveFixture::atEditorSize (*curve));
        window.click (curve->handleCentre (1));
        render (*curve);

        const auto from = onField ? curve->getFieldArea (EQCurveComponent::frequencyField).getCentre() : curve->handleCentre (1);
        const auto to = from.translated (40.0f, -40.0f);
        window.press (from);
        window.drag (to);
        EXPECT_EQ (freq.gestureBegins - freq.gestureEnds, 1);

        curve.reset();  // gone before the release, as when the host closes the window
        EXPECT_EQ (freq.gestureBegins, freq.gestureEnds);
        EXPECT_EQ (gain.gestureBegins, gain.gestureEnds);
        EXPECT_EQ (gain.gestureBegins, onField ? 1 : 2);  // the click that opened the panel is one

        window.release (to);
    }
}

//==============================================================================
TEST (EQCurve, DrawnDesignsAreTheEqualisersAt44100)
{
    const struct { int band; bool typeOn; float hz, db, q; } cases[] = {
        { 0, false, 80.0f, 6.0f, 0.707f },     // high-pass: gain ignored
        { 0, false, 20.0f, 0.0f, 0.1f },
        { 0, true, 500.0f, 6.0f, 2.0f },
        { 1, false, 1000.0f, -12.0f, 0.5f },
        { 2, false, 3000.0f, 4.5f, 1.4f },
        { 2, false, 20000.0f, 18.0f, 10.0f },
        { 3, false, 8000.0f, -3.0f, 0.707f },  // low-pass
        { 3, false, 20000.0f, 0.0f, 10.0f },
        { 3, true, 12000.0f, -9.0f, 4.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "band " << c.band + 1 << (c.typeOn ? " peak " : " ") << c.hz << " Hz");
        CurveFixture f;
        f.setBand (c.band, true, c.hz, c.db, c.q);
        if (typeIDs[c.band] != nullptr)
            setPlain (f.p, *typeIDs[c.band], c.typeOn ? 1.0f : 0.0f);

        const float hz = plainValue (f.p, *freqIDs[c.band]), db = plainValue (f.p, *gainIDs[c.band]), q = plainValue (f.p, *qIDs[c.band]);
        const auto raw = f.curve.coeffsForBand (c.band);
        const std::array<double, 5> drawn { raw[0] / raw[3], raw[1] / raw[3], raw[2] / raw[3], raw[4] / raw[3], raw[5] / raw[3] };

        const auto reference = cookbook (c.band, c.typeOn, hz, db, q);
        const auto equaliser = EqBandDesign::design<float> (EqBandDesign::shapeFor (c.band + 1, c.typeOn), hz, db, q, 44100.0f);

        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR (drawn[i], reference[i], 1.0e-9) << i;

        // The equaliser keeps its bands below 0.45 of the sample rate, 19845 Hz here; the curve
        // draws the band where its parameter puts it.
        const bool guarded = hz > EqBandDesign::maxFrequencyRatio * 44100.0;
        double largestDifference = 0.0;
        for (size_t i = 0; i < 5; ++i)
            largestDifference = std::max (largestDifference, std::abs (drawn[i] - (double) equaliser[i]));

        if (guarded)
            EXPECT_GT (largestDifference, 1.0e-4);
        else
            EXPECT_LT (largestDifference, 2.0e-5);
    }
}

TEST (EQCurve, CurveSumsTheEnabledBandsInDecibels)
{
    // 632.46 Hz is the middle of the axis: point 100 of 201 lies exactly on it.
    const float middle = 632.5f;

    const struct { float gain2, gain3; bool band3On; float expectedDb; } cases[] = {
        { 12.0f, 0.0f, false, 12.0f },
        { 6.0f, 6.0f, true, 12.0f },
        { 6.0f, -10.0f, true, -4.0f },
        { 6.0f, -10.0f, false, 6.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.gain2 << " + " << c.gain3 << (c.band3On ? "" : " (off)"));
        CurveFixture f;
        f.setBand (1, true, middle, c.gain2, 1.0f);
        f.setBand (2, c.band3On, middle, c.gain3, 1.0f);

        const auto points = pointsOf (f.curve.createCurvePath());
        ASSERT_EQ (points.size(), 201u);
        EXPECT_FLOAT_EQ (points.front().x, 0.0f);
        EXPECT_FLOAT_EQ (points.back().x, 945.0f);
        EXPECT_NEAR (points[100].x, 472.5f, 1.0e-3f);
        EXPECT_NEAR (f.curve.gainForY (points[100].y), c.expectedDb, 0.01f);
        EXPECT_NEAR (f.curve.gainForY (points.front().y), 0.0f, 0.05f);  // far below both bells
    }
}

TEST (EQCurve, NoCurveOrFillWhileEveryBandIsOff)
{
    // The 0 dB row, away from the handles and the labels, is empty unless a band draws there.
    const auto zeroDbRowIsDrawn = [] (EQCurveComponent& curve)
    {
        const auto image = render (curve);
        for (int x = 40; x < 900; ++x)
            if (x % 100 > 30 && (image.getPixelAt (x, 231).getAlpha() > 0 || image.getPixelAt (x, 232).getAlpha() > 0))
                return true;
        return false;
    };

    CurveFixture f;
    for (int b = 0; b < 4; ++b)
        f.setBand (b, false, 100.0f + 2000.0f * (float) b, 6.0f);
    EXPECT_TRUE (f.curve.createCurvePath().isEmpty());
    EXPECT_FALSE (zeroDbRowIsDrawn (f.curve));

    setPlain (f.p, VX7IDs::eq3En, 1.0f);
    EXPECT_TRUE (zeroDbRowIsDrawn (f.curve));
}

//==============================================================================
namespace
{
// Gain in dB of the processor for a sine of frequency hz, measured after it has settled.
double measuredGainDb (VelmoraAudioProcessor& p, double sampleRate, double hz)
{
    constexpr int block = 512;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double inPower = 0.0, outPower = 0.0;
    const double w = juce::MathConstants<double>::twoPi * hz / sampleRate;
    const int total = (int) sampleRate;

    for (int start = 0; start < total; start += block)
    {
        for (int i = 0; i < block; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, (float) (0.1 * std::sin (w * (start + i))));

        p.processBlock (buffer, midi);

        if (start >= total / 2)
            for (int i = 0; i < block; ++i)
            {
                inPower += 0.1 * 0.1 * 0.5;
                outPower += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
            }
    }

    return 10.0 * std::log10 (outPower / inPower);
}
}

TEST (EQCurve, MouseEditsInTheWindowReachTheAudio)
{
    VelmoraAudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    VelmoraAudioProcessorEditor e (p);
    OffscreenWindow window (e);
    auto& curve = e.eqCurve;

    EXPECT_NEAR (measuredGainDb (p, 48000.0, 2000.0), 0.0, 0.05);

    // Band 3 switched on by a double click on its handle, then dragged to +12 dB at 2 kHz.
    const auto handle = curve.handleCentre (2);
    window.click (handle);
    window.click (handle);
    ASSERT_GT (plainValue (p, VX7IDs::eq3En), 0.5f);

    const juce::Point<float> target (curve.xForFrequency (2000.0f), curve.yForGain (12.0f));
    window.press (handle);
    window.drag (target);
    window.release (target);

    // Its Q raised to 2 in the panel with the wheel.
    render (e);
    const juce::MouseWheelDetails up { 0.0f, 2.0f, false, false, false };
    window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, { 700.0f, 250.0f },
                                        juce::Time::currentTimeMillis() + 5000, up);

    EXPECT_NEAR (plainValue (p, VX7IDs::eq3Gain), 12.0f, 0.051f);
    EXPECT_NEAR (plainValue (p, VX7IDs::eq3Q), 2.0f, 0.0051f);
    EXPECT_FALSE (e.controlsDimmed);

    EXPECT_NEAR (measuredGainDb (p, 48000.0, 2000.0), 12.0, 0.15);
    EXPECT_NEAR (measuredGainDb (p, 48000.0, 200.0), 0.0, 0.2);
}

/*
 * Draws and edits a four-band equaliser on a logarithmic frequency axis and a dB axis. The
 * constructor looks up each band's five parameters by ID once. paint then reads their values fresh
 * and evaluates each enabled band's biquad from EqBandDesign at 201 frequencies. It sums the dB
 * levels into one curve, draws the handles and, with a band selected, the detail panel, which also
 * records where its controls lie. mouseDown hit-tests against those recorded areas and the
 * handles, opening change gestures that mouseUp or the destructor closes.
 * repaintIfParametersChanged compares normalised values with a cached copy to catch outside
 * changes.
 */
#include "editor/EQCurveComponent.h"

#include "editor/VX7Fonts.h"
#include "processor/EqBandDesign.h"

#include <cmath>
#include <complex>
#include <iterator>

namespace
{
// Indexed by band 0 .. 3; the type IDs of bands 2 and 3 stay empty because hasTypeSwitch keeps
// them from being looked up.
const juce::String FREQ_IDS[] = { "eq1Freq", "eq2Freq", "eq3Freq", "eq4Freq" };
const juce::String GAIN_IDS[] = { "eq1Gain", "eq2Gain", "eq3Gain", "eq4Gain" };
const juce::String Q_IDS[] = { "eq1Q", "eq2Q", "eq3Q", "eq4Q" };
const juce::String EN_IDS[] = { "eq1En", "eq2En", "eq3En", "eq4En" };
const juce::String TYPE_IDS[] = { "eq1Type", {}, {}, "eq4Type" };

// ln (20000 / 20), rounded: the span of the frequency axis shared with the spectrum display.
constexpr float logFrequencySpan = 6.90776f;
// Lowest frequency on the axis: xForFrequency clamps below it and frequencyForX returns it at x =
// 0.
constexpr float minFrequency = 20.0f;
// Gain at the top edge; the bottom edge is its negative, so half the height spans 18 dB.
constexpr float gainSpanDb = 18.0f;

constexpr float panelWidth = 162.0f;
constexpr float panelTop = 61.0f;
constexpr float handleDiameter = 16.0f;
constexpr float haloDiameter = 42.0f;

bool hasTypeSwitch (int band) noexcept { return band == 0 || band == 3; }

// A switch or type parameter counts as set from half way up.
bool isSet (const juce::RangedAudioParameter* p) noexcept { return p != nullptr && p->getValue() >= 0.5f; }

// Writes one value as a complete gesture of its own, so a host records a click as a single edit; a
// missing parameter is skipped.
void writeInGesture (juce::RangedAudioParameter* p, float normalised)
{
    if (p == nullptr)
        return;

    p->beginChangeGesture();
    p->setValueNotifyingHost (normalised);
    p->endChangeGesture();
}

void beginGesture (juce::RangedAudioParameter* p) { if (p != nullptr) p->beginChangeGesture(); }
void endGesture (juce::RangedAudioParameter* p)   { if (p != nullptr) p->endChangeGesture(); }

// Clips a plain value to the parameter's range before it is normalised, since a pointer dragged
// past the component's edges maps to values outside the drawn axis.
float clampToRange (const juce::RangedAudioParameter& p, float plainValue)
{
    return p.getNormalisableRange().getRange().clipValue (plainValue);
}

juce::Rectangle<float> circleAround (juce::Point<float> c, float diameter)
{
    return { c.x - diameter / 2.0f, c.y - diameter / 2.0f, diameter, diameter };
}

// Level in dB of a biquad normalised by a0 at angular frequency w, floored far below anything
// visible so that a zero of the response stays finite.
double levelDb (const std::array<double, 6>& c, double w)
{
    // z1 is e^-jw, one sample of delay; the response is (b0 + b1 z1 + b2 z2) / (1 + a1 z1 + a2
    // z2), which takes a0 as 1, so callers pass coefficients already divided by a0. std::norm
    // gives the squared magnitude, hence 10 log10, and the 1e-20 floor caps a zero at -200 dB.
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    const double numerator = std::norm (c[0] + c[1] * z1 + c[2] * z2);
    const double denominator = std::norm (1.0 + c[4] * z1 + c[5] * z2);
    return 10.0 * std::log10 (std::max (1.0e-20, numerator / (denominator + 1.0e-30)));
}
}

//==============================================================================
EQCurveComponent::EQCurveComponent (juce::AudioProcessorValueTreeState& state) : parameters (state)
{
    // Normalised values lie in 0 .. 1, so -1 makes the first repaintIfParametersChanged see a
    // change in every slot.
    shownValues.fill (-1.0f);

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];
        // Bands without a type switch get no type parameter; every later use of these pointers
        // checks for null.
        band.enable = state.getParameter (EN_IDS[b]);
        band.type = hasTypeSwitch (b) ? state.getParameter (TYPE_IDS[b]) : nullptr;
        band.frequency = state.getParameter (FREQ_IDS[b]);
        band.gain = state.getParameter (GAIN_IDS[b]);
        band.q = state.getParameter (Q_IDS[b]);
    }
}

EQCurveComponent::~EQCurveComponent()
{
    // A window closed in the middle of a drag never sees the release: close the gestures here,
    // or the host would go on holding the parameters.
    if (fieldDragActive && fieldDragBand >= 0)
    {
        // fieldParameter returns null for an activeField of -1, and endGesture then does nothing.
        endGesture (fieldParameter (fieldDragBand, activeField));
    }
    else if (dragBand >= 0)
    {
        endGesture (bands[(size_t) dragBand].frequency);
        endGesture (bands[(size_t) dragBand].gain);
    }
}

void EQCurveComponent::repaintIfParametersChanged()
{
    bool changed = false;
    size_t i = 0;

    for (const auto& band : bands)
    {
        // Slots run band by band in the order enable, type, frequency, gain, Q, 5 per band and 20
        // in all; an absent parameter is recorded as 0, so it never reads as changed.
        for (const auto* p : { band.enable, band.type, band.frequency, band.gain, band.q })
        {
            const float value = p != nullptr ? p->getValue() : 0.0f;
            // Once a change is found the comparison short-circuits, but every slot is still
            // overwritten, so the cache is current for the next call.
            changed = changed || value != shownValues[i];
            shownValues[i++] = value;
        }
    }

    if (changed)
        repaint();
}

//==============================================================================
float EQCurveComponent::plain (const juce::RangedAudioParameter* p) const noexcept
{
    // Normalised to plain through the parameter's own range; a missing parameter reads as 0.
    return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
}

bool EQCurveComponent::isBandEnabled (int band) const
{
    return isSet (bands[(size_t) band].enable);
}

bool EQCurveComponent::isTypeSet (int band) const noexcept
{
    return isSet (bands[(size_t) band].type);
}

juce::RangedAudioParameter* EQCurveComponent::fieldParameter (int band, int field) const noexcept
{
    const auto& p = bands[(size_t) band];
    switch (field)
    {
        case frequencyField: return p.frequency;
        case gainField:      return p.gain;
        case qField:         return p.q;
        // Any other field, such as -1 after a press on the panel's empty area, has no parameter.
        default:             return nullptr;
    }
}

juce::Rectangle<float> EQCurveComponent::getFieldArea (int field) const noexcept
{
    switch (field)
    {
        case frequencyField: return freqFieldArea;
        case gainField:      return gainFieldArea;
        case qField:         return qFieldArea;
        default:             return {};
    }
}

//==============================================================================
float EQCurveComponent::xForFrequency (float hz) const noexcept
{
    // Example: at width 600, 1 kHz gives 600 * ln (50) / 6.90776 = 339.8. Anything below 20 Hz
    // lands at x 0; frequencies above 20 kHz lie past the right edge.
    return (float) getWidth() * std::log (std::max (hz, minFrequency) / minFrequency) / logFrequencySpan;
}

float EQCurveComponent::frequencyForX (float x) const noexcept
{
    const float w = (float) getWidth();
    // The inverse of xForFrequency: x 0 gives 20 Hz and x = width about 20 kHz; a zero width
    // returns 20 Hz instead of dividing by zero.
    return w > 0.0f ? minFrequency * std::exp (logFrequencySpan * x / w) : minFrequency;
}

float EQCurveComponent::yForGain (float db) const noexcept
{
    const float half = (float) getHeight() / 2.0f;
    // Example: height 300 gives half 150, so +6 dB lands at 150 - 50 + 0.5 = 100.5 and 0 dB at
    // 150.5, the same y as the analyser scale's centre line and dB labels.
    return half - half * db / gainSpanDb + 0.5f;
}

float EQCurveComponent::gainForY (float y) const noexcept
{
    const float half = (float) getHeight() / 2.0f;
    // The exact inverse of yForGain, 0.5 offset included: y 100.5 at height 300 gives 18 * 50 /
    // 150 = 6 dB. Zero height gives 0 dB.
    return half > 0.0f ? gainSpanDb * (half + 0.5f - y) / half : 0.0f;
}

juce::Point<float> EQCurveComponent::handleCentre (int band) const
{
    const auto& p = bands[(size_t) band];
    return { xForFrequency (plain (p.frequency)), yForGain (plain (p.gain)) };
}

int EQCurveComponent::hitTest (juce::Point<float> p) const
{
    // Two passes, enabled bands first, so an enabled handle wins over a disabled one it overlaps;
    // within a pass the lower band wins.
    for (const bool enabledPass : { true, false })
        for (int b = 0; b < numBands; ++b)
            if (isBandEnabled (b) == enabledPass && p.getDistanceFrom (handleCentre (b)) <= handleHitRadius)
                return b;

    return -1;
}

std::array<double, 6> EQCurveComponent::coeffsForBand (int band) const
{
    const auto& p = bands[(size_t) band];
    // shapeFor takes the band number counting from 1 plus the type switch; the design always uses
    // the fixed nominal rate.
    const auto shape = EqBandDesign::shapeFor (band + 1, isTypeSet (band));
    return EqBandDesign::unnormalised<double> (shape, plain (p.frequency), plain (p.gain), plain (p.q), nominalSampleRate);
}

juce::Path EQCurveComponent::createCurvePath() const
{
    // Only the first numEnabled entries are filled, and only those are read.
    std::array<std::array<double, 6>, numBands> designs;
    int numEnabled = 0;

    for (int b = 0; b < numBands; ++b)
    {
        if (! isBandEnabled (b))
            continue;

        auto c = coeffsForBand (b);
        // a0 is read before the loop because the loop turns c[3] itself into 1; levelDb relies on
        // that normalised form.
        const double a0 = c[3];
        for (auto& v : c)
            v /= a0;
        designs[(size_t) numEnabled++] = c;
    }

    juce::Path curve;
    if (numEnabled == 0)
        return curve;

    const double width = (double) getWidth();

    for (int i = 0; i < curvePoints; ++i)
    {
        const double t = (double) i / (double) (curvePoints - 1);
        // t from 0 to 1 maps to 20 Hz .. 20 kHz as 20 * 1000^t (t = 0.5 gives 632 Hz), and x = t *
        // width matches xForFrequency's logarithmic axis.
        const double hz = 20.0 * std::pow (1000.0, t);
        // At 44.1 kHz the top point, 20 kHz, gives w of about 2.85 rad, below pi, so every point
        // lies under the Nyquist frequency.
        const double w = juce::MathConstants<double>::twoPi * hz / nominalSampleRate;

        double level = 0.0;
        // Cascaded bands multiply their responses, so their dB levels add.
        for (int b = 0; b < numEnabled; ++b)
            level += levelDb (designs[(size_t) b], w);

        // Levels beyond +-18 dB map past the component's top or bottom edge.
        const juce::Point<float> point ((float) (t * width), yForGain ((float) level));
        if (i == 0)
            curve.startNewSubPath (point);
        else
            curve.lineTo (point);
    }

    return curve;
}

juce::String EQCurveComponent::fieldText (int band, int field) const
{
    const float value = plain (fieldParameter (band, field));

    switch (field)
    {
        case frequencyField:
            // Examples: 999.6 Hz truncates to "999 Hz"; 1234.5 Hz shows as "1.23 kHz".
            return value >= 1000.0f ? juce::String (value / 1000.0f, 2) + " kHz"
                                    : juce::String ((int) value) + " Hz";
        case gainField:
        {
            // A gain that shows as 0.0 carries the plus sign, also when it lies a hair below 0.
            const float shown = std::round (value * 10.0f) / 10.0f;
            // Example: -0.04 rounds to -0.0, which passes >= 0 and equals 0, so it gets the plus
            // sign and 0.0f is formatted in its place; -0.06 rounds to -0.1 and prints "-0.1 dB".
            return (shown >= 0.0f ? "+" : "") + juce::String (shown == 0.0f ? 0.0f : shown, 1) + " dB";
        }
        case qField:
            return juce::String (value, 2);
        default:
            return {};
    }
}

//==============================================================================
void EQCurveComponent::toggleEnable (int band)
{
    auto* enable = bands[(size_t) band].enable;
    // Writes the opposite of what isSet reads: a value below 0.5 becomes 1, anything from 0.5 up
    // becomes 0.
    writeInGesture (enable, isSet (enable) ? 0.0f : 1.0f);
}

void EQCurveComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // The open panel takes presses first, even over a handle beneath it; its areas are those of
    // the last paint, which drew this same selected band's panel.
    if (selectedBand >= 0 && panelArea.contains (p))
    {
        const int band = selectedBand;

        if (enableButtonArea.contains (p))
        {
            toggleEnable (band);
            repaint();
            return;
        }

        // For bands without type buttons typeButtonAreaA still holds a rectangle, so hasTypeSwitch
        // must be checked first.
        if (hasTypeSwitch (band) && (typeButtonAreaA.contains (p) || typeButtonAreaB.contains (p)))
        {
            // Button B (PEAK) sets the type to 1 and button A to 0, matching how isTypeSet picks
            // the active button when drawing.
            writeInGesture (bands[(size_t) band].type, typeButtonAreaB.contains (p) ? 1.0f : 0.0f);
            repaint();
            return;
        }

        for (const int field : { frequencyField, gainField, qField })
        {
            if (getFieldArea (field).contains (p))
            {
                auto* param = fieldParameter (band, field);
                // The field drag is relative: mouseDrag adds pixel movement to the normalised
                // start value recorded here. The gesture stays open until mouseUp or destruction.
                activeField = field;
                fieldDragActive = true;
                fieldDragBand = band;
                dragStartX = p.x;
                dragStartValue = param != nullptr ? param->getValue() : 0.0f;
                beginGesture (param);
                return;
            }
        }

        // The panel's empty area: the panel stays open and the press goes no further.
        activeField = -1;
        return;
    }

    // Outside the open panel, the handles are tested next.
    const int band = hitTest (p);

    if (band < 0)
    {
        selectedBand = -1;
        // Deselection happens before the callback, so it already sees no band selected.
        if (onBackgroundClick)
            onBackgroundClick();
        repaint();
        return;
    }

    // A press selects the band and opens both gestures but writes nothing; the handle only moves
    // once the pointer does.
    selectedBand = band;
    dragBand = band;
    beginGesture (bands[(size_t) band].frequency);
    beginGesture (bands[(size_t) band].gain);
    repaint();
}

void EQCurveComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (fieldDragActive && fieldDragBand >= 0)
    {
        if (auto* param = fieldParameter (fieldDragBand, activeField))
        {
            // Example: on the frequency field, 150 px right from a start of 0.2 gives 0.2 + 150 /
            // 300 = 0.7; on gain or Q the same move adds 0.75 and is limited to 1. Steps are
            // normalised, so a parameter's range shapes how its plain value moves.
            const float pixelsPerRange = activeField == frequencyField ? frequencyFieldDragRange : gainAndQFieldDragRange;
            const float v = dragStartValue + (e.position.x - dragStartX) / pixelsPerRange;
            param->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, v));
        }

        repaint();
        return;
    }

    if (dragBand >= 0)
    {
        // The handle follows the pointer itself: no offset from where it was grabbed.
        const auto& band = bands[(size_t) dragBand];

        // Frequency follows x and gain follows y independently; each is clipped to its range, then
        // normalised.
        if (band.frequency != nullptr)
            band.frequency->setValueNotifyingHost (band.frequency->convertTo0to1 (clampToRange (*band.frequency, frequencyForX (e.position.x))));

        if (band.gain != nullptr)
            band.gain->setValueNotifyingHost (band.gain->convertTo0to1 (clampToRange (*band.gain, gainForY (e.position.y))));

        repaint();
    }
}

void EQCurveComponent::mouseUp (const juce::MouseEvent&)
{
    // A field drag is closed first, otherwise a handle drag's two gestures; only the field case
    // repaints, so its highlight disappears.
    if (fieldDragActive && fieldDragBand >= 0)
    {
        endGesture (fieldParameter (fieldDragBand, activeField));
        fieldDragActive = false;
        activeField = -1;
        fieldDragBand = -1;
        repaint();
        return;
    }

    if (dragBand >= 0)
    {
        endGesture (bands[(size_t) dragBand].frequency);
        endGesture (bands[(size_t) dragBand].gain);
        dragBand = -1;
    }
}

void EQCurveComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int band = hitTest (e.position);
    if (band < 0)
        return;

    // Toggles the band whether it was on or off and selects it; the handle test here ignores the
    // open panel.
    toggleEnable (band);
    selectedBand = band;
    repaint();
}

void EQCurveComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Without a selection the wheel is swallowed, not passed on to the window.
    if (selectedBand < 0)
        return;

    if (auto* q = bands[(size_t) selectedBand].q)
    {
        // Example: Q 0.71 with deltaY 0.1 gives 0.71 + 0.05 = 0.76, clipped to the Q range; each
        // wheel event is a gesture of its own.
        const float value = clampToRange (*q, plain (q) + wheel.deltaY * wheelQStep);
        writeInGesture (q, q->convertTo0to1 (value));
    }

    repaint();
}

//==============================================================================
void EQCurveComponent::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    // Equals yForGain (0); the curve's fill closes back to this line.
    const float zeroDbY = H / 2.0f + 0.5f;

    static constexpr float gridGains[] = { -12.0f, -6.0f, 6.0f, 12.0f };
    static const char* const gridLabels[] = { "-12", "-6", " 6", " 12" };

    // With zero width the grid lines are skipped, though the labels are still drawn.
    if (W > 0.0f)
    {
        g.setColour (juce::Colour (0x38D4B481));
        for (const float db : gridGains)
            g.drawHorizontalLine (juce::roundToInt (yForGain (db)), 0.0f, W);
    }

    g.setFont (VX7Fonts::regular (12.5f));
    g.setColour (juce::Colour (0x8CD0AA75));
    // The labels use the same boxes and formula as the analyser scale's dB labels, so the two
    // overlays line up.
    for (size_t i = 0; i < std::size (gridGains); ++i)
        g.drawText (gridLabels[i], juce::Rectangle<int> (2, juce::roundToInt (yForGain (gridGains[i])) - 8, 26, 16),
                    juce::Justification::left, true);

    // Curve.
    const auto curve = createCurvePath();

    if (! curve.isEmpty())
    {
        // The fill runs from the curve's right end down to the 0 dB line and back along it to the
        // left edge, so boosts fill below the curve and cuts above it.
        auto fill = curve;
        fill.lineTo (W, zeroDbY);
        fill.lineTo (0.0f, zeroDbY);
        fill.closeSubPath();
        g.setColour (juce::Colour (0x0FD0AA75));
        g.fillPath (fill);

        g.setColour (juce::Colour (0xFFD0AA75));
        g.strokePath (curve, juce::PathStrokeType (1.5f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));
    }

    // Handles, later bands on top.
    const auto numberFont = VX7Fonts::bold (13.0f);

    for (int b = 0; b < numBands; ++b)
    {
        const auto c = handleCentre (b);
        const auto circle = circleAround (c, handleDiameter);
        const bool enabled = isBandEnabled (b);
        const bool selected = b == selectedBand;
        juce::Colour numberColour;

        if (enabled)
        {
            if (selected)
            {
                g.setColour (juce::Colour (0x26D0AA75));
                g.fillEllipse (circleAround (c, haloDiameter));
            }

            // Each handle is filled opaque first, so the grid and curve beneath it do not show
            // through the translucent tint.
            g.setColour (juce::Colour (0xFF020508));
            g.fillEllipse (circle);
            g.setColour (juce::Colour (0x40D0AA75));
            g.fillEllipse (circle);
            g.setColour (juce::Colour (selected ? 0xF2F0D296 : 0xFFD0AA75));
            g.drawEllipse (circle, 2.0f);
            numberColour = juce::Colour (selected ? 0xF2F0D296 : 0xFFD0AA75);
        }
        else
        {
            g.setColour (juce::Colour (0xFF020508));
            g.fillEllipse (circle);
            g.setColour (juce::Colour (0x2ED0AA75));
            g.fillEllipse (circle);
            g.setColour (juce::Colour (0x73D0AA75));
            g.drawEllipse (circle, 1.5f);
            numberColour = juce::Colour (0x99D0AA75);
        }

        // Centred on the handle: across by the advance width, up and down by the glyphs' own box.
        const juce::String number (b + 1);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (numberFont, number, 0.0f, 0.0f);
        juce::Path outline;
        glyphs.createPath (outline);
        // The outline is laid out on a baseline at y 0, so its centre is a negative offset; moving
        // the glyphs to c.y minus it puts the ink's centre on c.y.
        const float glyphCentreY = outline.getBounds().getCentreY();
        glyphs.moveRangeOfGlyphs (0, -1, c.x - numberFont.getStringWidthFloat (number) / 2.0f, c.y - glyphCentreY);
        g.setColour (numberColour);
        glyphs.draw (g);
    }

    // Drawn last so the panel covers the handles and curve; this is also where the areas used by
    // mouseDown are set.
    if (selectedBand >= 0)
        drawDetailPanel (g, selectedBand);
}

void EQCurveComponent::drawDetailPanel (juce::Graphics& g, int band)
{
    const float W = (float) getWidth();
    const float room = W - panelWidth;
    // Example: at width 800, room is 638 and the panels start at 56, 223.3, 370.0 and 582, so band
    // 4's panel ends at 744, as far from the right edge as band 1's starts from the left.
    const float lefts[] = { 0.07f * W, 0.35f * room, 0.58f * room, room - 0.07f * W };
    const float px = lefts[band];
    const bool withTypeSwitch = hasTypeSwitch (band);
    // The taller card makes room for the type buttons at y 163 .. 186 and ends at 191; the shorter
    // one ends at 164, just under the Q field.
    const float panelHeight = withTypeSwitch ? 130.0f : 103.0f;

    panelArea = { px, panelTop, panelWidth, panelHeight };
    // Only x follows the band; every y is fixed because the panel always starts at panelTop.
    freqFieldArea = { px + 2.0f, 88.0f, 158.0f, 23.0f };
    gainFieldArea = { px + 2.0f, 111.0f, 158.0f, 23.0f };
    qFieldArea = { px + 2.0f, 134.0f, 158.0f, 23.0f };
    enableButtonArea = { px + 139.0f, 64.0f, 17.0f, 17.0f };

    if (withTypeSwitch)
    {
        typeButtonAreaA = { px + 8.0f, 163.0f, 69.0f, 23.0f };
        typeButtonAreaB = { px + 81.0f, 163.0f, 69.0f, 23.0f };
    }
    else
    {
        typeButtonAreaA = { px + 8.0f, 163.0f, 146.0f, 23.0f };  // not used by bands without a type
    }

    const bool enabled = isBandEnabled (band);

    // Card.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xD1121A2A), px, panelTop,
                                             juce::Colour (0xC70A101E), px + panelWidth, panelTop + panelHeight, false));
    g.fillRoundedRectangle (panelArea, 8.0f);

    // Title.
    g.setFont (VX7Fonts::bold (12.5f));
    g.setColour (juce::Colour (0xBFD0AA75));
    g.drawText ("BAND " + juce::String (band + 1), juce::Rectangle<int> (juce::roundToInt (px + 10.0f), 65, 80, 16),
                juce::Justification::left, true);

    // On/off button with a power symbol.
    {
        g.setColour (juce::Colour (0xFF020508));
        g.fillEllipse (enableButtonArea);
        g.setColour (juce::Colour (enabled ? 0x40D0AA75 : 0x2ED0AA75));
        g.fillEllipse (enableButtonArea);

        if (enabled)
        {
            g.setColour (juce::Colour (0xFFD0AA75));
            g.drawEllipse (enableButtonArea, 2.0f);
        }
        else
        {
            g.setColour (juce::Colour (0x73D0AA75));
            g.drawEllipse (enableButtonArea, 1.5f);
        }

        const auto c = enableButtonArea.getCentre();
        const float r = 0.55f * 8.5f;
        juce::Path symbol;
        symbol.startNewSubPath (c.x, c.y - r - 1.5f);
        symbol.lineTo (c.x, c.y - 0.25f * r);
        // Clockwise from twelve o'clock, leaving a gap around the stem.
        symbol.addCentredArc (c.x, c.y, r, r, 0.0f, 0.45f, juce::MathConstants<float>::twoPi - 0.45f, true);
        g.setColour (juce::Colour (enabled ? 0xFFD0AA75 : 0x99D0AA75));
        g.strokePath (symbol, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (juce::Colour (0x1AFFFFFF));
    g.drawHorizontalLine (84, px + 8.0f, px + 154.0f);

    // Fields.
    const auto labelFont = VX7Fonts::bold (11.0f);
    const auto valueFont = VX7Fonts::bold (16.0f);
    const auto hintFont = VX7Fonts::regular (8.5f);

    const auto drawField = [&] (juce::Rectangle<float> area, int field, const char* label)
    {
        const int ix = juce::roundToInt (area.getX() + 8.0f);
        const int iy = juce::roundToInt (area.getY() + 4.0f);

        // Highlighted only while this field of this band is being dragged.
        if (fieldDragActive && activeField == field && fieldDragBand == band)
        {
            g.setColour (juce::Colour (0x14D0AA75));
            g.fillRoundedRectangle (area, 3.0f);
        }

        g.setFont (labelFont);
        g.setColour (juce::Colour (0x73D0AA75));
        g.drawText (label, juce::Rectangle<int> (ix, iy, 38, 10), juce::Justification::left, true);

        g.setFont (valueFont);
        g.setColour (juce::Colour (0xEBF0D296));
        g.drawText (fieldText (band, field), juce::Rectangle<int> (ix + 38, iy - 3, juce::roundToInt (area.getWidth()) - 50, 18),
                    juce::Justification::right, true);

        g.setFont (hintFont);
        g.setColour (juce::Colour (0x4CD0AA75));
        g.drawText ("< >", juce::Rectangle<int> (juce::roundToInt (area.getRight()) - 20, iy, 16, 10),
                    juce::Justification::centred, true);
    };

    drawField (freqFieldArea, frequencyField, "FREQ");
    drawField (gainFieldArea, gainField, "GAIN");
    drawField (qFieldArea, qField, "Q");

    if (! withTypeSwitch)
        return;

    g.setColour (juce::Colour (0x1AD0AA75));
    g.drawHorizontalLine (160, px + 8.0f, px + 154.0f);

    const auto drawTypeButton = [&] (juce::Rectangle<float> area, const char* label, bool active)
    {
        g.setColour (juce::Colour (active ? 0x40D0AA75 : 0x59000000));
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (juce::Colour (active ? 0x99D0AA75 : 0x47D0AA75));
        g.drawRoundedRectangle (area, 3.0f, 1.0f);
        g.setFont (VX7Fonts::bold (10.0f));
        g.setColour (juce::Colour (active ? 0xF2F0D296 : 0x85D0AA75));
        g.drawText (label, area.toNearestInt(), juce::Justification::centred, true);
    };

    const bool peak = isTypeSet (band);
    // Band 1's non-peak setting is labelled HPF and band 4's LPF; exactly one of the two buttons
    // shows as active.
    drawTypeButton (typeButtonAreaA, band == 0 ? "HPF" : "LPF", ! peak);
    drawTypeButton (typeButtonAreaB, "PEAK", peak);
}

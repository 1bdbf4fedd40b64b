#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The equaliser curve over the whole window: the combined response of the enabled bands as a
// filled curve on a logarithmic 20 Hz - 20 kHz axis with +-18 dB over the full height, four
// numbered handles at (frequency, gain), and a detail panel for the selected band near the top.
//
// Mouse: a press on a handle selects its band and drags frequency and gain; a double click on a
// handle switches the band on or off; the panel's button toggles the band, its HPF/LPF and PEAK
// buttons switch bands 1 and 4, and its three fields change frequency (300 px over the whole
// range), gain and Q (200 px) by horizontal drags; the wheel changes the selected band's Q. A
// press that hits neither a handle nor the open panel closes the panel and calls
// onBackgroundClick.
//
// The component keeps no copy of any parameter: it reads the tree on every paint and writes it
// with setValueNotifyingHost, every user edit inside change gestures (a handle drag keeps two
// open, frequency and gain, from press to release). The panel's controls react where they were
// last painted. Message thread only.
class EQCurveComponent : public juce::Component
{
public:
    explicit EQCurveComponent (juce::AudioProcessorValueTreeState& state);
    ~EQCurveComponent() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    // The band (0 .. 3) whose handle lies within 21 pixels of p, enabled bands before disabled
    // ones and lower bands first; -1 for none. The framework's own hit test stays as it is.
    int hitTest (juce::Point<float> p) const;
    using juce::Component::hitTest;

    // The band's biquad { b0, b1, b2, a0, a1, a2 }, not normalised, at the nominal 44.1 kHz the
    // curve is drawn at, from its plain parameter values without clamping: the equaliser's own
    // design (EqBandDesign), so the cuts come in their tangent form with a0 = 1.
    std::array<double, 6> coeffsForBand (int band) const;

    // Draws the selected band's panel and records where its controls are.
    void drawDetailPanel (juce::Graphics& g, int band);

    std::function<void()> onBackgroundClick;

    // Repaints the component when any band parameter changed since the last call (a host's
    // automation, for instance); the component's own edits repaint it already. The editor's
    // timer calls it on every tick.
    void repaintIfParametersChanged();

    //==============================================================================
    static constexpr int numBands = 4;
    static constexpr double nominalSampleRate = 44100.0;
    static constexpr int curvePoints = 201;
    static constexpr float handleHitRadius = 21.0f;
    static constexpr float frequencyFieldDragRange = 300.0f;  // pixels over the normalised range
    static constexpr float gainAndQFieldDragRange = 200.0f;
    static constexpr float wheelQStep = 0.5f;                 // Q per unit of wheel movement

    // Coordinates: x over 20 Hz .. 20 kHz logarithmic, y over +18 .. -18 dB.
    float xForFrequency (float hz) const noexcept;
    float frequencyForX (float x) const noexcept;
    float yForGain (float db) const noexcept;
    float gainForY (float y) const noexcept;

    // Where the band's handle is drawn: (its frequency, its gain), also for the cuts.
    juce::Point<float> handleCentre (int band) const;

    // The combined response of the enabled bands, 201 points across the width; empty when no
    // band is on.
    juce::Path createCurvePath() const;

    enum Field { frequencyField = 0, gainField = 1, qField = 2 };

    // The text of a field of the band's panel, as painted: "999 Hz", "1.00 kHz", "+0.0 dB", "0.71".
    juce::String fieldText (int band, int field) const;

    bool isBandEnabled (int band) const;

    juce::AudioProcessorValueTreeState& getParameters() const noexcept { return parameters; }
    int getSelectedBand() const noexcept { return selectedBand; }
    int getDragBand() const noexcept { return dragBand; }
    int getActiveField() const noexcept { return activeField; }
    bool isFieldDragActive() const noexcept { return fieldDragActive; }

    // The panel's areas as last painted; empty before the first paint with a band selected.
    juce::Rectangle<float> getPanelArea() const noexcept { return panelArea; }
    juce::Rectangle<float> getFieldArea (int field) const noexcept;
    juce::Rectangle<float> getEnableButtonArea() const noexcept { return enableButtonArea; }
    juce::Rectangle<float> getTypeButtonAreaA() const noexcept { return typeButtonAreaA; }
    juce::Rectangle<float> getTypeButtonAreaB() const noexcept { return typeButtonAreaB; }

private:
    struct BandParameters
    {
        juce::RangedAudioParameter* enable = nullptr;
        juce::RangedAudioParameter* type = nullptr;  // bands 1 and 4 only
        juce::RangedAudioParameter* frequency = nullptr;
        juce::RangedAudioParameter* gain = nullptr;
        juce::RangedAudioParameter* q = nullptr;
    };

    float plain (const juce::RangedAudioParameter* p) const noexcept;
    bool isTypeSet (int band) const noexcept;
    juce::RangedAudioParameter* fieldParameter (int band, int field) const noexcept;
    void toggleEnable (int band);

    juce::AudioProcessorValueTreeState& parameters;
    std::array<BandParameters, numBands> bands;

    int selectedBand = -1;
    int dragBand = -1;
    juce::Rectangle<float> panelArea;
    juce::Rectangle<float> freqFieldArea, gainFieldArea, qFieldArea;
    juce::Rectangle<float> enableButtonArea;
    juce::Rectangle<float> typeButtonAreaA, typeButtonAreaB;
    bool fieldDragActive = false;
    int activeField = -1;
    int fieldDragBand = -1;
    float dragStartX = 0.0f;
    float dragStartValue = 0.0f;

    // The band parameters' values as of the last repaintIfParametersChanged(); -1 before the first.
    std::array<float, numBands * 5> shownValues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQCurveComponent)
};

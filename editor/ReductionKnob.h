#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// One of the two large knobs of the bottom panel: an amount set by vertical drag, a percentage
// readout, a ring of dots lit up to the amount, and under it a pill-shaped on/off switch that
// carries the stage's caption. While the stage is on, the body shows a slowly drifting glow whose
// brightness follows the amount.
//
// The knob works on its two parameters directly: it reads them on every paint and writes them
// with setValueNotifyingHost (the amount inside a change gesture). Either parameter may be
// missing from the tree; the knob then paints as amount 0 or as switched off. The animation is a
// pure function of the parameters and the millisecond counter; the editor's timer repaints it.
// Message thread only.
class ReductionKnob : public juce::Component
{
public:
    ReductionKnob (juce::AudioProcessorValueTreeState& state,
                   const juce::String& amountParamID,
                   const juce::String& enableParamID,
                   const juce::String& label,
                   bool useVioletPalette);
    ~ReductionKnob() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // Vertical travel, in pixels, that covers the whole amount range.
    static constexpr float dragRange = 180.0f;

    // Rectangle of the on/off switch as last painted; empty before the first paint.
    juce::Rectangle<float> getToggleArea() const noexcept { return toggleArea; }

    bool isStageEnabled() const noexcept;
    float getAmount() const noexcept;

    // Repaints the knob when its picture can have changed since the last call: on every call
    // while the stage is on (its glow drifts with the clock), otherwise when the amount or the
    // switch changed. The editor's timer calls it on every tick.
    void repaintIfChanged();

private:
    juce::RangedAudioParameter* amountParam = nullptr;
    juce::RangedAudioParameter* enableParam = nullptr;
    juce::String labelText;
    bool useVioletPalette = false;

    float dragStartY = 0.0f;
    float dragStartValue = 0.0f;
    bool isDragging = false;
    juce::Rectangle<float> toggleArea;
    float shownAmount = -1.0f;   // as of the last repaintIfChanged(); -1 before the first
    bool shownEnabled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReductionKnob)
};

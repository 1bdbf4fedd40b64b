#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// One of the two large knobs of the bottom panel: an amount set by vertical drag, a percentage
// readout, a ring of dots lit up to the amount, and under it a pill-shaped on/off switch that
// carries the stage's caption. While the stage is on, the body shows a slowly drifting glow whose
// brightness follows the amount. The glow moves in steps of glowStepMs, ten a second: from one
// step to the next its blobs move by less than a third of a pixel and their opacity changes by at
// most 0.015.
//
// The knob works on its two parameters directly: it reads them on every paint and writes them
// with setValueNotifyingHost (the amount inside a change gesture). Either parameter may be
// missing from the tree; the knob then paints as amount 0 or as switched off. The animation is a
// pure function of the parameters and the glow step of the millisecond counter; the editor's
// timer repaints it when either changed. With the software renderer at scale 1 the knob paints
// from three images of itself: the body under the glow, the glow of the current step and the
// face over it (vignette, readout, dots, switch), each drawn again only when what it shows
// changed. Message thread only.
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

    // Repaints the knob when its picture can have changed since the last call: when the amount
    // or the switch changed, and while the stage is on when the glow entered another step. The
    // editor's timer calls it on every tick.
    void repaintIfChanged();

    // The glow's animation step: it is drawn as it stands at the start of its step.
    static constexpr int glowStepMs = 100;
    static juce::int64 glowStep (juce::uint32 ms) noexcept;

    // Paint from the kept images of the body, the glow and the face where the renderer allows
    // it; off, every paint draws all layers as they are.
    bool paintFromImages = true;

private:
    struct Geometry
    {
        float W, H, cx, cy, R, r, r1;
    };

    Geometry geometry() const noexcept;
    static float glowTime (juce::int64 step) noexcept;
    static float glowLevelFor (bool enabled, float amount) noexcept;
    void paintBody (juce::Graphics& g) const;
    void paintGlow (juce::Graphics& g, float glowLevel, float t) const;
    void paintFace (juce::Graphics& g, bool enabled, float amount) const;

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
    juce::int64 shownStep = -1;

    juce::Image bodyImage, glowImage, faceImage;
    juce::int64 glowImageStep = -1;
    float glowImageLevel = -1.0f, faceAmount = -1.0f;
    bool faceEnabled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReductionKnob)
};

#pragma once

#include "editor/AnalyzerScaleComponent.h"
#include "editor/BottomPanelBg.h"
#include "editor/DisplayData.h"
#include "editor/EQCurveComponent.h"
#include "editor/EditorBackground.h"
#include "editor/HeaderComponent.h"
#include "editor/LearnButtonComponent.h"
#include "editor/LookAndFeel_VX7.h"
#include "editor/NoiseMonitorButton.h"
#include "editor/PostSpectrumComponent.h"
#include "editor/ReductionKnob.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// The plug-in window, 945 x 462 pixels, fixed. It owns every child component by value and lays
// them over each other: the background, the spectrum display with its scale and the equaliser
// curve across the whole window, the header strip at the top and the bottom panel with the Learn
// button, the DELTA switch and the two knobs over the lower middle.
//
// A 33 ms timer keeps the display alive: it asks the left noise reducer to keep publishing, copies
// its spectra under a try-lock (never waiting for the audio thread), adds the equaliser's response
// to the output spectrum (computed again only when a band, the output gain or the rate changed),
// smooths both, mirrors the learning state and invalidates only what changed: the bands the
// spectra moved through, and the controls that animate or whose state changed.
// No steady-state tick allocates. Message thread only; the timer is started last in construction
// and stopped first in destruction.
//
// The children and the display record are public so that tests and the snapshot tool can drive
// the window as a host would; nothing else writes them.
class VelmoraAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer
{
public:
    static constexpr int editorWidth = 945;
    static constexpr int editorHeight = 462;
    static constexpr int refreshIntervalMs = 33;
    static constexpr int displayHoldFrames = 16;

    // Smoothing of the displayed spectra, on squared levels: the share of the old value kept
    // per tick while rising and while falling.
    static constexpr float riseCoefficient = 0.55f;
    static constexpr float fallCoefficient = 0.92f;

    explicit VelmoraAudioProcessorEditor (VelmoraAudioProcessor& p);
    ~VelmoraAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;

    // One refresh tick; the timer calls it every 33 ms.
    void timerCallback() override;

    // Opens the feedback dialog unless one is open already.
    void showFeedbackDialog();

    // Passes a press on any of the bottom controls on to onClick.
    class PanelClickListener : public juce::MouseListener
    {
    public:
        ~PanelClickListener() override;
        void mouseDown (const juce::MouseEvent& e) override;

        std::function<void()> onClick;
    };

    // Paints the editor as it would be painted anyway, and widens every area invalidated in it to
    // the editor's full width. The software renderer's pixels depend on where the clip cuts a row:
    // it builds a path's edge table within the clip's bounding box and pulls edges beyond its right
    // side in by 1/256 of a pixel, and it blends a partly covered pixel at the start of a clipped
    // span with a rounding that differs from the one inside a span. Cut only between rows, a
    // partial repaint gives exactly the pixels of a full one.
    class FullWidthInvalidator : public juce::CachedComponentImage
    {
    public:
        explicit FullWidthInvalidator (juce::Component& owner);
        ~FullWidthInvalidator() override;

        void paint (juce::Graphics& g) override;
        bool invalidateAll() override;
        bool invalidate (const juce::Rectangle<int>& area) override;
        void releaseResources() override;

    private:
        juce::Component& owner;
        bool widening = false;
    };

    VelmoraAudioProcessor& processorRef;
    LookAndFeel_VX7 lookAndFeel;
    EditorBackground background;
    DisplayData displayData;
    PostSpectrumComponent postSpectrum { &displayData };
    AnalyzerScaleComponent analyzerScale;
    EQCurveComponent eqCurve;
    LearnButtonComponent learnButton { &displayData };
    ReductionKnob noiseKnob;
    ReductionKnob resonanceKnob;
    NoiseMonitorButton monitorButton;
    BottomPanelBg bottomPanel;
    HeaderComponent header;
    bool wasLearning = false;
    bool controlsDimmed = false;
    PanelClickListener panelClickListener;
    std::vector<float> inputStaging, outputStaging;
    std::unique_ptr<juce::Component> feedbackDialog;

private:
    // The equaliser's response and output gain in dB per bin, with the sample rate and the raw
    // band and gain parameter values it was computed from (NaN before the first computation).
    struct EqualiserOverlay
    {
        static constexpr size_t numInputs = 4 * 5 + 2;
        std::array<float, numInputs> inputs;
        DisplayData::Spectrum responseDb {};
        EqualiserOverlay() { inputs.fill (std::numeric_limits<float>::quiet_NaN()); }
    };

    void copyPublishedSpectra (float sampleRate);
    void addEqualiserOverlay (float sampleRate);
    void smoothSpectra();
    void applyDimming();

    EqualiserOverlay equaliserOverlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessorEditor)
};

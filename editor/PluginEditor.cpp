#include "editor/PluginEditor.h"

#include "editor/VX7SparseLayerImage.h"
#include "feedback/FeedbackClient.h"
#include "feedback/VX7FeedbackDialog.h"
#include "processor/EqBandDesign.h"
#include "processor/VX7IDs.h"

#include <cmath>

namespace
{
void makeTransparentToMouse (juce::Component& c)
{
    c.setInterceptsMouseClicks (false, false);
}
}

//==============================================================================
VelmoraAudioProcessorEditor::PanelClickListener::~PanelClickListener() = default;

void VelmoraAudioProcessorEditor::PanelClickListener::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

//==============================================================================
VelmoraAudioProcessorEditor::FullWidthInvalidator::FullWidthInvalidator (juce::Component& c) : owner (c) {}

VelmoraAudioProcessorEditor::FullWidthInvalidator::~FullWidthInvalidator() = default;

void VelmoraAudioProcessorEditor::FullWidthInvalidator::paint (juce::Graphics& g)
{
    owner.paintEntireComponent (g, false);
}

bool VelmoraAudioProcessorEditor::FullWidthInvalidator::invalidateAll() { return true; }

bool VelmoraAudioProcessorEditor::FullWidthInvalidator::invalidate (const juce::Rectangle<int>& area)
{
    // The widened band comes back through this function: it needs nothing more.
    if (widening || (area.getX() <= 0 && area.getRight() >= owner.getWidth()))
        return true;

    const juce::ScopedValueSetter<bool> guard (widening, true);
    owner.repaint (0, area.getY(), owner.getWidth(), area.getHeight());
    return false;
}

void VelmoraAudioProcessorEditor::FullWidthInvalidator::releaseResources() {}

//==============================================================================
VelmoraAudioProcessorEditor::VelmoraAudioProcessorEditor (VelmoraAudioProcessor& p)
    : AudioProcessorEditor (p),
      processorRef (p),
      eqCurve (p.apvts),
      noiseKnob (p.apvts, VX7IDs::velmoraAmount.getParamID(), VX7IDs::nrEnabled.getParamID(), "NOISE", false),
      resonanceKnob (p.apvts, VX7IDs::resoAmount.getParamID(), VX7IDs::resoEnabled.getParamID(), "RESONANCE", true)
{
    background.setOpaque (true);
    background.setBufferedToImage (true);

    // Everything over the spectrum display paints from images of itself, drawn again only when
    // the component asks for a repaint: the rows the spectra moved through are put together from
    // images. The layers across the whole window put down only the bands that hold pixels.
    for (auto* c : std::initializer_list<juce::Component*> { &bottomPanel, &learnButton, &monitorButton })
        c->setBufferedToImage (true);

    for (auto* c : std::initializer_list<juce::Component*> { &analyzerScale, &eqCurve, &header })
        c->setCachedComponentImage (new VX7SparseLayerImage (*c));

    // The spectrum display covers the whole window with opaque pixels: nothing behind it is
    // painted.
    postSpectrum.setOpaque (true);
    makeTransparentToMouse (background);
    makeTransparentToMouse (postSpectrum);
    makeTransparentToMouse (analyzerScale);
    // Transparent to the mouse, so a press on the panel's empty area reaches the curve beneath.
    makeTransparentToMouse (bottomPanel);

    setLookAndFeel (&lookAndFeel);
    setSize (editorWidth, editorHeight);

    // Children repaint parts of themselves, and the timer repaints only what changed: partial
    // repaints must come out exactly as full ones.
    setCachedComponentImage (new FullWidthInvalidator (*this));

    for (auto* child : std::initializer_list<juce::Component*> { &background, &postSpectrum, &analyzerScale, &eqCurve,
                                                                 &bottomPanel, &header, &learnButton, &monitorButton,
                                                                 &noiseKnob, &resonanceKnob })
        addAndMakeVisible (child);

    learnButton.onClick = [this]
    {
        if (auto* param = processorRef.apvts.getParameter (VX7IDs::isLearning.getParamID()))
            param->setValueNotifyingHost (1.0f);

        processorRef.learnRequested.store (true);
    };

    // The reducers keep monitoring after a window closes: a new window shows what they do, so
    // the switch never reads off while the output is what is being removed.
    monitorButton.isOn = processorRef.noiseReducerL.monitor.load();

    monitorButton.onToggle = [this] (bool on)
    {
        processorRef.noiseReducerL.monitor.store (on);
        processorRef.noiseReducerR.monitor.store (on);
    };

    eqCurve.onBackgroundClick = [this]
    {
        controlsDimmed = ! controlsDimmed;
        applyDimming();
    };

    panelClickListener.onClick = [this]
    {
        controlsDimmed = false;
        applyDimming();
    };

    header.onFeedbackClick = [safeThis = juce::Component::SafePointer<VelmoraAudioProcessorEditor> (this)]
    {
        if (safeThis != nullptr)
            safeThis->showFeedbackDialog();
    };

    bottomPanel.addMouseListener (&panelClickListener, false);
    for (auto* control : std::initializer_list<juce::Component*> { &learnButton, &monitorButton, &noiseKnob, &resonanceKnob })
        control->addMouseListener (&panelClickListener, true);

    startTimer (refreshIntervalMs);
}

VelmoraAudioProcessorEditor::~VelmoraAudioProcessorEditor()
{
    stopTimer();
    setCachedComponentImage (nullptr);  // children removed from here on invalidate nothing of ours
    setLookAndFeel (nullptr);
    feedbackDialog.reset();

    // The listener dies before the controls it listens to.
    for (auto* c : std::initializer_list<juce::Component*> { &bottomPanel, &learnButton, &monitorButton, &noiseKnob, &resonanceKnob })
        c->removeMouseListener (&panelClickListener);
}

//==============================================================================
void VelmoraAudioProcessorEditor::paint (juce::Graphics&) {}

// Keys belong to the host.
bool VelmoraAudioProcessorEditor::keyPressed (const juce::KeyPress&) { return false; }
bool VelmoraAudioProcessorEditor::keyStateChanged (bool) { return false; }

void VelmoraAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    const int px = (w - 317) / 2;

    background.setBounds (0, 0, w, h);
    postSpectrum.setBounds (0, 0, w, h);
    analyzerScale.setBounds (0, 0, w, h);
    eqCurve.setBounds (0, 0, w, h);
    header.setBounds (0, 0, w, HeaderComponent::height);
    bottomPanel.setBounds (px, h - 145, 317, 122);
    learnButton.setBounds (px + 21, h - 120, 84, 36);
    monitorButton.setBounds (px + 32, h - 71, 63, 23);
    noiseKnob.setBounds (px + 119, h - 128, 84, 105);
    resonanceKnob.setBounds (px + 214, h - 128, 84, 105);

    if (feedbackDialog != nullptr)
        feedbackDialog->setBounds (0, 0, w, h);
}

void VelmoraAudioProcessorEditor::showFeedbackDialog()
{
    if (feedbackDialog != nullptr)
        return;

    auto dialog = std::make_unique<VX7FeedbackDialog>();
    auto* dialogPtr = dialog.get();
    feedbackDialog = std::move (dialog);

    dialogPtr->onClose = [this]
    {
        feedbackDialog.reset();
        repaint();
    };

    // The result goes back to the dialog that sent the request, and only while it is open: a
    // dialog closed (or an editor closed) in the meantime drops it, and a newer dialog never
    // sees an older request's outcome.
    dialogPtr->onSend = [safeEditor = juce::Component::SafePointer<VelmoraAudioProcessorEditor> (this),
                         safeDialog = juce::Component::SafePointer<VX7FeedbackDialog> (dialogPtr)] (juce::String category,
                                                                                                   juce::String text)
    {
        if (safeEditor == nullptr)
            return;

        FeedbackClient::send (category, text, [safeEditor, safeDialog] (FeedbackClient::Result result)
        {
            if (safeEditor != nullptr && safeDialog != nullptr)
                safeDialog->showResult (result);
        });
    };

    addAndMakeVisible (*dialogPtr);
    dialogPtr->setBounds (getLocalBounds());
    dialogPtr->toFront (true);
}

//==============================================================================
void VelmoraAudioProcessorEditor::timerCallback()
{
    auto& reducer = processorRef.noiseReducerL;

    // Before the host has prepared the processor its rate reads 0: keep the last usable one.
    const auto rate = (float) processorRef.getSampleRate();
    if (rate > 0.0f)
        postSpectrum.sampleRate = rate;

    reducer.displayHold.store (displayHoldFrames);

    copyPublishedSpectra (postSpectrum.sampleRate);

    displayData.learning = reducer.learning.load();
    displayData.hasProfile = reducer.profileReady.load();
    displayData.learnProgress = reducer.learnProgress.load();
    displayData.monitoring = monitorButton.isOn;

    smoothSpectra();

    if (wasLearning && ! displayData.learning)
        if (auto* param = processorRef.apvts.getParameter (VX7IDs::isLearning.getParamID()))
            param->setValueNotifyingHost (0.0f);

    wasLearning = displayData.learning;

    // Only what changed is invalidated: the bands the spectra moved through, and the curve, the
    // Learn button and the knobs when their state changed or while they animate.
    postSpectrum.repaintMovedCurves();
    eqCurve.repaintIfParametersChanged();
    learnButton.repaintIfChanged();
    noiseKnob.repaintIfChanged();
    resonanceKnob.repaintIfChanged();
}

void VelmoraAudioProcessorEditor::copyPublishedSpectra (float sampleRate)
{
    auto& reducer = processorRef.noiseReducerL;

    {
        const juce::ScopedTryLock lock (reducer.displayLock);
        if (! lock.isLocked())
            return;  // the audio thread is publishing: keep the previous spectra this tick

        // Capacity is kept from tick to tick, so these copies do not allocate.
        inputStaging = reducer.inputSpectrum;
        outputStaging = reducer.outputSpectrum;
    }

    std::copy_n (inputStaging.begin(), std::min (inputStaging.size(), displayData.inputSpectrum.size()),
                 displayData.inputSpectrum.begin());
    std::copy_n (outputStaging.begin(), std::min (outputStaging.size(), displayData.outputSpectrum.size()),
                 displayData.outputSpectrum.begin());

    if (! monitorButton.isOn)
        addEqualiserOverlay (sampleRate);
}

void VelmoraAudioProcessorEditor::addEqualiserOverlay (float sampleRate)
{
    const auto& state = processorRef.apvts;

    const auto read = [&state] (const juce::ParameterID* id)
    {
        const auto* raw = id != nullptr ? state.getRawParameterValue (id->getParamID()) : nullptr;
        return raw != nullptr ? raw->load() : 0.0f;
    };

    struct Band { int number; const juce::ParameterID* enable; const juce::ParameterID* type;
                  const juce::ParameterID* freq; const juce::ParameterID* q; const juce::ParameterID* gain; };

    const Band bands[] = { { 1, &VX7IDs::eq1En, &VX7IDs::eq1Type, &VX7IDs::eq1Freq, &VX7IDs::eq1Q, &VX7IDs::eq1Gain },
                           { 2, &VX7IDs::eq2En, nullptr,          &VX7IDs::eq2Freq, &VX7IDs::eq2Q, &VX7IDs::eq2Gain },
                           { 3, &VX7IDs::eq3En, nullptr,          &VX7IDs::eq3Freq, &VX7IDs::eq3Q, &VX7IDs::eq3Gain },
                           { 4, &VX7IDs::eq4En, &VX7IDs::eq4Type, &VX7IDs::eq4Freq, &VX7IDs::eq4Q, &VX7IDs::eq4Gain } };

    // The response depends on nothing else: it is computed again only when one of these changed.
    std::array<float, EqualiserOverlay::numInputs> inputs;
    size_t n = 0;

    for (const auto& band : bands)
        for (const auto* id : { band.enable, band.type, band.freq, band.q, band.gain })
            inputs[n++] = read (id);

    inputs[n++] = read (&VX7IDs::outputGain);
    inputs[n++] = sampleRate;

    auto& overlay = equaliserOverlay;

    if (inputs != overlay.inputs)
    {
        overlay.inputs = inputs;

        std::array<std::array<float, 5>, 4> designs;
        int numEnabled = 0;

        for (size_t b = 0; b < std::size (bands); ++b)
        {
            const auto* v = &inputs[b * 5];   // enable, type, freq, q, gain

            if (v[0] <= 0.5f)
                continue;

            // The equaliser's own designs, with their clamps and Nyquist guard.
            const bool typeOn = bands[b].type != nullptr && v[1] > 0.5f;
            designs[(size_t) numEnabled++] = EqBandDesign::design<float> (EqBandDesign::shapeFor (bands[b].number, typeOn),
                                                                          v[2], v[4], v[3], sampleRate);
        }

        const float outputGainDb = inputs[4 * 5];
        const double binWidth = (double) sampleRate / 2048.0;

        for (size_t k = 1; k < overlay.responseDb.size(); ++k)
        {
            float responseDb = outputGainDb;

            for (int b = 0; b < numEnabled; ++b)
            {
                const double m = EqBandDesign::magnitude (designs[(size_t) b], (double) k * binWidth, (double) sampleRate);
                responseDb += (float) (20.0 * std::log10 (std::max (m, 1.0e-15)));
            }

            overlay.responseDb[k] = responseDb;
        }
    }

    for (size_t k = 1; k < displayData.outputSpectrum.size(); ++k)
    {
        auto& level = displayData.outputSpectrum[k];
        level = juce::jlimit (0.0f, 1.0f, level + overlay.responseDb[k] / 90.0f);
    }
}

void VelmoraAudioProcessorEditor::smoothSpectra()
{
    auto& d = displayData;

    const auto step = [] (float& power, float level)
    {
        const float s = level * level;
        const float c = power < s ? riseCoefficient : fallCoefficient;
        power = c * power + (1.0f - c) * s;
        return std::sqrt (power);
    };

    for (size_t k = 0; k < d.smoothedInput.size(); ++k)
    {
        d.smoothedInput[k] = step (d.inputPower[k], d.inputSpectrum[k]);
        d.smoothedOutput[k] = std::min (d.smoothedInput[k], step (d.outputPower[k], d.outputSpectrum[k]));
    }
}

void VelmoraAudioProcessorEditor::applyDimming()
{
    const float alpha = controlsDimmed ? 0.5f : 1.0f;

    for (auto* c : std::initializer_list<juce::Component*> { &bottomPanel, &learnButton, &monitorButton, &noiseKnob, &resonanceKnob })
        c->setAlpha (alpha);
}

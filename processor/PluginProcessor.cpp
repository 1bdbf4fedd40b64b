#include "processor/PluginProcessor.h"

#include "dsp/VX7FastMath.h"
#include "editor/PluginEditor.h"
#include "processor/ProfileLibrary.h"
#include "processor/StateXmlReader.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace
{
    juce::NormalisableRange<float> range (float start, float end, float interval, float skew)
    {
        return { start, end, interval, skew };
    }

    void printDiagnostic (const juce::String& message)
    {
        std::cerr << "[VX-7] " << message << std::endl;
    }

    // The rate the chain is prepared at: the host's, held to 1 kHz .. 768 kHz. A host that hands
    // over nonsense (zero, a negative rate, a few Hz, 1e300, infinity, NaN) gets stable filters
    // and finite delays: below about 4.5 Hz the equaliser's lowest peak frequency would lie
    // beyond the Nyquist frequency, and its filters would ring up without bound. Every rate a
    // host really runs at (8 kHz and up) passes unchanged.
    double workingSampleRate (double hostRate)
    {
        constexpr double lowest = 1000.0;
        return hostRate >= lowest ? std::min (hostRate, NoiseReducer::maxSampleRate) : lowest;
    }
}

const std::array<juce::String, VelmoraAudioProcessor::kNumListenedParams> VelmoraAudioProcessor::kListenedParamIDs {
    "isLearning",
    "eq1Type", "eq1Freq", "eq1Gain", "eq1Q",
    "eq2Freq", "eq2Gain", "eq2Q",
    "eq3Freq", "eq3Gain", "eq3Q",
    "eq4Type", "eq4Freq", "eq4Gain", "eq4Q"
};

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout VelmoraAudioProcessor::createParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Bool = juce::AudioParameterBool;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addBand = [&layout] (int band, bool hasType, float freq, float q)
    {
        const juce::String n (band);
        const juce::String prefix = "eq" + n;
        layout.add (std::make_unique<Bool> (juce::ParameterID { prefix + "En", 1 }, "EQ Band" + n + " Enable", false));
        if (hasType)
            layout.add (std::make_unique<Bool> (juce::ParameterID { prefix + "Type", 1 }, "EQ Band" + n + " Type", false));
        layout.add (std::make_unique<Float> (juce::ParameterID { prefix + "Freq", 1 }, "EQ Band" + n + " Freq", range (20.0f, 20000.0f, 0.1f, 0.3f), freq));
        layout.add (std::make_unique<Float> (juce::ParameterID { prefix + "Gain", 1 }, "EQ Band" + n + " Gain", range (-18.0f, 18.0f, 0.1f, 1.0f), 0.0f));
        layout.add (std::make_unique<Float> (juce::ParameterID { prefix + "Q", 1 }, "EQ Band" + n + " Q", range (0.1f, 10.0f, 0.01f, 0.35f), q));
    };

    layout.add (std::make_unique<Float> (VX7IDs::velmoraAmount, "Noise Amount", range (0.0f, 1.0f, 0.01f, 1.0f), 1.0f));
    layout.add (std::make_unique<Float> (VX7IDs::outputGain, "Output Gain", range (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f));
    layout.add (std::make_unique<Bool> (VX7IDs::isLearning, "Learn", false));
    layout.add (std::make_unique<Bool> (VX7IDs::nrEnabled, "Noise Enabled", false));
    addBand (1, true, 100.0f, 0.707f);
    addBand (2, false, 1000.0f, 1.0f);
    addBand (3, false, 2000.0f, 1.0f);
    addBand (4, true, 8000.0f, 0.707f);
    layout.add (std::make_unique<Bool> (VX7IDs::resoEnabled, "Resonance Enabled", false));
    layout.add (std::make_unique<Float> (VX7IDs::resoAmount, "Resonance Amount", range (0.0f, 1.0f, 0.01f, 1.0f), 0.5f));
    layout.add (std::make_unique<Float> (VX7IDs::resoLowFreq, "Resonance Low Freq", range (20.0f, 20000.0f, 1.0f, 0.3f), 200.0f));
    layout.add (std::make_unique<Float> (VX7IDs::resoHighFreq, "Resonance High Freq", range (20.0f, 20000.0f, 1.0f, 0.3f), 8000.0f));
    layout.add (std::make_unique<Bool> (VX7IDs::hostBypass, "Bypass", false));

    return layout;
}

//==============================================================================
VelmoraAudioProcessor::VelmoraAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", createParameterLayout())
{
    VX7FastMath::initialiseTables();

    auto raw = [this] (const juce::ParameterID& id) { return apvts.getRawParameterValue (id.getParamID()); };
    velmoraAmountRaw = raw (VX7IDs::velmoraAmount);
    outputGainRaw = raw (VX7IDs::outputGain);
    isLearningRaw = raw (VX7IDs::isLearning);
    nrEnabledRaw = raw (VX7IDs::nrEnabled);
    eq1EnRaw = raw (VX7IDs::eq1En);
    eq1TypeRaw = raw (VX7IDs::eq1Type);
    eq1FreqRaw = raw (VX7IDs::eq1Freq);
    eq1GainRaw = raw (VX7IDs::eq1Gain);
    eq1QRaw = raw (VX7IDs::eq1Q);
    eq2EnRaw = raw (VX7IDs::eq2En);
    eq2FreqRaw = raw (VX7IDs::eq2Freq);
    eq2GainRaw = raw (VX7IDs::eq2Gain);
    eq2QRaw = raw (VX7IDs::eq2Q);
    eq3EnRaw = raw (VX7IDs::eq3En);
    eq3FreqRaw = raw (VX7IDs::eq3Freq);
    eq3GainRaw = raw (VX7IDs::eq3Gain);
    eq3QRaw = raw (VX7IDs::eq3Q);
    eq4EnRaw = raw (VX7IDs::eq4En);
    eq4TypeRaw = raw (VX7IDs::eq4Type);
    eq4FreqRaw = raw (VX7IDs::eq4Freq);
    eq4GainRaw = raw (VX7IDs::eq4Gain);
    eq4QRaw = raw (VX7IDs::eq4Q);
    resoEnabledRaw = raw (VX7IDs::resoEnabled);
    resoAmountRaw = raw (VX7IDs::resoAmount);
    resoLowFreqRaw = raw (VX7IDs::resoLowFreq);
    resoHighFreqRaw = raw (VX7IDs::resoHighFreq);
    hostBypassRaw = raw (VX7IDs::hostBypass);

    for (const auto& id : kListenedParamIDs)
        apvts.addParameterListener (id, this);

    dryDelayL.assign (kDryDelayLength, 0.0f);
    dryDelayR.assign (kDryDelayLength, 0.0f);
    dryDelayWritePos = 0;

    bypassParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (VX7IDs::hostBypass.getParamID()));
    learnParam = apvts.getParameter (VX7IDs::isLearning.getParamID());

    // The latency never changes, and some hosts (VST3) ask for it before the first prepare.
    setLatencySamples (kDryDelayLength);

    if (juce::MessageManager::existsAndIsCurrentThread())
        messageThreadId.store (juce::Thread::getCurrentThreadId());

    requestThread = std::make_unique<RequestThread> ("VX-7 requests", [this] { serviceRequests(); });
}

VelmoraAudioProcessor::~VelmoraAudioProcessor()
{
    requestThread.reset();
    stopTimer();

    for (const auto& id : kListenedParamIDs)
        apvts.removeParameterListener (id, this);
}

juce::AudioProcessorParameter* VelmoraAudioProcessor::getBypassParameter() const
{
    return bypassParam;
}

//==============================================================================
const char* VelmoraAudioProcessor::getParameterUnit (int parameterIndex) const noexcept
{
    const auto* param = dynamic_cast<const juce::AudioProcessorParameterWithID*> (getParameters()[parameterIndex]);

    if (param == nullptr)
        return nullptr;

    for (const auto* id : { &VX7IDs::outputGain, &VX7IDs::eq1Gain, &VX7IDs::eq2Gain, &VX7IDs::eq3Gain, &VX7IDs::eq4Gain })
        if (param->paramID == id->getParamID())
            return "db";

    for (const auto* id : { &VX7IDs::eq1Freq, &VX7IDs::eq2Freq, &VX7IDs::eq3Freq, &VX7IDs::eq4Freq,
                            &VX7IDs::resoLowFreq, &VX7IDs::resoHighFreq })
        if (param->paramID == id->getParamID())
            return "hz";

    return nullptr;
}

HostControlPorts::OutputControl VelmoraAudioProcessor::getOutputControl (int index) const noexcept
{
    if (index == 0)
        return { "learning", "learning", 0.0f, 1.0f, true };

    return { "learnProgress", "learn progress", 0.0f, 1.0f, false };
}

float VelmoraAudioProcessor::getOutputControlValue (int index) const noexcept
{
    if (index == 0)
        return noiseReducerL.learning.load() ? 1.0f : 0.0f;

    return noiseReducerL.learnProgress.load();
}

HostControlPorts::InputControl VelmoraAudioProcessor::getInputControl (int) const noexcept
{
    return { "profileSlot", "profile slot", 0.0f, (float) ProfileLibrary::maxSlot, 0.0f, true };
}

namespace
{
    // A port's value as a slot: the nearest whole number within range, 0 for what is no number.
    int slotFromPortValue (float value) noexcept
    {
        if (! (value >= 0.5f))
            return 0;

        return (int) std::lround (juce::jmin (value, (float) ProfileLibrary::maxSlot));
    }
}

void VelmoraAudioProcessor::prepareInputControlValue (int, float value)
{
    takeProfileSlot (slotFromPortValue (value), false);
}

void VelmoraAudioProcessor::setInputControlValue (int, float value) noexcept
{
    takeProfileSlot (slotFromPortValue (value), true);
}

//==============================================================================
void VelmoraAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == kListenedParamIDs[0])
    {
        if (newValue > 0.5f)
            learnRequested.store (true);
        return;
    }

    for (size_t i = 1; i < kListenedParamIDs.size(); ++i)
    {
        if (parameterID == kListenedParamIDs[i])
        {
            filtersDirty.store (true);
            return;
        }
    }
}

//==============================================================================
void VelmoraAudioProcessor::prepareToPlay (double hostSampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto sampleRate = workingSampleRate (hostSampleRate);
    currentSampleRate = sampleRate;
    preparedSampleRate.store (sampleRate);

    noiseReducerL.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    noiseReducerR.prepare (sampleRate, maximumExpectedSamplesPerBlock);

    outputGainStage.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, maximumExpectedSamplesPerBlock), 2 });
    outputGainStage.setRampDurationSeconds (0.0);
    outputGainStage.setGainLinear (1.0f);

    amountSmoother.reset (sampleRate, 0.02);
    amountSmoother.setCurrentAndTargetValue (velmoraAmountRaw != nullptr ? velmoraAmountRaw->load() : 1.0f);
    resoAmountSmoother.reset (sampleRate, 0.02);
    resoAmountSmoother.setCurrentAndTargetValue (resoAmountRaw != nullptr ? resoAmountRaw->load() : 0.0f);

    for (int band = 0; band < 4; ++band)
        for (auto& channel : eqFilters)
            channel[(size_t) band].reset();

    std::fill (dryDelayL.begin(), dryDelayL.end(), 0.0f);
    std::fill (dryDelayR.begin(), dryDelayR.end(), 0.0f);
    dryDelayWritePos = 0;

    dryBuffer.setSize (2, juce::jmax (1, maximumExpectedSamplesPerBlock));
    dryBuffer.clear();
    bypassFeed.setSize (2, juce::jmax (1, maximumExpectedSamplesPerBlock));

    bypassSmoother.reset (sampleRate, 0.02);
    bypassSmoother.setCurrentAndTargetValue (isOn (hostBypassRaw) ? 1.0f : 0.0f);

    updateFilters();

    // The framework tells the host only when the value actually changes.
    setLatencySamples (kDryDelayLength);
}

void VelmoraAudioProcessor::releaseResources()
{
    noiseReducerL.reset();
    noiseReducerR.reset();

    for (auto& channel : eqFilters)
        for (auto& filter : channel)
            filter.reset();
}

void VelmoraAudioProcessor::reset()
{
    // The host stopped, sought or reset (a VST3 host when processing stops, an Audio Unit host
    // on Reset): nothing that entered before comes out after, and the chain starts as if silence
    // had been playing. The profiles, a learning run, the reducers' tracking of the noise and the
    // signal, the parameters and the bypass position stay, so playback is reduced as deeply from
    // its first second as before the stop. Real-time safe: hosts may call it on the audio thread,
    // between blocks.
    noiseReducerL.clearStream();
    noiseReducerR.clearStream();

    for (auto& channel : eqFilters)
        for (auto& filter : channel)
            filter.reset();

    std::fill (dryDelayL.begin(), dryDelayL.end(), 0.0f);
    std::fill (dryDelayR.begin(), dryDelayR.end(), 0.0f);
    dryDelayWritePos = 0;
    dryBuffer.clear();

    amountSmoother.setCurrentAndTargetValue (amountSmoother.getTargetValue());
    resoAmountSmoother.setCurrentAndTargetValue (resoAmountSmoother.getTargetValue());
    bypassSmoother.setCurrentAndTargetValue (bypassSmoother.getTargetValue());
}

bool VelmoraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
void VelmoraAudioProcessor::sanitise (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // NaN and infinities become silence. Finite samples beyond +-1e6 (120 dB above full scale,
    // never real audio) are limited there: near the float maximum the spectral transform would
    // overflow into infinities.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* x = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
            x[i] = std::isfinite (x[i]) ? juce::jlimit (-kMaxInputMagnitude, kMaxInputMagnitude, x[i]) : 0.0f;
    }
}

void VelmoraAudioProcessor::advanceDryDelay (const juce::AudioBuffer<float>& input, int numSamples)
{
    if (dryBuffer.getNumSamples() < numSamples || dryBuffer.getNumChannels() < 2)
        dryBuffer.setSize (2, numSamples);

    const int channels = juce::jmin (input.getNumChannels(), 2);
    std::vector<float>* lines[] = { &dryDelayL, &dryDelayR };

    // Each position is read before it is written, so the dry sample is exactly 2560 samples old
    // even for blocks longer than the delay line.
    for (int c = 0; c < channels; ++c)
    {
        const auto* in = input.getReadPointer (c);
        auto* dry = dryBuffer.getWritePointer (c);
        auto& line = *lines[c];
        int p = dryDelayWritePos;

        for (int i = 0; i < numSamples; ++i)
        {
            dry[i] = line[(size_t) p];
            line[(size_t) p] = in[i];
            if (++p == kDryDelayLength)
                p = 0;
        }
    }

    dryDelayWritePos = (dryDelayWritePos + numSamples) % kDryDelayLength;
}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    sanitise (buffer, numSamples);

    const bool bypassed = isOn (hostBypassRaw);
    advanceDryDelay (buffer, numSamples);
    bypassSmoother.setTargetValue (bypassed ? 1.0f : 0.0f);

    takeRequests (bypassed);

    amountSmoother.setTargetValue (velmoraAmountRaw->load());
    amountSmoother.skip (numSamples);
    resoAmountSmoother.setTargetValue (resoAmountRaw->load());
    resoAmountSmoother.skip (numSamples);

    for (auto* reducer : { &noiseReducerL, &noiseReducerR })
    {
        reducer->resonanceEnabled.store (isOn (resoEnabledRaw));
        reducer->resonanceAmount.store (resoAmountSmoother.getCurrentValue());
        reducer->resonanceLowHz.store (resoLowFreqRaw->load());
        reducer->resonanceHighHz.store (resoHighFreqRaw->load());
    }

    runReducers (buffer, numChannels, numSamples, isOn (nrEnabledRaw) ? amountSmoother.getCurrentValue() : 0.0f);
    processEqualiser (buffer, numChannels, numSamples);

    const float gainDb = outputGainRaw->load();
    outputGainStage.setGainLinear (gainDb > -100.0f ? std::pow (10.0f, gainDb * 0.05f) : 0.0f);
    juce::dsp::AudioBlock<float> block (buffer);
    outputGainStage.process (juce::dsp::ProcessContextReplacing<float> (block));

    applyBypassCrossfade (buffer, numChannels, numSamples);
}

void VelmoraAudioProcessor::takeRequests (bool bypassed)
{
    if (filtersDirty.exchange (false))
        updateFilters();

    // From taking a request until the new run's learning flag is up (startLearning clears the
    // statistics first, which takes a while), neither flag shows the run: learnRequestBeingTaken
    // does, so that the message thread does not take a switch-off meant for the previous run as
    // one for this run.
    learnRequestBeingTaken.store (true);

    const bool runAbandoned = learnRunCancelRequested.exchange (false);

    if (runAbandoned)
    {
        noiseReducerL.abandonLearning();
        noiseReducerR.abandonLearning();
    }

    const bool requested = learnRequested.exchange (false);

    if (requested && ! bypassed)
    {
        noiseReducerL.startLearning (0.0);
        noiseReducerR.startLearning (0.0);
    }

    learnRequestBeingTaken.store (false);

    // Dropped under the bypass: the switch goes back off rather than showing a run that never
    // happens. A run already under way goes on (see processBlockBypassed).
    if (requested && bypassed)
        requestLearnSwitchOff();

    const bool learningNow = noiseReducerL.learning.load();
    if (lastSeenLearning && ! learningNow)
    {
        requestLearnSwitchOff();

        // A run that came to its end (not one a restored state ended) is kept in the slot set.
        const auto slot = profileSlot.load();

        if (! runAbandoned && slot > 0 && noiseReducerL.profileReady.load())
        {
            profileSlotToSave.store (slot);
            requestThread->ring();
        }
    }
    lastSeenLearning = learningNow;
}

void VelmoraAudioProcessor::runReducers (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float amount)
{
    if (numChannels >= 1)
    {
        // One-channel views onto the buffer: no copy, no allocation.
        juce::AudioBuffer<float> left (buffer.getArrayOfWritePointers(), 1, numSamples);
        noiseReducerL.process (left, amount);
    }

    if (numChannels >= 2)
    {
        juce::AudioBuffer<float> right (buffer.getArrayOfWritePointers() + 1, 1, numSamples);
        noiseReducerR.process (right, amount);
    }
}

void VelmoraAudioProcessor::requestLearnSwitchOff() noexcept
{
    learnSwitchOffPending.store (true);

    // A block run by the message thread itself (an offline render) needs no timer to hand over to.
    if (juce::Thread::getCurrentThreadId() == messageThreadId.load())
        handlePendingLearnSwitchOff();

    if (learnSwitchOffPending.load() && requestThread != nullptr)
        requestThread->ring();
}

void VelmoraAudioProcessor::timerCallback()
{
    messageThreadId.store (juce::Thread::getCurrentThreadId());
    handlePendingLearnSwitchOff();

    if (! learnSwitchOffPending.load())
    {
        stopTimer();

        // A switch-off raised meanwhile may have had its timer started before the stop.
        if (learnSwitchOffPending.load())
            startTimer (10);
    }
}

void VelmoraAudioProcessor::serviceRequests()
{
    // Started here, where waiting for the framework's timer lock is harmless; it stops itself
    // once the switch-off has gone through.
    if (learnSwitchOffPending.load())
        startTimer (10);

    if (const auto request = profileSlotToLoad.exchange (0); request != 0)
    {
        const auto generation = (juce::uint32) ((juce::uint64) request >> 32);
        loadProfileSlot ((int) (request & 0xffffffff), &generation);
    }

    if (const auto slot = profileSlotToSave.exchange (0); slot > 0)
        saveLearnedProfile (slot);
}

void VelmoraAudioProcessor::handlePendingLearnSwitchOff()
{
    if (! learnSwitchOffPending.load())
        return;

    // A run asked for, being started or under way since then keeps the switch on; its own end
    // turns it off. Read in the order the audio thread changes them (the request is taken, then
    // the run starts), so that a run passing from one to the next is seen in one of them.
    //
    // The switch-off stays pending meanwhile: learnRequestBeingTaken is up for a moment in every
    // block, request or not, and a switch-off taken then and dropped would leave the switch on
    // with no run to turn it off. Looked at again at the next tick, it goes through once no run
    // shows; a run that does start ends with a switch-off of its own anyway.
    if (learnRequested.load() || learnRequestBeingTaken.load() || noiseReducerL.learning.load())
        return;

    if (! learnSwitchOffPending.exchange (false))
        return;

    if (learnParam != nullptr && learnParam->getValue() > 0.5f)
        learnParam->setValueNotifyingHost (0.0f);
}

void VelmoraAudioProcessor::processEqualiser (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    const bool enabled[4] = { isOn (eq1EnRaw), isOn (eq2EnRaw), isOn (eq3EnRaw), isOn (eq4EnRaw) };

    if (! (enabled[0] || enabled[1] || enabled[2] || enabled[3]))
        return;

    for (int c = 0; c < juce::jmin (numChannels, 2); ++c)
    {
        auto& filters = eqFilters[(size_t) c];
        VX7Biquad* chain[4];
        int length = 0;

        for (size_t band = 0; band < 4; ++band)
            if (enabled[band])
                chain[length++] = &filters[band];

        // The enabled bands in series, sample after sample: each band sees the same samples in
        // the same order as through a per-band pass, and the bands' recursions overlap.
        VX7Biquad::processSeries (chain, length, buffer.getWritePointer (c), numSamples);
    }
}

void VelmoraAudioProcessor::applyBypassCrossfade (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    if (! bypassSmoother.isSmoothing() && bypassSmoother.getCurrentValue() <= 0.0f)
        return;

    const int channels = juce::jmin (numChannels, 2);

    if (channels == 0)
    {
        bypassSmoother.skip (numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bypassSmoother.getNextValue();
        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer.getWritePointer (c);
            out[i] = out[i] * (1.0f - b) + dryBuffer.getSample (c, i) * b;
        }
    }
}

void VelmoraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // Sanitised like the processed path: a NaN that arrives while the host bypasses the plug-in
    // must not come out now, nor from the dry copy mixed in when the host switches back.
    sanitise (buffer, numSamples);
    advanceDryDelay (buffer, numSamples);

    // The reducers and the equaliser go on hearing the input, on their unity path (no reduction,
    // no resonance stage), so that when the host switches back the processed path carries the
    // same audio as the dry path: neither what it held before the bypass nor a gap. A learn
    // request is dropped, as under the bypass switch. A learning run already under way goes on
    // counting down: it learns from the input, which the bypass leaves as it is, so the noise
    // the user plays for it still counts, and the Learn switch does not stay lit for as long as
    // the host happens to bypass the plug-in.
    const int channels = juce::jmin (numChannels, 2);

    if (bypassFeed.getNumSamples() < numSamples)
        bypassFeed.setSize (2, numSamples);

    for (int c = 0; c < channels; ++c)
        bypassFeed.copyFrom (c, 0, buffer, c, 0, numSamples);

    takeRequests (true);

    for (auto* reducer : { &noiseReducerL, &noiseReducerR })
        reducer->resonanceEnabled.store (false);

    juce::AudioBuffer<float> feed (bypassFeed.getArrayOfWritePointers(), channels, numSamples);
    runReducers (feed, channels, numSamples, 0.0f);
    processEqualiser (feed, channels, numSamples);

    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, dryBuffer, c, 0, numSamples);

    bypassSmoother.setCurrentAndTargetValue (1.0f);

    for (int c = 2; c < numChannels; ++c)
        buffer.clear (c, 0, numSamples);
}

//==============================================================================
void VelmoraAudioProcessor::updateFilters()
{
    const auto sr = (float) currentSampleRate;

    struct Band { int number; std::atomic<float>* type; std::atomic<float>* freq; std::atomic<float>* gain; std::atomic<float>* q; };
    const Band bands[] = { { 1, eq1TypeRaw, eq1FreqRaw, eq1GainRaw, eq1QRaw },
                           { 2, nullptr, eq2FreqRaw, eq2GainRaw, eq2QRaw },
                           { 3, nullptr, eq3FreqRaw, eq3GainRaw, eq3QRaw },
                           { 4, eq4TypeRaw, eq4FreqRaw, eq4GainRaw, eq4QRaw } };

    for (const auto& band : bands)
    {
        const auto shape = EqBandDesign::shapeFor (band.number, isOn (band.type));
        const auto c = EqBandDesign::design<float> (shape, band.freq->load(), band.gain->load(), band.q->load(), sr);

        // Written into each filter's own coefficients, channel 0 first: a redesign never allocates.
        for (auto& channel : eqFilters)
            channel[(size_t) band.number - 1].setCoefficients (c);
    }

    filterDesignCount.fetch_add (1);
}

//==============================================================================
namespace
{
    const char* const kProfileTags[] = { "NoiseProfileL", "NoiseProfileR" };
    constexpr int kStateVersion = 1;
    const char* const kProfileSlotAttribute = "profileSlot";

    juce::XmlElement* firstChildNamed (const juce::XmlElement& parent, const char* tag)
    {
        for (auto* child : parent.getChildIterator())
            if (child->getTagName().equalsIgnoreCase (tag))
                return child;
        return nullptr;
    }

    // The C library's reading of a leading decimal integer, without its undefined overflow.
    long long leadingInteger (const juce::String& text)
    {
        return std::strtoll (text.toRawUTF8(), nullptr, 10);
    }
}

void VelmoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    auto xml = state.createXml();
    if (xml == nullptr)
        return;

    xml->setAttribute ("stateVersion", juce::String (kStateVersion));

    // A restored document brings its profile children into the tree; they are replaced by the
    // current profiles, never written twice.
    for (const auto* tag : kProfileTags)
        while (auto* old = firstChildNamed (*xml, tag))
            xml->removeChildElement (old, true);

    xml->addChildElement (noiseReducerL.createProfileStateXml (kProfileTags[0]).release());
    xml->addChildElement (noiseReducerR.createProfileStateXml (kProfileTags[1]).release());

    // The library slot the profiles came with or went to, so that a restore does not load the
    // slot again over them.
    if (const auto slot = profileSlot.load(); slot > 0)
        xml->setAttribute (kProfileSlotAttribute, slot);
    else
        xml->removeAttribute (kProfileSlotAttribute);

    copyXmlToBinary (*xml, destData);
}

void VelmoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool VelmoraAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
    {
        printDiagnostic ("setStateInformation: invalid input (null or zero size)");
        return false;
    }

    std::unique_ptr<juce::XmlElement> xml;
    juce::String limitExceeded;
    try
    {
        // Not getXmlFromBinary: the bytes come from a project file, and the framework's reader
        // is not safe with every such text.
        xml = StateXmlReader::fromBinary (data, (size_t) sizeInBytes, &limitExceeded);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("[VX-7] setStateInformation: XML parse exception: " + juce::String (e.what()));
        return false;
    }
    catch (...)
    {
        juce::Logger::writeToLog ("[VX-7] setStateInformation: XML parse exception: unknown exception");
        return false;
    }

    // A document the reader would not read to the end says which of its limits it went past.
    if (xml == nullptr && limitExceeded.isNotEmpty())
    {
        printDiagnostic ("setStateInformation: state refused: " + limitExceeded);
        return false;
    }

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
    {
        printDiagnostic ("setStateInformation: invalid XML root tag");
        return false;
    }

    const auto version = leadingInteger (xml->getStringAttribute ("stateVersion"));
    if (version == 0)
        printDiagnostic ("setStateInformation: state has no stateVersion (pre-v1.0.0); attempting read anyway");
    else if (version > kStateVersion)
    {
        printDiagnostic ("setStateInformation: state version " + juce::String (version) + " newer than plugin ("
                         + juce::String (kStateVersion) + "); aborting restore");
        return false;
    }

    // A value that is not a finite number never comes from a save (a damaged or crafted file):
    // taken as it stands it would turn the parameter, and so the output, into nothing usable.
    for (auto* child : xml->getChildIterator())
    {
        if (child->hasAttribute ("value") && ! std::isfinite (child->getDoubleAttribute ("value")))
        {
            printDiagnostic ("setStateInformation: state refused: the value of \""
                             + child->getStringAttribute ("id").substring (0, 64) + "\" is not a finite number");
            return false;
        }
    }

    // The slot this state's profiles came with: the port standing there loads nothing over them.
    const auto savedSlot = leadingInteger (xml->getStringAttribute (kProfileSlotAttribute));

    try
    {
        {
            // Ends any slot load under way: what it reads must not replace what the state brings.
            const std::lock_guard<std::mutex> handOver (profileHandOverLock);
            profileSlot.store (savedSlot >= 1 && savedSlot <= ProfileLibrary::maxSlot ? (int) savedSlot : 0);
            profileSlotGeneration.fetch_add (1);

            if (auto* left = firstChildNamed (*xml, kProfileTags[0]))
                noiseReducerL.restoreProfileStateFromXml (*left);
            if (auto* right = firstChildNamed (*xml, kProfileTags[1]))
                noiseReducerR.restoreProfileStateFromXml (*right);
        }

        // A state saved during a learning run holds "isLearning" at 1. Replaced as it stands,
        // the switch would come on for a moment, and a block running meanwhile would take the
        // listener's request and start a run that later overwrites the restored profiles: the
        // switch is restored off.
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == VX7IDs::isLearning.getParamID() && child->getDoubleAttribute ("value") != 0.0)
                child->setAttribute ("value", "0.0");

        apvts.replaceState (juce::ValueTree::fromXml (*xml));

        // A state saved during a learning run never starts one when it is loaded, and a run under
        // way when it is loaded ends without replacing the profiles it brought.
        learnRequested.store (false);
        learnRunCancelRequested.store (true);
        if (learnParam != nullptr)
            learnParam->setValueNotifyingHost (0.0f);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("[VX-7] setStateInformation: replaceState exception: " + juce::String (e.what()));
    }
    catch (...)
    {
        juce::Logger::writeToLog ("[VX-7] setStateInformation: replaceState exception: unknown exception");
    }

    // Taken, if an exception stopped it half-way: what was restored stays restored.
    return true;
}

//==============================================================================
void VelmoraAudioProcessor::takeProfileSlot (int slot, bool onAudioThread) noexcept
{
    auto seen = profileSlot.load();

    // A restored state that got in first has set the slot its profiles came with.
    if (slot == seen || ! profileSlot.compare_exchange_strong (seen, slot))
        return;

    const auto generation = profileSlotGeneration.fetch_add (1) + 1;

    if (slot == 0)
        return;

    if (onAudioThread)
    {
        profileSlotToLoad.store (((juce::uint64) generation << 32) | (juce::uint64) slot);
        requestThread->ring();
    }
    else
    {
        loadProfileSlot (slot, &generation);
    }
}

juce::Result VelmoraAudioProcessor::loadProfileFromLibrary (int slot)
{
    return loadProfileSlot (slot, nullptr);
}

juce::Result VelmoraAudioProcessor::loadProfileSlot (int slot, const juce::uint32* generation)
{
    const auto file = ProfileLibrary::getFileForSlot (slot);
    const auto name = "profile slot " + juce::String (slot);

    const auto refuse = [&] (const juce::String& why)
    {
        const auto message = name + ": not loaded, the profile in use is kept: " + why + " (" + file.getFullPathName() + ")";
        printDiagnostic (message);
        return juce::Result::fail (message);
    };

    juce::String error;
    const auto document = ProfileLibrary::read (file, error);

    if (document == nullptr)
        return refuse (error);

    NoiseReducer* const reducers[] = { &noiseReducerL, &noiseReducerR };
    std::vector<float> values[2];
    bool ready[2] = { false, false };

    for (int channel = 0; channel < 2; ++channel)
    {
        if (const auto* element = firstChildNamed (*document, kProfileTags[channel]))
        {
            const auto why = reducers[channel]->readProfileStateXml (*element, values[channel], ready[channel]);

            if (why.isNotEmpty())
                return refuse (why);
        }
    }

    if (! ready[0] && ! ready[1])
        return refuse ("the file holds no learned profile");

    // Bins of a profile learned at another rate stand for other frequencies.
    const auto learnedAt = document->getDoubleAttribute ("sampleRate");
    const auto runningAt = preparedSampleRate.load();

    if (runningAt > 0.0 && std::abs (learnedAt - runningAt) > 0.5)
        return refuse ("it was learned at " + juce::String (learnedAt, 0) + " Hz and this instance runs at "
                       + juce::String (runningAt, 0) + " Hz; learn one at this rate");

    // A profile learned on one channel serves both.
    for (int channel = 0; channel < 2; ++channel)
        if (! ready[channel])
            values[channel] = values[1 - channel];

    {
        const std::lock_guard<std::mutex> handOver (profileHandOverLock);

        // The slot moved on or a state was restored while the file was read: that one stands.
        if (generation != nullptr && *generation != profileSlotGeneration.load())
            return juce::Result::ok();

        noiseReducerL.postProfile (values[0], true);
        noiseReducerR.postProfile (values[1], true);
    }

    printDiagnostic (name + ": loaded (" + file.getFullPathName() + ")");
    return juce::Result::ok();
}

juce::Result VelmoraAudioProcessor::saveProfileToLibrary (int slot)
{
    const auto file = ProfileLibrary::getFileForSlot (slot);
    const auto name = "profile slot " + juce::String (slot);

    auto left = noiseReducerL.createProfileStateXml (kProfileTags[0]);
    auto right = noiseReducerR.createProfileStateXml (kProfileTags[1]);

    juce::Result result = juce::Result::ok();

    if (left->getIntAttribute ("ready") == 0 && right->getIntAttribute ("ready") == 0)
    {
        result = juce::Result::fail ("no profile has been learned");
    }
    else
    {
        juce::XmlElement document (ProfileLibrary::rootTag);
        document.setAttribute ("version", ProfileLibrary::formatVersion);
        document.setAttribute ("sampleRate", left->getDoubleAttribute ("sampleRate"));
        document.addChildElement (left.release());
        document.addChildElement (right.release());
        result = ProfileLibrary::write (file, document);
    }

    const auto message = name + (result.wasOk() ? ": saved (" : ": not saved: " + result.getErrorMessage() + " (")
                         + file.getFullPathName() + ")";
    printDiagnostic (message);
    return result.wasOk() ? result : juce::Result::fail (message);
}

void VelmoraAudioProcessor::saveLearnedProfile (int slot)
{
    // The audio thread makes a learned profile readable here at its next free moment, normally
    // at once: wait for it a little, unless a new run has begun (which saves its own).
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        if (noiseReducerL.learning.load())
            return;

        if (noiseReducerL.createProfileStateXml (kProfileTags[0])->getIntAttribute ("ready") != 0)
        {
            saveProfileToLibrary (slot);
            return;
        }

        juce::Thread::sleep (10);
    }
}

//==============================================================================
juce::AudioProcessorEditor* VelmoraAudioProcessor::createEditor()
{
    return new VelmoraAudioProcessorEditor (*this);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraAudioProcessor();
}

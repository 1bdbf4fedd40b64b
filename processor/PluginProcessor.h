#pragma once

#include "dsp/NoiseReducer.h"
#include "dsp/VX7Biquad.h"
#include "feedback/FeedbackClient.h"
#include "processor/EqBandDesign.h"
#include "processor/HostControlPorts.h"
#include "processor/RequestThread.h"
#include "processor/VX7IDs.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The host-facing processor: parameters, the per-block chain (noise reducer, equaliser, output
// gain), the 2560-sample dry path and the bypass crossfade, and the saved state.
//
// Threads: prepareToPlay, releaseResources, processBlock and processBlockBypassed run on the
// host's audio thread and never wait or allocate in steady state (a block longer than the
// prepared maximum grows the dry buffer and the bypass feed once; an equaliser redesign builds
// new coefficients). reset() clears every sample held without allocating, on any thread.
// Other threads reach the audio thread only through the parameters' raw values and the two
// request flags, which the audio thread exchanges with false at the top of each block. The one
// way back is learnSwitchOffPending: the audio thread raises it when a learning run ends (or a
// learn request is dropped while bypassed) and rings the request thread, which starts a timer;
// the message thread turns "isLearning" off and tells the host from that timer, or at once when
// the block itself runs on the message thread (an offline render). The audio thread never
// notifies the host itself: that takes the framework's listener locks. The timer runs only while
// a switch-off waits: an instance at rest wakes no thread between blocks.
//
// The profile library (ProfileLibrary): hosts that know the plug-in by its control ports (LV2)
// get one more input control, "profileSlot". A slot other than 0 loads that slot's profile when
// the port takes the value (before the first run when the host sets it before activating), and
// a learning run that ends with the slot set saves its profile there; the request thread reads
// and writes the files. A restored state wins over the slot: it records the slot it was saved
// with, and only a port moved away from that loads a profile.
class VelmoraAudioProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorValueTreeState::Listener,
                              public HostControlPorts,
                              private juce::Timer
{
public:
    static constexpr int kDryDelayLength = 2560;
    static constexpr float kMaxInputMagnitude = 1.0e6f;
    static constexpr int kNumListenedParams = 15;
    static const std::array<juce::String, kNumListenedParams> kListenedParamIDs;

    VelmoraAudioProcessor();
    ~VelmoraAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "VX-7"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    juce::AudioProcessorParameter* getBypassParameter() const override;

    //==============================================================================
    // For hosts that know the parameters as control ports (the LV2 plug-in): units in decibels
    // and hertz, and two read-only values of the left reducer's learning run, "learning" (on
    // while a run is in progress) and "learn progress" (0 to 1); restoreState is
    // setStateInformation that says whether the state was taken.
    const char* getParameterUnit (int parameterIndex) const noexcept override;
    int getNumOutputControls() const noexcept override { return 2; }
    OutputControl getOutputControl (int index) const noexcept override;
    float getOutputControlValue (int index) const noexcept override;
    bool restoreState (const void* data, int sizeInBytes) override;
    int getNumInputControls() const noexcept override { return 1; }
    InputControl getInputControl (int index) const noexcept override;
    void prepareInputControlValue (int index, float value) override;
    void setInputControlValue (int index, float value) noexcept override;

    //==============================================================================
    // The profile library, by slot number (1 to ProfileLibrary::maxSlot). Not on the audio
    // thread: they read and write files. Each prints one "[VX-7] " line saying what it did or
    // why it did not, and returns the same as a Result.

    // Hands both channels' profiles from the slot to the reducers, as a restored state does. A
    // channel whose profile the slot lacks (one learned on one channel) takes the other's. The
    // profiles in use stay as they are when the slot is refused (missing, damaged, foreign, or
    // learned at another sample rate).
    juce::Result loadProfileFromLibrary (int slot);

    // Saves the profiles in use into the slot; fails when no profile has been learned.
    juce::Result saveProfileToLibrary (int slot);

    // The slot the "profileSlot" control stands at (0: none), as last taken from the host or a
    // restored state.
    int getProfileSlot() const noexcept { return profileSlot.load(); }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // Number of equaliser redesigns so far (each one follows a prepare or a parameter change).
    int getFilterDesignCount() const noexcept { return filterDesignCount.load(); }

    juce::AudioProcessorValueTreeState apvts;

    // Listener callback for the 15 listened identifiers; may be called on any thread.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Turns "isLearning" off and notifies the host when the audio thread asked for it and no new
    // run has been asked for since. Message thread.
    void handlePendingLearnSwitchOff();

private:
    void timerCallback() override;
    void requestLearnSwitchOff() noexcept;

    // The request thread's work: starts the switch-off timer, and loads and saves slots.
    void serviceRequests();
    void takeProfileSlot (int slot, bool onAudioThread) noexcept;
    juce::Result loadProfileSlot (int slot, const juce::uint32* generation);
    void saveLearnedProfile (int slot);

    void updateFilters();
    void advanceDryDelay (const juce::AudioBuffer<float>& input, int numSamples);
    void processEqualiser (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);
    void takeRequests (bool bypassed);
    void runReducers (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, float amount);
    void applyBypassCrossfade (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);

    static void sanitise (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    static bool isOn (const std::atomic<float>* raw) noexcept { return raw != nullptr && raw->load() > 0.5f; }

    // Raw parameter values, in parameter order.
    std::atomic<float>* velmoraAmountRaw = nullptr;
    std::atomic<float>* outputGainRaw = nullptr;
    std::atomic<float>* isLearningRaw = nullptr;
    std::atomic<float>* nrEnabledRaw = nullptr;
    std::atomic<float>* eq1EnRaw = nullptr;
    std::atomic<float>* eq1TypeRaw = nullptr;
    std::atomic<float>* eq1FreqRaw = nullptr;
    std::atomic<float>* eq1GainRaw = nullptr;
    std::atomic<float>* eq1QRaw = nullptr;
    std::atomic<float>* eq2EnRaw = nullptr;
    std::atomic<float>* eq2FreqRaw = nullptr;
    std::atomic<float>* eq2GainRaw = nullptr;
    std::atomic<float>* eq2QRaw = nullptr;
    std::atomic<float>* eq3EnRaw = nullptr;
    std::atomic<float>* eq3FreqRaw = nullptr;
    std::atomic<float>* eq3GainRaw = nullptr;
    std::atomic<float>* eq3QRaw = nullptr;
    std::atomic<float>* eq4EnRaw = nullptr;
    std::atomic<float>* eq4TypeRaw = nullptr;
    std::atomic<float>* eq4FreqRaw = nullptr;
    std::atomic<float>* eq4GainRaw = nullptr;
    std::atomic<float>* eq4QRaw = nullptr;
    std::atomic<float>* resoEnabledRaw = nullptr;
    std::atomic<float>* resoAmountRaw = nullptr;
    std::atomic<float>* resoLowFreqRaw = nullptr;
    std::atomic<float>* resoHighFreqRaw = nullptr;
    std::atomic<float>* hostBypassRaw = nullptr;

public:
    NoiseReducer noiseReducerL, noiseReducerR;

private:
    // [channel][band - 1]; each band's two filters always carry equal coefficients.
    std::array<std::array<VX7Biquad, 4>, 2> eqFilters;
    juce::dsp::Gain<float> outputGainStage;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amountSmoother, resoAmountSmoother;

public:
    std::atomic<bool> filtersDirty { false };
    std::atomic<bool> learnRequested { false };
    // Raised by a restored state: a learning run in progress ends without a profile at the next
    // block, so that it cannot replace the profiles just restored.
    std::atomic<bool> learnRunCancelRequested { false };
    std::atomic<bool> learnSwitchOffPending { false };
    // Raised by the audio thread while it takes a learn request and starts the run.
    std::atomic<bool> learnRequestBeingTaken { false };
    // The message thread as last seen by the constructor or the timer: the audio thread compares
    // its own identity with it, since asking the framework takes a lock.
    std::atomic<juce::Thread::ThreadID> messageThreadId { nullptr };

private:
    bool lastSeenLearning = false;
    double currentSampleRate = 44100.0;
    std::vector<float> dryDelayL, dryDelayR;
    int dryDelayWritePos = 0;
    juce::AudioParameterBool* bypassParam = nullptr;
    juce::RangedAudioParameter* learnParam = nullptr;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> bypassFeed;   // what the reducers and equaliser hear while bypassed
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassSmoother;
    std::atomic<int> filterDesignCount { 0 };

    // When the last instance goes, feedback requests still in flight are cancelled and waited
    // for: the host may unload the library right after.
    FeedbackClient::InstanceScope feedbackScope;

    // The profile slot (see above). profileSlotGeneration counts the slot's changes and restored
    // states: a load whose generation has passed by the time it is ready hands nothing over.
    // profileHandOverLock orders the hand-overs of loads and restores (never the audio thread).
    std::atomic<int> profileSlot { 0 };
    std::atomic<juce::uint32> profileSlotGeneration { 0 };
    // A load asked for by the audio thread: the generation in the high 32 bits, the slot below.
    std::atomic<juce::uint64> profileSlotToLoad { 0 };
    std::atomic<int> profileSlotToSave { 0 };
    std::mutex profileHandOverLock;
    std::atomic<double> preparedSampleRate { 0.0 };

    // Last, so that it goes first: its work uses everything above.
    std::unique_ptr<RequestThread> requestThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessor)
};

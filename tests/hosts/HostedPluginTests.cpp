// Guards the built VST3 and LV2 binaries as a host sees them through JUCE's own plug-in hosting:
// name, the 27 parameters with their identifiers and defaults, latency, bus layouts, one bypass,
// audio delayed by exactly the reported latency, a saved state restored into a new instance, and a
// VST3 state chunk whose private data size claims more than it holds refused.
// Then a validation pass of the kind plug-in validators run: every stage on at several sample
// rates and block sizes (mono and stereo), stable state round-trips, every parameter swept while
// audio runs on its own thread, the editor opened and closed repeatedly (under Xvfb), and the same
// input processed twice after a reset giving the same output.

#include "stress/BlockingCallCounter.h"
#include "support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hosts/PluginHostHarness.h"

using namespace hostHarness;

namespace
{
//==============================================================================
class HostedPlugin : public ::testing::TestWithParam<Kind>
{
protected:
    Kind kind() const { return GetParam(); }
};

TEST_P (HostedPlugin, ReportsItsNameAndTheParameterTable)
{
    auto instance = createInstance (kind(), 48000.0, 512);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), juce::String (kPluginName));
    EXPECT_EQ (formatFor (kind()).description->name, juce::String (kPluginName));
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr) << "the host finds no bypass parameter";

    int matched = 0;
    for (const auto& row : kTable)
    {
        SCOPED_TRACE (row.id);
        auto* param = findParameter (*instance, kind(), row.id);
        ASSERT_NE (param, nullptr) << "looked for " << hostIdFor (kind(), row.id);
        ++matched;

        EXPECT_EQ (param->getName (100), juce::String (row.name));
        EXPECT_TRUE (param->isAutomatable());
        if (row.isBool)
        {
            EXPECT_TRUE (param->isDiscrete());
        }

        EXPECT_TRUE (nearlyEqual (toReal (kind(), row, param->getDefaultValue()), expectedDefault (row)))
            << "default " << toReal (kind(), row, param->getDefaultValue()) << ", expected " << expectedDefault (row);
        EXPECT_TRUE (nearlyEqual (toReal (kind(), row, param->getValue()), expectedDefault (row)))
            << "value " << toReal (kind(), row, param->getValue()) << ", expected " << expectedDefault (row);
    }

    EXPECT_EQ (matched, (int) std::size (kTable));

    // Everything the host lists beyond the 27 must be the host's bypass switch: for VST3 that is
    // the plug-in's own "hostBypass"; an LV2 host drives bypass through the lv2:enabled port,
    // which the wrapper forwards to the same parameter. LV2 adds the profile library's slot, a
    // whole number from 0 (none, the default) to 99.
    const auto& params = instance->getParameters();
    if (kind() == Kind::vst3)
    {
        EXPECT_EQ (params.size(), (int) std::size (kTable));
        EXPECT_EQ (bypass, findParameter (*instance, kind(), "hostBypass"));
    }
    else
    {
        EXPECT_EQ (params.size(), (int) std::size (kTable) + 2);
        int slots = 0;
        for (auto* param : params)
        {
            auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (param);
            ASSERT_NE (withId, nullptr);
            const auto inTable = std::any_of (std::begin (kTable), std::end (kTable), [&] (const auto& row)
                                              { return withId->getParameterID() == hostIdFor (kind(), row.id); });
            if (inTable)
                continue;

            if (withId->getParameterID() == juce::String ("sym:profileSlot"))
            {
                ++slots;
                EXPECT_EQ (param->getDefaultValue(), 0.0f);
                EXPECT_EQ (param->getValue(), 0.0f);
                EXPECT_EQ (param->getText (1.0f, 16), juce::String ("99"));
                continue;
            }

            EXPECT_EQ (param, bypass) << withId->getParameterID();
            EXPECT_EQ (withId->getParameterID(), juce::String ("sym:enabled"));
        }
        EXPECT_EQ (slots, 1);
    }

    EXPECT_TRUE (bypass->isDiscrete());
    EXPECT_EQ (bypass->getValue(), 0.0f);
}

TEST_P (HostedPlugin, ReportsLatencyAndStereoBuses)
{
    auto instance = createInstance (kind(), 48000.0, 512);
    ASSERT_NE (instance, nullptr);

    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());

    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (stereo, stereo)));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (stereo, mono)));

    // An LV2 bundle lists a fixed set of ports (two in, two out), so only a VST3 host can offer
    // a mono layout at all.
    if (kind() == Kind::vst3)
    {
        EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (mono, mono)));
        EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (mono, stereo)));
    }

    instance->prepareToPlay (48000.0, 512);

    // An LV2 host learns the latency from the plug-in's latency port after a run.
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);

    EXPECT_EQ (awaitLatency (*instance, kLatency), kLatency);
    instance->releaseResources();
}

TEST_P (HostedPlugin, OutputIsTheInputDelayedByTheLatencyAtDefaults)
{
    struct Case { double sampleRate; std::vector<int> blocks; };
    const Case cases[] = {
        { 48000.0, { 512 } },
        { 44100.0, { 441, 17, 300, 1, 441, 128 } },
        { 96000.0, { 1024, 999 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, first block " + juce::String (c.blocks.front()));
        const int maxBlock = *std::max_element (c.blocks.begin(), c.blocks.end());

        auto instance = createInstance (kind(), c.sampleRate, maxBlock);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (c.sampleRate, maxBlock);

        juce::Random random (1234);
        Recording rec;
        run (*instance, rec, kLatency + 3 * 8192, c.blocks, random);

        ASSERT_EQ (rec.in.size(), 2u);
        EXPECT_EQ (awaitLatency (*instance, kLatency), kLatency);
        // Past the latency and a few frames of settling: the delayed input, at unity gain.
        expectDelayedCopy (rec, (size_t) kLatency + 8192, rec.out[0].size(), 1.0, 0.01);

        instance->releaseResources();
    }
}

TEST_P (HostedPlugin, HostParameterChangesAndTheHostBypassReachTheAudio)
{
    auto instance = createInstance (kind(), 48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    juce::Random random (7);
    Recording rec;
    const int segment = 16384; // longer than the latency plus the 20 ms crossfade at 48 kHz
    const double minus12dB = std::pow (10.0, -12.0 / 20.0);

    setReal (*instance, kind(), "outputGain", -12.0f);
    run (*instance, rec, segment, { 256 }, random);
    expectDelayedCopy (rec, (size_t) segment - 8192, (size_t) segment, minus12dB, 0.01);

    // Bypassed: exactly the input, 2560 samples late, at unity gain.
    bypass->setValueNotifyingHost (1.0f);
    run (*instance, rec, segment, { 256 }, random);
    {
        SCOPED_TRACE ("bypassed");
        expectDelayedCopy (rec, (size_t) 2 * segment - 8192, (size_t) 2 * segment, 1.0, 1e-6);
    }

    bypass->setValueNotifyingHost (0.0f);
    run (*instance, rec, segment, { 256 }, random);
    {
        SCOPED_TRACE ("bypass off again");
        expectDelayedCopy (rec, (size_t) 3 * segment - 8192, (size_t) 3 * segment, minus12dB, 0.01);
    }

    instance->releaseResources();
}

// The plug-in's own "Bypass" parameter, set as any other parameter (by automation, a generic
// editor or a restored state), bypasses it, and stays as set while the host's own bypass switch
// (for LV2 the lv2:enabled port, held at "enabled") does not move.
TEST_P (HostedPlugin, ThePlugInsOwnBypassParameterBypassesAndStaysSet)
{
    auto instance = createInstance (kind(), 48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);

    juce::Random random (8);
    Recording rec;
    const int segment = 16384;
    setReal (*instance, kind(), "outputGain", -12.0f);

    setReal (*instance, kind(), "hostBypass", 1.0f);
    run (*instance, rec, segment, { 256 }, random);
    {
        SCOPED_TRACE ("bypassed");
        EXPECT_EQ (getReal (*instance, kind(), "hostBypass"), 1.0f);
        expectDelayedCopy (rec, (size_t) segment - 8192, (size_t) segment, 1.0, 1e-6);
    }

    setReal (*instance, kind(), "hostBypass", 0.0f);
    run (*instance, rec, segment, { 256 }, random);
    {
        SCOPED_TRACE ("bypass off again");
        EXPECT_EQ (getReal (*instance, kind(), "hostBypass"), 0.0f);
        expectDelayedCopy (rec, (size_t) 2 * segment - 8192, (size_t) 2 * segment, std::pow (10.0, -12.0 / 20.0), 0.01);
    }

    instance->releaseResources();
}

TEST_P (HostedPlugin, StateRoundTripsIntoANewInstance)
{
    struct Change { const char* id; float value; };
    // Values off their defaults and on their steps; only the output gain changes the sound.
    const Change changes[] = {
        { "outputGain", -6.3f },
        { "velmoraAmount", 0.42f },
        { "eq1Type", 1.0f },
        { "eq2Freq", 2500.0f },
        { "eq3Q", 3.3f },
        { "eq4Gain", 4.5f },
        { "resoLowFreq", 350.0f },
        { "resoAmount", 0.8f },
    };

    juce::MemoryBlock state;
    std::map<juce::String, float> saved;

    {
        auto a = createInstance (kind(), 48000.0, 512);
        ASSERT_NE (a, nullptr);
        a->prepareToPlay (48000.0, 512);

        for (const auto& c : changes)
            setReal (*a, kind(), c.id, c.value);

        // A host hands parameter changes over with the next block.
        juce::Random random (3);
        Recording rec;
        run (*a, rec, 2048, { 512 }, random);

        for (const auto& c : changes)
            EXPECT_TRUE (nearlyEqual (getReal (*a, kind(), c.id), c.value)) << c.id << " reads " << getReal (*a, kind(), c.id);

        for (const auto& row : kTable)
            saved[row.id] = getReal (*a, kind(), row.id);

        a->getStateInformation (state);
        a->releaseResources();
    }

    ASSERT_GT (state.getSize(), 0u);

    auto b = createInstance (kind(), 48000.0, 512);
    ASSERT_NE (b, nullptr);
    b->prepareToPlay (48000.0, 512);
    b->setStateInformation (state.getData(), (int) state.getSize());

    juce::Random random (4);
    Recording rec;
    run (*b, rec, kLatency + 3 * 8192, { 512 }, random);

    for (const auto& row : kTable)
        EXPECT_TRUE (nearlyEqual (getReal (*b, kind(), row.id), saved[row.id]))
            << row.id << " reads " << getReal (*b, kind(), row.id) << ", saved " << saved[row.id];

    // The restored output gain is what the audio gets.
    expectDelayedCopy (rec, (size_t) kLatency + 8192, rec.out[0].size(), std::pow (10.0, -6.3 / 20.0), 0.01);
    b->releaseResources();
}

TEST_P (HostedPlugin, LearnedProfileTravelsWithTheStateAndProcessesIdentically)
{
    auto a = createInstance (kind(), 48000.0, 512);
    ASSERT_NE (a, nullptr);
    a->prepareToPlay (48000.0, 512);

    // Learn on nine seconds of the noise, then let the reducer work on it. The blocks run on a
    // thread of their own, as a host's audio thread, so that the plug-in's own change of the
    // learn switch travels back to the host the way it does in a real session.
    setReal (*a, kind(), "isLearning", 1.0f);
    std::thread audio ([&]
    {
        juce::Random random (5);
        Recording rec;
        run (*a, rec, 9 * 48000, { 512 }, random);
    });
    audio.join();

    // The plug-in switches "isLearning" off from its message thread once the run has ended.
    // JUCE's VST3 host passes that to the plug-in's controller but keeps its own copy; an LV2
    // host's Learn is its own control port, which the plug-in never writes. Either way it is
    // brought in line here (a value of 0 never starts or stops anything).
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    setReal (*a, kind(), "isLearning", 0.0f);
    setReal (*a, kind(), "nrEnabled", 1.0f);
    setReal (*a, kind(), "eq3En", 1.0f);
    setReal (*a, kind(), "eq3Gain", -5.0f);

    juce::MemoryBlock state;
    {
        juce::Random random (6);
        Recording rec;
        run (*a, rec, 1024, { 512 }, random); // parameter changes reach the plug-in with a block
    }
    a->getStateInformation (state);

    auto b = createInstance (kind(), 48000.0, 512);
    ASSERT_NE (b, nullptr);
    b->prepareToPlay (48000.0, 512);
    b->setStateInformation (state.getData(), (int) state.getSize());
    a->releaseResources(); // both start from a fresh stream, profiles kept
    a->prepareToPlay (48000.0, 512);

    Recording recA, recB;
    juce::Random randomA (7), randomB (7);
    run (*a, recA, 2 * 48000, { 512 }, randomA);
    run (*b, recB, 2 * 48000, { 512 }, randomB);

    double inPower = 0, outPower = 0;
    for (size_t c = 0; c < recA.out.size(); ++c)
        for (size_t i = 0; i < recA.out[c].size(); ++i)
        {
            ASSERT_EQ (recA.out[c][i], recB.out[c][i]) << "channel " << c << " sample " << i;
            if (i >= 48000)
            {
                inPower += (double) recA.in[c][i] * recA.in[c][i];
                outPower += (double) recA.out[c][i] * recA.out[c][i];
            }
        }

    // The restored profiles are really in use: the learned noise is pulled far down.
    EXPECT_LT (10.0 * std::log10 (outPower / inPower), -10.0);
}


TEST_P (HostedPlugin, ValidationProcessesAtEveryRateAndBlockSizeWithEveryStageOn)
{
    auto instance = createInstance (kind(), 44100.0, 512);
    ASSERT_NE (instance, nullptr);

    struct Case { double sampleRate; std::vector<int> blocks; };
    const Case cases[] = {
        { 22050.0, { 64, 7 } },
        { 44100.0, { 441, 1, 1024 } },
        { 48000.0, { 1 } },
        { 48000.0, { 4096, 100 } },
        { 88200.0, { 333 } },
        { 96000.0, { 1024, 512 } },
        { 192000.0, { 2048, 8192 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, first block " + juce::String (c.blocks.front()));
        instance->releaseResources();
        instance->prepareToPlay (c.sampleRate, *std::max_element (c.blocks.begin(), c.blocks.end()));
        switchEverythingOn (*instance, kind());

        juce::Random random (21);
        Recording rec;
        run (*instance, rec, (int) c.sampleRate, c.blocks, random);

        const auto peak = outputPeak (rec);
        EXPECT_TRUE (peak <= kValidationBound) << "peak " << peak;
        EXPECT_GT (peak, 0.0f);
        EXPECT_EQ (awaitLatency (*instance, kLatency), kLatency);
    }

    instance->releaseResources();
}

TEST_P (HostedPlugin, ValidationStateRoundTripsAreStable)
{
    auto a = createInstance (kind(), 48000.0, 512);
    ASSERT_NE (a, nullptr);
    a->prepareToPlay (48000.0, 512);
    switchEverythingOn (*a, kind());
    setReal (*a, kind(), "eq3Freq", 3150.0f);

    juce::Random random (22);
    Recording rec;
    run (*a, rec, 4096, { 512 }, random);   // parameter changes reach the plug-in with a block

    juce::MemoryBlock first, second, third;
    a->getStateInformation (first);
    ASSERT_GT (first.getSize(), 0u);

    // Into itself: nothing changes, and saving again writes the same bytes.
    a->setStateInformation (first.getData(), (int) first.getSize());
    run (*a, rec, 1024, { 512 }, random);
    a->getStateInformation (second);
    EXPECT_TRUE (second == first) << "the state changed on a round trip through the same instance";

    // Into a new instance: it saves exactly what it was given.
    auto b = createInstance (kind(), 48000.0, 512);
    ASSERT_NE (b, nullptr);
    b->prepareToPlay (48000.0, 512);
    b->setStateInformation (first.getData(), (int) first.getSize());
    Recording recB;
    run (*b, recB, 1024, { 512 }, random);
    b->getStateInformation (third);
    EXPECT_TRUE (third == first) << "a new instance saved a different state than it was given";

    a->releaseResources();
    b->releaseResources();
}

TEST_P (HostedPlugin, ValidationSweepsEveryParameterWhileAudioRuns)
{
    auto instance = createInstance (kind(), 48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<float> peak { 0.0f };

    std::thread audio ([&]
    {
        juce::Random random (23);
        while (! stop.load())
        {
            Recording rec;
            run (*instance, rec, 2048, { 256, 100, 37 }, random);
            peak = juce::jmax (peak.load(), outputPeak (rec));
            blocks += 1;
        }
    });

    // Each parameter from its minimum to its maximum and back, then to its default; the learn
    // switch and the bypass are swept like the others.
    for (auto* param : instance->getParameters())
    {
        for (int step = 0; step <= 32; ++step)
        {
            param->setValueNotifyingHost ((float) (step <= 16 ? step : 32 - step) / 16.0f);
            const auto before = blocks.load();
            while (blocks.load() == before)
                std::this_thread::yield();
        }

        param->setValueNotifyingHost (param->getDefaultValue());
    }

    stop = true;
    audio.join();
    pumpMessages (20);

    // One parameter at a time leaves its default, and the equaliser bands are off unless their
    // own switch is swept: the most any single one adds is the output gain's +24 dB (x15.9), on
    // the input's quarter of full scale and the spectral stages' overlap headroom (x4).
    const float sweepBound = 0.25f * 4.0f * 15.9f;
    EXPECT_TRUE (peak.load() <= sweepBound) << "peak " << peak.load();
    instance->releaseResources();
}

TEST_P (HostedPlugin, ValidationOpensAndClosesTheEditorRepeatedlyWhileAudioRuns)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run under xvfb-run";

    auto instance = createInstance (kind(), 48000.0, 512);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    instance->prepareToPlay (48000.0, 512);
    switchEverythingOn (*instance, kind());

    std::atomic<bool> stop { false };
    std::atomic<float> peak { 0.0f };
    std::thread audio ([&]
    {
        juce::Random random (24);
        while (! stop.load())
        {
            Recording rec;
            run (*instance, rec, 4096, { 512 }, random);
            peak = juce::jmax (peak.load(), outputPeak (rec));
        }
    });

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE ("opening " + std::to_string (i + 1));
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (250);   // the plug-in's window is attached, painted and refreshed

        EXPECT_EQ (editor->getWidth(), 945);
        EXPECT_EQ (editor->getHeight(), 462);
        EXPECT_TRUE (editor->isOnDesktop());

        editor.reset();
        pumpMessages (30);
    }

    stop = true;
    audio.join();
    EXPECT_TRUE (peak.load() <= kValidationBound) << "peak " << peak.load();
    instance->releaseResources();
}

TEST_P (HostedPlugin, ValidationGivesTheSameOutputForTheSameInputAfterAReset)
{
    auto instance = createInstance (kind(), 48000.0, 512);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    switchEverythingOn (*instance, kind());

    juce::Random warmUp (25);
    Recording ignored;
    run (*instance, ignored, 8192, { 512 }, warmUp);   // the settings are in place before the first pass

    const auto pass = [&]
    {
        juce::Random random (26);
        Recording rec;
        run (*instance, rec, 2 * 48000, { 512, 64, 1000 }, random);
        return rec;
    };

    // A reset by releasing and preparing the plug-in again.
    instance->releaseResources();
    instance->prepareToPlay (48000.0, 1000);
    const auto first = pass();
    ASSERT_GT (outputPeak (first), 0.0f);

    instance->releaseResources();
    instance->prepareToPlay (48000.0, 1000);
    const auto second = pass();

    for (size_t c = 0; c < first.out.size(); ++c)
        for (size_t i = 0; i < first.out[c].size(); ++i)
            ASSERT_EQ (second.out[c][i], first.out[c][i]) << "after release and prepare: channel " << c << ", sample " << i;

    // The host's own reset: for a VST3, deactivating and reactivating the component. JUCE's LV2
    // hosting has none (it makes a new instance on every prepare instead), so it is left out.
    if (kind() == Kind::vst3)
    {
        instance->reset();
        const auto third = pass();

        for (size_t c = 0; c < first.out.size(); ++c)
            for (size_t i = 0; i < first.out[c].size(); ++i)
                ASSERT_EQ (third.out[c][i], first.out[c][i]) << "after the host's reset: channel " << c << ", sample " << i;
    }

    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values (Kind::vst3, Kind::lv2),
                          [] (const ::testing::TestParamInfo<Kind>& p) { return std::string (kindName (p.param)); });

// An LV2 bundle's ports are fixed at two in and two out, so only the VST3 can be run in mono.
TEST (HostedVST3, MonoLayoutPassesTheInputDelayedByTheLatency)
{
    auto instance = createInstance (Kind::vst3, 48000.0, 512);
    ASSERT_NE (instance, nullptr);

    juce::AudioProcessor::BusesLayout monoLayout;
    monoLayout.inputBuses.add (juce::AudioChannelSet::mono());
    monoLayout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (instance->setBusesLayout (monoLayout));
    EXPECT_EQ (instance->getTotalNumInputChannels(), 1);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 1);

    instance->prepareToPlay (48000.0, 512);

    juce::Random random (99);
    Recording rec;
    run (*instance, rec, kLatency + 3 * 8192, { 512 }, random);

    ASSERT_EQ (rec.in.size(), 1u);
    EXPECT_EQ (awaitLatency (*instance, kLatency), kLatency);
    expectDelayedCopy (rec, (size_t) kLatency + 8192, rec.out[0].size(), 1.0, 0.01);
    instance->releaseResources();
}

TEST (HostedVST3, ValidationProcessesMonoAndStereoWithEveryStageOn)
{
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();

    for (const auto& set : { mono, stereo, mono })
    {
        SCOPED_TRACE (set.getDescription());
        auto instance = createInstance (Kind::vst3, 48000.0, 512);
        ASSERT_NE (instance, nullptr);

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (instance->setBusesLayout (layout));
        instance->prepareToPlay (48000.0, 512);
        switchEverythingOn (*instance, Kind::vst3);

        juce::Random random (27);
        Recording rec;
        run (*instance, rec, 48000, { 512, 31 }, random);

        EXPECT_EQ (rec.out.size(), (size_t) set.size());
        const auto peak = outputPeak (rec);
        EXPECT_TRUE (peak <= kValidationBound) << "peak " << peak;
        EXPECT_GT (peak, 0.0f);
        EXPECT_EQ (awaitLatency (*instance, kLatency), kLatency);
        instance->releaseResources();
    }
}

//==============================================================================
// The audio path as a validator checks it: once running, the host's processBlock calls, through
// the format's wrapper into the plug-in and back, allocate nothing, and the plug-in's library
// (its code and its wrapper) calls nothing that can block (a lock, a wait, a yield, a sleep),
// with every stage on. The framework's hosting side takes locks of its own around the call:
// only the calls made from the plug-in's library count.
TEST_P (HostedPlugin, SteadyProcessingNeitherAllocatesNorBlocks)
{
    if (! AllocationCounter::isActive() || ! BlockingCallCounter::isActive())
        GTEST_SKIP() << "this build cannot count allocations and blocking calls (a sanitizer owns them)";

    auto instance = createInstance (kind(), 48000.0, 512);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    switchEverythingOn (*instance, kind());

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (31);

    const auto processOneBlock = [&]
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.25f);

        midi.clear();
        instance->processBlock (buffer, midi);
    };

    // Warm-up: the settings taken and echoed back, the latency announced, the first frames out.
    for (int b = 0; b < 40; ++b)
        processOneBlock();
    pumpMessages (50);
    for (int b = 0; b < 10; ++b)
        processOneBlock();

    const auto library = kind() == Kind::vst3 ? "/VX-7.vst3/Contents/" : "/VX-7.lv2/libVX-7.so";
    ASSERT_TRUE (BlockingCallCounter::countOnlyCallsFrom (library)) << library << " is not loaded";
    long allocations = 0, blockingCalls = 0, blocksWithEither = 0;

    for (int b = 0; b < 400; ++b)
    {
        AllocationCounter allocationCounter;
        BlockingCallCounter blockingCounter;
        processOneBlock();
        allocations += allocationCounter.count();
        blockingCalls += blockingCounter.count();
        blocksWithEither += allocationCounter.count() + blockingCounter.count() > 0 ? 1 : 0;
    }

    BlockingCallCounter::countOnlyCallsFrom ("");

    EXPECT_EQ (allocations, 0) << "in " << blocksWithEither << " of 400 blocks";
    EXPECT_EQ (blockingCalls, 0) << "in " << blocksWithEither << " of 400 blocks";
    instance->releaseResources();
}

// A VST3 host stops processing (setProcessing (false)) when the transport stops or jumps, and
// starts it again: nothing that went in before may come out after, while the settings stay.
TEST (HostedVST3, NothingFromBeforeProcessingStoppedComesOutAfterItStartsAgain)
{
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "processing");
        auto instance = createInstance (Kind::vst3, 48000.0, 512);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);
        setReal (*instance, Kind::vst3, "outputGain", -6.0f);
        setReal (*instance, Kind::vst3, "hostBypass", bypassed ? 1.0f : 0.0f);

        juce::Random random (32);
        Recording before;
        run (*instance, before, 16384, { 512 }, random);
        ASSERT_GT (outputPeak (before), 0.01f);

        struct ComponentOf : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } visitor;
        instance->getExtensions (visitor);
        auto* component = visitor.component;
        ASSERT_NE (component, nullptr);
        Steinberg::Vst::IAudioProcessor* processor = nullptr;
        ASSERT_EQ (component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor), Steinberg::kResultOk);
        processor->setProcessing (false);
        processor->setProcessing (true);
        processor->release();

        // Silence in: silence out, from the first sample on.
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        float largest = 0.0f;
        for (int b = 0; b < 16; ++b)
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
            largest = juce::jmax (largest, buffer.getMagnitude (0, 512));
        }
        EXPECT_EQ (largest, 0.0f);

        // And the settings are those from before.
        EXPECT_NEAR (getReal (*instance, Kind::vst3, "outputGain"), -6.0f, 0.01f);
        Recording after;
        run (*instance, after, kLatency + 16384, { 512 }, random);
        expectDelayedCopy (after, (size_t) kLatency + 8192, after.out[0].size(), bypassed ? 1.0 : std::pow (10.0, -6.0 / 20.0), 0.01);
        instance->releaseResources();
    }
}

//==============================================================================
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

// The component's state chunk, as a host saves it.
juce::MemoryBlock chunkOf (Steinberg::Vst::IComponent& component)
{
    Steinberg::MemoryStream stream;
    component.getState (&stream);
    return { stream.getData(), (size_t) stream.getSize() };
}

// Hands the chunk to the component as a host restores it; returns what the plug-in printed.
std::string restoreChunk (Steinberg::Vst::IComponent& component, const juce::MemoryBlock& chunk)
{
    Steinberg::MemoryStream stream;
    stream.write (const_cast<void*> (chunk.getData()), (Steinberg::int32) chunk.getSize(), nullptr);
    testing::internal::CaptureStderr();
    component.setState (&stream);
    return testing::internal::GetCapturedStderr();
}

// The output gain a chunk the plug-in wrote holds (its document's text starts at byte 8).
double outputGainIn (const juce::MemoryBlock& chunk)
{
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8));
    if (xml != nullptr)
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "outputGain")
                return param->getDoubleAttribute ("value");

    ADD_FAILURE() << "no output gain in the chunk";
    return 0.0;
}

// The wrapper ends a state chunk with its private data: a zero word, the data, the data's size as
// a 64-bit word and "JUCEPrivateData". A chunk whose size word claims more than the chunk holds
// (a corrupt project, a crafted preset) is refused whole, with one line saying so: the plug-in
// never sees it, and its state stays as it was. Before the check the size wrapped the wrapper's arithmetic, and the
// plug-in was handed the chunk with a length past its end, or a length below zero.
TEST (HostedVST3, AStateChunkWhosePrivateDataSizeClaimsMoreThanItHoldsIsRefused)
{
    constexpr const char* identifier = "JUCEPrivateData";
    const auto identifierSize = std::strlen (identifier);

    // A chunk as the wrapper writes it, from an instance with the output gain at -6.3 dB.
    juce::MemoryBlock saved;
    {
        auto a = createInstance (Kind::vst3, 48000.0, 512);
        ASSERT_NE (a, nullptr);
        a->prepareToPlay (48000.0, 512);
        setReal (*a, Kind::vst3, "outputGain", -6.3f);
        juce::Random random (5);
        Recording rec;
        run (*a, rec, 2048, { 512 }, random);
        auto* component = componentOf (*a);
        ASSERT_NE (component, nullptr);
        saved = chunkOf (*component);
        a->releaseResources();
    }

    // The plug-in owns its bypass, so the private data is empty: the document, a zero word, a
    // size of 0 and the identifier.
    const auto tail = 2 * sizeof (juce::uint64) + identifierSize;
    ASSERT_GT (saved.getSize(), tail);
    const auto* bytes = static_cast<const char*> (saved.getData());
    ASSERT_EQ (std::memcmp (bytes + saved.getSize() - identifierSize, identifier, identifierSize), 0);
    ASSERT_EQ (juce::ByteOrder::littleEndianInt64 (bytes + saved.getSize() - identifierSize - 8), 0);
    ASSERT_NEAR (outputGainIn (saved), -6.3, 1e-4);
    const auto document = (juce::uint64) (saved.getSize() - tail);

    // As the wrapper wrote it, the chunk restores.
    {
        auto b = createInstance (Kind::vst3, 48000.0, 512);
        ASSERT_NE (b, nullptr);
        auto* component = componentOf (*b);
        ASSERT_NE (component, nullptr);
        ASSERT_NEAR (outputGainIn (chunkOf (*component)), 0.0, 1e-4);
        EXPECT_EQ (restoreChunk (*component, saved), "");
        EXPECT_NEAR (outputGainIn (chunkOf (*component)), -6.3, 1e-4) << "a chunk the wrapper wrote did not restore";
    }

    // Sizes that reach past the document. The first three wrapped to a length 64 bytes past the
    // chunk's end; in the third the document's text has no end within the chunk either (no zero
    // byte, a length of 2^31 - 1 declared), so that the plug-in read on past the chunk. The
    // others wrapped to lengths below zero.
    struct Case { const char* name; juce::uint64 privateDataSize; bool textEnds; };
    const Case cases[] = {
        { "a size of 2^64 - 64", 0 - (juce::uint64) 64, true },
        { "a size of 2^32 - 64", ((juce::uint64) 1 << 32) - 64, true },
        { "a size of 2^64 - 64, the text without an end", 0 - (juce::uint64) 64, false },
        { "the document and one byte more", document + 1, true },
        { "the document and the zero word", document + 8, true },
        { "the whole chunk", (juce::uint64) saved.getSize(), true },
        { "the largest size", std::numeric_limits<juce::uint64>::max(), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto chunk = saved;
        auto* data = static_cast<char*> (chunk.getData());
        const auto sizeWord = chunk.getSize() - identifierSize - 8;
        for (size_t i = 0; i < 8; ++i)
            data[sizeWord + i] = (char) ((c.privateDataSize >> (8 * i)) & 0xff);

        if (! c.textEnds)
        {
            const juce::uint32 longest = 0x7fffffff;
            for (size_t i = 0; i < 4; ++i)
                data[4 + i] = (char) ((longest >> (8 * i)) & 0xff);
            for (size_t i = 8; i < sizeWord; ++i)
                if (data[i] == 0)
                    data[i] = ' ';
        }

        auto instance = createInstance (Kind::vst3, 48000.0, 512);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (48000.0, 512);
        auto* component = componentOf (*instance);
        ASSERT_NE (component, nullptr);
        const auto before = chunkOf (*component);

        EXPECT_EQ (restoreChunk (*component, chunk),
                   "[VX-7] VST3 state refused: its private data claims more bytes than the chunk holds; nothing changed\n")
            << "the chunk reached the plug-in, or was refused without a word";
        EXPECT_TRUE (chunkOf (*component) == before) << "the refused chunk changed the state";

        // The instance goes on as before: it processes, and takes a good chunk.
        juce::Random random (6);
        Recording rec;
        run (*instance, rec, 4096, { 512 }, random);
        EXPECT_TRUE (std::isfinite (outputPeak (rec)));
        EXPECT_EQ (restoreChunk (*component, saved), "");
        EXPECT_NEAR (outputGainIn (chunkOf (*component)), -6.3, 1e-4);
        instance->releaseResources();
    }
}

} // namespace

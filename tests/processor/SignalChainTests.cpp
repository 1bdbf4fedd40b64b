// Guards the processor's block chain: delay alignment of the processed and dry paths, the bypass
// crossfade (host switch and bypassed callback), input sanitising, output gain, the learn
// handshake, bus layouts, latency reporting, and real-time safety of processBlock.

#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <thread>

namespace
{
constexpr int kLatency = VelmoraAudioProcessor::kDryDelayLength;

void setParam (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

juce::AudioBuffer<float> noise (int channels, int samples, float level, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

// Runs the whole input through the processor in blocks of blockSize (the last one shorter),
// calling beforeBlock (sample index) ahead of each block.
juce::AudioBuffer<float> render (VelmoraAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize,
                                 const std::function<void (int)>& beforeBlock = {}, bool bypassedCallback = false)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, input.getNumSamples() - start);
        if (beforeBlock)
            beforeBlock (start);
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        if (bypassedCallback)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
    }
    return out;
}

float delayedInput (const juce::AudioBuffer<float>& in, int c, int i, int delay)
{
    return i >= delay ? in.getSample (c, i - delay) : 0.0f;
}

// Largest deviation of out from gain * (input delayed by `delay`), over [from, to).
float maxError (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int delay, float gain, int from, int to)
{
    float worst = 0.0f;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            worst = juce::jmax (worst, std::abs (out.getSample (c, i) - gain * delayedInput (in, c, i, delay)));
    return worst;
}

struct LatencyCounter : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { latencyChanges += d.latencyChanged ? 1 : 0; }
};
} // namespace

//==============================================================================
TEST (SignalChain, DefaultsGiveTheInputDelayedByTheLatencyAtEveryBlockSize)
{
    const auto input = noise (2, 48000, 0.5f, 1);

    for (int blockSize : { 1, 64, 441, 512, 3000, 4096 })
    {
        SCOPED_TRACE (blockSize);
        VelmoraAudioProcessor p;
        p.prepareToPlay (48000.0, blockSize);
        const auto out = render (p, input, blockSize);
        // Once the engine's queue runs, within a fraction of a percent of full scale.
        EXPECT_LT (maxError (input, out, kLatency, 1.0f, 2 * kLatency, input.getNumSamples()), 0.005f);
    }
}

TEST (SignalChain, OneChannelBlocksRunTheLeftPathOnly)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (44100.0, 256);
    const auto input = noise (1, 20000, 0.5f, 2);
    const auto out = render (p, input, 256);
    EXPECT_LT (maxError (input, out, kLatency, 1.0f, 2 * kLatency, input.getNumSamples()), 0.005f);
}

TEST (SignalChain, BypassFadesToTheExactlyDelayedInputAndBackOver20ms)
{
    constexpr double sr = 48000.0;
    constexpr int fade = (int) (sr * 0.02); // 960 steps
    constexpr int block = 480;
    constexpr int onAt = 12000, offAt = 24000; // multiples of the block size
    const float gain = std::pow (10.0f, 6.0f * 0.05f);

    VelmoraAudioProcessor p;
    setParam (p, "outputGain", 6.0f); // makes the processed path distinguishable from the dry path
    p.prepareToPlay (sr, block);

    const auto input = noise (2, 36000, 0.25f, 3);
    const auto out = render (p, input, block, [&] (int start)
    {
        if (start == onAt) setParam (p, "hostBypass", 1.0f);
        if (start == offAt) setParam (p, "hostBypass", 0.0f);
    });

    EXPECT_LT (maxError (input, out, kLatency, gain, 2 * kLatency, onAt), 0.01f);
    // Fully dry: bit-exact input from 2560 samples ago.
    EXPECT_EQ (maxError (input, out, kLatency, 1.0f, onAt + fade, offAt), 0.0f);
    EXPECT_LT (maxError (input, out, kLatency, gain, offAt + fade, input.getNumSamples()), 0.01f);

    // Linear ramp in between, both ways: b goes 1/960, 2/960, ... per sample.
    for (int k : { 0, fade / 4, fade / 2, fade - 1 })
    {
        const float bOn = (float) (k + 1) / fade;
        for (int c = 0; c < 2; ++c)
        {
            const float d = delayedInput (input, c, onAt + k, kLatency);
            EXPECT_NEAR (out.getSample (c, onAt + k), d * (gain * (1.0f - bOn) + bOn), 2e-3f) << k;
            const float d2 = delayedInput (input, c, offAt + k, kLatency);
            const float bOff = 1.0f - bOn;
            EXPECT_NEAR (out.getSample (c, offAt + k), d2 * (gain * (1.0f - bOff) + bOff), 2e-3f) << k;
        }
    }
}

TEST (SignalChain, DryDelayIsExactForBlocksLongerThanTheDelay)
{
    for (int blockSize : { 2559, 2560, 2561, 4096, 9000 })
    {
        SCOPED_TRACE (blockSize);
        VelmoraAudioProcessor p;
        setParam (p, "hostBypass", 1.0f);
        p.prepareToPlay (44100.0, 512); // smaller than the blocks: the dry buffer grows
        const auto input = noise (2, 30000, 0.5f, 4);
        const auto out = render (p, input, blockSize);
        EXPECT_EQ (maxError (input, out, kLatency, 1.0f, 0, input.getNumSamples()), 0.0f);
    }
}

TEST (SignalChain, HostBypassedCallbackPassesTheDelayedInputAndFadesBackIn)
{
    VelmoraAudioProcessor p;
    setParam (p, "outputGain", 6.0f);
    p.prepareToPlay (48000.0, 512);
    const auto input = noise (2, 20480, 0.25f, 5);

    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, 512);
        if (start < 10240)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
    }

    EXPECT_EQ (maxError (input, out, kLatency, 1.0f, 0, 10240), 0.0f);
    // Back in processBlock the smoother starts at fully dry and ramps to the processed path. The
    // reducers went on hearing the input while bypassed, so the processed path is in step at
    // once: from the end of the 20 ms fade on it is the input, delayed and amplified.
    EXPECT_NEAR (out.getSample (0, 10240), delayedInput (input, 0, 10240, kLatency), 0.01f);
    const float gain = std::pow (10.0f, 0.3f);
    EXPECT_LT (maxError (input, out, kLatency, gain, 10240 + 960, 20480), 0.01f);
}

namespace
{
// A sine of the given amplitude from sample `from` to sample `to`, silence elsewhere.
juce::AudioBuffer<float> toneBetween (int length, int from, int to, float amplitude)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            b.setSample (c, i, amplitude * std::sin (0.05f * (float) i));
    return b;
}
} // namespace

TEST (SignalChain, LeavingTheHostBypassNeitherReplaysOldAudioNorDropsOut)
{
    constexpr int block = 64, before = 100 * block, bypassed = 100 * block, after = 200 * block;
    constexpr int total = before + bypassed + after, back = before + bypassed;

    // Which stretches carry the tone: before the bypass, during it, after it.
    const struct { const char* name; bool toneBefore, toneDuring, toneAfter; } cases[] = {
        { "tone, then silence from the bypass on: nothing of the tone may come back", true, false, false },
        { "silence, then a tone from the bypass on: it must go on without a gap", false, true, true },
        { "a tone throughout", true, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraAudioProcessor p;
        p.prepareToPlay (44100.0, block);

        juce::AudioBuffer<float> input (2, total);
        input.clear();
        const std::pair<int, int> stretches[] = { { 0, before }, { before, back }, { back, total } };
        const bool on[] = { c.toneBefore, c.toneDuring, c.toneAfter };
        for (int s = 0; s < 3; ++s)
            if (on[s])
            {
                const auto tone = toneBetween (total, stretches[s].first, stretches[s].second, 0.5f);
                for (int ch = 0; ch < 2; ++ch)
                    input.addFrom (ch, 0, tone, ch, 0, total);
            }

        juce::AudioBuffer<float> out (input);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += block)
        {
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, block);
            if (start >= before && start < back)
                p.processBlockBypassed (view, midi);
            else
                p.processBlock (view, midi);
        }

        // From the switch back on, the output is the input 2560 samples late, fade included (both
        // paths carry the same audio).
        EXPECT_LT (maxError (input, out, kLatency, 1.0f, back, total), 0.01f);
    }
}

TEST (SignalChain, NothingFromBeforeAResetComesOutAfterIt)
{
    constexpr int block = 128, toneLength = 40 * block, afterLength = 60 * block;

    // A learned profile or a learning run going on: either outlasts the reset.
    const struct { const char* name; std::vector<std::pair<const char*, float>> params; bool learning; } cases[] = {
        { "defaults, with a profile", {}, false },
        { "every stage on, with a profile", { { "nrEnabled", 1 }, { "resoEnabled", 1 }, { "eq1En", 1 }, { "eq2En", 1 },
                                              { "eq2Gain", 12 }, { "eq3En", 1 }, { "eq4En", 1 }, { "outputGain", 6 } }, false },
        { "every stage on, learning", { { "nrEnabled", 1 }, { "resoEnabled", 1 }, { "eq2En", 1 }, { "eq2Gain", 12 } }, true },
        { "host bypass switch on", { { "hostBypass", 1 } }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraAudioProcessor p;
        for (const auto& [id, value] : c.params)
            setParam (p, id, value);
        p.prepareToPlay (44100.0, block);

        for (auto* reducer : { &p.noiseReducerL, &p.noiseReducerR })
        {
            reducer->noiseProfile.assign ((size_t) NoiseReducer::numBins, 0.01f);
            reducer->profileReady = true;
        }

        p.learnRequested = c.learning;
        render (p, toneBetween (toneLength, 0, toneLength, 0.5f), block);
        ASSERT_EQ (p.noiseReducerL.learning.load(), c.learning);

        p.reset();

        EXPECT_EQ (p.noiseReducerL.learning.load(), c.learning);
        EXPECT_EQ (p.noiseReducerL.profileReady.load(), ! c.learning);
        if (! c.learning)
        {
            EXPECT_FLOAT_EQ (p.noiseReducerL.noiseProfile[100], 0.01f);
        }
        for (const auto& [id, value] : c.params)
            EXPECT_NEAR (p.apvts.getRawParameterValue (id)->load(), value, 1e-4f) << id;

        juce::AudioBuffer<float> silence (2, afterLength);
        silence.clear();
        const auto out = render (p, silence, block);
        EXPECT_EQ (out.getMagnitude (0, afterLength), 0.0f);

        // And what goes in now comes out.
        const auto outAgain = render (p, toneBetween (afterLength, 0, afterLength, 0.5f), block);
        EXPECT_GT (outAgain.getMagnitude (kLatency, afterLength - kLatency), 0.1f);
    }
}

TEST (SignalChain, ResetDoesNotAllocate)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    render (p, noise (2, 8192, 0.3f, 21), 512);

    long allocations = 0;
    {
        AllocationCounter counter;
        p.reset();
        allocations = counter.count();
    }

    if (AllocationCounter::isActive())
    {
        EXPECT_EQ (allocations, 0);
    }
}

TEST (SignalChain, NonFiniteInputBecomesSilenceInEveryPath)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (int mode = 0; mode < 3; ++mode) // processed, host switch bypass, bypassed callback
    {
        SCOPED_TRACE (mode);
        VelmoraAudioProcessor p;
        if (mode == 1)
            setParam (p, "hostBypass", 1.0f);
        p.prepareToPlay (44100.0, 256);

        juce::AudioBuffer<float> input (2, 16384);
        input.clear();
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 2; ++c)
                input.setSample (c, 5000 + 100 * i, bad[i]);

        const auto out = render (p, input, 256, {}, mode == 2);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), 0.0f) << c << " " << i;
    }
}

TEST (SignalChain, NanWhileHostBypassedDoesNotLeakIntoTheFadeBack)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> input (2, 256 * 40);
    input.clear();
    input.setSample (0, 256 * 20 - 10, std::numeric_limits<float>::quiet_NaN());

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> out (input);
    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, b * 256, 256);
        if (b < 20)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
    }
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (out.getSample (0, i)) && out.getSample (0, i) == 0.0f) << i;
}

TEST (SignalChain, OutputGain)
{
    struct Case { float db; float factor; };
    const Case cases[] = { { -24.0f, 0.0630957f }, { 12.0f, 3.9810717f }, { -100.0f, 0.0f }, { -150.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.db);
        VelmoraAudioProcessor p;
        p.prepareToPlay (44100.0, 512);
        // Values beyond the parameter's range can only be reached through the raw value.
        p.apvts.getRawParameterValue ("outputGain")->store (c.db);
        const auto input = noise (2, 16384, 0.2f, 6);
        const auto out = render (p, input, 512);
        EXPECT_LT (maxError (input, out, kLatency, c.factor, 2 * kLatency, input.getNumSamples()), 0.005f * juce::jmax (1.0f, c.factor));
        if (c.factor == 0.0f)
        {
            EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
        }
    }
}

TEST (SignalChain, LearnRequestWhileBypassedIsDroppedAndTheSwitchGoesBackOff)
{
    // Bypassed by the switch, and by the host calling the bypassed callback.
    for (const bool bypassedCallback : { false, true })
    {
        SCOPED_TRACE (bypassedCallback ? "bypassed callback" : "bypass switch");
        VelmoraAudioProcessor p;
        if (! bypassedCallback)
            setParam (p, "hostBypass", 1.0f);
        p.prepareToPlay (44100.0, 512);
        setParam (p, "isLearning", 1.0f);
        ASSERT_TRUE (p.learnRequested.load());

        render (p, noise (2, 4096, 0.3f, 7), 512, {}, bypassedCallback);
        p.handlePendingLearnSwitchOff();   // the message thread's part (this test runs on it)

        EXPECT_FALSE (p.learnRequested.load());
        EXPECT_FALSE (p.noiseReducerL.learning.load());
        EXPECT_FALSE (p.noiseReducerR.learning.load());
        EXPECT_EQ (p.apvts.getRawParameterValue ("isLearning")->load(), 0.0f);
    }
}

namespace
{
// One block on a thread of its own, as the host's audio thread runs it: a switch-off it asks
// for waits for the message thread (this test's thread) to take it.
void blockOnAudioThread (VelmoraAudioProcessor& p, unsigned seed)
{
    std::thread audio ([&p, seed]
    {
        auto block = noise (2, 512, 0.3f, seed);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
    });
    audio.join();
}

float learnSwitch (VelmoraAudioProcessor& p)
{
    return p.apvts.getRawParameterValue ("isLearning")->load();
}
}

TEST (SignalChain, ASwitchOffIsNeverLostNorTakenFromARunBeingStarted)
{
    // The message thread's check (the timer's tick) lands while a block is taking requests:
    // learnRequestBeingTaken is up and neither the request flag nor the learning flag shows a
    // run. The block then either starts a run (the user had asked again) or, in an ordinary
    // block, nothing; the next tick comes after the block. The switch-off is pending from a
    // request dropped under the bypass. The test drives both threads' steps in that order.
    for (const bool runStarts : { false, true })
    {
        SCOPED_TRACE (runStarts ? "the block starts a new run" : "an ordinary block");
        VelmoraAudioProcessor p;
        setParam (p, "hostBypass", 1.0f);
        p.prepareToPlay (44100.0, 512);
        setParam (p, "isLearning", 1.0f);
        blockOnAudioThread (p, 11);
        ASSERT_TRUE (p.learnSwitchOffPending.load());
        ASSERT_EQ (learnSwitch (p), 1.0f);

        // The block has raised the flag and taken the request flag (true or false).
        p.learnRequestBeingTaken.store (true);
        ASSERT_FALSE (p.learnRequested.load());

        p.handlePendingLearnSwitchOff();
        EXPECT_EQ (learnSwitch (p), 1.0f) << "switched off while a run may have been starting";

        // The rest of takeRequests, as the block runs it.
        if (runStarts)
        {
            p.noiseReducerL.startLearning (0.0);
            p.noiseReducerR.startLearning (0.0);
        }
        p.learnRequestBeingTaken.store (false);

        p.handlePendingLearnSwitchOff();
        EXPECT_EQ (learnSwitch (p), runStarts ? 1.0f : 0.0f)
            << (runStarts ? "the new run lost its switch" : "the switch-off was lost");
    }
}

TEST (SignalChain, BusLayouts)
{
    VelmoraAudioProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getName(), "VX-7");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), juce::String());
    EXPECT_FALSE (p.acceptsMidi() || p.producesMidi() || p.isMidiEffect());
}

TEST (SignalChain, LatencyIsKnownFromTheStartAndNeverReportedAgain)
{
    VelmoraAudioProcessor p;
    EXPECT_EQ (p.getLatencySamples(), kLatency); // hosts may ask before the first prepare
    LatencyCounter counter;
    p.addListener (&counter);
    p.prepareToPlay (44100.0, 512);
    p.prepareToPlay (44100.0, 512);
    p.prepareToPlay (96000.0, 128);
    p.removeListener (&counter);
    EXPECT_EQ (counter.latencyChanges, 0);
    EXPECT_EQ (p.getLatencySamples(), kLatency);
}

TEST (SignalChain, EveryOutputSampleIsFiniteAndProcessBlockDoesNotAllocate)
{
    VelmoraAudioProcessor p;
    for (const char* id : { "nrEnabled", "eq1En", "eq2En", "eq3En", "eq4En", "resoEnabled" })
        setParam (p, id, 1.0f);
    setParam (p, "eq2Gain", 18.0f);
    setParam (p, "outputGain", 24.0f);
    p.prepareToPlay (48000.0, 1024);

    std::mt19937 rng (8);
    std::uniform_real_distribution<float> full (-1.0f, 1.0f);
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                               1e-40f, -1e-39f, 3.0e38f, -3.0e38f, 1.0e20f, 1.0f, -1.0f };

    juce::AudioBuffer<float> block (2, 1024);
    juce::MidiBuffer midi;
    long allocations = 0;

    for (int b = 0; b < 400; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i)
                block.setSample (c, i, (b / 50) % 2 == 0 ? specials[(size_t) (rng() % std::size (specials))] : full (rng));

        if (b == 200)
            setParam (p, "hostBypass", 1.0f);
        if (b == 300)
            setParam (p, "hostBypass", 0.0f);

        {
            AllocationCounter counter;
            p.processBlock (block, midi);
            if (b >= 4)
                allocations += counter.count();
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (c, i))) << b << " " << c << " " << i;
    }

    EXPECT_EQ (allocations, 0);
}

// A host may hand over any sample rate, absurd ones included: preparing at it neither throws
// (an exception out of a host's call aborts it) nor makes the output anything but finite and
// bounded (every band of the equaliser on at +1 dB, the noise at 0.3), also through a learning
// run.
TEST (SignalChain, AnyRateAHostGivesIsPreparedAndProcessed)
{
    for (const double rate : { 1.0e9, 1.0e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                               0.0, -1.0, 1.0, 2.0, 3.0, 3.99, 768000.0 })
    {
        VelmoraAudioProcessor p;
        for (const char* id : { "nrEnabled", "eq1En", "eq2En", "eq3En", "eq4En", "resoEnabled" })
            setParam (p, id, 1.0f);
        for (const char* id : { "eq2Gain", "eq3Gain" })
            setParam (p, id, 1.0f);

        ASSERT_NO_THROW (p.prepareToPlay (rate, 512)) << rate;
        setParam (p, "isLearning", 1.0f);
        const auto out = render (p, noise (2, 65536, 0.3f, 5), 512);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (c, i)) && std::abs (out.getSample (c, i)) < 2.0f)
                    << rate << " " << c << " " << i << " " << out.getSample (c, i);
    }
}

TEST (SignalChain, LearnSwitchRunsBothReducersAndTurnsItselfOffWhenTheRunEnds)
{
    constexpr double sr = 48000.0;
    constexpr int block = 480;
    VelmoraAudioProcessor p;
    p.prepareToPlay (sr, block);

    struct Recorder : juce::AudioProcessorListener
    {
        int learnOffNotifications = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            learnOffNotifications += (index == 2 && value == 0.0f) ? 1 : 0;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } recorder;
    p.addListener (&recorder);

    setParam (p, "isLearning", 1.0f);
    const auto input = noise (2, (int) sr * 9, 0.1f, 9);
    bool sawLearning = false;
    render (p, input, block, [&] (int start)
    {
        if (start == block) // the request was taken by the first block
            sawLearning = p.noiseReducerL.learning.load() && p.noiseReducerR.learning.load();
    });
    p.removeListener (&recorder);

    EXPECT_TRUE (sawLearning);
    EXPECT_FALSE (p.noiseReducerL.learning.load());
    EXPECT_FALSE (p.noiseReducerR.learning.load());
    EXPECT_TRUE (p.noiseReducerL.profileReady.load());
    EXPECT_TRUE (p.noiseReducerR.profileReady.load());
    EXPECT_EQ (p.apvts.getRawParameterValue ("isLearning")->load(), 0.0f);
    EXPECT_EQ (recorder.learnOffNotifications, 1);
}

// A learning run keeps the processed path on the reported latency, like the dry path: noise with
// a click every 3001 samples, through the Learn switch at several block sizes, comes out exactly
// 2560 samples late before, during and after the run, and across its start and its end.
TEST (SignalChain, LearningRunKeepsTheOutputOnTheReportedLatency)
{
    constexpr double sr = 44100.0;
    constexpr int clickEvery = 3001, learnAt = 20000;
    auto input = noise (2, 440000, 0.1f, 12);

    for (int c = 0; c < 2; ++c)
        for (int i = clickEvery; i < input.getNumSamples(); i += clickEvery)
            input.getWritePointer (c)[i] += 0.5f;

    for (int blockSize : { 1, 441, 512, 4096 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        VelmoraAudioProcessor p;
        p.prepareToPlay (sr, blockSize);

        int startedAt = -1, endedAt = -1;
        const auto out = render (p, input, blockSize, [&] (int start)
        {
            if (startedAt < 0 && start >= learnAt)
            {
                setParam (p, "isLearning", 1.0f);
                startedAt = start;
            }
            else if (startedAt >= 0 && endedAt < 0 && start > startedAt && ! p.noiseReducerL.learning.load())
            {
                endedAt = start - blockSize;   // the run ended at the start of the previous block
            }
        });

        ASSERT_GE (startedAt, learnAt);
        ASSERT_GE (endedAt + blockSize, startedAt + (int) sr * 8);   // up to the block where the countdown ran out
        ASSERT_LT (endedAt + 4 * kLatency, input.getNumSamples());
        EXPECT_TRUE (p.noiseReducerL.profileReady.load());

        // By when the output was played.
        EXPECT_LT (maxError (input, out, kLatency, 1.0f, kLatency, startedAt), 0.005f) << "before the run";
        EXPECT_LT (maxError (input, out, kLatency, 1.0f, startedAt, endedAt), 0.005f) << "during the run";
        EXPECT_LT (maxError (input, out, kLatency, 1.0f, endedAt, input.getNumSamples()), 0.005f) << "after the run";

        // Each click is the loudest sample within 1000 of where it belongs, in both channels.
        for (int c = 0; c < 2; ++c)
        {
            for (int click = clickEvery; click + kLatency + 1000 < input.getNumSamples(); click += clickEvery)
            {
                int loudest = click + kLatency - 1000;

                for (int i = loudest; i <= click + kLatency + 1000; ++i)
                    if (std::abs (out.getSample (c, i)) > std::abs (out.getSample (c, loudest)))
                        loudest = i;

                ASSERT_EQ (loudest, click + kLatency) << "channel " << c << ", click at " << click
                                                      << " (run from " << startedAt << " to " << endedAt << ")";
            }
        }
    }
}

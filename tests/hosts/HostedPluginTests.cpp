// Guards the built VST3 and LV2 binaries as a host sees them through JUCE's own plug-in hosting:
// name, the 27 parameters with their identifiers and defaults, latency, bus layouts, one bypass,
// audio delayed by exactly the reported latency, and a saved state restored into a new instance.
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
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
constexpr int kLatency = 2560;
constexpr const char* kPluginName = "VX-7";

//==============================================================================
// Where the plug-ins under test live; filled from the command line by main().
struct Locations
{
    juce::File vst3Bundle;   // .../VX-7.vst3
    juce::File lv2Bundle;    // .../VX-7.lv2
    juce::String lv2Uri;
};

Locations locations;

enum class Kind { vst3, lv2 };

const char* kindName (Kind k) { return k == Kind::vst3 ? "VST3" : "LV2"; }

//==============================================================================
struct ParamRow
{
    const char* id;
    const char* name;
    bool isBool;
    float start, end, interval, skew, defaultValue;

    juce::NormalisableRange<float> range() const
    {
        return isBool ? juce::NormalisableRange<float> (0.0f, 1.0f)
                      : juce::NormalisableRange<float> (start, end, interval, skew);
    }

    // The framework snaps a default to the step (a Q of 0.707 is stored as 0.71).
    float expectedDefault() const { return isBool ? defaultValue : range().snapToLegalValue (defaultValue); }
};

const ParamRow kTable[] = {
    { "velmoraAmount", "Noise Amount", false, 0, 1, 0.01f, 1.0f, 1.0f },
    { "outputGain", "Output Gain", false, -24, 24, 0.1f, 1.0f, 0.0f },
    { "isLearning", "Learn", true, 0, 1, 1, 1, 0 },
    { "nrEnabled", "Noise Enabled", true, 0, 1, 1, 1, 0 },
    { "eq1En", "EQ Band1 Enable", true, 0, 1, 1, 1, 0 },
    { "eq1Type", "EQ Band1 Type", true, 0, 1, 1, 1, 0 },
    { "eq1Freq", "EQ Band1 Freq", false, 20, 20000, 0.1f, 0.3f, 100 },
    { "eq1Gain", "EQ Band1 Gain", false, -18, 18, 0.1f, 1.0f, 0 },
    { "eq1Q", "EQ Band1 Q", false, 0.1f, 10, 0.01f, 0.35f, 0.707f },
    { "eq2En", "EQ Band2 Enable", true, 0, 1, 1, 1, 0 },
    { "eq2Freq", "EQ Band2 Freq", false, 20, 20000, 0.1f, 0.3f, 1000 },
    { "eq2Gain", "EQ Band2 Gain", false, -18, 18, 0.1f, 1.0f, 0 },
    { "eq2Q", "EQ Band2 Q", false, 0.1f, 10, 0.01f, 0.35f, 1.0f },
    { "eq3En", "EQ Band3 Enable", true, 0, 1, 1, 1, 0 },
    { "eq3Freq", "EQ Band3 Freq", false, 20, 20000, 0.1f, 0.3f, 2000 },
    { "eq3Gain", "EQ Band3 Gain", false, -18, 18, 0.1f, 1.0f, 0 },
    { "eq3Q", "EQ Band3 Q", false, 0.1f, 10, 0.01f, 0.35f, 1.0f },
    { "eq4En", "EQ Band4 Enable", true, 0, 1, 1, 1, 0 },
    { "eq4Type", "EQ Band4 Type", true, 0, 1, 1, 1, 0 },
    { "eq4Freq", "EQ Band4 Freq", false, 20, 20000, 0.1f, 0.3f, 8000 },
    { "eq4Gain", "EQ Band4 Gain", false, -18, 18, 0.1f, 1.0f, 0 },
    { "eq4Q", "EQ Band4 Q", false, 0.1f, 10, 0.01f, 0.35f, 0.707f },
    { "resoEnabled", "Resonance Enabled", true, 0, 1, 1, 1, 0 },
    { "resoAmount", "Resonance Amount", false, 0, 1, 0.01f, 1.0f, 0.5f },
    { "resoLowFreq", "Resonance Low Freq", false, 20, 20000, 1.0f, 0.3f, 200 },
    { "resoHighFreq", "Resonance High Freq", false, 20, 20000, 1.0f, 0.3f, 8000 },
    { "hostBypass", "Bypass", true, 0, 1, 1, 1, 0 },
};

const ParamRow& rowFor (const char* id)
{
    for (const auto& row : kTable)
        if (juce::String (row.id) == id)
            return row;

    throw std::logic_error (std::string ("no such parameter: ") + id);
}

//==============================================================================
// How each format names a parameter and scales its normalised value.
//
// VST3: the wrapper turns the identifier string into a 31-bit hash, which the host reports in
// decimal, and normalises with the parameter's own (skewed) range.
// LV2: the parameters are input control ports whose symbols are the identifiers, which the host
// reports as "sym:<symbol>", normalised linearly between the declared minimum and maximum.
juce::String hostIdFor (Kind kind, const juce::String& id)
{
    if (kind == Kind::vst3)
    {
        auto hash = (juce::uint32) id.hashCode();
        hash &= 0x7fffffffu;
        return juce::String (hash);
    }

    return "sym:" + id;
}

float toReal (Kind kind, const ParamRow& row, float normalised)
{
    if (kind == Kind::vst3)
        return row.range().convertFrom0to1 (normalised);

    return row.start + normalised * (row.end - row.start);
}

float toNormalised (Kind kind, const ParamRow& row, float real)
{
    if (kind == Kind::vst3)
        return row.range().convertTo0to1 (real);

    return (real - row.start) / (row.end - row.start);
}

bool nearlyEqual (float a, float b)
{
    return std::abs (a - b) <= 1e-4f * juce::jmax (1.0f, std::abs (b));
}

//==============================================================================
// One loaded format for the whole run: the LV2 format builds its world of bundles once.
struct LoadedFormat
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
    juce::String error;
};

std::map<Kind, LoadedFormat>& loadedFormats()
{
    static std::map<Kind, LoadedFormat> formats;
    return formats;
}

LoadedFormat& formatFor (Kind kind)
{
    auto& formats = loadedFormats();
    auto it = formats.find (kind);

    if (it != formats.end())
        return it->second;

    LoadedFormat loaded;
    juce::OwnedArray<juce::PluginDescription> found;

    if (kind == Kind::vst3)
    {
        loaded.format = std::make_unique<juce::VST3PluginFormat>();
        loaded.format->findAllTypesForFile (found, locations.vst3Bundle.getFullPathName());
    }
    else
    {
        loaded.format = std::make_unique<juce::LV2PluginFormat>();
        // Loads every bundle in the folder into the format's world; plug-ins are then found by URI.
        loaded.format->searchPathsForPlugins (juce::FileSearchPath (locations.lv2Bundle.getParentDirectory().getFullPathName()), false, false);
        loaded.format->findAllTypesForFile (found, locations.lv2Uri);
    }

    if (found.size() == 1)
        loaded.description = std::make_unique<juce::PluginDescription> (*found[0]);
    else
        loaded.error = "expected one plug-in, found " + juce::String (found.size());

    return formats.emplace (kind, std::move (loaded)).first->second;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (Kind kind, double sampleRate, int blockSize)
{
    auto& loaded = formatFor (kind);

    if (loaded.description == nullptr)
    {
        ADD_FAILURE() << kindName (kind) << ": " << loaded.error;
        return nullptr;
    }

    juce::String error;
    auto instance = loaded.format->createInstanceFromDescription (*loaded.description, sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << kindName (kind) << ": " << error;
    return instance;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, Kind kind, const char* id)
{
    const auto wanted = hostIdFor (kind, id);

    for (auto* param : instance.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (withId->getParameterID() == wanted)
                return param;

    return nullptr;
}

void setReal (juce::AudioPluginInstance& instance, Kind kind, const char* id, float real)
{
    auto* param = findParameter (instance, kind, id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (toNormalised (kind, rowFor (id), real));
}

float getReal (juce::AudioPluginInstance& instance, Kind kind, const char* id)
{
    auto* param = findParameter (instance, kind, id);
    EXPECT_NE (param, nullptr) << id;
    return param != nullptr ? toReal (kind, rowFor (id), param->getValue()) : std::nanf ("");
}

// Runs the host's message loop until the instance reports the given latency or a second has
// passed. A VST3 plug-in announces its latency with a component restart that reaches the host
// through the message loop, as it does in any host.
int awaitLatency (juce::AudioPluginInstance& instance, int expected)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 1000;

    while (instance.getLatencySamples() != expected && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    return instance.getLatencySamples();
}

//==============================================================================
// A deterministic noise source per channel and a record of what went in and came out.
struct Recording
{
    std::vector<std::vector<float>> in, out;
};

// Runs numSamples through the instance in blocks whose sizes cycle through blockSizes (each at
// most the prepared maximum), appending to the recording. Channel c gets its own noise.
void run (juce::AudioPluginInstance& instance, Recording& rec, int numSamples,
          const std::vector<int>& blockSizes, juce::Random& random)
{
    const int channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const int maxBlock = *std::max_element (blockSizes.begin(), blockSizes.end());
    juce::AudioBuffer<float> buffer (channels, maxBlock);
    juce::MidiBuffer midi;

    rec.in.resize ((size_t) channels);
    rec.out.resize ((size_t) channels);

    for (int done = 0, b = 0; done < numSamples; ++b)
    {
        const int n = juce::jmin (blockSizes[(size_t) b % blockSizes.size()], numSamples - done);
        buffer.setSize (channels, n, false, false, true);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float x = (random.nextFloat() * 2.0f - 1.0f) * 0.25f * (1.0f - 0.2f * (float) c);
                buffer.setSample (c, i, x);
                rec.in[(size_t) c].push_back (x);
            }

        instance.processBlock (buffer, midi);

        for (int c = 0; c < channels; ++c)
            rec.out[(size_t) c].insert (rec.out[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + n);

        done += n;
    }
}

// The lag (0 .. maxLag) at which the output best matches a window of the input.
int bestLag (const std::vector<float>& in, const std::vector<float>& out, size_t windowStart, size_t windowLength, int maxLag)
{
    int best = -1;
    double bestScore = -1.0;

    for (int lag = 0; lag <= maxLag; ++lag)
    {
        if (windowStart + windowLength + (size_t) lag > out.size())
            break;

        double dot = 0.0;
        for (size_t i = 0; i < windowLength; ++i)
            dot += (double) in[windowStart + i] * out[windowStart + i + (size_t) lag];

        if (std::abs (dot) > bestScore)
        {
            bestScore = std::abs (dot);
            best = lag;
        }
    }

    return best;
}

// Over out[from, to): the least-squares gain g of out against in delayed by lag, and the RMS of
// out - g * in(delayed) relative to the RMS of g * in(delayed).
struct Fit
{
    double gain = 0.0, relativeResidual = 1.0;
};

Fit fitDelayed (const std::vector<float>& in, const std::vector<float>& out, size_t from, size_t to, int lag)
{
    double xy = 0.0, xx = 0.0;
    for (size_t n = from; n < to; ++n)
    {
        const double x = in[n - (size_t) lag];
        xy += x * out[n];
        xx += x * x;
    }

    Fit fit;
    if (xx <= 0.0)
        return fit;

    fit.gain = xy / xx;

    double ee = 0.0;
    for (size_t n = from; n < to; ++n)
    {
        const double e = out[n] - fit.gain * in[n - (size_t) lag];
        ee += e * e;
    }

    fit.relativeResidual = std::sqrt (ee / (fit.gain * fit.gain * xx + 1e-30));
    return fit;
}

// Checks every channel of the recording over [from, to): output = gain x input delayed by
// exactly kLatency, within a relative residual of tolerance.
void expectDelayedCopy (const Recording& rec, size_t from, size_t to, double expectedGain, double tolerance)
{
    ASSERT_FALSE (rec.in.empty());

    for (size_t c = 0; c < rec.in.size(); ++c)
    {
        SCOPED_TRACE ("channel " + std::to_string (c));
        ASSERT_GE (from, (size_t) kLatency);
        ASSERT_LE (to, rec.out[c].size());

        const int lag = bestLag (rec.in[c], rec.out[c], from - (size_t) kLatency, 4096, 3 * kLatency);
        EXPECT_EQ (lag, kLatency);

        const auto fit = fitDelayed (rec.in[c], rec.out[c], from, to, kLatency);
        EXPECT_NEAR (fit.gain, expectedGain, expectedGain * tolerance);
        EXPECT_LT (fit.relativeResidual, tolerance);
    }
}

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

        EXPECT_TRUE (nearlyEqual (toReal (kind(), row, param->getDefaultValue()), row.expectedDefault()))
            << "default " << toReal (kind(), row, param->getDefaultValue()) << ", expected " << row.expectedDefault();
        EXPECT_TRUE (nearlyEqual (toReal (kind(), row, param->getValue()), row.expectedDefault()))
            << "value " << toReal (kind(), row, param->getValue()) << ", expected " << row.expectedDefault();
    }

    EXPECT_EQ (matched, (int) std::size (kTable));

    // Everything the host lists beyond the 27 must be the host's bypass switch: for VST3 that is
    // the plug-in's own "hostBypass"; an LV2 host drives bypass through the lv2:enabled port,
    // which the wrapper forwards to the same parameter.
    const auto& params = instance->getParameters();
    if (kind() == Kind::vst3)
    {
        EXPECT_EQ (params.size(), (int) std::size (kTable));
        EXPECT_EQ (bypass, findParameter (*instance, kind(), "hostBypass"));
    }
    else
    {
        EXPECT_EQ (params.size(), (int) std::size (kTable) + 1);
        for (auto* param : params)
        {
            auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (param);
            ASSERT_NE (withId, nullptr);
            const auto inTable = std::any_of (std::begin (kTable), std::end (kTable), [&] (const auto& row)
                                              { return withId->getParameterID() == hostIdFor (kind(), row.id); });
            if (! inTable)
            {
                EXPECT_EQ (param, bypass) << withId->getParameterID();
                EXPECT_EQ (withId->getParameterID(), juce::String ("sym:enabled"));
            }
        }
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

//==============================================================================
// The validation pass.

// The largest output a validator's input (noise within a quarter of full scale) may give with
// every stage on at the settings below: the spectral stages only attenuate (overlap-add may
// raise a peak, x4), band 2 adds at most 12 dB (x4) and the output gain 6 dB (x2). A stage that
// blows up passes it at once.
constexpr float kValidationBound = 0.25f * 4.0f * 4.0f * 2.0f;

void switchEverythingOn (juce::AudioPluginInstance& instance, Kind kind)
{
    for (const char* id : { "nrEnabled", "resoEnabled", "eq1En", "eq2En", "eq3En", "eq4En" })
        setReal (instance, kind, id, 1.0f);

    setReal (instance, kind, "resoAmount", 0.9f);
    setReal (instance, kind, "eq2Gain", 12.0f);
    setReal (instance, kind, "outputGain", 6.0f);
}

// The largest magnitude of the recording's output; infinity when a sample is not finite.
float outputPeak (const Recording& rec)
{
    float peak = 0.0f;
    for (const auto& channel : rec.out)
        for (const auto y : channel)
            peak = std::isfinite (y) ? juce::jmax (peak, std::abs (y)) : std::numeric_limits<float>::infinity();
    return peak;
}

// Runs the host's message loop for the given time.
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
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

} // namespace

//==============================================================================
namespace
{
// The X library's error event, as far as it is read here (Xlib.h's XErrorEvent).
struct XErrorEventHead
{
    int type;
    void* display;
    unsigned long resourceId, serial;
    unsigned char errorCode, requestCode, minorCode;
};

int xErrorsSeen = 0;

int reportXError (void*, XErrorEventHead* event)
{
    if (++xErrorsSeen <= 5)
        std::cerr << "[host] X error " << (int) event->errorCode << " on request " << (int) event->requestCode
                  << " ignored" << std::endl;
    return 0;
}

// A host installs its own X error handler; without one the X library ends the process on the
// first error. The framework's windows on a bare X server without a window manager (Xvfb) cause
// a few harmless ones, such as properties set on atoms that server does not know.
void ignoreXErrorsAsAHostDoes()
{
    static juce::DynamicLibrary x11;
    if (! x11.open ("libX11.so.6"))
        return;

    using Handler = int (*) (void*, XErrorEventHead*);
    if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (x11.getFunction ("XSetErrorHandler")))
        setHandler (reportXError);
}
} // namespace

int main (int argc, char** argv)
{
    // No application instance: the framework treats the process as a plug-in host, not as a
    // standalone application, and installs no X error handlers of its own.
    juce::JUCEApplicationBase::createInstance = nullptr;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ignoreXErrorsAsAHostDoes();

    ::testing::InitGoogleTest (&argc, argv);

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);

        if (option == "--vst3")
            locations.vst3Bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--lv2")
            locations.lv2Bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--lv2-uri")
            locations.lv2Uri = value;
        else
        {
            std::cerr << "unknown option " << option << std::endl;
            return 2;
        }
    }

    if (! locations.vst3Bundle.isDirectory() || ! locations.lv2Bundle.isDirectory() || locations.lv2Uri.isEmpty())
    {
        std::cerr << "usage: " << argv[0] << " --vst3 <VX-7.vst3> --lv2 <VX-7.lv2> --lv2-uri <URI>" << std::endl;
        return 2;
    }

    const int result = RUN_ALL_TESTS();

    // The formats hold the loaded modules; they go before the framework shuts down.
    loadedFormats().clear();
    return result;
}

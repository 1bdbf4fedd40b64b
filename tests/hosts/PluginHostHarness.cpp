#include "hosts/PluginHostHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace hostHarness
{
Locations locations;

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
} // namespace

void ignoreXErrorsAsAHostDoes()
{
    static juce::DynamicLibrary x11;
    if (x11.getNativeHandle() == nullptr && ! x11.open ("libX11.so.6"))
        return;

    using Handler = int (*) (void*, XErrorEventHead*);
    if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (x11.getFunction ("XSetErrorHandler")))
        setHandler (reportXError);
}

const char* kindName (Kind k) { return k == Kind::vst3 ? "VST3" : "LV2"; }

juce::NormalisableRange<float> rangeOf (const ParamRow& row)
{
    return row.isBool ? juce::NormalisableRange<float> (0.0f, 1.0f)
                      : juce::NormalisableRange<float> (row.start, row.end, row.interval, row.skew);
}

float expectedDefault (const ParamRow& row)
{
    return row.isBool ? row.defaultValue : rangeOf (row).snapToLegalValue (row.defaultValue);
}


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
        return rangeOf (row).convertFrom0to1 (normalised);

    return row.start + normalised * (row.end - row.start);
}

float toNormalised (Kind kind, const ParamRow& row, float real)
{
    if (kind == Kind::vst3)
        return rangeOf (row).convertTo0to1 (real);

    return (real - row.start) / (row.end - row.start);
}

bool nearlyEqual (float a, float b)
{
    return std::abs (a - b) <= 1e-4f * juce::jmax (1.0f, std::abs (b));
}

//==============================================================================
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
}

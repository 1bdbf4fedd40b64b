// The host side of the plug-in tests: loads the built VST3 and LV2 bundles through the
// framework's own plug-in hosting, names and scales their parameters as each format reports them,
// runs deterministic noise through an instance in blocks and checks an output against the input
// delayed by the plug-in's latency.
#pragma once

#include "support/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <vector>

namespace hostHarness
{
constexpr int kLatency = 2560;
constexpr const char* kPluginName = "VX-7";

// Where the plug-ins under test live; filled from the command line by main().
struct Locations
{
    juce::File vst3Bundle;   // .../VX-7.vst3
    juce::File lv2Bundle;    // .../VX-7.lv2
    juce::String lv2Uri;
};

extern Locations locations;

// Installs an X error handler that reports and ignores X errors, as a host does: without one the
// X library ends the process on the first error. The framework's windows on a bare X server
// without a window manager (Xvfb) cause a few harmless ones, such as properties set on atoms that
// server does not know.
void ignoreXErrorsAsAHostDoes();

enum class Kind { vst3, lv2 };

const char* kindName (Kind k);

//==============================================================================
// The parameters a host must see.
using vx7test::ParamRow;
inline constexpr const auto& kTable = vx7test::parameterTable;

// The range a parameter's normalised value is scaled with.
juce::NormalisableRange<float> rangeOf (const ParamRow& row);

// The framework snaps a default to the step (a Q of 0.707 is stored as 0.71).
float expectedDefault (const ParamRow& row);

const ParamRow& rowFor (const char* id);

//==============================================================================
// How each format names a parameter and scales its normalised value.
juce::String hostIdFor (Kind kind, const juce::String& id);
float toReal (Kind kind, const ParamRow& row, float normalised);
float toNormalised (Kind kind, const ParamRow& row, float real);
bool nearlyEqual (float a, float b);

//==============================================================================
// One loaded format for the whole run: the LV2 format builds its world of bundles once.
struct LoadedFormat
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
    juce::String error;
};

// Every format loaded so far; cleared before the framework shuts down.
std::map<Kind, LoadedFormat>& loadedFormats();
LoadedFormat& formatFor (Kind kind);

// A new instance, or nullptr with a test failure that says why.
std::unique_ptr<juce::AudioPluginInstance> createInstance (Kind kind, double sampleRate, int blockSize);

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, Kind kind, const char* id);
void setReal (juce::AudioPluginInstance& instance, Kind kind, const char* id, float real);
float getReal (juce::AudioPluginInstance& instance, Kind kind, const char* id);

// Runs the host's message loop until the instance reports the given latency or a second has
// passed; returns the latency then reported.
int awaitLatency (juce::AudioPluginInstance& instance, int expected);

// Runs the host's message loop for the given time.
void pumpMessages (int milliseconds);

//==============================================================================
// A deterministic noise source per channel and a record of what went in and came out.
struct Recording
{
    std::vector<std::vector<float>> in, out;
};

// Runs numSamples through the instance in blocks whose sizes cycle through blockSizes (each at
// most the prepared maximum), appending to the recording. Channel c gets its own noise.
void run (juce::AudioPluginInstance& instance, Recording& rec, int numSamples,
          const std::vector<int>& blockSizes, juce::Random& random);

// The lag (0 .. maxLag) at which the output best matches a window of the input.
int bestLag (const std::vector<float>& in, const std::vector<float>& out, size_t windowStart, size_t windowLength, int maxLag);

// Over out[from, to): the least-squares gain g of out against in delayed by lag, and the RMS of
// out - g * in(delayed) relative to the RMS of g * in(delayed).
struct Fit
{
    double gain = 0.0, relativeResidual = 1.0;
};

Fit fitDelayed (const std::vector<float>& in, const std::vector<float>& out, size_t from, size_t to, int lag);

// Checks every channel of the recording over [from, to): output = gain x input delayed by
// exactly kLatency, within a relative residual of tolerance.
void expectDelayedCopy (const Recording& rec, size_t from, size_t to, double expectedGain, double tolerance);

// The largest magnitude of the recording's output; infinity when a sample is not finite.
float outputPeak (const Recording& rec);

//==============================================================================
// The largest output a validator's input (noise within a quarter of full scale) may give with
// every stage on at the settings below: the spectral stages only attenuate (overlap-add may
// raise a peak, x4), band 2 adds at most 12 dB (x4) and the output gain 6 dB (x2). A stage that
// blows up passes it at once.
constexpr float kValidationBound = 0.25f * 4.0f * 4.0f * 2.0f;


// Switches every stage on at settings that keep the output within kValidationBound.
void switchEverythingOn (juce::AudioPluginInstance& instance, Kind kind);
}

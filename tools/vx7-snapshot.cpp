// vx7-snapshot: renders the whole VX-7 editor of a real processor into a PNG, without opening a
// window. Audio (a file, or a built-in test signal) is run through the processor first while the
// editor's refresh timer is ticked in step with it, so the spectra shown are live and settled.

#include "editor/PluginEditor.h"
#include "editor/VX7AnimationClock.h"
#include "processor/PluginProcessor.h"
#include "tools/BandHandleClick.h"
#include "tools/DemoSignal.h"
#include "tools/SnapshotSession.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <optional>

#ifndef VX7_VERSION
 #error "VX7_VERSION (the project's version) must be defined by the build"
#endif

namespace
{
// Printed for --help, and on the standard error stream after any argument error.
const char* const usage =
    "Usage: vx7-snapshot [options]\n"
    "\n"
    "Renders the VX-7 editor (945 x 462) of a fresh processor to a PNG file; no window is shown.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE   PNG file to write (default: vx7-editor.png)\n"
    "  -i, --input FILE    audio file (WAV, AIFF, FLAC, Ogg Vorbis) to run through the processor\n"
    "                      first; a short file is looped until the display has settled\n"
    "      --demo          run a built-in test signal instead: a voiced tone over hiss, 48 kHz\n"
    "  -s, --state FILE    load a saved processor state first (a file holding the bytes that\n"
    "                      getStateInformation produced)\n"
    "      --set ID=VALUE  set a parameter to a plain value after the state is loaded, e.g.\n"
    "                      --set nrEnabled=1 --set velmoraAmount=0.8 (may be repeated)\n"
    "      --open-band N   press the handle of equaliser band N (1-4) so that the picture shows\n"
    "                      its detail panel\n"
    "      --ticks N       refresh ticks (33 ms of audio each) to run at least (default: 60)\n"
    "      --scale X       pixel scale of the picture (default: 1)\n"
    "      --save-state FILE  write the processor's state, as the picture shows it, to FILE\n"
    "  -h, --help          show this help\n"
    "  -V, --version       show the version\n"
    "\n"
    "Example:\n"
    "  vx7-snapshot --demo --set nrEnabled=1 --set resoEnabled=1 --set eq1En=1 --set eq1Freq=80 \\\n"
    "               --set eq3En=1 --set eq3Freq=3000 --set eq3Gain=4.5 --set eq3Q=1.4 \\\n"
    "               --open-band 3 --output docs/editor.png\n";

using namespace vx7snapshot;

// Run-time failures exit with 1; argument errors exit with 2 from main, so callers can tell the
// two apart.
int fail (const juce::String& message)
{
    std::cerr << "vx7-snapshot: " << message << "\n";
    return 1;
}

// Filled by parseArguments and read only by run; every default here is what a bare command line
// gets.
struct Options
{
    juce::File output { juce::File::getCurrentWorkingDirectory().getChildFile ("vx7-editor.png") };
    std::optional<juce::File> input, state, saveState;
    bool demo = false;
    // Keyed by parameter ID, so a repeated --set for the same ID keeps only its last value.
    juce::StringPairArray parameters;
    int ticks = 60;
    int openBand = 0;  // 1 .. 4, or 0 for none
    float scale = 1.0f;
    // When present, the animation clock is held at this many milliseconds for the whole run.
    std::optional<juce::uint32> clock;
};

enum class InfoRequest { none, help, version };

// Returns an error message, or an empty string when the arguments are usable. --help and
// --version end the parsing: the rest of the command line is not looked at.
juce::String parseArguments (const juce::StringArray& args, Options& options, InfoRequest& info)
{
    // Relative paths are resolved against the working directory at parse time; absolute paths pass
    // through unchanged.
    const auto file = [] (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Consumes the next argument by advancing i, so the loop then skips it: for "--ticks 10"
        // at i = 3, value() returns args[4] and the next pass starts at 5.
        const auto value = [&]() -> juce::String { return i + 1 < args.size() ? args[++i] : juce::String(); };

        if (arg == "-h" || arg == "--help")
        {
            info = InfoRequest::help;
            return {};
        }

        if (arg == "-V" || arg == "--version")
        {
            info = InfoRequest::version;
            return {};
        }

        if (arg == "--demo")
        {
            options.demo = true;
            continue;
        }

        // Every option handled below takes a value, so any option in last place, known or not,
        // fails here with this combined message.
        if (i + 1 >= args.size())
            return "unknown option or missing value: " + arg;

        // getIntValue and getFloatValue give 0 for text without a leading number, so "--ticks abc"
        // is caught by the range check below.
        if (arg == "-o" || arg == "--output")       options.output = file (value());
        else if (arg == "-i" || arg == "--input")   options.input = file (value());
        else if (arg == "-s" || arg == "--state")   options.state = file (value());
        else if (arg == "--ticks")                  options.ticks = value().getIntValue();
        else if (arg == "--open-band")              options.openBand = value().getIntValue();
        else if (arg == "--scale")                  options.scale = value().getFloatValue();
        else if (arg == "--clock")
        {
            const auto text = value().trim();
            // Digits only and at most 9 of them keeps the value at or below 999999999, which fits
            // in a uint32.
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 9)
                return "--clock expects milliseconds, a whole number below 10^9, got: " + text;
            options.clock = (juce::uint32) text.getLargeIntValue();
        }
        else if (arg == "--save-state")             options.saveState = file (value());
        else if (arg == "--set")
        {
            const auto assignment = value();
            if (! assignment.containsChar ('='))
                return "--set expects ID=VALUE, got: " + assignment;
            // Splits at the first '=' only: "eq3Gain=4.5" gives ID "eq3Gain" and value "4.5", and
            // any later '=' stays in the value.
            options.parameters.set (assignment.upToFirstOccurrenceOf ("=", false, false).trim(),
                                    assignment.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else
            return "unknown option: " + arg;
    }

    // These checks run after the loop, so they hold whatever order the options came in.
    if (options.input.has_value() && options.demo)
        return "--input and --demo exclude each other";
    if (options.ticks < 1)
        return "--ticks must be at least 1";
    // 0 is allowed and means no band is opened.
    if (options.openBand < 0 || options.openBand > EQCurveComponent::numBands)
        return "--open-band must lie in 1 .. 4";
    // Written negated so that NaN, for which both comparisons are false, is rejected as well.
    if (! (options.scale > 0.0f && options.scale <= 8.0f))
        return "--scale must lie in (0, 8]";
    return {};
}

// Returns a buffer that always has two channels, and sets sampleRate from the file; on failure it
// returns nothing and sets error.
std::optional<juce::AudioBuffer<float>> readAudioFile (const juce::File& file, double& sampleRate, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "cannot read audio from " + file.getFullPathName();
        return std::nullopt;
    }

    // AudioBuffer sizes are int, so a longer file could not be held in one buffer.
    if (reader->lengthInSamples <= 0 || reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
    {
        error = "unusable length of " + file.getFullPathName();
        return std::nullopt;
    }

    const int length = (int) reader->lengthInSamples;
    // At most the first two channels are read; a file reporting no channels still gets one.
    juce::AudioBuffer<float> audio ((int) juce::jlimit (1u, 2u, reader->numChannels), length);
    reader->read (&audio, 0, length, 0, true, true);

    if (audio.getNumChannels() == 1)
    {
        // Keeping the existing content preserves channel 0, which is then copied into the new
        // channel 1, so mono plays on both sides.
        audio.setSize (2, length, true);
        audio.copyFrom (1, 0, audio, 0, 0, length);
    }

    sampleRate = reader->sampleRate;
    return audio;
}

// Order matters: clock, processor, state, --set values, audio, prepare, editor, band click, ticks,
// picture, then release and saved state; returns 0, or 1 through fail.
int run (const Options& options)
{
    // Held before the processor and editor exist, so everything they draw sees the same time.
    if (options.clock.has_value())
        VX7AnimationClock::hold (*options.clock);

    VelmoraAudioProcessor processor;

    if (options.state.has_value())
    {
        juce::MemoryBlock state;
        if (! options.state->loadFileAsData (state) || state.getSize() == 0)
            return fail ("cannot read a state from " + options.state->getFullPathName());
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    // Applied after the state is loaded so that --set values override it; each plain value is
    // converted to the parameter's 0..1 range first.
    for (const auto& id : options.parameters.getAllKeys())
    {
        auto* parameter = processor.apvts.getParameter (id);
        if (parameter == nullptr)
            return fail ("no parameter called " + id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (options.parameters[id].getFloatValue()));
    }

    std::optional<juce::AudioBuffer<float>> audio;
    // Stays at the demo rate when no file is given, including the case with no audio at all.
    double sampleRate = demoSampleRate;

    if (options.input.has_value())
    {
        juce::String error;
        audio = readAudioFile (*options.input, sampleRate, error);
        if (! audio.has_value())
            return fail (error);
    }
    else if (options.demo)
    {
        audio = DemoSignal::voicedToneOverHiss (demoSampleRate, demoSeconds, false);
    }

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    {
        // Owned only inside this block, so the editor is destroyed before releaseResources and
        // before the state is saved.
        std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditorIfNeeded());
        auto* editor = dynamic_cast<VelmoraAudioProcessorEditor*> (created.get());
        if (editor == nullptr)
            return fail ("the processor did not create the VX-7 editor");

        editor->setVisible (true);  // visible as in a host, but never put on the desktop

        if (options.openBand > 0)
        {
            clickBandHandle (editor->eqCurve, options.openBand - 1);
            // The click is simulated at the handle's position, so another handle drawn on top can
            // take the selection instead.
            if (editor->eqCurve.getSelectedBand() != options.openBand - 1)
                return fail ("band " + juce::String (options.openBand) + " could not be selected: another handle lies over it");
        }

        // Without audio, the refresh timer alone is ticked the requested number of times.
        if (audio.has_value())
            runAudio (processor, *editor, *audio, sampleRate, options.ticks);
        else
            for (int i = 0; i < options.ticks; ++i)
                editor->timerCallback();

        // The picture is the editor's size times scale: 945 x 462 at --scale 2 gives about 1890 x
        // 924.
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, options.scale);

        const auto& out = options.output;
        // Succeeds when the folder already exists.
        if (! out.getParentDirectory().createDirectory())
            return fail ("cannot create the folder of " + out.getFullPathName());

        juce::FileOutputStream stream (out);
        // The stream opens positioned at the end of an existing file, so it is rewound and
        // truncated; otherwise a shorter PNG would leave old bytes after it.
        if (! stream.openedOk() || ! stream.setPosition (0) || stream.truncate().failed())
            return fail ("cannot write " + out.getFullPathName());

        if (! juce::PNGImageFormat().writeImageToStream (image, stream))
            return fail ("cannot encode the picture as PNG");

        // Flushed before reporting success, so the message follows the written bytes.
        stream.flush();
        std::cout << "Wrote " << out.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    }

    processor.releaseResources();

    // Saved after the editor is gone and resources are released, reflecting the parameters as
    // pictured.
    if (options.saveState.has_value())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        if (! options.saveState->replaceWithData (state.getData(), state.getSize()))
            return fail ("cannot write " + options.saveState->getFullPathName());
    }

    return 0;
}
}

// Arguments are parsed before the framework starts, so help, version and usage errors never
// initialise it.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
    auto info = InfoRequest::none;
    const auto error = parseArguments (args, options, info);

    // Parsing stops at -h or -V, so anything after them is ignored; an error before them still
    // wins, since info then stays none.
    if (info == InfoRequest::help)
    {
        std::cout << usage;
        return 0;
    }

    if (info == InfoRequest::version)
    {
        std::cout << "vx7-snapshot " << VX7_VERSION << "\n";
        return 0;
    }

    if (error.isNotEmpty())
    {
        std::cerr << "vx7-snapshot: " << error << "\n\n" << usage;
        return 2;
    }

    // Without an application instance the framework installs no X error handler of its own,
    // so a bare X server cannot end the process over a harmless error; no display is needed.
    juce::JUCEApplicationBase::createInstance = nullptr;
    // Kept alive for the whole of run, which creates the processor and editor.
    const juce::ScopedJuceInitialiser_GUI gui;

    return run (options);
}

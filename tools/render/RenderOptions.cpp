#include "tools/render/RenderOptions.h"

#include "tools/render/RenderError.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
    [[noreturn]] void fail (const juce::String& message)
    {
        throw RenderError ((message + " (see vx7-render --help)").toStdString());
    }

    double numberFor (const juce::String& option, const juce::String& text)
    {
        if (auto value = RenderOptions::parseNumber (text))
            return *value;

        fail (option + " " + text + ": not a number");
    }

    juce::File fileFor (const juce::String& text)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (text);
    }
}

//==============================================================================
std::optional<double> RenderOptions::parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    // strtod alone would take "2x" as 2 and "nan" as a number.
    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (start, &end);

    if (end == start || *end != '\0' || errno == ERANGE || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

bool RenderOptions::setsParameter (const juce::String& id) const
{
    for (const auto& p : parameters)
        if (p.id == id)
            return true;

    return false;
}

RenderOptions RenderOptions::parse (const juce::StringArray& args)
{
    RenderOptions options;
    juce::StringArray files;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];

        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            files.add (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // "--name=value" and "--name value" mean the same.
        auto name = arg;
        std::optional<juce::String> inlineValue;

        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
        }

        auto flag = [&] (bool& target)
        {
            if (inlineValue)
                fail (name + " takes no value");
            target = true;
        };

        auto value = [&]() -> juce::String
        {
            if (inlineValue)
                return *inlineValue;

            if (i + 1 >= args.size())
                fail (name + " needs a value");

            return args[++i];
        };

        if (name == "-h" || name == "--help")
        {
            options.action = Action::help;
            return options;
        }

        if (name == "-V" || name == "--version")
        {
            options.action = Action::version;
            return options;
        }

        if (name == "-q" || name == "--quiet")
        {
            flag (options.quiet);
        }
        else if (name == "--delta")
        {
            flag (options.delta);
        }
        else if (name == "--learn")
        {
            options.learnFile = fileFor (value());
        }
        else if (name == "--learn-range")
        {
            const auto text = value();
            const auto start = parseNumber (text.upToFirstOccurrenceOf (":", false, false));
            const auto end = parseNumber (text.fromFirstOccurrenceOf (":", false, false));

            if (! text.containsChar (':') || ! start || ! end)
                fail ("--learn-range " + text + ": expected START:END in seconds, like 0:2.5");

            if (*start < 0.0 || *end <= *start)
                fail ("--learn-range " + text + ": START must be 0 or more and END after START");

            options.learnRange = TimeRange { *start, *end };
        }
        else if (name == "--state")
        {
            options.stateFile = fileFor (value());
        }
        else if (name == "--save-state")
        {
            options.saveStateFile = fileFor (value());
        }
        else if (name == "--set")
        {
            const auto text = value();
            const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();

            if (! text.containsChar ('=') || id.isEmpty())
                fail ("--set " + text + ": expected ID=VALUE, like eq1Gain=-3");

            options.parameters.push_back ({ id, text.fromFirstOccurrenceOf ("=", false, false).trim(), "--set " + text });
        }
        else if (name == "--amount")
        {
            const auto text = value();
            options.parameters.push_back ({ "velmoraAmount", text, "--amount " + text });
            options.parameters.push_back ({ "nrEnabled", "1", "--amount " + text });
        }
        else if (name == "--resonance")
        {
            const auto text = value();
            options.parameters.push_back ({ "resoAmount", text, "--resonance " + text });
            options.parameters.push_back ({ "resoEnabled", "1", "--resonance " + text });
        }
        else if (name == "--gain")
        {
            const auto text = value();
            options.parameters.push_back ({ "outputGain", text, "--gain " + text });
        }
        else if (name == "--block")
        {
            const auto text = value();
            const auto n = numberFor (name, text);

            if (n != std::floor (n) || n < 1.0 || n > (double) maxBlockSize)
                fail ("--block " + text + ": the block size must be a whole number from 1 to " + juce::String (maxBlockSize));

            options.blockSize = (int) n;
        }
        else if (name == "--format")
        {
            auto text = value().toLowerCase();
            if (text == "aif")
                text = "aiff";

            if (! juce::StringArray { "wav", "aiff", "flac", "ogg" }.contains (text))
                fail ("--format " + text + ": expected wav, aiff, flac or ogg");

            options.format = text;
        }
        else if (name == "--bits")
        {
            const auto text = value();
            const auto n = numberFor (name, text);

            if (n != 8.0 && n != 16.0 && n != 24.0 && n != 32.0)
                fail ("--bits " + text + ": expected 8, 16, 24 or 32");

            options.bits = (int) n;
        }
        else
        {
            fail ("unknown option " + name);
        }
    }

    if (options.learnFile && options.learnRange)
        fail ("--learn and --learn-range both given: learn from one or the other");

    if (files.size() != 2)
        fail (files.isEmpty() ? juce::String ("no INPUT and OUTPUT given")
                              : files.size() == 1 ? juce::String ("no OUTPUT given")
                                                  : "too many file names: " + files.joinIntoString (" "));

    options.input = fileFor (files[0]);
    options.output = fileFor (files[1]);
    return options;
}

juce::String RenderOptions::usage()
{
    return R"(Usage: vx7-render [options] INPUT OUTPUT

Runs INPUT through the VX-7 processor, exactly as a host would play it, and writes OUTPUT with
the same channels, sample rate and length, time-aligned with INPUT (the plug-in's latency is
removed and its tail flushed).

INPUT: WAV, AIFF, FLAC or Ogg Vorbis; mono or stereo; 22050 to 192000 Hz.
OUTPUT: 32-bit float WAV unless its extension (.wav .aif .aiff .flac .ogg) or --format and
--bits say otherwise. It is written to a temporary file next to it and renamed when complete.

Noise profile:
  --learn NOISE_FILE        learn the noise from a recording of the noise alone (looped if shorter
                            than the 8-second learning run); switches noise reduction on
  --learn-range START:END   learn from that stretch of INPUT, in seconds (e.g. 0:2.5)
  --state FILE              load a saved plug-in state (parameters and profile), as a host would
  --save-state FILE         save the plug-in state after rendering, learned profile included,
                            to reuse with --state on other recordings

Parameters (applied after --state; real values, not normalised):
  --set ID=VALUE            set any parameter by identifier (list below); switches take 0 or 1
  --amount X                noise reduction amount, 0 to 1; switches noise reduction on
  --resonance X             resonance suppression amount, 0 to 1; switches the stage on
  --gain DB                 output gain, -24 to 24 dB
  --delta                   render only what is being removed (the DELTA monitor)

Rendering:
  --block N                 host block size in samples (default 512, 1 to 65536)
  --format wav|aiff|flac|ogg  output format (default: from OUTPUT's extension)
  --bits N                  output bit depth: WAV 8, 16, 24 or 32 (float, default);
                            AIFF 8, 16 or 24 (default 24); FLAC 16 or 24 (default 24)
  -q, --quiet               no progress bar and no summary line
  -h, --help                this text;  -V, --version  the version

Exit status: 0 on success, 2 on any error (one line on standard error, no output file left).
)";
}

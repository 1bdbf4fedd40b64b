/*
 * Turns vx7-render's argument list into one RenderOptions, and holds the number and range parsers
 * and the help text. `parse` walks the arguments once: each is a file name or an option, and an
 * option takes its value either after "=" or as the next argument. After the loop it checks the
 * options against each other: at most one noise source, and the file names fitting either the
 * two-file form or the `--output-dir` form. Every rejection throws RenderError through `fail`, so
 * `parse` either returns complete options or throws.
 */
#include "tools/render/RenderOptions.h"

#include "tools/render/RenderError.h"

#include "processor/ProfileLibrary.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
    // Unlike RenderJob's own `fail`, each message here ends with a pointer to `--help`, since
    // these are mistakes in how the program was called.
    [[noreturn]] void fail (const juce::String& message)
    {
        throw RenderError ((message + " (see vx7-render --help)").toStdString());
    }

    // Returns the number or throws: because `fail` is `[[noreturn]]`, no value is needed after it.
    double numberFor (const juce::String& option, const juce::String& text)
    {
        if (auto value = RenderOptions::parseNumber (text))
            return *value;

        fail (option + " " + text + ": not a number");
    }

    // A relative name is resolved against the current working directory; an absolute one stands as
    // given.
    juce::File fileFor (const juce::String& text)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (text);
    }
}

//==============================================================================
std::optional<double> RenderOptions::parseNumber (const juce::String& text)
{
    // Trimming lets " 2.5 " through; without it, trailing blanks would leave `*end` on a space and
    // fail the check below.
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    // strtod alone would take "2x" as 2 and "nan" as a number.
    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    // `errno` is cleared first because `strtod` only sets it on a range error, so a stale value
    // could reject a good number. "1e999" sets ERANGE and "inf" or "nan" fail `isfinite`. In "2x",
    // `end` stops at 'x', so the text is refused rather than read as 2.
    errno = 0;
    const double value = std::strtod (start, &end);

    if (end == start || *end != '\0' || errno == ERANGE || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

std::vector<RenderOptions::TimeRange> RenderOptions::parseRanges (const juce::String& option, const juce::String& text)
{
    std::vector<TimeRange> ranges;

    for (const auto& part : juce::StringArray::fromTokens (text, ",", {}))
    {
        // For "0:2.5" these give 0 and 2.5. For "1:2:3" the end text is "2:3", which is not a
        // number, so the part is refused.
        const auto start = parseNumber (part.upToFirstOccurrenceOf (":", false, false));
        const auto end = parseNumber (part.fromFirstOccurrenceOf (":", false, false));

        if (! part.containsChar (':') || ! start || ! end)
            fail (option + " " + text + ": expected START:END in seconds, like 0:2.5 (several: 0:2.5,7:9)");

        // "3:3" and "-1:2" fail here. Whether END lies within the input is checked only when the
        // input is open, in RenderJob's `stretchesOfInput`.
        if (*start < 0.0 || *end <= *start)
            fail (option + " " + text + ": START must be 0 or more and END after START");

        ranges.push_back ({ *start, *end });
    }

    return ranges;
}

// Three decimals each, comma-joined, for example {0.5, 2} gives "0.500:2.000". This is the
// START:END form `parseRanges` reads, so stretches printed by `--learn-auto` can be given back to
// `--learn-range`.
juce::String RenderOptions::formatRanges (const std::vector<TimeRange>& ranges)
{
    juce::StringArray parts;
    for (const auto& r : ranges)
        parts.add (juce::String (r.start, 3) + ":" + juce::String (r.end, 3));

    return parts.joinIntoString (",");
}

// An exact match on the identifier. RenderJob uses it so that the `nrEnabled=1` it adds after
// learning or `--profile` never overrides a value the user set.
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

        // A lone "-" and everything after "--" count as file names. A value such as "-3" is never
        // seen here, because `value()` has already consumed it as the next argument of its option.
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

        // Only long options are split at "=", so "-j=4" is looked up whole and fails as an unknown
        // option.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
        }

        // A switch refuses an inline value, so "--quiet=1" is an error rather than being ignored.
        auto flag = [&] (bool& target)
        {
            if (inlineValue)
                fail (name + " takes no value");
            target = true;
        };

        // An inline value wins even when it is empty: "--gain=" yields "". Otherwise the next
        // argument is consumed by advancing `i`, so the loop does not treat it again as a file or
        // an option.
        auto value = [&]() -> juce::String
        {
            if (inlineValue)
                return *inlineValue;

            if (i + 1 >= args.size())
                fail (name + " needs a value");

            return args[++i];
        };

        // Returns at once, so arguments after `--help` or `--version` are never checked. An error
        // in one before it has already thrown.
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
            // A repeated single-valued option keeps its last value. A second `--learn-range`
            // replaces the first list rather than adding to it, while parameter settings
            // accumulate.
            options.learnFile = fileFor (value());
        }
        else if (name == "--learn-range")
        {
            options.learnRanges = parseRanges (name, value());
        }
        else if (name == "--learn-auto")
        {
            flag (options.learnAuto);
        }
        else if (name == "--output-dir")
        {
            options.outputDir = fileFor (value());
        }
        else if (name == "--overwrite")
        {
            flag (options.overwrite);
        }
        else if (name == "-j" || name == "--jobs")
        {
            const auto text = value();
            const auto n = numberFor (name, text);

            // `numberFor` accepts "4.0", which passes as 4; "2.5" fails the whole-number test.
            if (n != std::floor (n) || n < 1.0 || n > (double) maxJobs)
                fail (name + " " + text + ": the number of files at once must be a whole number from 1 to " + juce::String (maxJobs));

            options.jobs = (int) n;
        }
        else if (name == "--state")
        {
            options.stateFile = fileFor (value());
        }
        else if (name == "--save-state")
        {
            options.saveStateFile = fileFor (value());
        }
        else if (name == "--profile" || name == "--save-profile")
        {
            // Digits only: a slot names a file, so "1e1" or "0x1" is a mistake, not slot 10 or 1.
            const auto text = value();
            // Leading zeros are dropped, so "007" is slot 7. More than two remaining digits gives
            // -1 before `getIntValue` is called, so "100" fails without overflowing. "0" leaves no
            // digits, reads as 0 and fails the lower bound.
            const auto digits = text.trimCharactersAtStart ("0");
            const auto n = text.isNotEmpty() && text.containsOnly ("0123456789") && digits.length() <= 2 ? digits.getIntValue() : -1;

            if (n < 1 || n > ProfileLibrary::maxSlot)
                fail (name + " " + text + ": a profile slot is a whole number from 1 to " + juce::String (ProfileLibrary::maxSlot));

            (name == "--profile" ? options.profileSlot : options.saveProfileSlot) = n;
        }
        else if (name == "--set")
        {
            const auto text = value();
            // Both sides are trimmed, so "eq1Gain = -3" sets eq1Gain to "-3". Only an empty
            // identifier or a missing "=" is refused here.
            const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();

            if (! text.containsChar ('=') || id.isEmpty())
                fail ("--set " + text + ": expected ID=VALUE, like eq1Gain=-3");

            // The third field keeps the argument as the user wrote it, for messages about that
            // setting.
            options.parameters.push_back ({ id, text.fromFirstOccurrenceOf ("=", false, false).trim(), "--set " + text });
        }
        else if (name == "--amount")
        {
            const auto text = value();
            // Two settings in order. RenderJob applies the parameters in list order, so a later
            // "--set nrEnabled=0" still switches reduction off.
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
            // Lower-cased first, so "WAV" is accepted, and "aif" becomes "aiff". An error message
            // shows the lower-cased text.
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

            // Any of the four depths passes here, whatever the format. `numberFor` also lets
            // "16.0" through as 16.
            if (n != 8.0 && n != 16.0 && n != 24.0 && n != 32.0)
                fail ("--bits " + text + ": expected 8, 16, 24 or 32");

            options.bits = (int) n;
        }
        else
        {
            fail ("unknown option " + name);
        }
    }

    // `--state` is not counted, so it can go with any one of these. For example, `--learn` with
    // `--profile` gives "--learn and --profile both given: take the noise profile from one of
    // them".
    juce::StringArray sources;
    if (options.learnFile)            sources.add ("--learn");
    if (! options.learnRanges.empty()) sources.add ("--learn-range");
    if (options.learnAuto)            sources.add ("--learn-auto");
    if (options.profileSlot > 0)      sources.add ("--profile");

    if (sources.size() > 1)
        fail (sources.joinIntoString (" and ") + (sources.size() == 2 ? " both" : " all") + " given: "
              + (sources.contains ("--profile") ? "take the noise profile from one of them" : "learn from one of them"));

    // In this form any number of inputs, one or more, fills `inputs` while `input` and `output`
    // keep their defaults. Options that save the result of a single run are refused.
    if (options.outputDir)
    {
        if (files.isEmpty())
            fail ("no INPUT given for --output-dir");

        if (options.saveStateFile)
            fail ("--save-state saves the state of one run: use it without --output-dir");

        if (options.saveProfileSlot > 0)
            fail ("--save-profile saves the profile of one run: use it without --output-dir");

        for (const auto& f : files)
            options.inputs.add (fileFor (f));

        return options;
    }

    // Zero, one and three or more names each get their own message. In the two-file form the input
    // is also put in `inputs`, so a caller can go through `inputs` in either form.
    if (files.size() != 2)
        fail (files.isEmpty() ? juce::String ("no INPUT and OUTPUT given")
                              : files.size() == 1 ? juce::String ("no OUTPUT given (or --output-dir DIR)")
                                                  : "too many file names: " + files.joinIntoString (" ")
                                                        + " (several inputs need --output-dir DIR)");

    options.input = fileFor (files[0]);
    options.output = fileFor (files[1]);
    options.inputs.add (options.input);
    return options;
}

// The text printed for `--help`. Its limits and defaults are written out as literals, so they are
// not linked to the constants the parser checks against.
juce::String RenderOptions::usage()
{
    return R"(Usage: vx7-render [options] INPUT OUTPUT
       vx7-render [options] INPUT... --output-dir DIR

Runs INPUT through the VX-7 processor, exactly as a host would play it, and writes OUTPUT with
the same channels, sample rate and length, time-aligned with INPUT (the plug-in's latency is
removed and its tail flushed).

INPUT: WAV, AIFF, FLAC or Ogg Vorbis; mono or stereo; 22050 to 192000 Hz.
OUTPUT: 32-bit float WAV unless its extension (.wav .aif .aiff .flac .ogg) or --format and
--bits say otherwise. It is written to a temporary file next to it and renamed when complete.

Noise profile:
  --learn NOISE_FILE        learn the noise from a recording of the noise alone (looped if shorter
                            than the 8-second learning run); switches noise reduction on
  --learn-range START:END   learn from that stretch of INPUT, in seconds (e.g. 0:2.5); several
                            stretches are joined: 0:1.2,14.5:15.3
  --learn-auto              find the stretches of INPUT that hold the noise alone (pauses of
                            0.7 s or more) and learn from them; prints them for --learn-range
  --state FILE              load a saved plug-in state (parameters and profile), as a host would
  --save-state FILE         save the plug-in state after rendering, learned profile included,
                            to reuse with --state on other recordings
  --profile SLOT            use the noise profile saved in slot SLOT (1 to 99) of your profile
                            library, as the plug-in's "profile slot" does; switches noise
                            reduction on
  --save-profile SLOT       save the noise profile in use after rendering into slot SLOT of your
                            profile library, for the plug-in in any host (the library is
                            $XDG_DATA_HOME/vx7/profiles, by default ~/.local/share/vx7/profiles)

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

Many files (every INPUT with the same settings, each exactly as a run of its own):
  --output-dir DIR          write each output into DIR under its input's name (with --format:
                            its extension); DIR is made if missing
  -j, --jobs N              render N files at once (default: one per core, 1 to 64)
  --overwrite               replace outputs that exist already (otherwise their files fail)
  A profile from --learn is learned once; --learn-auto learns one per file. One summary line
  per file and a total; a failed file does not stop the others and is listed at the end.

Examples:
  vx7-render --learn-auto interview.wav interview-clean.wav
  vx7-render --learn-auto -j 2 season1/*.wav --output-dir season1-clean

Exit status: 0 on success, 2 on any error (one line on standard error, no output file left);
with --output-dir, 2 when any file failed.
)";
}

#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What one run of vx7-render was asked to do, read from its command line.
//
// Two forms: one INPUT and one OUTPUT, or INPUT... with --output-dir, which renders every input
// into that folder under its own name, each exactly as a run of the first form would.
//
// parse() checks the form of every option (known names, numbers where numbers belong, one
// noise source, the file names each form takes); what depends on the files or on the processor
// (ranges of parameters, a learn range inside the input) is checked later, by the job that
// knows them. Errors are thrown as RenderError with a one-line message.
class RenderOptions
{
public:
    enum class Action { render, help, version };

    // One parameter assignment, in command-line order: the identifier, the value as typed and
    // the option it came from (for messages: "--set eq1Gain=40", "--amount 2").
    struct ParameterSetting
    {
        juce::String id, value, origin;
    };

    struct TimeRange
    {
        double start = 0.0, end = 0.0;   // seconds
    };

    static constexpr int defaultBlockSize = 512;
    static constexpr int maxBlockSize = 65536;
    static constexpr int maxJobs = 64;

    Action action = Action::render;

    juce::File input, output;              // the one-file form
    juce::Array<juce::File> inputs;        // every input, in command-line order (both forms)
    std::optional<juce::File> outputDir;   // the many-file form
    int jobs = 0;                          // files rendered at once; 0: one per core
    bool overwrite = false;                // the many-file form replaces existing outputs

    std::optional<juce::File> learnFile;
    std::vector<TimeRange> learnRanges;    // --learn-range: stretches of the input, in order
    bool learnAuto = false;                // find the noise-only stretches in the input
    std::optional<juce::File> stateFile, saveStateFile;
    int profileSlot = 0;        // --profile: a slot of the user's profile library; 0: none
    int saveProfileSlot = 0;    // --save-profile
    std::vector<ParameterSetting> parameters;
    bool delta = false;
    bool quiet = false;
    int blockSize = defaultBlockSize;
    juce::String format;   // "wav", "aiff", "flac" or "ogg"; empty: from the output's extension
    int bits = 0;          // 0: the format's default

    // True when some setting (--set or a shorthand) assigns the parameter `id`.
    bool setsParameter (const juce::String& id) const;

    // args: the command line without the program name. Relative file names are resolved
    // against the current working directory.
    static RenderOptions parse (const juce::StringArray& args);

    // "START:END[,START:END...]" in seconds; throws RenderError naming `option`.
    static std::vector<TimeRange> parseRanges (const juce::String& option, const juce::String& text);

    // The same stretches the way parseRanges reads them: "0.120:1.500,3.000:4.250".
    static juce::String formatRanges (const std::vector<TimeRange>& ranges);

    // A whole decimal number and nothing else ("0.5", "-3", "1e-2"; not "", "2x", "nan").
    static std::optional<double> parseNumber (const juce::String& text);

    // The usage text, without the parameter table (which comes from the processor itself).
    static juce::String usage();
};

#pragma once

#include "tools/render/RenderOptions.h"

// vx7-render over many files: INPUT... --output-dir DIR.
//
// Every input is rendered by a RenderJob of its own, with the same options, exactly as a
// one-file run would render it; the only thing files share is a profile learned once from
// --learn (ProfileCache), which renders bit for bit what learning again would. Up to `jobs`
// files are rendered at once, each on a thread with its own processor.
//
// Outputs go into DIR under the input's name (with the extension of --format, when given); an
// existing output is left alone unless --overwrite. A file that fails does not stop the others.
// As each file finishes, its notices go to the standard error stream and its summary line to the
// standard output; at the end a total line, and the failures again, one per line.
class BatchRender
{
public:
    explicit BatchRender (const RenderOptions& options);

    // Renders every file. Returns the exit status: 0 when every file was written, 2 otherwise.
    // Throws RenderError when the output folder cannot be made.
    int run();

    // Where the output of `input` goes.
    static juce::File outputFor (const RenderOptions& options, const juce::File& input);

    // Files rendered at once by default: one per core.
    static int defaultJobs();

private:
    const RenderOptions& options;

    JUCE_DECLARE_NON_COPYABLE (BatchRender)
};

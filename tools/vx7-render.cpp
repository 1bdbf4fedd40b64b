// vx7-render: runs audio files through the VX-7 processor, offline, the way a host plays them.
// Batch cleaning of recordings without a DAW: learn the noise from a recording of it, from a
// stretch of the input or from the pauses it finds in the input, render one file or a whole set
// of them on every core, and keep the state to clean more files with the same profile.
//
// Exit status 0 on success, 2 on any error, with one line on the standard error stream (and the
// failed files listed at the end of a run over many) and no partial output file left behind.

#include "tools/render/BatchRender.h"
#include "tools/render/HostedProcessor.h"
#include "tools/render/RenderError.h"
#include "tools/render/RenderJob.h"
#include "tools/render/RenderOptions.h"

#include <juce_events/juce_events.h>

#include <iostream>

#ifndef VX7_VERSION
 #error "VX7_VERSION (the project's version) must be defined by the build"
#endif

namespace
{
    int runCommandLine (int argc, char* argv[])
    {
        juce::StringArray args;
        for (int i = 1; i < argc; ++i)
            args.add (juce::String::fromUTF8 (argv[i]));

        const auto options = RenderOptions::parse (args);

        switch (options.action)
        {
            case RenderOptions::Action::help:
                std::cout << RenderOptions::usage() << "\nParameters for --set (identifier, values, name):\n"
                          << HostedProcessor::describeParameters() << std::flush;
                return 0;

            case RenderOptions::Action::version:
                std::cout << "vx7-render " << VX7_VERSION << std::endl;
                return 0;

            case RenderOptions::Action::render:
                break;
        }

        if (options.outputDir)
        {
            BatchRender batch (options);
            return batch.run();
        }

        RenderJob job (options, options.input, options.output, {});
        const auto summary = job.run();

        if (! options.quiet)
            std::cout << RenderError::oneLine (summary.line.toStdString()) << std::endl;

        return 0;
    }
}

int main (int argc, char* argv[])
{
    // The parameter tree runs a timer, which needs the framework's message manager; no window and
    // no display are ever used.
    juce::ScopedJuceInitialiser_GUI framework;

    try
    {
        return runCommandLine (argc, argv);
    }
    catch (const RenderError& e)
    {
        std::cerr << "vx7-render: error: " << e.what() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "vx7-render: error: unexpected failure: " << e.what() << std::endl;
    }

    return 2;
}

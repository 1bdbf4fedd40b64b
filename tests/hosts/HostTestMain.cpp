// The host test program's entry: the framework started as a plug-in host, the X error handler a
// host installs, and the bundles to test from the command line.
#include "hosts/PluginHostHarness.h"

#include <gtest/gtest.h>

#include <iostream>

int main (int argc, char** argv)
{
    // No application instance: the framework treats the process as a plug-in host, not as a
    // standalone application, and installs no X error handlers of its own.
    juce::JUCEApplicationBase::createInstance = nullptr;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    hostHarness::ignoreXErrorsAsAHostDoes();

    ::testing::InitGoogleTest (&argc, argv);

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);

        if (option == "--vst3")
            hostHarness::locations.vst3Bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--lv2")
            hostHarness::locations.lv2Bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--lv2-uri")
            hostHarness::locations.lv2Uri = value;
        else
        {
            std::cerr << "unknown option " << option << std::endl;
            return 2;
        }
    }

    if (! hostHarness::locations.vst3Bundle.isDirectory() || ! hostHarness::locations.lv2Bundle.isDirectory() || hostHarness::locations.lv2Uri.isEmpty())
    {
        std::cerr << "usage: " << argv[0] << " --vst3 <VX-7.vst3> --lv2 <VX-7.lv2> --lv2-uri <URI>" << std::endl;
        return 2;
    }

    const int result = RUN_ALL_TESTS();

    // The formats hold the loaded modules; they go before the framework shuts down.
    hostHarness::loadedFormats().clear();
    return result;
}

// The host test program's entry: the framework started as a plug-in host, the X error handler a
// host installs, and the bundles to test from the command line.
#include "hosts/PluginHostHarness.h"

#include <gtest/gtest.h>

#include <iostream>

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

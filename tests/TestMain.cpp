// Test entry point: the framework's message manager is up for the whole run, as in a host.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Without an application instance the framework installs no X error handler of its own,
    // so a bare X server (Xvfb) cannot end the process over a harmless error.
    juce::JUCEApplicationBase::createInstance = nullptr;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // The plug-in's profile library (and that of every vx7-render a test starts) lives in a
    // folder of this run's (a random name: test processes run side by side), never the user's.
    const auto dataHome = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("vx7-test-data-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), {}, false);
    dataHome.createDirectory();
    setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);

    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    dataHome.deleteRecursively();
    return result;
}

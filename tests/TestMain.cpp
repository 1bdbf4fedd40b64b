// Test entry point: the framework's message manager is up for the whole run, as in a host.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    // Without an application instance the framework installs no X error handler of its own,
    // so a bare X server (Xvfb) cannot end the process over a harmless error.
    juce::JUCEApplicationBase::createInstance = nullptr;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

// The audio devices the Standalone offers on Linux: ALSA, and JACK where the build has it. The
// framework leaves its JACK device out unless it is built with it (the build turns it on where
// JACK's headers are installed, and says so in VX7_WITH_JACK), and the Standalone's options
// menu lists only the device types built in.

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#ifndef VX7_WITH_JACK
 #error "VX7_WITH_JACK must say whether the build has the JACK device"
#endif

#if JUCE_LINUX
TEST (StandaloneDevices, OffersAlsaAndJackWhereBuiltIn)
{
    juce::AudioDeviceManager manager;
    juce::StringArray names;

    for (auto* type : manager.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");
    EXPECT_EQ (names.contains ("JACK"), VX7_WITH_JACK != 0)
        << "the build " << (VX7_WITH_JACK ? "has" : "leaves out") << " the JACK device; offered: "
        << names.joinIntoString (", ");
}
#endif

// The audio devices the Standalone offers on Linux: ALSA and JACK. The framework leaves its JACK
// device out unless it is built with it, and the Standalone's options menu lists only the device
// types built in.

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#if JUCE_LINUX
TEST (StandaloneDevices, OffersAlsaAndJack)
{
    juce::AudioDeviceManager manager;
    juce::StringArray names;

    for (auto* type : manager.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ");
}
#endif

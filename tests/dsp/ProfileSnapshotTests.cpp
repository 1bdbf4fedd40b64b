// Guards the saved noise profile: a snapshot restores bit for bit, and every refused element
// leaves the reducer untouched with its one diagnostic line.

#include "dsp/NoiseReducer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
    void fillProfile (NoiseReducer& reducer, juce::int64 seed)
    {
        juce::Random random (seed);

        for (auto& v : reducer.noiseProfile)
            v = random.nextFloat() * 100.0f;
    }
}

TEST (ProfileSnapshot, WrittenAndRestoredGivesTheSameValuesBitForBit)
{
    for (const auto ready : { true, false })
    {
        NoiseReducer source;
        source.prepare (48000.0, 512);
        fillProfile (source, ready ? 1 : 2);
        source.noiseProfile[7] = -0.0f;
        source.profileReady = ready;

        const auto element = source.createProfileStateXml ("NoiseProfileL");
        EXPECT_EQ (element->getTagName(), "NoiseProfileL");
        EXPECT_EQ (element->getStringAttribute ("ready"), ready ? "1" : "0");
        EXPECT_EQ (element->getStringAttribute ("numBins"), "1025");
        EXPECT_EQ (element->getStringAttribute ("sampleRate"), "48000.0");
        EXPECT_TRUE (element->getStringAttribute ("profile").startsWith ("4100."));
        EXPECT_EQ (element->getStringAttribute ("profile").length(), 5 + 5467);

        NoiseReducer restored;
        restored.profileReady = ! ready;
        restored.restoreProfileStateFromXml (*element);

        EXPECT_EQ (restored.profileReady.load(), ready);
        EXPECT_EQ (std::memcmp (restored.noiseProfile.data(), source.noiseProfile.data(), 4100), 0);
    }
}

TEST (ProfileSnapshot, RefusedElementsChangeNothingAndSayWhy)
{
    NoiseReducer source;
    fillProfile (source, 3);
    const auto valid = source.createProfileStateXml ("P");

    struct Case { const char* name; const char* numBins; const char* profile; const char* message; };
    const Case cases[] = {
        { "bin count", "512", nullptr, "[VX-7] NoiseProfile restore skipped: bin count mismatch (512 vs 1025)\n" },
        { "no bin count", nullptr, nullptr, "[VX-7] NoiseProfile restore skipped: bin count mismatch (0 vs 1025)\n" },
        { "no profile", "1025", "", "[VX-7] NoiseProfile restore failed: base64 decode error\n" },
        { "short profile", "1025", "4096.", "[VX-7] NoiseProfile restore failed: byte size mismatch (4096 vs 4100)\n" },
    };

    for (const auto& c : cases)
    {
        juce::XmlElement element (*valid);

        if (c.numBins == nullptr)
            element.removeAttribute ("numBins");
        else
            element.setAttribute ("numBins", c.numBins);

        if (c.profile != nullptr && *c.profile == 0)
            element.removeAttribute ("profile");
        else if (c.profile != nullptr)
            element.setAttribute ("profile", c.profile);

        NoiseReducer reducer;
        fillProfile (reducer, 4);
        reducer.profileReady = true;
        const auto before = reducer.noiseProfile;

        testing::internal::CaptureStderr();
        reducer.restoreProfileStateFromXml (element);
        const auto printed = testing::internal::GetCapturedStderr();

        EXPECT_EQ (printed, std::string (c.message)) << c.name;
        EXPECT_EQ (reducer.noiseProfile, before) << c.name;
        EXPECT_TRUE (reducer.profileReady.load()) << c.name;
    }
}

TEST (ProfileSnapshot, ElementWithoutReadyCopiesTheValuesButLeavesNoUsableProfile)
{
    NoiseReducer source;
    fillProfile (source, 5);
    source.profileReady = true;
    auto element = source.createProfileStateXml ("P");
    element->removeAttribute ("ready");

    NoiseReducer reducer;
    reducer.profileReady = true;
    reducer.restoreProfileStateFromXml (*element);

    EXPECT_EQ (reducer.noiseProfile, source.noiseProfile);
    EXPECT_FALSE (reducer.profileReady.load());
}

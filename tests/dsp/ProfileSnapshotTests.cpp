// Guards the saved noise profile: a snapshot restores bit for bit, every refused element leaves
// the reducer untouched with its one diagnostic line, and a restored profile reaches the audio
// thread whole, at a block boundary, while that thread keeps processing.

#include "dsp/NoiseReducer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace
{
    // Gives the reducer a profile as a finished learning run does: written on the audio thread,
    // then published for the saved state.
    void fillProfile (NoiseReducer& reducer, juce::int64 seed, bool ready = false)
    {
        juce::Random random (seed);

        for (auto& v : reducer.noiseProfile)
            v = random.nextFloat() * 100.0f;

        reducer.profileReady = ready;
        reducer.profileHandover.publish (reducer.noiseProfile.data(), ready);
    }

    // One empty block: the point at which the audio thread takes over a restored profile.
    void blockBoundary (NoiseReducer& reducer)
    {
        juce::AudioBuffer<float> empty (1, 0);
        reducer.process (empty, 0.0f);
    }
}

TEST (ProfileSnapshot, WrittenAndRestoredGivesTheSameValuesBitForBit)
{
    for (const auto ready : { true, false })
    {
        NoiseReducer source;
        source.prepare (48000.0, 512);
        fillProfile (source, ready ? 1 : 2, ready);
        source.noiseProfile[7] = -0.0f;
        source.profileHandover.publish (source.noiseProfile.data(), ready);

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
        blockBoundary (restored);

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
        { "no full stop", "1025", "ABCDEF", "[VX-7] NoiseProfile restore failed: base64 decode error\n" },
        { "short profile", "1025", "4096.", "[VX-7] NoiseProfile restore failed: byte size mismatch (4096 vs 4100)\n" },
        // A huge or negative byte count is refused before anything is allocated for it.
        { "huge profile", "1025", "4000000000.AAAA", "[VX-7] NoiseProfile restore failed: byte size mismatch (4000000000 vs 4100)\n" },
        { "negative size", "1025", "-5.AAAA", "[VX-7] NoiseProfile restore failed: byte size mismatch (-5 vs 4100)\n" },
        // The right byte count in front of characters that do not make the profile: the
        // framework's reader would give a profile of zeros for each.
        { "nothing after the count", "1025", "4100.", "[VX-7] NoiseProfile restore failed: base64 decode error\n" },
        { "cut short", "1025", "4100.AB", "[VX-7] NoiseProfile restore failed: base64 decode error\n" },
        { "outside the alphabet", "1025", nullptr, "[VX-7] NoiseProfile restore failed: base64 decode error\n" },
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
        else if (juce::String (c.name) == "outside the alphabet")
            element.setAttribute ("profile", "4100." + juce::String::repeatedString ("!", 5467));

        NoiseReducer reducer;
        fillProfile (reducer, 4, true);
        const auto before = reducer.noiseProfile;

        testing::internal::CaptureStderr();
        reducer.restoreProfileStateFromXml (element);
        const auto printed = testing::internal::GetCapturedStderr();
        blockBoundary (reducer);

        EXPECT_EQ (printed, std::string (c.message)) << c.name;
        EXPECT_EQ (reducer.noiseProfile, before) << c.name;
        EXPECT_TRUE (reducer.profileReady.load()) << c.name;
    }
}

TEST (ProfileSnapshot, ElementWithoutReadyCopiesTheValuesButLeavesNoUsableProfile)
{
    NoiseReducer source;
    fillProfile (source, 5, true);
    auto element = source.createProfileStateXml ("P");
    element->removeAttribute ("ready");

    NoiseReducer reducer;
    reducer.profileReady = true;
    reducer.restoreProfileStateFromXml (*element);
    blockBoundary (reducer);

    EXPECT_EQ (reducer.noiseProfile, source.noiseProfile);
    EXPECT_FALSE (reducer.profileReady.load());
}

TEST (ProfileSnapshot, RestoredProfileIsTakenOverWholeAtTheNextBlock)
{
    NoiseReducer source;
    fillProfile (source, 6, true);
    const auto element = source.createProfileStateXml ("P");

    NoiseReducer reducer;
    reducer.prepare (48000.0, 512);
    reducer.restoreProfileStateFromXml (*element);

    // The saved state sees the restore at once; the audio side only at its next block.
    EXPECT_EQ (reducer.createProfileStateXml ("P")->getStringAttribute ("profile"), element->getStringAttribute ("profile"));
    EXPECT_FALSE (reducer.profileReady.load());
    blockBoundary (reducer);
    EXPECT_TRUE (reducer.profileReady.load());
    EXPECT_EQ (reducer.noiseProfile, source.noiseProfile);

    // prepare() also takes a waiting profile over.
    fillProfile (source, 7, false);
    reducer.restoreProfileStateFromXml (*source.createProfileStateXml ("P"));
    reducer.prepare (44100.0, 512);
    EXPECT_FALSE (reducer.profileReady.load());
    EXPECT_EQ (reducer.noiseProfile, source.noiseProfile);
}

TEST (ProfileSnapshot, ProfilesWithNonFiniteOrNegativeValuesAreRefused)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -1.0e-3f };

    for (const float value : bad)
    {
        NoiseReducer source;
        fillProfile (source, 10, true);
        source.noiseProfile[500] = value;
        source.profileHandover.publish (source.noiseProfile.data(), true);
        const auto element = source.createProfileStateXml ("P");

        NoiseReducer reducer;
        fillProfile (reducer, 11, true);
        const auto before = reducer.createProfileStateXml ("P")->getStringAttribute ("profile");

        testing::internal::CaptureStderr();
        reducer.restoreProfileStateFromXml (*element);
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "[VX-7] NoiseProfile restore failed: invalid profile values\n") << value;
        blockBoundary (reducer);
        EXPECT_EQ (reducer.createProfileStateXml ("P")->getStringAttribute ("profile"), before);
        EXPECT_TRUE (reducer.profileReady.load());
    }
}

TEST (ProfileSnapshot, Base64IsTheFrameworksOwnForm)
{
    // Hand-computed: the bytes 0x01 0x02 0xFF are a stream of 24 bits, least significant bit of
    // the first byte first, cut into groups of six, each read with its first bit lowest:
    // bits 0-5 = 1 ('A'), bits 6-11 = 8 (bit 9 is the 0x02; 'H'), bits 12-17 = 48 (bits 16 and
    // 17 from 0xFF; 'v'), bits 18-23 = 63 ('+').
    const unsigned char bytes[] = { 0x01, 0x02, 0xFF };
    const juce::MemoryBlock block (bytes, sizeof (bytes));
    EXPECT_EQ (block.toBase64Encoding(), "3.AHv+");
    juce::MemoryBlock decoded;
    ASSERT_TRUE (decoded.fromBase64Encoding ("3.AHv+"));
    EXPECT_EQ (decoded, block);

    // A zero profile: 4100 bytes, 5467 characters, all of them the alphabet's first, the dot.
    NoiseReducer reducer;
    const auto text = reducer.createProfileStateXml ("P")->getStringAttribute ("profile");
    EXPECT_EQ (text, "4100." + juce::String::repeatedString (".", 5467));
}

TEST (ProfileSnapshot, RestoresWhileTheAudioThreadRunsAreNeverSeenTorn)
{
    // The message thread restores two different profiles in turn while the audio thread keeps
    // processing; after every block the audio side's profile must be one of the two, entirely.
    NoiseReducer a, b, reducer;
    fillProfile (a, 8, true);
    fillProfile (b, 9, true);
    const auto elementA = a.createProfileStateXml ("P");
    const auto elementB = b.createProfileStateXml ("P");
    reducer.prepare (48000.0, 64);

    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 }, blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (1, 64);
        block.clear();
        while (! stop.load())
        {
            reducer.process (block, 1.0f);
            const auto& p = reducer.noiseProfile;
            if (p != a.noiseProfile && p != b.noiseProfile && ! std::all_of (p.begin(), p.end(), [] (float v) { return v == 0.0f; }))
                ++torn;
            ++blocks;
        }
    });

    for (int i = 0; i < 2000; ++i)
    {
        reducer.restoreProfileStateFromXml (i % 2 == 0 ? *elementA : *elementB);

        // The saved state never mixes the two either.
        const auto saved = reducer.createProfileStateXml ("P")->getStringAttribute ("profile");
        EXPECT_TRUE (saved == elementA->getStringAttribute ("profile") || saved == elementB->getStringAttribute ("profile"));
    }

    while (blocks.load() < 100)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_EQ (torn.load(), 0);
    blockBoundary (reducer);
    EXPECT_EQ (reducer.noiseProfile, b.noiseProfile);
}

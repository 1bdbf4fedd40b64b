// Guards the user's profile library: a slot saved by one instance is loaded by others bit for
// bit, a profile learned on one channel serves both, a damaged, foreign or mismatched file is
// refused with one line and changes nothing, a write cut short leaves the old profile, a restored
// state wins over its slot, and a learning run ending with a slot set saves into it.

#include "processor/PluginProcessor.h"
#include "processor/ProfileLibrary.h"
#include "support/ScopedProfileLibrary.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace
{
struct Library
{
    // A random name: test processes running side by side never share one.
    Library()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("vx7-profile-library-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), {}, false))
    {
        folder.createDirectory();
    }

    ~Library() { folder.deleteRecursively(); }

    juce::File folder;
    ScopedProfileLibrary scope { folder };
};

void giveProfiles (VelmoraAudioProcessor& p, unsigned seed, bool rightToo = true)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (0.1f, 50.0f);

    for (auto* r : { &p.noiseReducerL, &p.noiseReducerR })
    {
        if (r == &p.noiseReducerR && ! rightToo)
            break;

        for (auto& v : r->noiseProfile)
            v = dist (rng);
        r->profileReady = true;
        r->profileHandover.publish (r->noiseProfile.data(), true);
    }
}

juce::String profileText (const NoiseReducer& r)
{
    return r.createProfileStateXml ("P")->getStringAttribute ("profile") + (r.createProfileStateXml ("P")->getIntAttribute ("ready") != 0 ? "+" : "-");
}

struct Captured
{
    juce::Result result = juce::Result::ok();
    std::string printed;
};

template <typename Call>
Captured capture (Call&& call)
{
    testing::internal::CaptureStderr();
    Captured c;
    c.result = call();
    c.printed = testing::internal::GetCapturedStderr();
    return c;
}

int lines (const std::string& text) { return (int) std::count (text.begin(), text.end(), '\n'); }

void processNoise (VelmoraAudioProcessor& p, double seconds, float slotPort, juce::Random& random)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int b = 0; b < (int) (seconds * 48000.0 / 512.0); ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.05f * (random.nextFloat() * 2.0f - 1.0f));

        p.setInputControlValue (0, slotPort);
        p.processBlock (buffer, midi);
    }
}

// Waits, a bounded while, for what the request thread does in the background.
template <typename Condition>
bool eventually (Condition&& condition)
{
    for (int i = 0; i < 500; ++i)
    {
        if (condition())
            return true;
        juce::Thread::sleep (10);
    }
    return condition();
}
} // namespace

TEST (ProfileLibrary, ASlotIsSharedBitForBitAndAOneChannelProfileServesBoth)
{
    Library library;

    VelmoraAudioProcessor source;
    giveProfiles (source, 3);
    const auto saved = capture ([&] { return source.saveProfileToLibrary (4); });
    ASSERT_TRUE (saved.result.wasOk()) << saved.printed;
    EXPECT_EQ (saved.printed, "[VX-7] profile slot 4: saved (" + library.folder.getFullPathName().toStdString() + "/vx7/profiles/slot-4.vx7profile)\n");

    // Two instances share the slot.
    for (int instance = 0; instance < 2; ++instance)
    {
        VelmoraAudioProcessor p;
        giveProfiles (p, 20 + (unsigned) instance);
        const auto loaded = capture ([&] { return p.loadProfileFromLibrary (4); });
        ASSERT_TRUE (loaded.result.wasOk()) << loaded.printed;
        EXPECT_EQ (lines (loaded.printed), 1) << loaded.printed;
        EXPECT_EQ (profileText (p.noiseReducerL), profileText (source.noiseReducerL));
        EXPECT_EQ (profileText (p.noiseReducerR), profileText (source.noiseReducerR));
        EXPECT_NE (profileText (p.noiseReducerL), profileText (p.noiseReducerR));
    }

    // Learned on the left channel only (a mono track): the right takes the left's.
    VelmoraAudioProcessor mono;
    giveProfiles (mono, 5, false);
    ASSERT_TRUE (capture ([&] { return mono.saveProfileToLibrary (9); }).result.wasOk());

    VelmoraAudioProcessor stereo;
    ASSERT_TRUE (capture ([&] { return stereo.loadProfileFromLibrary (9); }).result.wasOk());
    EXPECT_EQ (profileText (stereo.noiseReducerL), profileText (mono.noiseReducerL));
    EXPECT_EQ (profileText (stereo.noiseReducerR), profileText (mono.noiseReducerL));

    // Nothing learned: nothing saved, and the slot keeps what it had.
    VelmoraAudioProcessor fresh;
    const auto refused = capture ([&] { return fresh.saveProfileToLibrary (4); });
    EXPECT_TRUE (refused.result.failed());
    EXPECT_NE (refused.printed.find ("profile slot 4: not saved: no profile has been learned"), std::string::npos) << refused.printed;
    VelmoraAudioProcessor again;
    ASSERT_TRUE (capture ([&] { return again.loadProfileFromLibrary (4); }).result.wasOk());
    EXPECT_EQ (profileText (again.noiseReducerL), profileText (source.noiseReducerL));
}

TEST (ProfileLibrary, DamagedForeignOrMismatchedFilesAreRefusedAndChangeNothing)
{
    Library library;

    VelmoraAudioProcessor source;
    giveProfiles (source, 3);
    ASSERT_TRUE (capture ([&] { return source.saveProfileToLibrary (1); }).result.wasOk());
    const auto good = ProfileLibrary::getFileForSlot (1).loadFileAsString();
    ASSERT_TRUE (good.contains ("<NoiseProfileL"));

    const auto withAttribute = [&] (const juce::String& name, const juce::String& value, bool inLeft = false)
    {
        auto doc = juce::parseXML (good);
        auto* element = inLeft ? doc->getChildByName ("NoiseProfileL") : doc.get();
        element->setAttribute (name, value);
        return doc->toString();
    };

    const auto nanProfile = [&]
    {
        std::vector<float> values (1025, std::numeric_limits<float>::quiet_NaN());
        return withAttribute ("profile", juce::MemoryBlock (values.data(), values.size() * sizeof (float)).toBase64Encoding(), true);
    };

    const auto nested = [] (int depth)
    {
        juce::String text = "<VX7NoiseProfile version=\"1\">";
        for (int i = 0; i < depth; ++i) text << "<a>";
        for (int i = 0; i < depth; ++i) text << "</a>";
        return text + "</VX7NoiseProfile>";
    };

    struct Case
    {
        const char* name;
        std::optional<juce::String> contents;   // none: no file, or the special file below
        const char* why;
        double preparedRate = 0.0;
        const char* special = nullptr;          // "fifo" or "folder" in the slot's place
    };

    const Case cases[] = {
        { "no file", std::nullopt, "no profile has been saved there" },
        { "empty", juce::String(), "the file is empty" },
        { "not XML", "garbage \x01\x02 not a profile", "the file is damaged" },
        { "cut short", good.substring (0, good.length() / 2), "the file is damaged" },
        { "foreign document", "<Parameters stateVersion=\"1\"/>", "not a VX-7 noise profile" },
        { "newer format", withAttribute ("version", "2"), "made by a newer version of VX-7 (format 2)" },
        { "no version", withAttribute ("version", "one"), "no valid version" },
        { "far too big", good + juce::String::repeatedString (" ", 300 * 1024), "more than a noise profile holds" },
        { "nested too deep", nested (40), "levels of nesting" },
        { "wrong bin count", withAttribute ("numBins", "513", true), "bin count mismatch (513 vs 1025)" },
        { "values not numbers", nanProfile(), "invalid profile values" },
        { "profile not Base64", withAttribute ("profile", "4100." + juce::String::repeatedString ("!", 5467), true), "base64 decode error" },
        { "profile text empty", withAttribute ("profile", "4100.", true), "base64 decode error" },
        { "nothing learned", withAttribute ("ready", "0", true).replace ("ready=\"1\"", "ready=\"0\""), "holds no learned profile" },
        { "another sample rate", good, "learned at 44100 Hz and this instance runs at 48000 Hz", 48000.0 },
        // Opening a FIFO for reading waits for a writer, for ever.
        { "a FIFO", std::nullopt, "it is not a regular file", 0.0, "fifo" },
        { "a folder", std::nullopt, "it is not a regular file", 0.0, "folder" },
    };

    for (const auto& c : cases)
    {
        const auto file = ProfileLibrary::getFileForSlot (2);
        file.deleteRecursively();
        if (c.contents)
        {
            ASSERT_TRUE (file.replaceWithText (*c.contents, false, false, "\n")) << c.name;
        }
        else if (c.special != nullptr && std::string (c.special) == "fifo")
        {
            ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0) << c.name;
        }
        else if (c.special != nullptr)
        {
            ASSERT_TRUE (file.createDirectory().wasOk()) << c.name;
        }

        VelmoraAudioProcessor p;
        if (c.preparedRate > 0.0)
            p.prepareToPlay (c.preparedRate, 512);
        giveProfiles (p, 7);
        const auto before = profileText (p.noiseReducerL) + profileText (p.noiseReducerR);

        const auto loaded = capture ([&] { return p.loadProfileFromLibrary (2); });
        EXPECT_TRUE (loaded.result.failed()) << c.name;
        EXPECT_EQ (lines (loaded.printed), 1) << c.name << ": " << loaded.printed;
        EXPECT_EQ (loaded.printed.rfind ("[VX-7] profile slot 2: not loaded, the profile in use is kept: ", 0), 0u) << c.name << ": " << loaded.printed;
        EXPECT_NE (loaded.printed.find (c.why), std::string::npos) << c.name << ": " << loaded.printed;
        EXPECT_EQ (profileText (p.noiseReducerL) + profileText (p.noiseReducerR), before) << c.name;
    }
}

TEST (ProfileLibrary, AWriteCutShortLeavesTheOldProfile)
{
    Library library;

    VelmoraAudioProcessor first, second;
    giveProfiles (first, 3);
    giveProfiles (second, 4);
    ASSERT_TRUE (capture ([&] { return first.saveProfileToLibrary (6); }).result.wasOk());
    const auto file = ProfileLibrary::getFileForSlot (6);
    const auto before = file.loadFileAsString();

    // A file size limit below a profile's size stops the write half-way, as a full disk does.
    rlimit old {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 3000;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    const auto cutShort = capture ([&] { return second.saveProfileToLibrary (6); });

    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_TRUE (cutShort.result.failed());
    EXPECT_EQ (cutShort.printed.rfind ("[VX-7] profile slot 6: not saved: cannot write ", 0), 0u) << cutShort.printed;
    EXPECT_EQ (file.loadFileAsString(), before) << "the old profile was lost";
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "a part file was left behind";

    VelmoraAudioProcessor reader;
    ASSERT_TRUE (capture ([&] { return reader.loadProfileFromLibrary (6); }).result.wasOk());
    EXPECT_EQ (profileText (reader.noiseReducerL), profileText (first.noiseReducerL));

    // What a writer killed half-way leaves goes with a later save once it is an hour old; a
    // part file of a writer at work now stays.
    const auto stale = file.getSiblingFile (".slot-6.vx7profile.part-1-dead");
    const auto fresh = file.getSiblingFile (".slot-6.vx7profile.part-2-busy");
    ASSERT_TRUE (stale.replaceWithText ("<VX7Noise"));
    ASSERT_TRUE (fresh.replaceWithText ("<VX7Noise"));
    ASSERT_TRUE (stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2.0)));
    ASSERT_TRUE (capture ([&] { return second.saveProfileToLibrary (6); }).result.wasOk());
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (fresh.exists());
}

// Two instances (or processes) saving one slot at the same moment: each save succeeds, and the
// slot ends with one of the two profiles, whole; no part file is left.
TEST (ProfileLibrary, WritersSavingOneSlotAtOnceLeaveOneWholeProfile)
{
    Library library;

    VelmoraAudioProcessor first, second;
    giveProfiles (first, 3);
    giveProfiles (second, 4);

    testing::internal::CaptureStderr();
    std::atomic<int> failures { 0 };
    const auto saveMany = [&] (VelmoraAudioProcessor& p)
    {
        for (int i = 0; i < 40; ++i)
            if (p.saveProfileToLibrary (7).failed())
                ++failures;
    };
    std::thread a (saveMany, std::ref (first)), b (saveMany, std::ref (second));
    a.join();
    b.join();
    const auto printed = testing::internal::GetCapturedStderr();

    EXPECT_EQ (failures.load(), 0) << printed;
    const auto folder = ProfileLibrary::getFileForSlot (7).getParentDirectory();
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "a part file was left behind";

    VelmoraAudioProcessor reader;
    ASSERT_TRUE (capture ([&] { return reader.loadProfileFromLibrary (7); }).result.wasOk());
    const auto loaded = profileText (reader.noiseReducerL) + profileText (reader.noiseReducerR);
    EXPECT_TRUE (loaded == profileText (first.noiseReducerL) + profileText (first.noiseReducerR)
                 || loaded == profileText (second.noiseReducerL) + profileText (second.noiseReducerR));
}

TEST (ProfileLibrary, ARestoredStateWinsOverTheSlotItWasSavedWith)
{
    Library library;

    VelmoraAudioProcessor learnedFirst, learnedLater;
    giveProfiles (learnedFirst, 3);
    giveProfiles (learnedLater, 4);
    ASSERT_TRUE (capture ([&] { return learnedFirst.saveProfileToLibrary (5); }).result.wasOk());

    // The port set before the first run loads the slot; the session saved then records it.
    VelmoraAudioProcessor session;
    capture ([&] { session.prepareInputControlValue (0, 5.0f); return juce::Result::ok(); });
    EXPECT_EQ (session.getProfileSlot(), 5);
    ASSERT_EQ (profileText (session.noiseReducerL), profileText (learnedFirst.noiseReducerL));
    juce::MemoryBlock saved;
    session.getStateInformation (saved);

    // The slot is learned again elsewhere; the session reloads with its port at 5.
    ASSERT_TRUE (capture ([&] { return learnedLater.saveProfileToLibrary (5); }).result.wasOk());

    for (const bool restoreFirst : { true, false })
    {
        VelmoraAudioProcessor reloaded;
        const auto printed = capture ([&]
        {
            if (restoreFirst)
            {
                reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
                reloaded.prepareInputControlValue (0, 5.0f);
            }
            else
            {
                reloaded.prepareInputControlValue (0, 5.0f);
                reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
            }
            return juce::Result::ok();
        }).printed;

        EXPECT_EQ (profileText (reloaded.noiseReducerL), profileText (learnedFirst.noiseReducerL)) << restoreFirst << printed;
        EXPECT_EQ (reloaded.getProfileSlot(), 5);

        juce::MemoryBlock again;
        reloaded.getStateInformation (again);
        EXPECT_TRUE (again == saved) << "a save after the restore differs";
    }

    // Moved to another slot after the restore, the port loads that one.
    VelmoraAudioProcessor moved;
    moved.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (capture ([&] { return learnedLater.saveProfileToLibrary (8); }).result.wasOk());
    capture ([&] { moved.prepareInputControlValue (0, 8.0f); return juce::Result::ok(); });
    EXPECT_EQ (profileText (moved.noiseReducerL), profileText (learnedLater.noiseReducerL));

    // A new instance with the port at its default loads nothing.
    VelmoraAudioProcessor fresh;
    const auto printed = capture ([&] { fresh.prepareInputControlValue (0, 0.0f); return juce::Result::ok(); }).printed;
    EXPECT_EQ (printed, "");
    EXPECT_EQ (fresh.getProfileSlot(), 0);
    EXPECT_FALSE (fresh.noiseReducerL.createProfileStateXml ("P")->getIntAttribute ("ready"));
}

TEST (ProfileLibrary, TheAudioThreadsSlotIsLoadedAndALearningRunIsSavedInTheBackground)
{
    Library library;

    VelmoraAudioProcessor source;
    giveProfiles (source, 3);
    ASSERT_TRUE (capture ([&] { return source.saveProfileToLibrary (3); }).result.wasOk());

    VelmoraAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    juce::Random random (5);

    // The port moved while running: read off the audio thread, taken at a later block.
    testing::internal::CaptureStderr();
    processNoise (p, 0.1, 3.0f, random);
    EXPECT_TRUE (eventually ([&] { return profileText (p.noiseReducerL) == profileText (source.noiseReducerL); }));

    // A learning run that ends with the slot set is kept there.
    const auto file = ProfileLibrary::getFileForSlot (3);
    const auto before = file.loadFileAsString();
    p.apvts.getParameter ("isLearning")->setValueNotifyingHost (1.0f);
    processNoise (p, 9.0, 3.0f, random);
    ASSERT_FALSE (p.noiseReducerL.learning.load());
    EXPECT_TRUE (eventually ([&] { return file.loadFileAsString() != before; }));
    testing::internal::GetCapturedStderr();

    VelmoraAudioProcessor reader;
    ASSERT_TRUE (capture ([&] { return reader.loadProfileFromLibrary (3); }).result.wasOk());
    EXPECT_EQ (profileText (reader.noiseReducerL), profileText (p.noiseReducerL));
    EXPECT_NE (profileText (reader.noiseReducerL), profileText (source.noiseReducerL));
}

// An offline host (Audacity's Apply) may end the instance right after the block in which a run
// ended: the save it asked for is still made.
TEST (ProfileLibrary, ARunEndingJustBeforeTheInstanceGoesIsStillSaved)
{
    Library library;
    juce::String learned;

    testing::internal::CaptureStderr();
    {
        VelmoraAudioProcessor p;
        p.prepareToPlay (44100.0, 512);
        juce::Random random (8);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        p.apvts.getParameter ("isLearning")->setValueNotifyingHost (1.0f);

        // Block by block until the block after the run's end, which asks for the save.
        for (int b = 0; b < 2000 && (p.noiseReducerL.learning.load() || b < 10); ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.05f * (random.nextFloat() * 2.0f - 1.0f));

            p.setInputControlValue (0, 2.0f);
            p.processBlock (buffer, midi);
        }

        p.setInputControlValue (0, 2.0f);
        p.processBlock (buffer, midi);
        ASSERT_FALSE (p.noiseReducerL.learning.load());
        learned = profileText (p.noiseReducerL);
    }
    const auto printed = testing::internal::GetCapturedStderr();

    EXPECT_NE (printed.find ("profile slot 2: saved"), std::string::npos) << printed;
    VelmoraAudioProcessor reader;
    ASSERT_TRUE (capture ([&] { return reader.loadProfileFromLibrary (2); }).result.wasOk());
    EXPECT_EQ (profileText (reader.noiseReducerL), learned);
}

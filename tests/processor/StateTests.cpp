// Guards the saved plug-in state: what a save writes, what a restore accepts or refuses (with
// its one diagnostic line), profiles travelling with the project, and the learn switch never
// restarting a run on load.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{
// Converts the plain value into the parameter's 0..1 range and sets it the way a host would, so
// the tree and its listeners see the change. If the id names no parameter, the ASSERT leaves only
// this helper, not the calling test.
void setParam (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Reads the plain value the tree holds right now, without running a block. The id has to name one
// of the processor's parameters.
float raw (VelmoraAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

juce::MemoryBlock save (VelmoraAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Drops the eight-byte header in front of the text and the zero byte after it, so a 100-byte block
// yields its 91 text bytes. Only blocks of nine bytes or more fit this.
juce::String xmlText (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

juce::MemoryBlock wrap (const juce::String& xml)
{
    juce::MemoryBlock block;
    // The result of parseXML is dereferenced, so only well-formed text is passed in here. Damaged
    // documents are built as raw bytes instead.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
    return block;
}

// Restores and returns what was printed on the standard error stream.
std::string restore (VelmoraAudioProcessor& p, const void* data, int size)
{
    // Restore diagnostics go to the standard error stream. Capturing them lets each test compare
    // the exact line, and an empty string means nothing was printed.
    testing::internal::CaptureStderr();
    p.setStateInformation (data, size);
    return testing::internal::GetCapturedStderr();
}

std::string restore (VelmoraAudioProcessor& p, const juce::MemoryBlock& block)
{
    // setStateInformation takes an int size, so the block's size is narrowed.
    return restore (p, block.getData(), (int) block.getSize());
}

// One block of silence through the processor.
void processSilence (VelmoraAudioProcessor& p, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    // The buffer is cleared to silence, so a block changes only the processor's internal state,
    // such as a handed-over profile or a learn request.
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

int count (const juce::String& text, const juce::String& what)
{
    int n = 0;
    // Searches again one character past each hit, so overlapping hits count: "aa" in "aaa" counts
    // 2.
    for (int i = text.indexOf (what); i >= 0; i = text.indexOf (i + 1, what))
        ++n;
    return n;
}

// Gives a processor's reducers distinct learned profiles, as a finished learning run would.
void giveProfiles (VelmoraAudioProcessor& p, unsigned seed)
{
    // A fixed seed makes the profiles repeatable. Tests pass different seeds, so two processors'
    // profiles never match by chance.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (0.1f, 50.0f);
    for (auto* r : { &p.noiseReducerL, &p.noiseReducerR })
    {
        for (auto& v : r->noiseProfile)
            v = dist (rng);
        r->profileReady = true;
        r->profileHandover.publish (r->noiseProfile.data(), true);
    }
}

juce::String profileText (VelmoraAudioProcessor& p, bool left)
{
    // Profiles are compared by the encoded profile attribute of the reducer's own state XML, so
    // equal texts mean a save would write the same bytes.
    return (left ? p.noiseReducerL : p.noiseReducerR).createProfileStateXml ("P")->getStringAttribute ("profile");
}

// Every refusal that comes before a root with the right tag prints this same line: a short block,
// a damaged header, malformed text or another root.
const std::string kInvalidRoot = "[VX-7] setStateInformation: invalid XML root tag\n";
} // namespace

TEST (State, SaveWritesVersionParametersAndBothProfilesOnce)
{
    // Runs three rounds of save, restore into a fresh processor and save again. Anything a round
    // trip adds or loses, such as a second profile child or a drifted value, shows by the third
    // round.
    VelmoraAudioProcessor p;
    setParam (p, "eq3Freq", 4321.0f);
    setParam (p, "resoEnabled", 1.0f);

    auto block = save (p);
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        const auto text = xmlText (block);
        // The text starts with the XML declaration, which confirms the eight header bytes were
        // skipped correctly.
        ASSERT_TRUE (text.startsWith ("<?xml")) << text;
        EXPECT_EQ (count (text, "stateVersion=\"1\""), 1);
        EXPECT_EQ (count (text, "<NoiseProfileL"), 1);
        EXPECT_EQ (count (text, "<NoiseProfileR"), 1);
        // 27 is the number of parameters the tree writes; adding or removing a parameter changes
        // this count.
        EXPECT_EQ (count (text, "<PARAM "), 27);
        // The whole document is written on a single line.
        EXPECT_FALSE (text.containsChar ('\n'));

        // The profiles are the last two children, left first.
        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "Parameters");
        const int n = xml->getNumChildElements();
        EXPECT_EQ (xml->getChildElement (n - 2)->getTagName(), "NoiseProfileL");
        EXPECT_EQ (xml->getChildElement (n - 1)->getTagName(), "NoiseProfileR");

        // A fresh processor each round, and the block it saves becomes the next round's input.
        VelmoraAudioProcessor q;
        EXPECT_EQ (restore (q, block), "");
        // The 0.01 tolerance allows for the trip through the normalised range.
        EXPECT_NEAR (raw (q, "eq3Freq"), 4321.0f, 0.01f);
        EXPECT_GT (raw (q, "resoEnabled"), 0.5f);
        block = save (q);
    }
}

TEST (State, ProfilesTravelWithTheProjectAndAreUsedAfterTheNextBlock)
{
    VelmoraAudioProcessor p;
    giveProfiles (p, 1);
    const auto block = save (p);

    VelmoraAudioProcessor q;
    // The processor is prepared before the restore, so the block after it runs with prepared
    // reducers.
    q.prepareToPlay (48000.0, 256);
    EXPECT_EQ (restore (q, block), "");
    EXPECT_EQ (profileText (q, true), profileText (p, true));
    EXPECT_EQ (profileText (q, false), profileText (p, false));
    // Left and right were filled from different draws, so a swap of the two would be caught.
    EXPECT_NE (profileText (q, true), profileText (q, false));

    // The reducers' ready flag and noiseProfile are checked only after one block, since the
    // restored profile reaches them through processing.
    processSilence (q, 256);
    EXPECT_TRUE (q.noiseReducerL.profileReady.load());
    EXPECT_TRUE (q.noiseReducerR.profileReady.load());
    EXPECT_EQ (q.noiseReducerL.noiseProfile, p.noiseReducerL.noiseProfile);
    EXPECT_EQ (q.noiseReducerR.noiseProfile, p.noiseReducerR.noiseProfile);
}

TEST (State, RefusedBlocksChangeNothing)
{
    VelmoraAudioProcessor p;
    // Non-default values, so a refused restore that reset anything would change the saved text.
    setParam (p, "outputGain", 7.0f);
    giveProfiles (p, 2);
    const auto good = save (p);
    // Every case must leave a processor whose save gives exactly this text.
    const auto before = xmlText (good);

    auto noMagic = good;
    // Damages the first byte of the leading magic int.
    static_cast<char*> (noMagic.getData())[0] = 'X';
    auto zeroLength = good;
    // Zeroes the four length bytes of the header.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    // Version 2 is one past the plugin's own version 1.
    const auto newer = wrap (xmlText (good).replace ("stateVersion=\"1\"", "stateVersion=\"2\""));
    const auto otherRoot = wrap ("<Something stateVersion=\"1\"/>");
    const auto notXml = wrap ("<Parameters stateVersion=\"1\"/>").toString().replace ("<Parameters", "<<<");

    // Documents of ours, each past one of the reader's limits, as the bytes stand.
    const auto bytesOf = [] (const std::string& text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        // Writes the header as the framework lays it out: its magic int, then the text length plus
        // one for the closing zero byte, then the text and that zero.
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size() + 1);
        out.write (text.data(), text.size());
        out.writeByte (0);
        out.flush();
        return block;
    };
    // Each document has the plugin's root tag and version 1, so only the limit under test can
    // refuse it.
    const auto ours = [&] (const std::string& inside) { return bytesOf ("<Parameters stateVersion=\"1\">" + inside + "</Parameters>"); };
    const auto repeated = [] (const std::string& piece, int times)
    {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // 1000 copies of this inside the root make 1001 elements, one past the limit.
    const std::string param = "<PARAM id=\"outputGain\" value=\"-3.0\"/>";
    // The attribute names a0, a1 and so on are all distinct, so a repeated-attribute refusal
    // cannot hide the count limit.
    const auto attributes = [] (int count)
    {
        std::string text = "<PARAM";
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string (i) + "=\"1\"";
        return text + "/>";
    };
    const std::string refused = "[VX-7] setStateInformation: state refused: ";

    struct Case { const char* name; juce::MemoryBlock data; std::string message; };
    // How each limit is passed. Sixteen <a> levels under the root make 17 levels. 65 attributes on
    // one PARAM pass 64. 64 PARAMs of 64 attributes give 4096, and the root's stateVersion makes
    // 4097. The padded value alone is 1 MiB of zeros. In the eq2Freq case a good outputGain
    // follows the bad value; the save must still equal the good state, so that later value is not
    // applied either.
    const Case cases[] = {
        { "eight bytes", juce::MemoryBlock (good.getData(), 8), kInvalidRoot },
        { "one byte", juce::MemoryBlock (good.getData(), 1), kInvalidRoot },
        { "no magic", noMagic, kInvalidRoot },
        { "zero length", zeroLength, kInvalidRoot },
        { "other root", otherRoot, kInvalidRoot },
        { "not well-formed", bytesOf ("<Parameters stateVersion=\"1\"><PARAM</Parameters>"), kInvalidRoot },
        { "newer version", newer, "[VX-7] setStateInformation: state version 2 newer than plugin (1); aborting restore\n" },
        { "too many elements", ours (repeated (param, 1000)), refused + "more than 1000 elements\n" },
        { "nested too deeply", ours (repeated ("<a>", 16) + repeated ("</a>", 16)), refused + "more than 16 levels of nesting\n" },
        { "too many attributes on one element", ours (attributes (65)), refused + "more than 64 attributes on one element\n" },
        { "too many attributes", ours (repeated (attributes (64), 64)), refused + "more than 4096 attributes\n" },
        { "too large", ours ("<PARAM id=\"outputGain\" value=\"-3" + std::string (1024 * 1024, '0') + "\"/>"),
          refused + "more than 1048576 bytes of text\n" },
        { "a value that is no number", ours ("<PARAM id=\"outputGain\" value=\"nan\"/>"),
          refused + "the value of \"outputGain\" is not a finite number\n" },
        { "an infinite value", ours ("<PARAM id=\"eq2Freq\" value=\"-inf\"/>" + param),
          refused + "the value of \"eq2Freq\" is not a finite number\n" },
    };

    for (const auto& c : cases)
    {
        VelmoraAudioProcessor q;
        // Each case starts from the good state, so an unchanged save after the refused block shows
        // the refusal touched neither parameters nor profiles.
        restore (q, good);
        EXPECT_EQ (restore (q, c.data), c.message) << c.name;
        EXPECT_EQ (xmlText (save (q)), before) << c.name;
    }

    VelmoraAudioProcessor q;
    // Null data and sizes of zero or below are refused before any byte is read, with their own
    // line.
    EXPECT_EQ (restore (q, nullptr, 10), "[VX-7] setStateInformation: invalid input (null or zero size)\n");
    EXPECT_EQ (restore (q, good.getData(), 0), "[VX-7] setStateInformation: invalid input (null or zero size)\n");
    EXPECT_EQ (restore (q, good.getData(), -4), "[VX-7] setStateInformation: invalid input (null or zero size)\n");
}

TEST (State, VersionRuleAndRootTagCase)
{
    struct Case { const char* rootAttributes; bool restores; std::string message; };
    // This line is printed, but the restore still goes ahead.
    const std::string preV1 = "[VX-7] setStateInformation: state has no stateVersion (pre-v1.0.0); attempting read anyway\n";
    // Cases by how the version reads. Missing, non-numeric or 0 warns and restores. -3 and 1x
    // restore silently. Anything above 1 aborts. 99999999999 is printed in full, so the version is
    // not cut to 32 bits.
    const Case cases[] = {
        { "stateVersion=\"1\"", true, "" },
        { "", true, preV1 },
        { "stateVersion=\"abc\"", true, preV1 },
        { "stateVersion=\"0\"", true, preV1 },
        { "stateVersion=\"-3\"", true, "" },
        { "stateVersion=\"1x\"", true, "" },
        { "stateVersion=\"17\"", false, "[VX-7] setStateInformation: state version 17 newer than plugin (1); aborting restore\n" },
        { "stateVersion=\"99999999999\"", false, "[VX-7] setStateInformation: state version 99999999999 newer than plugin (1); aborting restore\n" },
        { "StateVersion=\"5\"", true, preV1 }, // the attribute name is matched exactly
    };

    // The root tag is matched regardless of case, unlike the attribute name.
    for (const char* tag : { "Parameters", "parameters", "PARAMETERS" })
        for (const auto& c : cases)
        {
            VelmoraAudioProcessor p;
            const juce::String xml = juce::String ("<") + tag + " " + c.rootAttributes + "><PARAM id=\"outputGain\" value=\"-6.0\"/></" + tag + ">";
            EXPECT_EQ (restore (p, wrap (xml)), c.message) << tag << " " << c.rootAttributes;
            // A refused restore leaves outputGain at 0, the value a fresh processor has here.
            EXPECT_NEAR (raw (p, "outputGain"), c.restores ? -6.0f : 0.0f, 1e-4f) << tag << " " << c.rootAttributes;
        }
}

TEST (State, DocumentWithoutProfilesKeepsTheCurrentOnes)
{
    VelmoraAudioProcessor p;
    // Profiles are given before the restore, to see whether a document without profile children
    // clears them.
    giveProfiles (p, 3);
    const auto left = profileText (p, true);
    EXPECT_EQ (restore (p, wrap ("<Parameters stateVersion=\"1\"><PARAM id=\"velmoraAmount\" value=\"0.25\"/></Parameters>")), "");
    EXPECT_NEAR (raw (p, "velmoraAmount"), 0.25f, 1e-6f);
    EXPECT_EQ (profileText (p, true), left);
}

TEST (State, BrokenProfileChildLeavesParametersRestored)
{
    VelmoraAudioProcessor p;
    giveProfiles (p, 4);
    const auto left = profileText (p, true);
    // The child's tag is lower-cased, yet it is read as the left profile, as the bin count message
    // shows, so child tags match regardless of case. Its 512 bins against the reducer's 1025 get
    // it skipped.
    const auto out = restore (p, wrap ("<Parameters stateVersion=\"1\"><PARAM id=\"eq1Gain\" value=\"3.0\"/>"
                                       "<noiseprofilel ready=\"1\" numBins=\"512\" profile=\"4.AAAAAA\"/></Parameters>"));
    EXPECT_EQ (out, "[VX-7] NoiseProfile restore skipped: bin count mismatch (512 vs 1025)\n");
    // The parameter written before the broken child is still restored.
    EXPECT_NEAR (raw (p, "eq1Gain"), 3.0f, 1e-4f);
    EXPECT_EQ (profileText (p, true), left);

    // The odd-cased child came into the tree with the restore and is replaced, not kept, on save.
    const auto text = xmlText (save (p));
    // Lower-casing the text counts both spellings, so exactly one left profile child of any case
    // remains.
    EXPECT_EQ (count (text.toLowerCase(), "<noiseprofilel"), 1);
}

TEST (State, DuplicatedProfileChildrenAreNotCarriedIntoTheNextSave)
{
    VelmoraAudioProcessor p;
    giveProfiles (p, 5);
    auto xml = juce::parseXML (xmlText (save (p)));
    // The XmlElement copy is deep, and addChildElement takes ownership of it and appends it after
    // all existing children.
    xml->addChildElement (new juce::XmlElement (*xml->getChildByName ("NoiseProfileL")));
    xml->addChildElement (new juce::XmlElement (*xml->getChildByName ("NoiseProfileR")));

    juce::MemoryBlock doubled;
    juce::AudioProcessor::copyXmlToBinary (*xml, doubled);
    VelmoraAudioProcessor q;
    // The duplicated children restore without any message.
    EXPECT_EQ (restore (q, doubled), "");

    const auto text = xmlText (save (q));
    EXPECT_EQ (count (text, "<NoiseProfileL"), 1);
    EXPECT_EQ (count (text, "<NoiseProfileR"), 1);
}

TEST (State, LoadingAStateSavedWhileLearningStartsNoRun)
{
    VelmoraAudioProcessor p;
    setParam (p, "isLearning", 1.0f);
    const auto block = save (p);
    // The saved text holds the switch at 1, so a restore that obeyed it would start a run.
    EXPECT_NE (xmlText (block).indexOf ("id=\"isLearning\" value=\"1"), -1);

    VelmoraAudioProcessor q;
    q.prepareToPlay (44100.0, 512);
    restore (q, block);
    // After the restore the switch reads 0 and no learn request is pending. The block that follows
    // confirms no run starts.
    EXPECT_EQ (raw (q, "isLearning"), 0.0f);
    EXPECT_FALSE (q.learnRequested.load());

    processSilence (q, 512);
    EXPECT_FALSE (q.noiseReducerL.learning.load());
}

TEST (State, ABlockRunningDuringTheRestoreStartsNoRunAndKeepsTheRestoredProfile)
{
    // The saved switch at 1, written once as the tree writes it and once more under another tag:
    // the tree takes every child that names the parameter.
    VelmoraAudioProcessor p;
    giveProfiles (p, 5);
    setParam (p, "isLearning", 1.0f);
    const auto saved = xmlText (save (p));
    // Adds a second element naming isLearning after all others. The replace must find the closing
    // tag, which the ASSERT checks.
    const auto duplicated = saved.replace ("</Parameters>", "<OTHER id=\"isLearning\" value=\"1\"/></Parameters>");
    ASSERT_NE (duplicated, saved);

    for (const auto& text : { saved, duplicated })
    {
        VelmoraAudioProcessor q;
        // Blocks of 32 samples, the size the listener also runs.
        q.prepareToPlay (44100.0, 32);

        // The host's audio thread, as if its block landed the moment the learn switch changes
        // during the restore: a processor listener, called after the parameter's own listeners
        // (the processor's request flag among them), runs a block.
        struct BlockOnChange : juce::AudioProcessorListener
        {
            explicit BlockOnChange (VelmoraAudioProcessor& proc) : processor (proc) {}
            void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
            {
                if (index != 2)   // "isLearning"
                    return;

                processSilence (processor, 32);
                // Stays true once any block during the restore saw a run under way.
                learningSeen = learningSeen || processor.noiseReducerL.learning.load();
            }
            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
            VelmoraAudioProcessor& processor;
            bool learningSeen = false;
        } blockOnChange (q);

        // The listener is attached only for the restore, so the checks afterwards run plain
        // blocks.
        q.addListener (&blockOnChange);
        restore (q, wrap (text));
        q.removeListener (&blockOnChange);

        EXPECT_FALSE (blockOnChange.learningSeen);
        EXPECT_FALSE (q.noiseReducerL.learning.load());
        EXPECT_EQ (raw (q, "isLearning"), 0.0f);

        processSilence (q, 32);
        EXPECT_FALSE (q.noiseReducerL.learning.load());
        // The profile restored from p's state is the one in use after the block.
        EXPECT_TRUE (q.noiseReducerL.profileReady.load());
        EXPECT_EQ (q.noiseReducerL.noiseProfile, p.noiseReducerL.noiseProfile);
    }
}

TEST (State, GarbageNeverThrowsOrCrashes)
{
    VelmoraAudioProcessor p;
    const auto good = save (p);
    std::mt19937 rng (6);

    // 300 damaged copies of a good state, with a fixed seed so failures repeat.
    for (int i = 0; i < 300; ++i)
    {
        auto block = good;
        auto* bytes = static_cast<unsigned char*> (block.getData());
        // Overwrites 1 to 20 random bytes, all past the eight-byte header, so the damage reaches
        // the XML text instead of stopping at the magic check. Every third copy is also cut to a
        // random length below its size, which can fall inside the header or reach zero.
        const int flips = 1 + (int) (rng() % 20);
        for (int f = 0; f < flips; ++f)
            bytes[8 + rng() % (block.getSize() - 8)] = (unsigned char) rng();
        if (i % 3 == 0)
            block.setSize (rng() % block.getSize());
        // Only exceptions are checked here; a crash ends the test run.
        EXPECT_NO_THROW (restore (p, block));
    }
}

TEST (State, RestoredInstanceProcessesExactlyLikeTheOriginal)
{
    constexpr double sr = 48000.0;
    constexpr int block = 512;
    std::mt19937 rng (7);
    std::normal_distribution<float> gauss (0.0f, 0.05f);

    // Nine seconds of noise, with the right channel at half the level of the left, so the two
    // learned profiles differ.
    juce::AudioBuffer<float> noise (2, (int) sr * 9);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, gauss (rng) * (c == 0 ? 1.0f : 0.5f));

    juce::MidiBuffer midi;
    // Takes the audio by value, processes it in place block by block and returns the copy. Only
    // whole blocks run: of 2 s at 48 kHz (96000 samples), 187 blocks run and the last 256 samples
    // stay unprocessed in both outputs.
    auto run = [&] (VelmoraAudioProcessor& proc, juce::AudioBuffer<float> audio)
    {
        for (int start = 0; start + block <= audio.getNumSamples(); start += block)
        {
            // A view over the same channel memory at the given offset, so processing writes into
            // audio without copying.
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, block);
            proc.processBlock (view, midi);
        }
        return audio;
    };

    VelmoraAudioProcessor p;
    p.prepareToPlay (sr, block);
    setParam (p, "isLearning", 1.0f);
    run (p, noise);
    // The run must finish within the nine seconds, so the comparison covers learned profiles.
    ASSERT_TRUE (p.noiseReducerL.profileReady.load() && p.noiseReducerR.profileReady.load());
    for (const char* id : { "nrEnabled", "eq2En", "resoEnabled" })
        setParam (p, id, 1.0f);
    setParam (p, "velmoraAmount", 0.8f);
    setParam (p, "eq2Gain", -4.5f);
    setParam (p, "outputGain", 2.5f);

    VelmoraAudioProcessor q;
    q.prepareToPlay (sr, block);
    // q gets everything through the saved state alone.
    EXPECT_EQ (restore (q, save (p)), "");

    // Both start from a fresh stream; the learned profiles stay.
    p.prepareToPlay (sr, block);
    q.prepareToPlay (sr, block);
    juce::AudioBuffer<float> material (2, (int) sr * 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < material.getNumSamples(); ++i)
            material.setSample (c, i, noise.getSample (c, i) + 0.2f * std::sin (0.05f * (float) i));

    const auto a = run (p, material);
    const auto b = run (q, material);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << c << " " << i;
}

TEST (State, ProfileIntegersOutOfRangeAreRefusedWithTheProfilesMessages)
{
    // The framework's integer reader keeps only the low bits of a longer number: a bin count of
    // 2^32 + 1025, or a byte count of 2^64 + 4100, would read as the right one. Such numbers
    // are refused with the message a wrong count gets; a ready flag beyond range is not 0.
    VelmoraAudioProcessor source;
    giveProfiles (source, 7);
    // The attribute as a reducer writes it: a byte count, a dot and the Base64 text. data keeps
    // only what follows the first dot, so a row can put any count in front of the same text.
    const auto good = profileText (source, true);
    const auto data = good.fromFirstOccurrenceOf (".", false, false);

    struct Row { const char* name; juce::String attributes; std::string printed; bool restored; bool ready; };
    // The messages print the numbers in full, not their low bits. A leading space before 1025 is
    // still read as 1025. 4100 bytes are 1025 bins of four bytes each.
    const Row rows[] = {
        { "bin count 2^32 + 1025", "ready=\"1\" numBins=\"4294968321\" profile=\"" + good + "\"",
          "[VX-7] NoiseProfile restore skipped: bin count mismatch (4294968321 vs 1025)\n", false, false },
        { "bin count, the lowest int", "ready=\"1\" numBins=\"-2147483648\" profile=\"" + good + "\"",
          "[VX-7] NoiseProfile restore skipped: bin count mismatch (-2147483648 vs 1025)\n", false, false },
        { "byte count 2^64 + 4100", "ready=\"1\" numBins=\"1025\" profile=\"18446744073709555716." + data + "\"",
          "[VX-7] NoiseProfile restore failed: byte size mismatch (18446744073709555716 vs 4100)\n", false, false },
        { "ready flag 2^32", "ready=\"4294967296\" numBins=\"1025\" profile=\"" + good + "\"", "", true, true },
        { "in range", "ready=\"1\" numBins=\" 1025\" profile=\"" + good + "\"", "", true, true },
    };

    for (const auto& row : rows)
    {
        VelmoraAudioProcessor p;
        p.prepareToPlay (48000.0, 256);
        // The fresh reducer's own profile text, which a refused row must leave as it is.
        const auto before = profileText (p, true);

        EXPECT_EQ (restore (p, wrap ("<Parameters stateVersion=\"1\"><NoiseProfileL " + row.attributes + "/></Parameters>")),
                   row.printed) << row.name;
        EXPECT_EQ (profileText (p, true), row.restored ? good : before) << row.name;

        processSilence (p, 256);
        // After one block the ready flag matches the row: only rows that restored a profile make
        // it ready.
        EXPECT_EQ (p.noiseReducerL.profileReady.load(), row.ready) << row.name;
    }
}

// A state restored while a learning run is under way (a preset loaded, a session reverted) keeps
// its profiles: the run ends without a profile at the next block, instead of replacing them
// with its own eight seconds later.
TEST (State, ARestoredStateEndsALearningRunUnderWayWithoutReplacingItsProfiles)
{
    VelmoraAudioProcessor source;
    giveProfiles (source, 3);
    const auto saved = save (source);

    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::Random random (11);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512);
    // Fills each block with uniform noise of ±0.05. At 48 kHz, 2 s makes 187 blocks of 512 and 10
    // s makes 937.
    const auto processNoise = [&] (double seconds)
    {
        for (int b = 0; b < (int) (seconds * 48000.0 / 512.0); ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.05f * (random.nextFloat() * 2.0f - 1.0f));

            p.processBlock (buffer, midi);
        }
    };

    setParam (p, "isLearning", 1.0f);
    processNoise (2.0);
    // The run started by the switch is still going after two seconds.
    ASSERT_TRUE (p.noiseReducerL.learning.load()) << "no learning run under way";

    EXPECT_EQ (restore (p, saved), "");
    // Ten more seconds, past the eight seconds the comment above gives the run. A run that kept
    // going would have finished and replaced the profiles by now.
    processNoise (10.0);

    EXPECT_FALSE (p.noiseReducerL.learning.load());
    EXPECT_FALSE (p.noiseReducerR.learning.load());
    EXPECT_EQ (profileText (p, true), profileText (source, true)) << "the run replaced the restored profile";
    EXPECT_EQ (profileText (p, false), profileText (source, false)) << "the run replaced the restored profile";
    EXPECT_TRUE (p.noiseReducerL.profileReady.load());
    // The restore also leaves the switch at 0.
    EXPECT_EQ (raw (p, "isLearning"), 0.0f);
}

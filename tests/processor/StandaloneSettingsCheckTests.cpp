// Guards the Standalone's start-up against a damaged settings file: every kind of damage is
// found before the framework reads the file, the file is moved aside unchanged and said so in
// one diagnostic, and the framework's own loading path then starts from its defaults; a file the
// framework wrote passes untouched and loads as written.

#include "processor/PluginProcessor.h"
#include "processor/StandaloneSettingsCheck.h"
#include "processor/StateBase64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>

namespace
{
// The framework's Standalone's settings, in a folder of the test's own.
juce::PropertiesFile::Options settingsOptions (const juce::File& folder)
{
    // The options name the settings file "VX-7.settings" and point it at the given folder, which
    // is why the tests look for that file and its ".damaged" siblings directly inside the folder.
    juce::PropertiesFile::Options options;
    options.applicationName = "VX-7";
    options.filenameSuffix = ".settings";
    options.folderName = folder.getFullPathName();
    return options;
}

// Everything written to the standard error stream while it lives.
class CapturedErrors
{
public:
    // `text` is declared before `previous`, so it is already constructed when its buffer is handed
    // to std::cerr here. The destructor must restore the old buffer before `text` dies, or
    // std::cerr would be left writing into a destroyed stream.
    CapturedErrors() : previous (std::cerr.rdbuf (text.rdbuf())) {}
    ~CapturedErrors() { std::cerr.rdbuf (previous); }
    juce::String get() const { return text.str(); }

private:
    std::ostringstream text;
    std::streambuf* previous;
};

// A default processor's state, in the "size.characters" base 64 form that
// MemoryBlock::toBase64Encoding produces and that the filterState damage cases below imitate.
juce::String stateBase64()
{
    VelmoraAudioProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state.toBase64Encoding();
}

// The explicit size keeps embedded zero bytes, so the eight-byte "PROP" header below reaches the
// file whole.
juce::MemoryBlock bytesOf (const std::string& text)
{
    return { text.data(), text.size() };
}

// Wraps value lines in the XML header and PROPERTIES root of a settings file, so each case differs
// from a good file only in the damage it names.
std::string settingsWith (const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

// `what` labels the case in SCOPED_TRACE output. `bytes` are written to disk exactly as they are
// and compared again after being moved aside.
struct Damage
{
    const char* what;
    juce::MemoryBlock bytes;
};

std::vector<Damage> damagedFiles()
{
    const auto goodState = stateBase64().toStdString();
    const auto audioSetup = std::string ("<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"ALSA\"/></VALUE>\n");
    // A complete, valid file with a real state; the truncation case keeps only its first half.
    const auto whole = settingsWith (audioSetup + "<VALUE name=\"filterState\" val=\"" + goodState + "\"/>\n");

    // 100 levels of escaped elements inside an attribute. The file parses as XML, and the depth
    // shows only once the value is itself read as XML.
    std::string nestedValue;
    for (int i = 0; i < 100; ++i)
        nestedValue = "&lt;e&gt;" + nestedValue + "&lt;/e&gt;";

    // Cut just after 0xC3, the first byte of the two-byte "é", so the file ends inside a UTF-8
    // sequence.
    const auto withPath = settingsWith ("<VALUE name=\"lastStateFile\" val=\"/home/caf\xc3\xa9/x\"/>\n");

    // 40 levels of real elements, nested in the file's own structure rather than in an attribute
    // value.
    std::string nestedElements;
    for (int i = 0; i < 40; ++i)
        nestedElements = "<e>" + nestedElements + "</e>";

    // Because 151 is odd, (i * 151 + 7) & 0xff runs through all 256 byte values in every 256
    // steps; for example, i = 0 gives 7 and i = 1 gives 158. So 4096 bytes hold each value 16
    // times.
    juce::MemoryBlock junk;
    for (int i = 0; i < 4096; ++i)
        junk.append (std::string (1, (char) ((i * 151 + 7) & 0xff)).data(), 1);

    // The size cases cover a negative size, 4000000000 (which fits in 32 unsigned bits but not in
    // int), and 99999999999999 (beyond any int). "2.AAAAAA" declares 2 bytes but carries six
    // characters.
    return {
        { "empty file", {} },
        { "truncated XML", bytesOf (whole.substr (0, whole.size() / 2)) },
        { "truncated inside a multi-byte character",
          bytesOf (withPath.substr (0, withPath.find ('\xc3') + 1)) },
        { "attribute larger than any settings file",
          bytesOf (settingsWith ("<VALUE name=\"windowX\" val=\"" + std::string (2 * 1024 * 1024, '1') + "\"/>\n")) },
        { "filterState with a negative size", bytesOf (settingsWith ("<VALUE name=\"filterState\" val=\"-1.AAAA\"/>\n")) },
        { "filterState with a huge size", bytesOf (settingsWith ("<VALUE name=\"filterState\" val=\"4000000000.AAAA\"/>\n")) },
        { "filterState with a size beyond int", bytesOf (settingsWith ("<VALUE name=\"filterState\" val=\"99999999999999.AAAA\"/>\n")) },
        { "filterState longer than its size", bytesOf (settingsWith ("<VALUE name=\"filterState\" val=\"2.AAAAAA\"/>\n")) },
        { "filterState not base 64", bytesOf (settingsWith ("<VALUE name=\"filterState\" val=\"not base 64 at all\"/>\n")) },
        { "filterState with a character outside the alphabet", bytesOf (settingsWith ("<VALUE name=\"filterState\" val=\"3.AA/A\"/>\n")) },
        { "binary junk", junk },
        { "the framework's binary layout", bytesOf (std::string ("PROP\x01\x00\x00\x00", 8)) },
        { "another document", bytesOf ("<?xml version=\"1.0\"?>\n<Parameters stateVersion=\"1\"/>\n") },
        { "a processing instruction", bytesOf (settingsWith ("<?vx7 x?>\n")) },
        { "a document type", bytesOf ("<!DOCTYPE PROPERTIES [<!ENTITY a \"b\">]>\n<PROPERTIES/>\n") },
        { "nested too deeply", bytesOf (settingsWith ("<VALUE name=\"audioSetup\">" + nestedElements + "</VALUE>\n")) },
        { "a value of XML nested too deeply", bytesOf (settingsWith ("<VALUE name=\"audioSetup\" val=\"" + nestedValue + "\"/>\n")) },
        { "a value of broken XML", bytesOf (settingsWith ("<VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP deviceType=\"/>\n")) },
    };
}
} // namespace

//==============================================================================
TEST (StandaloneSettings, ADamagedFileIsKeptAsideAndTheStandaloneStartsWithDefaults)
{
    // Each case gets a fresh folder, so the moved-aside file is always the first name, ".damaged",
    // and no case sees another's leftovers.
    for (const auto& damage : damagedFiles())
    {
        SCOPED_TRACE (damage.what);
        // The TemporaryFile only supplies an unused path, which is then made into a directory.
        const juce::TemporaryFile folderName;
        const auto folder = folderName.getFile();
        ASSERT_TRUE (folder.createDirectory());
        const auto options = settingsOptions (folder);
        const auto file = options.getDefaultFile();
        // (replaceWithData deletes the file instead of writing nothing.)
        ASSERT_TRUE (damage.bytes.isEmpty() ? file.create().wasOk()
                                            : file.replaceWithData (damage.bytes.getData(), damage.bytes.getSize()));
        ASSERT_TRUE (file.existsAsFile());

        // findDamage judges bytes alone; a non-empty result means damage was found.
        EXPECT_TRUE (StandaloneSettingsCheck::findDamage (damage.bytes).isNotEmpty());

        // Capture starts just before the check, so only the check's own diagnostic is collected.
        CapturedErrors errors;
        // True even for a damaged file: once the file is moved aside, start-up goes on.
        EXPECT_TRUE (StandaloneSettingsCheck::checkBeforeLoading (file));

        // Kept aside as it was, and said where, in one line.
        const auto aside = folder.getChildFile ("VX-7.settings.damaged");
        // The moved file must match the written bytes exactly, including the zero-length case.
        juce::MemoryBlock kept;
        ASSERT_TRUE (aside.loadFileAsData (kept));
        // (Empty blocks compared with the framework's operator== hand memcmp a null pointer.)
        EXPECT_TRUE (kept.getSize() == damage.bytes.getSize()
                     && (kept.isEmpty() || std::memcmp (kept.getData(), damage.bytes.getData(), kept.getSize()) == 0));
        // With the original gone, the framework's loader finds no file and falls back to defaults.
        EXPECT_FALSE (file.exists());

        const auto message = errors.get();
        EXPECT_TRUE (message.startsWith ("[VX-7] Standalone settings " + file.getFullPathName() + " are damaged")) << message;
        EXPECT_TRUE (message.contains (aside.getFullPathName())) << message;
        // trimEnd drops the trailing newline, so a single diagnostic counts as exactly one line.
        EXPECT_EQ (juce::StringArray::fromLines (message.trimEnd()).size(), 1) << message;

        // The Standalone's own loading, as it runs next: no settings, no state to restore.
        juce::PropertiesFile settings (options);
        // The PropertiesFile reads the same path the check cleared.
        EXPECT_EQ (settings.getAllProperties().size(), 0);
        EXPECT_TRUE (settings.getValue ("filterState").isEmpty());

        folder.deleteRecursively();
    }
}

TEST (StandaloneSettings, AFileTheFrameworkWroteIsLeftAsItIsAndLoadsWhole)
{
    const juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto options = settingsOptions (folder);

    // 0.75 differs from the default, so the final check proves the state really was restored.
    VelmoraAudioProcessor original;
    original.apvts.getParameter ("outputGain")->setValueNotifyingHost (0.75f);
    juce::MemoryBlock savedState;
    original.getStateInformation (savedState);

    {
        // What the Standalone writes: the device setup, the mute switch, the window, a path
        // with characters beyond ASCII, and the plug-in's state.
        juce::PropertiesFile settings (options);
        // audioSetup is stored as XML text inside an attribute. That is the form the nested-value
        // damage cases attack, and here it must pass.
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "ALSA");
        setup.setAttribute ("audioDeviceRate", 48000.0);
        settings.setValue ("audioSetup", &setup);
        settings.setValue ("shouldMuteInput", false);
        settings.setValue ("windowX", 120);
        // A path holding "é", "<" and ">" must survive escaping without being taken for damage.
        settings.setValue ("lastStateFile", juce::String::fromUTF8 ("/home/caf\xc3\xa9/VX-7 <take 2>.state"));
        settings.setValue ("filterState", savedState.toBase64Encoding());
        ASSERT_TRUE (settings.save());
    }

    // The PropertiesFile above has saved and gone out of scope, so this reads what it left on
    // disk.
    const auto file = options.getDefaultFile();
    juce::MemoryBlock written;
    ASSERT_TRUE (file.loadFileAsData (written));
    // An empty string from findDamage means no damage.
    EXPECT_EQ (StandaloneSettingsCheck::findDamage (written), juce::String());

    CapturedErrors errors;
    EXPECT_TRUE (StandaloneSettingsCheck::checkBeforeLoading (file));
    // A clean file produces no diagnostic at all.
    EXPECT_EQ (errors.get(), juce::String());

    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    // The check must leave a good file byte-for-byte as written.
    EXPECT_TRUE (after == written);
    EXPECT_FALSE (folder.getChildFile ("VX-7.settings.damaged").exists());

    juce::PropertiesFile settings (options);
    EXPECT_EQ (settings.getXmlValue ("audioSetup")->getStringAttribute ("deviceType"), "ALSA");
    EXPECT_EQ (settings.getIntValue ("windowX"), 120);

    juce::MemoryBlock state;
    // StateBase64::decode returns an empty string on success and fills `state`.
    ASSERT_EQ (StateBase64::decode (settings.getValue ("filterState"), state), juce::String());
    EXPECT_TRUE (state == savedState);

    VelmoraAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (restored.apvts.getParameter ("outputGain")->getValue(), 0.75f);

    folder.deleteRecursively();
}

TEST (StandaloneSettings, ASecondDamagedFileDoesNotReplaceTheFirstKeptAside)
{
    const juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto file = settingsOptions (folder).getDefaultFile();

    CapturedErrors errors;
    // One capture spans all three runs, so repeated diagnostics do not reach the test output.
    for (const auto* text : { "first", "second", "third" })
    {
        // Plain words are not a settings document, so each file counts as damaged.
        ASSERT_TRUE (file.replaceWithText (text));
        EXPECT_TRUE (StandaloneSettingsCheck::checkBeforeLoading (file));
    }

    // Later damaged files get "-2" and "-3" suffixes rather than overwriting the first one kept
    // aside.
    EXPECT_EQ (folder.getChildFile ("VX-7.settings.damaged").loadFileAsString(), "first");
    EXPECT_EQ (folder.getChildFile ("VX-7.settings.damaged-2").loadFileAsString(), "second");
    EXPECT_EQ (folder.getChildFile ("VX-7.settings.damaged-3").loadFileAsString(), "third");
    EXPECT_FALSE (file.exists());

    folder.deleteRecursively();
}


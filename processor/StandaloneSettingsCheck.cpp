#include "processor/StandaloneSettingsCheck.h"

#include "processor/StateBase64.h"
#include "processor/StateXmlReader.h"

#include <iostream>

namespace
{
// The framework's PropertiesFile layout.
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";
constexpr const char* stateKey = "filterState";

// XML that the framework's reader may be given: well-formed and within StateXmlReader's limits,
// and without processing instructions, on which that reader can loop for ever. (The declaration
// at the start is not one.) Null, with the reason in `damage`, for anything else.
std::unique_ptr<juce::XmlElement> readXml (const char* text, std::size_t length, juce::String& damage)
{
    auto root = StateXmlReader::parse (text, length, &damage);
    if (root == nullptr)
        return {};

    auto body = juce::String::fromUTF8 (text, (int) length).trimStart();
    if (body.startsWith ("<?xml"))
        body = body.fromFirstOccurrenceOf ("?>", false, false);

    if (body.contains ("<?"))
    {
        damage = "a processing instruction";
        return {};
    }

    return root;
}

// Every value is read back as XML when the framework saves the file, and the audio setup when
// it starts. The framework's reader gives up at once on text that does not begin with a tag
// (a path, a number); text that does must be XML that the reader may be given.
juce::String findValueDamage (const juce::XmlElement& value)
{
    const auto name = value.getStringAttribute (nameAttribute);

    if (name == stateKey)
    {
        if (value.getFirstChildElement() != nullptr)
            return juce::String (stateKey) + " holds an element";

        juce::MemoryBlock state;
        const auto text = value.getStringAttribute (valueAttribute);
        const auto refusal = text.isNotEmpty() ? StateBase64::decode (text, state) : juce::String();
        if (refusal.isNotEmpty())
            return juce::String (stateKey) + ": " + refusal;
    }

    const auto text = value.getStringAttribute (valueAttribute);
    if (text.trimStart().startsWithChar ('<'))
    {
        juce::String damage;
        if (readXml (text.toRawUTF8(), text.getNumBytesAsUTF8(), damage) == nullptr)
            return "the value " + name.quoted() + " is not XML that can be read: " + damage;
    }

    return {};
}

void printDiagnostic (const juce::String& message)
{
    std::cerr << "[VX-7] " << message << std::endl;
}

// The first of "<name>.damaged", "<name>.damaged-2", ... in folder that does not exist yet.
juce::File asideName (const juce::File& folder, const juce::String& name)
{
    auto candidate = folder.getChildFile (name + ".damaged");

    for (int n = 2; candidate.exists() && n < 1000; ++n)
        candidate = folder.getChildFile (name + ".damaged-" + juce::String (n));

    return candidate;
}
} // namespace

//==============================================================================
juce::String StandaloneSettingsCheck::findDamage (const juce::MemoryBlock& fileBytes)
{
    if (fileBytes.isEmpty())
        return "empty";

    juce::String damage;
    const auto root = readXml (static_cast<const char*> (fileBytes.getData()), fileBytes.getSize(), damage);
    if (root == nullptr)
        return damage;

    if (! root->hasTagName (fileTag))
        return "the document is " + root->getTagName().quoted() + ", not " + juce::String (fileTag);

    for (const auto* value : root->getChildWithTagNameIterator (valueTag))
    {
        const auto valueDamage = findValueDamage (*value);
        if (valueDamage.isNotEmpty())
            return valueDamage;
    }

    return {};
}

bool StandaloneSettingsCheck::checkBeforeLoading (const juce::File& settingsFile)
{
    if (! settingsFile.existsAsFile())
        return true;

    // Not read whole when it is larger than any settings file can be.
    juce::String damage;
    if (settingsFile.getSize() > (juce::int64) StateXmlReader::maxTextBytes)
        damage = "larger than " + juce::String ((juce::int64) StateXmlReader::maxTextBytes) + " bytes";
    else
    {
        juce::MemoryBlock bytes;
        damage = settingsFile.loadFileAsData (bytes) ? findDamage (bytes) : juce::String ("cannot be read");
    }

    if (damage.isEmpty())
        return true;

    const auto where = settingsFile.getFullPathName();
    auto aside = asideName (settingsFile.getParentDirectory(), settingsFile.getFileName());
    bool keptAside = settingsFile.moveFileTo (aside);

    // A folder that takes no new file: a copy in the temporary folder, and the damaged file is
    // removed only once the copy is there.
    if (! keptAside)
    {
        aside = asideName (juce::File::getSpecialLocation (juce::File::tempDirectory), settingsFile.getFileName());
        keptAside = settingsFile.copyFileTo (aside) && settingsFile.deleteFile();
    }

    if (! keptAside)
    {
        printDiagnostic ("Standalone settings " + where + " are damaged (" + damage + ") and could not be moved aside: "
                         "starting with default settings, which are not saved; the file is left as it is");
        return false;
    }

    printDiagnostic ("Standalone settings " + where + " are damaged (" + damage + "): starting with default settings; "
                     "the damaged file was kept as " + aside.getFullPathName());
    return true;
}

#include "processor/ProfileLibrary.h"

#include "processor/StateXmlReader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <fcntl.h>
 #include <unistd.h>
#endif

juce::File ProfileLibrary::getFolder()
{
   #if JUCE_LINUX || JUCE_BSD
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // The base directory specification asks for a relative path to be ignored.
    const auto base = juce::File::isAbsolutePath (dataHome)
                          ? juce::File (dataHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("vx7/profiles");
   #else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VX-7/Profiles");
   #endif
}

juce::File ProfileLibrary::getFileForSlot (int slot)
{
    jassert (slot >= 1 && slot <= maxSlot);
    return getFolder().getChildFile ("slot-" + juce::String (slot) + ".vx7profile");
}

namespace
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    // Makes a rename within the folder as durable as the file it moved.
    void syncFolder (const juce::File& folder)
    {
        const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY);

        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }
   #endif
}

juce::Result ProfileLibrary::write (const juce::File& file, const juce::XmlElement& document)
{
    const auto folder = file.getParentDirectory();

    if (const auto made = folder.createDirectory(); made.failed())
        return juce::Result::fail ("cannot create the folder " + folder.getFullPathName() + ": " + made.getErrorMessage());

    // Hidden, beside the slot (a rename stays within one file system) and unique to this writer.
    const auto temporary = folder.getNonexistentChildFile ("." + file.getFileName() + ".part", {}, false);

    const auto failed = [&temporary] (const juce::String& why)
    {
        temporary.deleteFile();
        return juce::Result::fail (why);
    };

    juce::MemoryOutputStream text;
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    document.writeTo (text, format);

    {
        juce::FileOutputStream stream (temporary);

        if (stream.failedToOpen())
            return failed ("cannot write in " + folder.getFullPathName() + ": " + stream.getStatus().getErrorMessage());

        stream.write (text.getData(), text.getDataSize());
        // Flushing syncs the file to the disk, so the rename below never exposes a file whose
        // data is not there yet.
        stream.flush();

        if (stream.getStatus().failed())
            return failed ("cannot write " + temporary.getFullPathName() + ": " + stream.getStatus().getErrorMessage());
    }

    // The stream reports a write that stopped short (a full disk, a size limit) as no error:
    // what reached the file is read back and compared.
    juce::MemoryBlock written;
    if (! temporary.loadFileAsData (written) || written.getSize() != text.getDataSize()
        || std::memcmp (written.getData(), text.getData(), text.getDataSize()) != 0)
        return failed ("cannot write " + temporary.getFullPathName() + ": the disk took only "
                       + juce::String ((juce::int64) written.getSize()) + " of " + juce::String ((juce::int64) text.getDataSize()) + " bytes");

   #if JUCE_WINDOWS
    if (! temporary.replaceFileIn (file))
        return failed ("cannot replace " + file.getFullPathName());
   #else
    // rename() replaces the target in one step; File::moveFileTo deletes it first.
    if (std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        return failed ("cannot replace " + file.getFullPathName() + ": " + juce::String (std::strerror (errno)));

    syncFolder (folder);
   #endif

    return juce::Result::ok();
}

std::unique_ptr<juce::XmlElement> ProfileLibrary::read (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no profile has been saved there";
        return {};
    }

    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
    {
        error = "cannot read it: " + stream.getStatus().getErrorMessage();
        return {};
    }

    const auto size = stream.getTotalLength();

    if (size <= 0)
    {
        error = "the file is empty";
        return {};
    }

    if (size > maxFileBytes)
    {
        error = "the file is " + juce::String (size) + " bytes long, more than a noise profile holds";
        return {};
    }

    juce::MemoryBlock bytes;
    if (stream.readIntoMemoryBlock (bytes, (ssize_t) size) != (size_t) size)
    {
        error = "cannot read it to the end";
        return {};
    }

    juce::String readerError;
    auto document = StateXmlReader::parse (static_cast<const char*> (bytes.getData()), bytes.getSize(), &readerError);

    if (document == nullptr)
    {
        error = "the file is damaged (" + (readerError.isNotEmpty() ? readerError : juce::String ("not well-formed XML")) + ")";
        return {};
    }

    if (! document->hasTagName (rootTag))
    {
        error = "the file is not a VX-7 noise profile";
        return {};
    }

    const auto version = document->getStringAttribute ("version");

    if (! version.containsOnly ("0123456789") || version.isEmpty() || version.length() > 9)
    {
        error = "the file has no valid version";
        return {};
    }

    if (version.getIntValue() > formatVersion)
    {
        error = "the file was made by a newer version of VX-7 (format " + version + ")";
        return {};
    }

    return document;
}

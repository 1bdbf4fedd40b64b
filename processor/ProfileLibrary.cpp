#include "processor/ProfileLibrary.h"

#include "processor/StateXmlReader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

juce::File ProfileLibrary::getFolder()
{
   #if JUCE_LINUX || JUCE_BSD
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // A relative XDG_DATA_HOME is ignored, as desktop programs do.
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
    juce::String describeErrno() { return juce::String (std::strerror (errno)); }

   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    // Makes a rename within the folder as durable as the file it moved.
    void syncFolder (const juce::File& folder)
    {
        const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }

    // Part files left behind by a writer that never finished (a crash, a kill): an hour is far
    // longer than any write of a few kilobytes takes.
    void removeStalePartFiles (const juce::File& file)
    {
        const auto pattern = "." + file.getFileName() + ".part-*";
        const auto cutOff = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1.0);

        for (const auto& part : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, pattern))
            if (part.getLastModificationTime() < cutOff)
                part.deleteFile();
    }

    // Writes the bytes into a part file of this writer's own beside the target (created
    // exclusively, so that no two writers ever share one), with every write's count checked and
    // the data synced to the disk, and renames it over the target: rename() replaces the target
    // in one step (File::moveFileTo deletes it first).
    juce::Result writeWhole (const juce::File& file, const void* data, size_t size)
    {
        const auto folder = file.getParentDirectory();
        juce::File part;
        int fd = -1;

        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
        {
            part = folder.getChildFile ("." + file.getFileName() + ".part-" + juce::String ((int) ::getpid()) + "-"
                                        + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
            fd = ::open (part.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

            if (fd < 0 && errno != EEXIST)
                return juce::Result::fail ("cannot write in " + folder.getFullPathName() + ": " + describeErrno());
        }

        if (fd < 0)
            return juce::Result::fail ("cannot write in " + folder.getFullPathName() + ": no free name for a part file");

        const auto failed = [&] (const juce::String& why)
        {
            if (fd >= 0)
                ::close (fd);
            part.deleteFile();
            return juce::Result::fail (why);
        };

        for (auto* p = static_cast<const char*> (data); size > 0;)
        {
            const auto written = ::write (fd, p, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return failed ("cannot write " + part.getFullPathName() + ": " + (written < 0 ? describeErrno() : juce::String ("nothing written")));

            p += written;
            size -= (size_t) written;
        }

        if (::fsync (fd) != 0)
            return failed ("cannot write " + part.getFullPathName() + ": " + describeErrno());

        const auto closed = ::close (fd);
        fd = -1;

        if (closed != 0)
            return failed ("cannot write " + part.getFullPathName() + ": " + describeErrno());

        if (std::rename (part.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
            return failed ("cannot replace " + file.getFullPathName() + ": " + describeErrno());

        syncFolder (folder);
        removeStalePartFiles (file);
        return juce::Result::ok();
    }

    // The whole file, read without blocking on what is not a regular file (a FIFO would keep
    // open() waiting for a writer for ever, a device would never end).
    juce::String readWhole (const juce::File& file, juce::MemoryBlock& bytes)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return "cannot read it: " + describeErrno();

        const auto done = [fd] (const juce::String& why) { ::close (fd); return why; };

        struct stat info {};
        if (::fstat (fd, &info) != 0)
            return done ("cannot read it: " + describeErrno());

        if (! S_ISREG (info.st_mode))
            return done ("it is not a regular file");

        if (info.st_size <= 0)
            return done ("the file is empty");

        if (info.st_size > ProfileLibrary::maxFileBytes)
            return done ("the file is " + juce::String ((juce::int64) info.st_size) + " bytes long, more than a noise profile holds");

        bytes.setSize ((size_t) info.st_size);

        for (size_t got = 0; got < bytes.getSize();)
        {
            const auto n = ::read (fd, static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                return done ("cannot read it to the end");

            got += (size_t) n;
        }

        return done ({});
    }
   #else
    juce::Result writeWhole (const juce::File& file, const void* data, size_t size)
    {
        juce::TemporaryFile part (file, juce::TemporaryFile::useHiddenFile);

        {
            juce::FileOutputStream stream (part.getFile());

            if (stream.failedToOpen())
                return juce::Result::fail ("cannot write in " + file.getParentDirectory().getFullPathName() + ": "
                                           + stream.getStatus().getErrorMessage());

            stream.write (data, size);
            stream.flush();

            if (stream.getStatus().failed())
                return juce::Result::fail ("cannot write " + part.getFile().getFullPathName() + ": " + stream.getStatus().getErrorMessage());
        }

        // The stream reports a write that stopped short as no error: what reached the file is
        // read back and compared.
        juce::MemoryBlock written;
        if (! part.getFile().loadFileAsData (written) || written.getSize() != size || std::memcmp (written.getData(), data, size) != 0)
            return juce::Result::fail ("cannot write " + part.getFile().getFullPathName() + ": the disk did not take it whole");

        if (! part.overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot replace " + file.getFullPathName());

        return juce::Result::ok();
    }

    juce::String readWhole (const juce::File& file, juce::MemoryBlock& bytes)
    {
        const auto size = file.getSize();

        if (size <= 0)
            return "the file is empty";

        if (size > ProfileLibrary::maxFileBytes)
            return "the file is " + juce::String (size) + " bytes long, more than a noise profile holds";

        if (! file.loadFileAsData (bytes) || (juce::int64) bytes.getSize() != size)
            return "cannot read it to the end";

        return {};
    }
   #endif
}

juce::Result ProfileLibrary::write (const juce::File& file, const juce::XmlElement& document)
{
    const auto folder = file.getParentDirectory();

    // Another writer may be making the same folders in the same moment: the framework makes them
    // level by level and gives up at a level that someone else made first, so it is asked again
    // (each time at least one more level stands) until the folder is there.
    for (int attempt = 0; ! folder.isDirectory(); ++attempt)
        if (const auto made = folder.createDirectory(); made.failed() && ! folder.isDirectory() && attempt >= 8)
            return juce::Result::fail ("cannot create the folder " + folder.getFullPathName() + ": " + made.getErrorMessage());

    juce::MemoryOutputStream text;
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    document.writeTo (text, format);

    return writeWhole (file, text.getData(), text.getDataSize());
}

std::unique_ptr<juce::XmlElement> ProfileLibrary::read (const juce::File& file, juce::String& error)
{
    if (! file.exists())
    {
        error = "no profile has been saved there";
        return {};
    }

    juce::MemoryBlock bytes;
    if (const auto why = readWhole (file, bytes); why.isNotEmpty())
    {
        error = why;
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

#include "tools/render/PendingFile.h"

#include "tools/render/RenderError.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{
    // Paths of the temporaries still open, as plain C strings, so that a signal handler can
    // remove them with unlink(), which is safe to call from one.
    constexpr size_t pathCapacity = 4096;
    char pendingPaths[PendingFile::maxPending][pathCapacity] {};
    volatile std::sig_atomic_t pendingUsed[PendingFile::maxPending] {};

    extern "C" void removePendingAndExit (int signalNumber)
    {
        for (int i = 0; i < PendingFile::maxPending; ++i)
            if (pendingUsed[i] != 0)
                ::unlink (pendingPaths[i]);

        // Die of the same signal, so that the parent (a shell loop, make) sees what happened.
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }

    void installHandlersOnce()
    {
        static const bool installed = []
        {
            for (int s : { SIGINT, SIGTERM, SIGHUP })
                std::signal (s, removePendingAndExit);
            return true;
        }();
        juce::ignoreUnused (installed);
    }

    juce::String reasonFor (const juce::File& target)
    {
        const auto folder = target.getParentDirectory();

        if (target.isDirectory())
            return "it is a folder";
        if (! folder.exists())
            return "the folder " + folder.getFullPathName() + " does not exist";
        if (! folder.isDirectory())
            return folder.getFullPathName() + " is not a folder";

        return {};
    }
}

//==============================================================================
PendingFile::PendingFile (const juce::File& targetFile)
    : target (targetFile)
{
    auto failure = [this] (const juce::String& reason)
    {
        return RenderError (("cannot write " + target.getFullPathName() + ": " + reason).toStdString());
    };

    if (auto reason = reasonFor (target); reason.isNotEmpty())
        throw failure (reason);

    for (int i = 0; i < maxPending && slot < 0; ++i)
        if (pendingUsed[i] == 0)
            slot = i;

    if (slot < 0)
        throw failure ("too many files open for writing");

    temporary = target.getParentDirectory().getNonexistentChildFile ("." + target.getFileName() + ".partial", {}, false);

    const auto path = temporary.getFullPathName();
    if ((size_t) path.getNumBytesAsUTF8() >= pathCapacity)
        throw failure ("path too long");

    installHandlersOnce();
    std::strcpy (pendingPaths[slot], path.toRawUTF8());
    pendingUsed[slot] = 1;

    stream = std::make_unique<juce::FileOutputStream> (temporary);

    if (stream->failedToOpen())
    {
        const auto reason = stream->getStatus().getErrorMessage();
        stream.reset();
        discard();
        throw failure (reason.isNotEmpty() ? reason : juce::String ("cannot create a file there"));
    }
}

PendingFile::~PendingFile()
{
    discard();
}

void PendingFile::commit()
{
    if (stream != nullptr)
    {
        stream->flush();
        const auto status = stream->getStatus();
        stream.reset();

        if (status.failed())
        {
            discard();
            throw RenderError (("cannot write " + target.getFullPathName() + ": " + status.getErrorMessage()).toStdString());
        }
    }

    // rename() replaces an existing target in one step: readers see the old file or the new one.
    if (slot < 0 || std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        discard();
        throw RenderError (("cannot write " + target.getFullPathName() + ": renaming the finished file failed").toStdString());
    }

    pendingUsed[slot] = 0;
    slot = -1;
}

void PendingFile::discard()
{
    stream.reset();

    if (slot >= 0)
    {
        temporary.deleteFile();
        pendingUsed[slot] = 0;
        slot = -1;
    }
}

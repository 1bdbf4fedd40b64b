#include "tools/render/PendingFile.h"

#include "tools/render/RenderError.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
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

    // Claiming and freeing slots; the signal handler reads them without it.
    std::mutex slotLock;

    void installHandlersOnce()
    {
        static const bool installed = []
        {
            // SIGBUS too: what a mapped input raises when it shrinks while it is being read.
            for (int s : { SIGINT, SIGTERM, SIGHUP, SIGBUS })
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

    installHandlersOnce();

    {
        const std::lock_guard<std::mutex> held (slotLock);

        int free = -1;
        for (int i = 0; i < maxPending && free < 0; ++i)
            if (pendingUsed[i] == 0)
                free = i;

        if (free < 0)
            throw failure ("too many files open for writing");

        // The name is picked and the file created under the lock, so that two threads writing
        // beside the same target never share a temporary.
        temporary = target.getParentDirectory().getNonexistentChildFile ("." + target.getFileName() + ".partial", {}, false);

        const auto path = temporary.getFullPathName();
        if ((size_t) path.getNumBytesAsUTF8() >= pathCapacity)
            throw failure ("path too long");

        // Published for the signal handler before the file exists.
        std::strcpy (pendingPaths[free], path.toRawUTF8());
        pendingUsed[free] = 1;
        slot = free;

        stream = std::make_unique<juce::FileOutputStream> (temporary);
    }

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

    release();
}

void PendingFile::release()
{
    const std::lock_guard<std::mutex> held (slotLock);
    pendingUsed[slot] = 0;
    slot = -1;
}

void PendingFile::discard()
{
    stream.reset();

    if (slot >= 0)
    {
        temporary.deleteFile();
        release();
    }
}

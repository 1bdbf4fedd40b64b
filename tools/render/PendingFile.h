#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A file that appears under its final name only when it is complete.
//
// The constructor opens a hidden temporary file in the target's own folder (so that the final
// rename is atomic); commit() renames it over the target. Until then the target is untouched.
// A PendingFile destroyed without a commit deletes its temporary file, and so does the process
// when it is interrupted (SIGINT, SIGTERM, SIGHUP, SIGBUS): whatever happens, no partial file is left
// behind under either name.
//
// Each PendingFile belongs to one thread; several threads may each hold their own at once. At
// most maxPending can be open at once in the process.
class PendingFile
{
public:
    static constexpr int maxPending = 128;

    // Throws RenderError ("cannot write TARGET: reason") when the temporary cannot be created.
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    const juce::File& getTarget() const noexcept     { return target; }
    const juce::File& getTemporary() const noexcept  { return temporary; }

    // The stream writing the temporary file. Whoever takes it (an audio writer) must delete it
    // before commit().
    std::unique_ptr<juce::FileOutputStream> takeStream() noexcept   { return std::move (stream); }

    // Closes the stream if still held and renames the temporary over the target. Throws
    // RenderError if that fails; the temporary is deleted either way.
    void commit();

    // Deletes the temporary now.
    void discard();

private:
    void release();

    juce::File target, temporary;
    std::unique_ptr<juce::FileOutputStream> stream;
    int slot = -1;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

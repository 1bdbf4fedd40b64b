#pragma once

#include <juce_core/juce_core.h>

// The Standalone application's settings file (~/.config/VX-7.settings on Linux), checked before
// the framework reads it.
//
// The framework's Standalone keeps its audio setup, its window position and the plug-in's state
// in that file, and reads it at start-up with its own XML reader, which is not safe with every
// text (see StateXmlReader), and the state's base-64 text with a reader that trusts the length
// written before the dot ("-1.AAAA" asks it for the whole address space). A file damaged by a
// crash, a full disk or a hand edit must neither crash nor hang the application. So the
// framework's Standalone (patched, cmake/patches/) hands the file to checkBeforeLoading() first:
// the file is read by StateXmlReader, within its limits, and must be what the framework writes:
// a "PROPERTIES" document without processing instructions, whose "filterState" is base-64 text
// that StateBase64 reads, and whose values that hold XML are themselves such XML. A file that
// is not is moved aside (kept for the user, never deleted) and the application starts with its
// defaults, saying so in one diagnostic on the standard error stream.
//
// Message thread, at start-up; allocates.
class StandaloneSettingsCheck
{
public:
    // Leaves a sound or missing file where it is and returns true. Moves a damaged one aside
    // (beside it, as "<name>.damaged", or "<name>.damaged-2" and so on when that exists; into the
    // temporary folder when its own folder takes no new file) and returns true. Returns false
    // when a damaged file could be neither moved nor copied aside: it is left untouched, and the
    // application must not read it. Prints one "[VX-7] " line whenever the file was damaged.
    static bool checkBeforeLoading (const juce::File& settingsFile);

    // Why the file's bytes are not a settings file the framework may read; empty when they are.
    static juce::String findDamage (const juce::MemoryBlock& fileBytes);
};

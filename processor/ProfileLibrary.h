#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The user's library of learned noise profiles: one file per numbered slot, in a folder of the
// user's own, so that a profile learned once can be used by any instance in any host, including
// hosts that keep no plug-in state (a live filter chain, an audio editor), and by vx7-render.
//
// A slot file is a small XML document, written by the plug-in and read back with the same
// checked reader and limits as a saved session (StateXmlReader):
//
//   <VX7NoiseProfile version="1" sampleRate="48000"><NoiseProfileL .../><NoiseProfileR .../></VX7NoiseProfile>
//
// This class only moves documents between memory and the files; what goes in them is the
// processor's. Files are written whole or not at all: into a part file of the writer's own
// beside the slot (created exclusively), every write checked, synced to the disk, then renamed
// over the slot, so a crash or a full disk at any moment leaves either the old profile or the
// new one. Two writers of one slot leave the last one's, whole. Part files a crash left behind
// are removed by a later write once they are an hour old. Only regular files are read: a FIFO
// or a device in a slot's place is refused without waiting on it.
//
// Any thread but the audio thread (it reads and writes files); allocates.
class ProfileLibrary
{
public:
    static constexpr int maxSlot = 99;
    static constexpr int formatVersion = 1;
    static constexpr const char* rootTag = "VX7NoiseProfile";
    // About 30 times what a slot file holds (two profiles of 5.5 KB): a bigger file is no profile.
    static constexpr juce::int64 maxFileBytes = 256 * 1024;

    // $XDG_DATA_HOME/vx7/profiles, or ~/.local/share/vx7/profiles where that variable is not an
    // absolute path; elsewhere than Linux, VX-7/Profiles in the user's application data folder.
    static juce::File getFolder();

    // The file of slot 1 to maxSlot: "slot-3.vx7profile" in the folder.
    static juce::File getFileForSlot (int slot);

    // Writes the document into the file as described above, creating the folder if need be.
    // Fails with a message, and leaves the file as it was, on any error.
    static juce::Result write (const juce::File& file, const juce::XmlElement& document);

    // The document in the file: null, with error saying why ("no profile has been saved there",
    // "not a VX-7 noise profile", "made by a newer version", the reader's own message...), for a
    // missing, empty, oversized, damaged or foreign file.
    static std::unique_ptr<juce::XmlElement> read (const juce::File& file, juce::String& error);
};

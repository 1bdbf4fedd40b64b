#pragma once

// The inputs the fuzz targets (and people) found that once crashed or hung the code they reach,
// kept in tests/fuzz/regressions/<target>/ and read here the way the fuzz targets read them, so
// that the named regression tests replay exactly the committed files.

#include <juce_core/juce_core.h>

namespace vx7test
{
inline juce::File fuzzRegression (const char* target, const char* name)
{
    return juce::File (VX7_SOURCE_DIR).getChildFile ("tests/fuzz/regressions").getChildFile (target).getChildFile (name);
}

// A state fuzz input as the bytes handed to setStateInformation: its first byte picks the mode
// (0: the rest as they are; 1: the rest as the XML text of a state in the plug-in's binary
// layout: magic number, length, text, zero byte).
inline juce::MemoryBlock stateFromFuzzInput (const juce::MemoryBlock& input)
{
    if (input.isEmpty())
        return {};

    const auto* rest = static_cast<const char*> (input.getData()) + 1;
    const auto restSize = input.getSize() - 1;

    if (static_cast<const juce::uint8*> (input.getData())[0] % 3 == 0)
        return juce::MemoryBlock (rest, restSize);

    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) restSize + 1);
    out.write (rest, restSize);
    out.writeByte (0);
    out.flush();
    return block;
}

inline juce::MemoryBlock loadFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
}

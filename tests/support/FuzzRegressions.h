#pragma once

// The inputs the fuzz targets (and people) found that once crashed or hung the code they reach,
// kept in tests/fuzz/regressions/<target>/ and read here the way the fuzz targets read them, so
// that the named regression tests replay exactly the committed files.

#include "processor/StateBase64.h"

#include <juce_core/juce_core.h>

namespace vx7test
{
inline juce::File fuzzRegression (const char* target, const char* name)
{
    return juce::File (VX7_SOURCE_DIR).getChildFile ("tests/fuzz/regressions").getChildFile (target).getChildFile (name);
}

// A state fuzz input as the bytes handed to setStateInformation: its first byte picks the mode
// (modulo 4: 0, the rest as they are; 1 and 2, the rest as the XML text of a state in the
// plug-in's binary layout: magic number, length, text, zero byte; 3, the rest as the text an LV2
// host saves, read by the checked Base64 reader, or as it stands when the reader refuses it). The state fuzz
// target reads mode 2 as a profile element's attributes instead.
inline juce::MemoryBlock stateFromFuzzInput (const juce::MemoryBlock& input)
{
    if (input.isEmpty())
        return {};

    const auto* rest = static_cast<const char*> (input.getData()) + 1;
    const auto restSize = input.getSize() - 1;
    const auto mode = static_cast<const juce::uint8*> (input.getData())[0] % 4;

    if (mode == 0)
        return juce::MemoryBlock (rest, restSize);

    // The text a host keeps of an LV2 plug-in's state: the state in the framework's Base64 form,
    // as bytes that may be anything. Text the reader refuses goes on as it stands, as a damaged
    // state.
    if (mode == 3)
    {
        juce::MemoryBlock decoded;

        if (StateBase64::decode (rest, restSize, decoded).isEmpty())
            return decoded;

        return juce::MemoryBlock (rest, restSize);
    }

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

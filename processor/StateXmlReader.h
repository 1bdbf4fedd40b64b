#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// Reads the XML text of a saved state into the framework's element tree.
//
// A state comes from a project file, and project files travel between people and machines and
// get truncated or corrupted, so its bytes are untrusted. They never reach the framework's own
// XML reader, which reads past the end of text that stops inside a multi-byte character,
// recurses once per nesting level until the stack runs out, and loops for ever on some
// processing instructions. Expat, a streaming parser that is fuzzed continuously upstream and
// keeps its own element stack, reads them instead, within the limits below; the tree it yields
// is the one the framework's reader builds for the same well-formed text (text that is only
// white space is left out, as that reader does by default).
//
// Everything the plug-in writes is well-formed UTF-8 XML of about 12 KB, three levels deep, with
// about thirty elements, so the limits lie far above it. A document type declaration (and with
// it any entity definition) is refused: the plug-in never writes one. A "value" attribute (a
// parameter's) holding a number whose exponent is too long for the framework's number reader is
// given a shorter exponent that reads as the same value.
//
// Any thread; allocates.
class StateXmlReader
{
public:
    static constexpr std::size_t maxTextBytes = 4 * 1024 * 1024;
    static constexpr int maxDepth = 32;       // elements nested inside each other, the root being 1
    static constexpr int maxElements = 100000;

    // The layout AudioProcessor::copyXmlToBinary writes: a magic number, the text's length in
    // bytes (both 32-bit little-endian), the text and a zero byte. Reads it as
    // AudioProcessor::getXmlFromBinary does (the declared length limited to the bytes there, the
    // text ending at its first zero byte), with the parser above. Null for anything else, for
    // text that is not well-formed and for text beyond the limits.
    static std::unique_ptr<juce::XmlElement> fromBinary (const void* data, std::size_t sizeInBytes);

    // The document element of the UTF-8 text, or null (error, when given, says why).
    static std::unique_ptr<juce::XmlElement> parse (const char* text, std::size_t length,
                                                    juce::String* error = nullptr);

    static constexpr juce::uint32 magicXmlNumber = 0x21324356;
};

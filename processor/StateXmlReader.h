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
// Everything the plug-in writes is well-formed UTF-8 XML of about 12 KB, two levels deep, with
// 30 elements of at most four attributes each. The limits below lie well above that, for states
// a person edited or a later version wrote, and low enough that no text within them keeps the
// host's message thread busy for long: reading takes time in proportion to the text, since each
// child is appended in constant time and each attribute is set on an element that holds at most
// maxAttributesPerElement of them. A document type declaration (and with it any entity
// definition) is refused: the plug-in never writes one. A "value" attribute (a
// parameter's) holding a number whose exponent is too long for the framework's number reader is
// given a shorter exponent that reads as the same value.
//
// Any thread; allocates.
class StateXmlReader
{
public:
    // 80 times the text the plug-in writes; the longest attribute it writes (a profile, 5.5 KB)
    // could grow 190-fold before a state reached it.
    static constexpr std::size_t maxTextBytes = 1024 * 1024;
    // Elements nested inside each other, the root being 1; the plug-in writes 2.
    static constexpr int maxDepth = 16;
    // Elements in the whole document, text elements included: 33 times the 30 the plug-in writes.
    static constexpr int maxElements = 1000;
    // Attributes of one element: 16 times the most the plug-in writes (a profile's four).
    static constexpr int maxAttributesPerElement = 64;
    // Attributes in the whole document: 50 times the 59 the plug-in writes. Each new attribute
    // name joins the framework's process-wide pool of identifiers, whose insertion costs time in
    // proportion to its size; this bounds what one state adds to it.
    static constexpr int maxAttributes = 4096;

    // The layout AudioProcessor::copyXmlToBinary writes: a magic number, the text's length in
    // bytes (both 32-bit little-endian), the text and a zero byte. Reads it as
    // AudioProcessor::getXmlFromBinary does (the declared length limited to the bytes there, the
    // text ending at its first zero byte), with the parser above. Null for anything else, for
    // text that is not well-formed and for text beyond the limits; for the last, limitExceeded
    // (when given) names the limit, as in "more than 1000 elements", and is empty otherwise.
    static std::unique_ptr<juce::XmlElement> fromBinary (const void* data, std::size_t sizeInBytes,
                                                         juce::String* limitExceeded = nullptr);

    // The document element of the UTF-8 text, or null: error, when given, says why, and
    // beyondALimit whether the text was refused by one of the limits (the error then names it:
    // "more than 16 levels of nesting").
    static std::unique_ptr<juce::XmlElement> parse (const char* text, std::size_t length,
                                                    juce::String* error = nullptr, bool* beyondALimit = nullptr);

    static constexpr juce::uint32 magicXmlNumber = 0x21324356;
};

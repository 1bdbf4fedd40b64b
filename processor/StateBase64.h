#pragma once

#include <juce_core/juce_core.h>

// The framework's Base64 form ("<byte count>.<characters>", as juce::MemoryBlock writes it),
// read with every claim checked before anything is allocated. The framework's own reader trusts
// the byte count in front of the dot: "-1.AAAA" or a count of three thousand million makes it
// throw std::bad_alloc, and characters outside the alphabet are skipped without a word. Text
// from outside (a host's saved session, a settings file) goes through here instead.
//
// Any thread; allocates only the decoded bytes, whose size the text itself bounds.
class StateBase64
{
public:
    // Decodes text into result and returns an empty string, or returns why the text is refused
    // (one short phrase) and leaves result unchanged.
    static juce::String decode (juce::StringRef text, juce::MemoryBlock& result);

    // The same for bytes as they came from outside, which need not be UTF-8 at all: a byte outside
    // ASCII is refused before any string is made of them (the framework's strings trust their
    // UTF-8, and copying a malformed one writes past its buffer).
    static juce::String decode (const char* bytes, size_t numBytes, juce::MemoryBlock& result);
};

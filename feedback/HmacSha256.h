#pragma once

#include <juce_core/juce_core.h>

// HMAC-SHA256 (RFC 2104) over juce::SHA256, and the check of a signed feedback reply.
//
// A reply is signed over "status|message|user" with the shared key; its "signature" property
// carries the MAC as 64 hexadecimal digits, in either case. Pure functions, any thread.
struct HmacSha256
{
    static constexpr size_t blockSize = 64;
    static constexpr size_t macSize = 32;

    // The 32-byte MAC of message under key. A key longer than one block is first replaced by
    // its SHA-256, as the RFC prescribes.
    static juce::MemoryBlock compute (const void* key, size_t keySize, const void* message, size_t messageSize);

    // The MAC of text's UTF-8 bytes under key's UTF-8 bytes, as 64 lower-case hex digits.
    static juce::String hexMac (const juce::String& key, const juce::String& text);

    // "status" + "|" + "message" + "|" + "user" of a reply, each property read as a string (a
    // missing one reads as empty).
    static juce::String canonicalText (const juce::var& reply);

    // True when the reply carries a "signature" equal, ignoring case, to the MAC of its
    // canonical text under key. A reply without a signature is refused like a wrong one. The
    // digits are compared in constant time.
    static bool verifyResponseSignature (const juce::var& reply, const juce::String& key);

    // Compares two strings without an early exit on the first difference.
    static bool equalsIgnoringHexCase (const juce::String& candidate, const juce::String& expectedLowerHex) noexcept;
};

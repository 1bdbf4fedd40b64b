/*
 * Computes HMAC-SHA256 in two SHA-256 passes and uses it to check a reply. verifyResponseSignature
 * builds the canonical text, hexMac turns compute's 32 bytes into lower-case hex, and
 * equalsIgnoringHexCase compares that with the reply's signature without stopping at the first
 * mismatch.
 */
#include "feedback/HmacSha256.h"

#include <juce_cryptography/juce_cryptography.h>

#include <array>

juce::MemoryBlock HmacSha256::compute (const void* key, size_t keySize, const void* message, size_t messageSize)
{
    // Zero-initialised, so a key shorter than a block is right-padded with zeros.
    std::array<juce::uint8, blockSize> block {};

    // A key over 64 bytes is hashed to 32 bytes, which fill the first half of the block.
    if (keySize > blockSize)
    {
        const auto hashed = juce::SHA256 (key, keySize).getRawData();
        std::memcpy (block.data(), hashed.getData(), hashed.getSize());
    }
    else if (keySize > 0)
    {
        std::memcpy (block.data(), key, keySize);
    }

    std::array<juce::uint8, blockSize> innerPad, outerPad;

    // ipad and opad: each key-block byte XORed with 0x36 and 0x5c respectively.
    for (size_t i = 0; i < blockSize; ++i)
    {
        innerPad[i] = (juce::uint8) (block[i] ^ 0x36);
        outerPad[i] = (juce::uint8) (block[i] ^ 0x5c);
    }

    juce::MemoryBlock inner (innerPad.data(), innerPad.size());
    inner.append (message, messageSize);
    // Inner hash is SHA-256 of (key ^ ipad) followed by the message; the outer hash then covers
    // (key ^ opad) followed by these 32 bytes.
    const auto innerHash = juce::SHA256 (inner).getRawData();

    juce::MemoryBlock outer (outerPad.data(), outerPad.size());
    outer.append (innerHash.getData(), innerHash.getSize());

    return juce::SHA256 (outer).getRawData();
}

juce::String HmacSha256::hexMac (const juce::String& key, const juce::String& text)
{
    const auto mac = compute (key.toRawUTF8(), key.getNumBytesAsUTF8(), text.toRawUTF8(), text.getNumBytesAsUTF8());

    static constexpr char digits[] = "0123456789abcdef";
    juce::String hex;
    // 64 digits plus a terminator, so the loop appends without regrowing.
    hex.preallocateBytes (macSize * 2 + 1);

    for (size_t i = 0; i < mac.getSize(); ++i)
    {
        const auto byte = (juce::uint8) mac[i];
        // High nibble first: byte 0xA7 gives digits[10] = 'a' then digits[7] = '7', so "a7".
        hex << digits[byte >> 4] << digits[byte & 15];
    }

    return hex;
}

juce::String HmacSha256::canonicalText (const juce::var& reply)
{
    // A missing property reads as empty, so a reply with only status "ok" gives "ok||".
    return reply["status"].toString() + "|" + reply["message"].toString() + "|" + reply["user"].toString();
}

bool HmacSha256::equalsIgnoringHexCase (const juce::String& candidate, const juce::String& expectedLowerHex) noexcept
{
    // The lengths are no secret: a MAC always has 64 digits.
    if (candidate.length() != expectedLowerHex.length())
        return false;

    juce::uint32 difference = 0;
    auto c = candidate.getCharPointer();
    auto e = expectedLowerHex.getCharPointer();

    for (int i = 0; i < expectedLowerHex.length(); ++i)
    {
        const auto ch = (juce::uint32) c.getAndAdvance();
        // Folds 'A'..'F' onto 'a'..'f' without a data-dependent branch.
        const auto isUpperHex = (juce::uint32) ((ch - 'A') <= (juce::uint32) ('F' - 'A'));
        // isUpperHex is 1 only for 'A'..'F', since unsigned wrap makes anything below 'A' huge;
        // adding 32 maps 'B' (66) to 'b' (98). Any differing bit stays set in difference.
        difference |= (ch + (isUpperHex << 5)) ^ (juce::uint32) e.getAndAdvance();
    }

    return difference == 0;
}

bool HmacSha256::verifyResponseSignature (const juce::var& reply, const juce::String& key)
{
    const auto signature = reply["signature"].toString();

    // A missing signature property reads as empty and is refused without computing a MAC.
    if (signature.isEmpty())
        return false;

    return equalsIgnoringHexCase (signature, hexMac (key, canonicalText (reply)));
}

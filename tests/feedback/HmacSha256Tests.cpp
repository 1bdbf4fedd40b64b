// Guards the HMAC-SHA256 of feedback replies: the RFC 4231 test vectors (long keys hashed first),
// the canonical "status|message|user" text, and the signature check, which refuses unsigned,
// wrong, truncated and non-hex signatures and accepts either case of the right digits.

#include "feedback/HmacSha256.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

namespace
{
// Turns a string of hex digits into its bytes, for a key that is given digit by digit.
juce::MemoryBlock fromHex (const juce::String& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return block;
}

// A block of count copies of one byte, the form most keys and data of the test vectors take.
juce::MemoryBlock repeated (juce::uint8 byte, size_t count)
{
    juce::MemoryBlock block (count);
    block.fillWith (byte);
    return block;
}

// Only the characters, since strlen stops before the terminating zero; a MAC taken over that zero
// as well would not match.
juce::MemoryBlock text (const char* s)
{
    return juce::MemoryBlock (s, std::strlen (s));
}

// A reply object with the three signed fields. A void signature leaves the property out
// altogether, so "no signature" and an empty signature string stay two different cases.
juce::var reply (const juce::String& status, const juce::String& message, const juce::String& user,
                 const juce::var& signature = {})
{
    // The var built from this object takes it over by reference count, so the raw new is not
    // leaked.
    auto* object = new juce::DynamicObject();
    object->setProperty ("status", status);
    object->setProperty ("message", message);
    object->setProperty ("user", user);

    if (! signature.isVoid())
        object->setProperty ("signature", signature);

    return juce::var (object);
}
}

TEST (HmacSha256, MatchesTheRfc4231Vectors)
{
    // Each case gives a key, the data and the expected MAC as 64 lower-case hex digits.
    const struct { juce::MemoryBlock key, data; const char* mac; } cases[] = {
        { repeated (0x0b, 20), text ("Hi There"),
          "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { text ("Jefe"), text ("what do ya want for nothing?"),
          "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { repeated (0xaa, 20), repeated (0xdd, 50),
          "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
        { fromHex ("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated (0xcd, 50),
          "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
        // Keys longer than a block are hashed first.
        { repeated (0xaa, 131), text ("Test Using Larger Than Block-Size Key - Hash Key First"),
          "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
        { repeated (0xaa, 131),
          text ("This is a test using a larger than block-size key and a larger than block-size data. "
                "The key needs to be hashed before being used by the HMAC algorithm."),
          "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },
    };

    for (const auto& c : cases)
    {
        const auto mac = HmacSha256::compute (c.key.getData(), c.key.getSize(), c.data.getData(), c.data.getSize());
        // With a group size of 0 the digits come out with no separators between them, in the same
        // form as the expected strings.
        EXPECT_EQ (juce::String::toHexString (mac.getData(), (int) mac.getSize(), 0), c.mac);
    }
}

TEST (HmacSha256, KeysOfExactlyOneBlockAreUsedAsTheyAre)
{
    // 64 bytes: padded, not hashed; 65 bytes: hashed, so equal to the MAC under SHA-256 of it.
    const auto block = repeated (0x5c, 64), longer = repeated (0x5c, 65);
    const auto data = text ("status|message|user");

    // A 64-byte key is exactly one SHA-256 block, so it is used as it is; one byte more and the
    // key is hashed first, which gives a different MAC.
    const auto macBlock = HmacSha256::compute (block.getData(), 64, data.getData(), data.getSize());
    const auto macLonger = HmacSha256::compute (longer.getData(), 65, data.getData(), data.getSize());
    EXPECT_NE (macBlock, macLonger);
    // The MAC is always 32 bytes, whatever the length of the key.
    EXPECT_EQ (macBlock.getSize(), 32u);

    // The 65-byte key is replaced by its 32-byte digest, so using that digest directly as the key
    // must give the same MAC.
    const auto hashedKey = juce::SHA256 (longer).getRawData();
    EXPECT_EQ (macLonger, HmacSha256::compute (hashedKey.getData(), hashedKey.getSize(), data.getData(), data.getSize()));
}

TEST (HmacSha256, CanonicalTextJoinsStatusMessageAndUser)
{
    EXPECT_EQ (HmacSha256::canonicalText (reply ("ok", "thanks", "u1")), "ok|thanks|u1");

    // A missing field counts as empty text and a number is written as its digits, which gives
    // "|42|".
    auto* partial = new juce::DynamicObject();
    partial->setProperty ("message", 42);
    EXPECT_EQ (HmacSha256::canonicalText (juce::var (partial)), "|42|");
}

TEST (HmacSha256, VerifiesSignaturesInEitherCaseAndRefusesTheRest)
{
    const juce::String key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Non-ASCII characters in the message and the user check that text beyond ASCII signs and
    // verifies.
    const auto message = juce::String::fromUTF8 ("Merci, ça marche");
    const auto user = juce::String::fromUTF8 ("zoë");
    const auto right = HmacSha256::hexMac (key, "ok|" + message + "|" + user);
    ASSERT_EQ (right.length(), 64);
    ASSERT_TRUE (right.containsOnly ("0123456789abcdef"));

    // Upper case in the first half and lower case in the second.
    const auto mixed = right.toUpperCase().substring (0, 32) + right.substring (32);
    // '0' becomes '1' and any other digit becomes '0', so the last digit always differs from the
    // right one.
    const auto oneDigitOff = right.substring (0, 63) + (right.getLastCharacter() == '0' ? "1" : "0");
    const auto nonHex = right.substring (0, 63) + "g";

    // Control characters that a careless case fold would map onto the digits.
    juce::String controlFolded;
    // Each digit moves down by 0x20 into a control character, for example '5' (0x35) becomes 0x15,
    // while the letters a to f stay as they are.
    for (auto c : right)
        controlFolded += juce::String::charToString (c >= '0' && c <= '9' ? (juce::juce_wchar) (c - 0x20) : c);

    // A void var means the signature field is left out of the reply.
    const struct { juce::var signature; bool accepted; const char* what; } cases[] = {
        { right, true, "lower case" },
        { right.toUpperCase(), true, "upper case" },
        { mixed, true, "mixed case" },
        { juce::var(), false, "no signature" },
        { "", false, "empty signature" },
        { oneDigitOff, false, "one digit off" },
        { right.substring (0, 63), false, "truncated" },
        { right + "0", false, "one digit too many" },
        { nonHex, false, "not hexadecimal" },
        { controlFolded, false, "control characters" },
        { HmacSha256::hexMac (key + "x", "ok|" + message + "|" + user), false, "another key" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (HmacSha256::verifyResponseSignature (reply ("ok", message, user, c.signature), key), c.accepted) << c.what;

    // No signed field can change after signing.
    EXPECT_FALSE (HmacSha256::verifyResponseSignature (reply ("error", message, user, right), key));
    // The same signature no longer fits once the message has one more character.
    EXPECT_FALSE (HmacSha256::verifyResponseSignature (reply ("ok", message + ".", user, right), key));
    // "zoe" and "zoë" have different UTF-8 bytes, so the MAC no longer matches.
    EXPECT_FALSE (HmacSha256::verifyResponseSignature (reply ("ok", message, "zoe", right), key));
}

// Guards the checked reader of the framework's Base64 form: what the framework writes comes back
// bit for bit, and a damaged or hostile text is refused with a reason, before any allocation it
// claims and without changing the destination.

#include "processor/StateBase64.h"
#include "support/FuzzRegressions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (const auto v : values)
        block.append (&v, 1);

    return block;
}
} // namespace

TEST (StateBase64, ReadsWhatTheFrameworkWritesBitForBit)
{
    juce::Random random (7);

    // The largest is a few megabytes: a reader that walks the text again for every character
    // never comes back from it.
    for (const auto size : { 0, 1, 2, 3, 4, 5, 6, 7, 64, 1000, 65537, 4 << 20 })
    {
        juce::MemoryBlock original ((size_t) size);

        for (size_t i = 0; i < original.getSize(); ++i)
            original[i] = (char) random.nextInt (256);

        juce::MemoryBlock decoded;
        EXPECT_EQ (StateBase64::decode (original.toBase64Encoding(), decoded), juce::String()) << size;
        // (Empty blocks compared with the framework's operator== hand memcmp a null pointer.)
        ASSERT_EQ (decoded.getSize(), original.getSize()) << size;
        EXPECT_TRUE (original.isEmpty() || std::memcmp (decoded.getData(), original.getData(), original.getSize()) == 0) << size;
    }
}

TEST (StateBase64, RefusesDamagedTextAndLeavesTheDestination)
{
    const auto good = bytes ({ 1, 2, 3, 4, 5 }).toBase64Encoding();

    struct Case
    {
        const char* name;
        juce::String text;
        const char* reason;
    };

    const Case cases[] = {
        { "empty", "", "no byte count in front of a dot" },
        { "no dot", "AAAA", "no byte count in front of a dot" },
        { "no count", ".AAAA", "no byte count in front of a dot" },
        { "negative count", "-1.AAAA", "is not a number of bytes" },
        { "count with a sign", "+3.AAAA", "is not a number of bytes" },
        { "huge count", "3000000000.AAAA", "out of range" },
        { "count of eleven digits", "12345678901.AAAA", "is not a number of bytes" },
        { "truncated", good.dropLastCharacters (2), "characters where" },
        { "too long", good + "AA", "characters where" },
        { "not Base64", "3.A*AA", "is not Base64" },
        { "a space inside", "3.A AA", "is not Base64" },
        { "non-ASCII", juce::String::fromUTF8 ("3.A\xc3\xa9" "AA"), "is not Base64" },
    };

    for (const auto& c : cases)
    {
        auto destination = bytes ({ 9, 9 });
        const auto reason = StateBase64::decode (c.text, destination);
        EXPECT_TRUE (reason.contains (c.reason)) << c.name << ": " << reason;
        EXPECT_EQ (destination, bytes ({ 9, 9 })) << c.name;
    }
}

// Bytes as a host hands them over need not be UTF-8; the framework's strings trust their UTF-8,
// and copying a malformed one writes past its buffer (the state fuzz target found it). Such bytes
// are refused before any string is made of them.
TEST (StateBase64, BytesThatAreNotUtf8AreRefusedBeforeAnyStringIsMade)
{
    const auto finding = vx7test::loadFile (vx7test::fuzzRegression ("state", "state-string-invalid-utf8"));
    ASSERT_GT (finding.getSize(), 1u);

    const std::string cases[] = {
        std::string (static_cast<const char*> (finding.getData()) + 1, finding.getSize() - 1),
        "\xc3",
        "3.A\xc3",
        "3.AAA\xff",
        "4.\xf4\x90\x80\x80" "AA",
        std::string ("3.A\0AA", 6),
    };

    for (const auto& text : cases)
    {
        auto destination = bytes ({ 9, 9 });
        const auto reason = StateBase64::decode (text.data(), text.size(), destination);
        EXPECT_TRUE (reason.contains ("is not Base64")) << reason;
        EXPECT_EQ (destination, bytes ({ 9, 9 }));
    }

    const auto good = bytes ({ 1, 2, 3, 4, 5 });
    const auto text = good.toBase64Encoding();
    juce::MemoryBlock decoded;
    EXPECT_EQ (StateBase64::decode (text.toRawUTF8(), text.getNumBytesAsUTF8(), decoded), juce::String());
    EXPECT_EQ (decoded, good);
}

#include "StateBase64.h"

juce::String StateBase64::decode (const char* bytes, size_t numBytes, juce::MemoryBlock& result)
{
    for (size_t i = 0; i < numBytes; ++i)
        if (bytes[i] <= 0)
            return "character " + juce::String ((juce::int64) i) + " is not Base64";

    if (numBytes > (size_t) std::numeric_limits<int>::max())
        return "the text is too long";

    return decode (juce::String (bytes, numBytes), result);
}

juce::String StateBase64::decode (juce::StringRef text, juce::MemoryBlock& result)
{
    // The characters the framework writes, in the order of the six-bit values they stand for.
    static constexpr const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    constexpr int maxCountDigits = 10;

    const juce::String whole (text);
    const auto dot = whole.indexOfChar ('.');

    if (dot <= 0)
        return "no byte count in front of a dot";

    const auto countText = whole.substring (0, dot);

    if (countText.length() > maxCountDigits || ! countText.containsOnly ("0123456789"))
        return "byte count \"" + countText.substring (0, maxCountDigits + 1) + "\" is not a number of bytes";

    const auto count = countText.getLargeIntValue();

    if (count > std::numeric_limits<int>::max())
        return "byte count " + countText + " is out of range";

    // The writer puts down exactly as many characters as the bytes need, six bits each.
    const auto numChars = (juce::int64) whole.length() - dot - 1;
    const auto expectedChars = (count * 8 + 5) / 6;

    if (numChars != expectedChars)
        return juce::String (numChars) + " characters where " + juce::String (expectedChars) + " encode "
               + countText + " bytes";

    // Walked once through the text's own characters: indexing a String counts from its start
    // each time, which made a long text take time growing with the square of its length.
    auto position = dot + 1;

    for (auto p = whole.getCharPointer() + position; ! p.isEmpty(); ++position)
    {
        const auto c = p.getAndAdvance();

        if (c <= 0 || c > 127 || std::strchr (alphabet, (char) c) == nullptr)
            return "character " + juce::String (position) + " is not Base64";
    }

    juce::MemoryBlock decoded;

    if (! decoded.fromBase64Encoding (whole) || (juce::int64) decoded.getSize() != count)
        return "it does not decode";

    result = std::move (decoded);
    return {};
}

#include "feedback/FeedbackSettings.h"

#include <array>
#include <string>

// The build passes the host and the key as hexadecimal text of their UTF-8 bytes, and a seed
// chosen once per build tree for the mask.
#ifndef VX7_FEEDBACK_HOST_HEX
 #define VX7_FEEDBACK_HOST_HEX ""
#endif
#ifndef VX7_FEEDBACK_KEY_HEX
 #define VX7_FEEDBACK_KEY_HEX ""
#endif
#ifndef VX7_FEEDBACK_MASK_SEED
 #define VX7_FEEDBACK_MASK_SEED 0x5d0c1e37u
#endif
#ifndef VX7_HOMEPAGE_URL
 #define VX7_HOMEPAGE_URL "https://velmora.audio"
#endif

namespace
{
constexpr juce::uint8 hexDigitValue (char c)
{
    return (juce::uint8) (c >= '0' && c <= '9' ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0);
}

// One byte of the mask stream per stored byte.
constexpr juce::uint8 nextMaskByte (juce::uint32& state)
{
    state = state * 1664525u + 1013904223u;
    return (juce::uint8) (state >> 24);
}

template <size_t numBytes>
struct MaskedText
{
    std::array<juce::uint8, numBytes> bytes {};
    juce::uint32 seed = 0;
};

// Runs at compile time: only the masked bytes reach the binary, never the plain text.
template <size_t hexLength>
constexpr auto mask (const char (&hex)[hexLength], juce::uint32 seed)
{
    MaskedText<(hexLength - 1) / 2> masked;
    masked.seed = seed;
    auto state = seed;

    for (size_t i = 0; i < masked.bytes.size(); ++i)
        masked.bytes[i] = (juce::uint8) (((hexDigitValue (hex[2 * i]) << 4) | hexDigitValue (hex[2 * i + 1]))
                                         ^ nextMaskByte (state));

    return masked;
}

template <size_t numBytes>
juce::String assemble (const MaskedText<numBytes>& masked)
{
    // Read through a volatile pointer, so the optimiser cannot fold the unmasking back into a
    // plain copy of the text.
    const volatile juce::uint8* source = masked.bytes.data();
    std::string plain (numBytes, '\0');
    auto state = masked.seed;

    for (size_t i = 0; i < numBytes; ++i)
        plain[i] = (char) (source[i] ^ nextMaskByte (state));

    const auto text = juce::String::fromUTF8 (plain.data(), (int) plain.size());

    for (auto& c : plain)
        *static_cast<volatile char*> (&c) = 0;

    return text;
}

constexpr auto maskedHost = mask (VX7_FEEDBACK_HOST_HEX, (juce::uint32) VX7_FEEDBACK_MASK_SEED ^ 0x9e3779b9u);
constexpr auto maskedKey = mask (VX7_FEEDBACK_KEY_HEX, (juce::uint32) VX7_FEEDBACK_MASK_SEED);
}

juce::String FeedbackSettings::serverHost() { return assemble (maskedHost); }
juce::String FeedbackSettings::hmacKey()    { return assemble (maskedKey); }

bool FeedbackSettings::isConfigured()
{
    return maskedHost.bytes.size() > 0 && maskedKey.bytes.size() > 0;
}

juce::String FeedbackSettings::homepageUrl() { return VX7_HOMEPAGE_URL; }

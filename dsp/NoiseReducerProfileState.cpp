// The noise profile in the saved state: an element carrying the profile's 1025 floats, its
// ready flag, bin count and sample rate, written from the hand-over's copy (never from the
// audio thread's) and read back with every field checked before the hand-over posts it to the
// audio thread. Message thread only.
#include "dsp/NoiseReducer.h"

#include "processor/StateBase64.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace
{
    // The digits of a leading decimal integer as the framework's integer reader finds them
    // (after white space, with an optional minus sign), and whether the number they make lies
    // within the range of T. That reader keeps only the low bits of a longer number (a "numBins"
    // of 4294968321 would read as 1025), and negating the lowest value of its type overflows, so
    // that value is left out of the range.
    struct LeadingDigits
    {
        juce::String text;
        bool inRange = true;
    };

    template <typename T>
    LeadingDigits leadingDigits (const juce::String& value)
    {
        auto p = value.getCharPointer().findEndOfWhitespace();
        const auto start = p;
        const bool negative = *p == '-';

        if (negative)
            ++p;

        const auto limit = (juce::uint64) std::numeric_limits<T>::max();
        juce::uint64 magnitude = 0;
        bool inRange = true;

        for (; *p >= '0' && *p <= '9'; ++p)
        {
            const auto digit = (juce::uint64) (*p - '0');

            if (magnitude > (limit - digit) / 10)
                inRange = false;
            else
                magnitude = magnitude * 10 + digit;
        }

        return { juce::String (start, p), inRange };
    }
}

std::unique_ptr<juce::XmlElement> NoiseReducer::createProfileStateXml (const juce::String& tagName) const
{
    // The hand-over's copy, never noiseProfile itself: the audio thread may be writing that.
    std::vector<float> values (noiseProfile.size());
    bool ready = false;
    profileHandover.read (values.data(), ready);

    auto element = std::make_unique<juce::XmlElement> (tagName);
    element->setAttribute ("ready", ready ? 1 : 0);
    element->setAttribute ("numBins", numBins);
    element->setAttribute ("sampleRate", sampleRate);

    const juce::MemoryBlock profileBytes (values.data(), values.size() * sizeof (float));
    element->setAttribute ("profile", profileBytes.toBase64Encoding());
    return element;
}

juce::String NoiseReducer::readProfileStateXml (const juce::XmlElement& element, std::vector<float>& values, bool& ready) const
{
    // Integers are read only once they are known to fit, so that none wraps into a valid value.
    const auto bins = leadingDigits<int> (element.getStringAttribute ("numBins"));
    const auto binsInElement = bins.inRange ? element.getIntAttribute ("numBins", 0) : 0;

    if (! bins.inRange || binsInElement != numBins)
        return "NoiseProfile restore skipped: bin count mismatch ("
               + (bins.inRange ? juce::String (binsInElement) : bins.text) + " vs " + juce::String (numBins) + ")";

    // A flag beyond the range of an int is a number other than 0.
    ready = ! leadingDigits<int> (element.getStringAttribute ("ready")).inRange
            || element.getIntAttribute ("ready", 0) != 0;

    const auto text = element.getStringAttribute ("profile");
    const auto dot = text.indexOfChar ('.');

    if (dot < 0)
        return "NoiseProfile restore failed: base64 decode error";

    // The text starts with the byte count it decodes to. Checking that first refuses a wrong
    // size without decoding it, so a saved state cannot make us allocate an arbitrary amount.
    const auto expectedBytes = (juce::int64) (noiseProfile.size() * sizeof (float));
    const auto declared = leadingDigits<juce::int64> (text.substring (0, dot));
    const auto declaredBytes = declared.inRange ? text.substring (0, dot).getLargeIntValue() : 0;

    if (! declared.inRange || declaredBytes != expectedBytes)
        return "NoiseProfile restore failed: byte size mismatch ("
               + (declared.inRange ? juce::String (declaredBytes) : declared.text) + " vs " + juce::String (expectedBytes) + ")";

    // The checked reader: the framework's skips characters outside the alphabet and leaves the
    // bytes they stood for at zero, so a damaged text would come back as a profile of zeros.
    juce::MemoryBlock profileBytes;

    if (StateBase64::decode (text, profileBytes).isNotEmpty() || (juce::int64) profileBytes.getSize() != expectedBytes)
        return "NoiseProfile restore failed: base64 decode error";

    // A magnitude profile is finite and never negative; anything else would turn the gains, and
    // so the output, into NaN or garbage.
    const auto* decoded = static_cast<const float*> (profileBytes.getData());

    if (! std::all_of (decoded, decoded + numBins, [] (float v) { return std::isfinite (v) && v >= 0.0f; }))
        return "NoiseProfile restore failed: invalid profile values";

    values.assign (decoded, decoded + noiseProfile.size());
    return {};
}

void NoiseReducer::postProfile (const std::vector<float>& values, bool ready)
{
    jassert (values.size() == noiseProfile.size());

    // Taken over by the audio thread at its next block (or by the next prepare or reset).
    profileHandover.post (values.data(), ready);
}

bool NoiseReducer::restoreProfileStateFromXml (const juce::XmlElement& element)
{
    std::vector<float> values;
    bool ready = false;
    const auto refusal = readProfileStateXml (element, values, ready);

    if (refusal.isNotEmpty())
    {
        std::cerr << "[VX-7] " << refusal << std::endl;
        return false;
    }

    postProfile (values, ready);
    return true;
}

// Fuzz target: arbitrary bytes as a feedback server's reply, judged by the client with an
// arbitrary key and HTTP status, and as the fields of a reply the test signs itself. Whatever
// arrives, nothing crashes, a reply is accepted only when its signature is right and its status
// says so, and a correctly signed reply always verifies and carries its message through.

#include "feedback/FeedbackClient.h"
#include "feedback/HmacSha256.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace
{
// Splits the input at its first two zero bytes: key, status code digits, reply body. The body
// becomes text the way the client reads a reply from its stream; split at 0x1f bytes, it also
// gives the fields status, message and user of a reply the fuzzer signs itself.
struct Parts
{
    juce::String key, body;
    int statusCode = 200;
    juce::String fields[3];
};

juce::String utf8 (const std::uint8_t* from, const std::uint8_t* to)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (from), (int) (to - from));
}

Parts split (const std::uint8_t* data, std::size_t size)
{
    Parts parts;
    const auto* end = data + size;
    const auto* keyEnd = std::find (data, end, (std::uint8_t) 0);
    parts.key = utf8 (data, keyEnd);

    const auto* codeStart = keyEnd == end ? end : keyEnd + 1;
    const auto* codeEnd = std::find (codeStart, end, (std::uint8_t) 0);
    parts.statusCode = codeEnd == end ? 200 : utf8 (codeStart, codeEnd).getIntValue() % 1000;

    const auto* bodyStart = codeEnd == end ? end : codeEnd + 1;
    // From a buffer of its own, as the client's stream hands it over (a reply in UTF-16 is read
    // from there two bytes at a time).
    const juce::MemoryBlock bodyBytes (bodyStart, (size_t) (end - bodyStart));
    parts.body = juce::String::createStringFromData (bodyBytes.getData(), (int) bodyBytes.getSize());

    const auto* field = bodyStart;
    for (auto& f : parts.fields)
    {
        const auto* fieldEnd = std::find (field, end, (std::uint8_t) 0x1f);
        f = utf8 (field, fieldEnd);
        field = fieldEnd == end ? end : fieldEnd + 1;
    }

    return parts;
}

[[noreturn]] void fail (const char* what, const juce::String& detail)
{
    std::cerr << "feedback reply fuzzer: " << what << ": " << detail << std::endl;
    std::abort();
}

bool isAcceptedStatus (const juce::String& s) { return s == "ok" || s == "success"; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto parts = split (data, size);
    const auto keyFunction = [&parts] { return parts.key; };

    // The reply as it came.
    const auto result = FeedbackClient::evaluateReply (parts.body, parts.statusCode, keyFunction);
    const auto reply = juce::JSON::parse (parts.body);

    if (reply.getDynamicObject() == nullptr)
    {
        if (result.success || result.message != FeedbackClient::badResponse)
            fail ("a reply that is no JSON object was not refused as bad_response", parts.body);
    }
    else
    {
        const bool verified = HmacSha256::verifyResponseSignature (reply, parts.key);

        if (result.success && ! (verified && isAcceptedStatus (reply["status"].toString())))
            fail ("a reply was accepted without a valid signature and an accepting status", parts.body);

        if (! result.success && result.message.isEmpty())
            fail ("a refusal came without a reason", parts.body);
    }

    // The same text as the three signed fields of a reply of our own: signed with the key, it
    // verifies; with one digit of the signature changed, it does not.
    const auto& fields = parts.fields;
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("status", fields[0]);
    object->setProperty ("message", fields[1]);
    object->setProperty ("user", fields[2]);
    const juce::var signedReply (object.release());
    const auto signature = HmacSha256::hexMac (parts.key, HmacSha256::canonicalText (signedReply));

    if (signature.length() != 64 || ! signature.containsOnly ("0123456789abcdef"))
        fail ("the MAC is not 64 lower-case hex digits", signature);

    signedReply.getDynamicObject()->setProperty ("signature", signature.toUpperCase());
    if (! HmacSha256::verifyResponseSignature (signedReply, parts.key))
        fail ("a correctly signed reply (upper-case digits) did not verify", parts.body);

    // Through the framework's JSON text and back, as it travels. The MAC covers the UTF-8 bytes:
    // text that does not come back byte for byte (bytes that are not UTF-8 come back repaired)
    // cannot verify, and a server never signs such text.
    const auto text = juce::JSON::toString (signedReply);
    const auto before = HmacSha256::canonicalText (signedReply), after = HmacSha256::canonicalText (juce::JSON::parse (text));
    if (std::strcmp (before.toRawUTF8(), after.toRawUTF8()) == 0)
    {
        const auto judged = FeedbackClient::evaluateReply (text, parts.statusCode, keyFunction);
        const auto accepted = isAcceptedStatus (fields[0]);
        const auto expectedMessage = accepted || fields[1].isNotEmpty() ? fields[1]
                                                                        : FeedbackClient::httpPrefix + juce::String (parts.statusCode);

        if (judged.success != accepted || judged.message != expectedMessage)
            fail ("a correctly signed reply was judged wrongly", text + " -> " + judged.message);
    }

    auto forged = signature;
    const auto flip = (int) (size % 64);
    forged = forged.replaceSection (flip, 1, forged[flip] == '0' ? "1" : "0");
    signedReply.getDynamicObject()->setProperty ("signature", forged);
    if (HmacSha256::verifyResponseSignature (signedReply, parts.key))
        fail ("a reply with a wrong signature verified", parts.body);

    return 0;
}

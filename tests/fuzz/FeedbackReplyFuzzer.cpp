// Fuzz target: arbitrary bytes as a feedback server's reply, judged by the client with an
// arbitrary key and HTTP status, and as the fields of a reply the test signs itself. Whatever
// arrives, nothing crashes, a reply is accepted only when its signature is right and its status
// says so, and a correctly signed reply always verifies and carries its message through.

#include "feedback/FeedbackClient.h"
#include "feedback/FeedbackReplyParser.h"
#include "feedback/HmacSha256.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace
{
// Splits the input at its first two zero bytes: key, status code digits, reply body. The body
// stays bytes, as the client reads a reply from its stream; split at 0x1f bytes, it also gives
// the fields status, message and user of a reply the fuzzer signs itself (text, so only when
// they are UTF-8).
struct Parts
{
    juce::String key;
    juce::MemoryBlock body;
    int statusCode = 200;
    juce::String fields[3];
};

juce::String utf8 (const std::uint8_t* from, const std::uint8_t* to)
{
    const auto* text = reinterpret_cast<const char*> (from);
    if (! juce::CharPointer_UTF8::isValidString (text, (int) (to - from)))
        return {};
    return juce::String::fromUTF8 (text, (int) (to - from));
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
    // In a buffer of its own, as the client's stream hands it over.
    parts.body = juce::MemoryBlock (bodyStart, (size_t) (end - bodyStart));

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
    const auto& body = parts.body;
    const auto result = FeedbackClient::evaluateReply (body.getData(), body.getSize(), parts.statusCode, keyFunction);
    const auto reply = FeedbackReplyParser::parse (body.getData(), body.getSize());
    const auto bodyText = juce::String::toHexString (body.getData(), (int) std::min<size_t> (body.getSize(), 200));

    if (reply.getDynamicObject() == nullptr)
    {
        if (result.success || result.message != FeedbackClient::badResponse)
            fail ("a reply that is no JSON object was not refused as bad_response", bodyText);
    }
    else
    {
        const bool verified = HmacSha256::verifyResponseSignature (reply, parts.key);

        if (result.success && ! (verified && isAcceptedStatus (reply["status"].toString())))
            fail ("a reply was accepted without a valid signature and an accepting status", bodyText);

        if (! result.success && result.message.isEmpty())
            fail ("a refusal came without a reason", bodyText);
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
        fail ("a correctly signed reply (upper-case digits) did not verify", bodyText);

    // Through JSON text and back, as it travels. The MAC covers the UTF-8 bytes: text that does
    // not come back byte for byte cannot verify, and a server never signs such text.
    const auto text = juce::JSON::toString (signedReply);
    const auto before = HmacSha256::canonicalText (signedReply),
               after = HmacSha256::canonicalText (FeedbackReplyParser::parse (text.toRawUTF8(), text.getNumBytesAsUTF8()));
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
        fail ("a reply with a wrong signature verified", bodyText);

    return 0;
}

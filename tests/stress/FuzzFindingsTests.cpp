// Guards against what the fuzz targets found: each input, handed to the code it reached, is
// judged like any other.

#include "feedback/FeedbackClient.h"
#include "feedback/HmacSha256.h"

#include <gtest/gtest.h>

namespace
{
const juce::String key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

juce::String signedReply (const juce::String& statusJson, const juce::String& statusText)
{
    const auto mac = HmacSha256::hexMac (key, statusText + "|received|tester");
    return "{\"status\": " + statusJson + ", \"message\": \"received\", \"user\": \"tester\", \"signature\": \"" + mac + "\"}";
}
}

TEST (FuzzFindings, ARepliedNumberTooLongForTheFrameworkIsJudgedLikeAnyOtherValue)
{
    // The framework's JSON reader gathers an exponent's digits in an int and an integer's in an
    // int64, which these overflow (reports inside the framework, suppressed in the sanitizer
    // runs): the number read is meaningless, but the reply is still judged by its signature and
    // its status text.
    const auto getKey = [] { return key; };

    struct Row { juce::String body; bool success; const char* message; };
    const Row rows[] = {
        { "{\"status\": 1e3023456789, \"message\": \"x\"}", false, FeedbackClient::badSignature },
        { "{\"status\": \"ok\", \"message\": 1e3023456789}", false, FeedbackClient::badSignature },
        { "[1e-3023456789]", false, FeedbackClient::badResponse },
        { "{\"status\": 123456789012345678901234567890, \"message\": \"x\"}", false, FeedbackClient::badSignature },
        { signedReply ("\"ok\"", "ok").replace ("}", ", \"n\": 1e3023456789}"), true, "received" },
    };

    for (const auto& row : rows)
    {
        const auto result = FeedbackClient::evaluateReply (row.body, 200, getKey);
        EXPECT_EQ (result.success, row.success) << row.body;
        EXPECT_EQ (result.message, juce::String (row.message)) << row.body;
    }
}

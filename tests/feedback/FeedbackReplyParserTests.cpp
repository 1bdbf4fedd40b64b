// Guards the reader of feedback replies: the value it gives is the framework reader's for every
// standard JSON text, and what the framework's reader cannot survive (too deep, too long, numbers
// out of range, bytes that are not UTF-8) is no reply at all, at limits tested on both sides.

#include "feedback/FeedbackReplyParser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
juce::var parse (const std::string& text)
{
    return FeedbackReplyParser::parse (text.data(), text.size());
}

std::string nested (int depth)
{
    return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
}

// A reply of exactly `bytes` bytes: an object padded with white space.
std::string ofSize (std::size_t bytes)
{
    const std::string body = "{\"status\": \"ok\"}";
    return body.substr (0, body.size() - 1) + std::string (bytes - body.size(), ' ') + "}";
}
}

TEST (FeedbackReplyParser, GivesTheFrameworksValueForStandardJson)
{
    const char* texts[] = {
        "{\"status\": \"ok\", \"message\": \"received\", \"user\": \"tester\", \"signature\": \"00ff\"}",
        "{\"a\": [1, -2, 2147483647, -2147483647, 2147483648, -2147483648, 9223372036854775807], \"b\": {\"c\": null}}",
        "{\"f\": [0.5, -1.25e-3, 1E10, 0], \"t\": true, \"u\": false}",
        "{\"s\": \"esc \\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u00e9 \\u2713\", \"raw\": \"gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xb5\"}",
        "{\"dup\": 1, \"dup\": 2}",
        "  \n{ \"spaced\" :\t[ ] }\n",
        "[{\"in\": \"an array\"}]",
    };

    for (const auto* text : texts)
    {
        const auto ours = parse (text);
        const auto framework = juce::JSON::parse (juce::String::fromUTF8 (text));
        ASSERT_FALSE (ours.isVoid()) << text;
        EXPECT_EQ (juce::JSON::toString (ours, true), juce::JSON::toString (framework, true)) << text;
    }

    // The same types, not only the same text.
    const auto numbers = parse ("[7, 3000000000, 2.5, 18446744073709551615]");
    EXPECT_TRUE (numbers[0].isInt());
    EXPECT_TRUE (numbers[1].isInt64());
    EXPECT_TRUE (numbers[2].isDouble());
    EXPECT_TRUE (numbers[3].isDouble());   // past int64
}

TEST (FeedbackReplyParser, RefusesWhatIsNotOneStandardValueWithinTheLimits)
{
    struct Row { const char* name; std::string text; bool accepted; };
    const Row rows[] = {
        { "nested as deep as allowed", nested (FeedbackReplyParser::maxDepth), true },
        { "one level deeper", nested (FeedbackReplyParser::maxDepth + 1), false },
        { "nested far deeper", nested (100000), false },
        { "as long as allowed", ofSize (FeedbackReplyParser::maxReplyBytes), true },
        { "one byte longer", ofSize (FeedbackReplyParser::maxReplyBytes + 1), false },
        { "a byte-order mark", "\xef\xbb\xbf{\"status\": \"ok\"}", true },
        { "an exponent beyond double", "{\"n\": 1e3023456789}", false },
        { "a tiny exponent", "{\"n\": 1e-3023456789}", true },
        { "cut inside a character", std::string ("{\"m\": \"\xf4"), false },
        { "a lone continuation byte", std::string ("{\"m\": \"\x80\"}"), false },
        { "an encoded surrogate", std::string ("{\"m\": \"\xed\xa0\x80\"}"), false },
        { "an unpaired escaped surrogate", "{\"m\": \"\\ud800\"}", false },
        { "an empty property name", "{\"\": 1}", false },
        { "single quotes", "{'status': 'ok'}", false },
        { "trailing text", "{\"status\": \"ok\"} and more", false },
        { "a trailing comma", "{\"status\": \"ok\",}", false },
        { "unclosed", "{\"status\": \"ok\"", false },
        { "empty", "", false },
    };

    for (const auto& row : rows)
        EXPECT_EQ (! parse (row.text).isVoid(), row.accepted) << row.name;
}

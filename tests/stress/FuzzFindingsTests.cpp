// Guards against what the fuzz targets (and people) found: each input, handed to the code it
// reached, is judged like any other, without a crash, a hang or a sanitizer report. The inputs
// that broke the framework's own readers are the committed files of tests/fuzz/regressions/.

#include "feedback/FeedbackClient.h"
#include "feedback/HmacSha256.h"
#include "stress/StressSupport.h"
#include "support/FuzzRegressions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

namespace
{
const juce::String key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

juce::String signedReply (const juce::String& statusJson, const juce::String& statusText)
{
    const auto mac = HmacSha256::hexMac (key, statusText + "|received|tester");
    return "{\"status\": " + statusJson + ", \"message\": \"received\", \"user\": \"tester\", \"signature\": \"" + mac + "\"}";
}
}

TEST (FuzzFindings, RepliesThatBrokeTheFrameworksReaderAreJudgedLikeAnyOtherReply)
{
    // The framework's JSON reader gathers an exponent's digits in an int and an integer's in an
    // int64 without a limit, recurses once per nesting level and walks text that is not UTF-8
    // past its end. Replies are read by a parser without those faults: a number beyond double's
    // range, a reply nested too deeply or cut inside a character is no reply; an integer past
    // int64 is a number like any other, and the reply is judged by its signature.
    const auto getKey = [] { return key; };

    struct Row { juce::String body; bool success; const char* message; };
    const Row rows[] = {
        { "{\"status\": 1e3023456789, \"message\": \"x\"}", false, FeedbackClient::badResponse },
        { "{\"status\": \"ok\", \"message\": 1e3023456789}", false, FeedbackClient::badResponse },
        { "[1e-3023456789]", false, FeedbackClient::badResponse },
        { "{\"status\": 123456789012345678901234567890, \"message\": \"x\"}", false, FeedbackClient::badSignature },
        { signedReply ("\"ok\"", "ok").replace ("}", ", \"n\": 1e3023456789}"), false, FeedbackClient::badResponse },
        { signedReply ("\"ok\"", "ok").replace ("}", ", \"n\": 123456789012345678901234567890}"), true, "received" },
        { signedReply ("\"ok\"", "ok").replace ("}", ", \"n\": " + juce::String::repeatedString ("[", 100000) + "}"), false, FeedbackClient::badResponse },
    };

    for (const auto& row : rows)
    {
        const auto result = FeedbackClient::evaluateReply (row.body, 200, getKey);
        EXPECT_EQ (result.success, row.success) << row.body.substring (0, 200);
        EXPECT_EQ (result.message, juce::String (row.message)) << row.body.substring (0, 200);
    }

    // The committed findings, as the fuzz target reads them: key, status code, body.
    for (const auto* name : { "nested-100000", "long-exponent", "long-integer", "truncated-utf8" })
    {
        const auto input = vx7test::loadFile (vx7test::fuzzRegression ("feedback", name));
        ASSERT_GT (input.getSize(), 6u) << name;
        const auto* bytes = static_cast<const char*> (input.getData());
        const auto* body = static_cast<const char*> (std::memchr (bytes + 2, 0, input.getSize() - 2)) + 1;
        const auto size = (size_t) (bytes + input.getSize() - body);

        const auto result = FeedbackClient::evaluateReply (body, size, 200, [] { return juce::String ("k"); });
        EXPECT_FALSE (result.success) << name;
        EXPECT_EQ (result.message, juce::String (std::string_view (name) == "long-integer" ? FeedbackClient::badSignature
                                                                                           : FeedbackClient::badResponse)) << name;
    }
}

//==============================================================================
namespace
{
// Restores bytes into a fresh processor on a thread of its own (a hang fails the test rather
// than the run), and returns what it printed.
std::string restoreGuarded (VelmoraAudioProcessor& p, const juce::MemoryBlock& block, const char* name)
{
    std::string printed;
    vx7stress::GuardedThread restore ([&]
    {
        testing::internal::CaptureStderr();
        p.setStateInformation (block.getData(), (int) block.getSize());
        printed = testing::internal::GetCapturedStderr();
    });
    restore.finish (name, std::chrono::seconds (60));
    return printed;
}
}

TEST (FuzzFindings, StatesThatBrokeTheFrameworksReaderAreRefused)
{
    // Text cut inside a multi-byte character made the framework's XML reader read past the end
    // of its buffer; 200,000 nested elements overflowed the stack; an empty processing
    // instruction before text looped for ever. Each is refused and changes nothing: the text that
    // is not well-formed as unreadable, the nesting by the reader's limit, which the message names.
    const std::pair<const char*, const char*> findings[] = {
        { "truncated-utf8", "[VX-7] setStateInformation: invalid XML root tag\n" },
        { "nested-200000", "[VX-7] setStateInformation: state refused: more than 16 levels of nesting\n" },
        { "processing-instruction-before-text", "[VX-7] setStateInformation: invalid XML root tag\n" },
    };

    for (const auto& [name, message] : findings)
    {
        VelmoraAudioProcessor p;
        p.apvts.getParameter ("outputGain")->setValueNotifyingHost (p.apvts.getParameter ("outputGain")->convertTo0to1 (6.0f));

        const auto printed = restoreGuarded (p, vx7test::stateFromFuzzInput (vx7test::loadFile (vx7test::fuzzRegression ("state", name))), name);

        EXPECT_EQ (printed, message) << name;
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("outputGain")->load(), 6.0f) << name;
    }
}

//==============================================================================
TEST (FuzzFindings, ProcessingInstructionsInAStateAreReadWithoutHangingTheHost)
{
    // The framework's XML reader loops for ever on an element holding a processing instruction
    // followed by text. A state is read by a parser without that fault: instructions are legal
    // XML and are passed over, malformed ones make the state unreadable.
    const juce::String declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
    const juce::String param = "<PARAM id=\"outputGain\" value=\"-3.0\"/>";

    struct Row { const char* name; juce::String text; bool accepted; };
    const Row rows[] = {
        { "instruction before text", declaration + "<Parameters stateVersion=\"1\"><?pi?>text" + param + "</Parameters>", true },
        { "the fuzzer's smallest case", "<?" "?><s><?" "?>A", false },
        { "instruction in a child", declaration + "<Parameters stateVersion=\"1\"><PARAM id=\"outputGain\" value=\"-3.0\"><?x?>y</PARAM></Parameters>", true },
        { "our own form", declaration + "<Parameters stateVersion=\"1\">" + param + "</Parameters>", true },
        { "no declaration", "<Parameters stateVersion=\"1\">" + param + "</Parameters>", true },
        { "a comment before text", declaration + "<Parameters stateVersion=\"1\"><!-- note -->text" + param + "</Parameters>", true },
    };

    for (const auto& row : rows)
    {
        VelmoraAudioProcessor p;
        juce::MemoryBlock block;
        {
            juce::MemoryOutputStream out (block, false);
            out.writeInt (0x21324356);
            out.writeInt ((int) row.text.getNumBytesAsUTF8() + 1);
            out << row.text;
            out.writeByte (0);
        }

        const auto printed = restoreGuarded (p, block, row.name);
        const auto gain = p.apvts.getRawParameterValue ("outputGain")->load();

        if (row.accepted)
        {
            EXPECT_EQ (printed, "") << row.name;
            EXPECT_EQ (gain, -3.0f) << row.name;
        }
        else
        {
            EXPECT_EQ (printed, "[VX-7] setStateInformation: invalid XML root tag\n") << row.name;
            EXPECT_EQ (gain, 0.0f) << row.name;
        }
    }
}

//==============================================================================
TEST (FuzzFindings, StatesThatTookTheReaderLongOrSlippedPastItAreJudgedByTheirContent)
{
    // One element with 50,000 attributes and 99,000 empty siblings each took seconds to read
    // (every attribute and child was appended at the end of a list walked from its start) and
    // are now beyond the reader's limits; a processing instruction inside the root is legal and
    // read; a bin count of 2^32 + 1025 read as 1025 before it was checked.
    struct Row { const char* name; std::string printed; bool parametersRestored; };
    const Row rows[] = {
        { "attributes-50000", "[VX-7] setStateInformation: state refused: more than 64 attributes on one element\n", false },
        { "siblings-99000", "[VX-7] setStateInformation: state refused: more than 1000 elements\n", false },
        { "processing-instruction-in-parameters", "", true },
        { "profile-bin-count-wrapping-to-1025", "[VX-7] NoiseProfile restore skipped: bin count mismatch (4294968321 vs 1025)\n", true },
    };

    for (const auto& row : rows)
    {
        VelmoraAudioProcessor p;
        auto* gain = p.apvts.getParameter ("outputGain");
        gain->setValueNotifyingHost (gain->convertTo0to1 (6.0f));
        const auto profileBefore = p.noiseReducerL.createProfileStateXml ("P")->getStringAttribute ("profile");

        const auto printed = restoreGuarded (p, vx7test::stateFromFuzzInput (vx7test::loadFile (vx7test::fuzzRegression ("state", row.name))), row.name);

        EXPECT_EQ (printed, row.printed) << row.name;
        // Restored states carry no outputGain, so a restore sets it back to its default.
        EXPECT_EQ (p.apvts.getRawParameterValue ("outputGain")->load(), row.parametersRestored ? 0.0f : 6.0f) << row.name;
        EXPECT_EQ (p.noiseReducerL.createProfileStateXml ("P")->getStringAttribute ("profile"), profileBefore) << row.name;
    }
}

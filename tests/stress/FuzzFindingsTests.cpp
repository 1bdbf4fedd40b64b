// Guards against what the fuzz targets found: each input, handed to the code it reached, is
// judged like any other.

#include "feedback/FeedbackClient.h"
#include "feedback/HmacSha256.h"
#include "stress/StressSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

//==============================================================================
TEST (FuzzFindings, AStateWithAProcessingInstructionBeforeTextIsRefusedInsteadOfHangingTheHost)
{
    // The framework's XML reader loops for ever on an element holding a processing instruction
    // followed by text. Such a state (a corrupted project) would freeze the host's message thread
    // in setStateInformation; it is refused at once, like any unreadable state.
    const juce::String declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
    const juce::String goodBody = "<Parameters stateVersion=\"1\"><PARAM id=\"outputGain\" value=\"-3.0\"/></Parameters>";

    struct Row { const char* name; juce::String text; bool accepted; };
    const Row rows[] = {
        { "instruction before text", declaration + "<Parameters stateVersion=\"1\"><?pi?>text</Parameters>", false },
        { "the fuzzer's smallest case", "<?" "?><s><?" "?>A", false },
        { "instruction in a child", declaration + "<Parameters stateVersion=\"1\"><PARAM id=\"outputGain\" value=\"-3.0\"><?x?>y</PARAM></Parameters>", false },
        { "our own form", declaration + goodBody, true },
        { "no declaration", goodBody, true },
        { "a comment before text", declaration + "<Parameters stateVersion=\"1\"><!-- note -->text<PARAM id=\"outputGain\" value=\"-3.0\"/></Parameters>", true },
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

        std::string printed;
        vx7stress::GuardedThread restore ([&]
        {
            testing::internal::CaptureStderr();
            p.setStateInformation (block.getData(), (int) block.getSize());
            printed = testing::internal::GetCapturedStderr();
        });
        restore.finish (row.name, std::chrono::seconds (60));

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

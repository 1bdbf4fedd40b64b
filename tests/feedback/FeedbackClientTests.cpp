// Guards the feedback client against a real local feedback server: the request it posts, every
// outcome of a reply (signed, unsigned, forged, malformed, refused), an unreachable server, a
// build without a server, cancellation by deletion and by the last plug-in instance going, and
// the shipped endpoint with its settings kept out of the binary in clear.

#include "feedback/FeedbackClient.h"
#include "feedback/FeedbackSettings.h"
#include "feedback/FeedbackTestSupport.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace vx7test;

//==============================================================================
TEST (FeedbackRequest, CarriesTheSixPropertiesInOrder)
{
    const auto text = juce::String::fromUTF8 ("It \"crackles\"\nat 96 kHz ✓");
    const auto body = FeedbackClient::buildRequestBody ("bug", text);
    const auto parsed = juce::JSON::parse (body);
    auto* object = parsed.getDynamicObject();
    ASSERT_NE (object, nullptr) << body;

    const auto& props = object->getProperties();
    const char* expectedNames[] = { "category", "message", "plugin_name", "plugin_version", "os_name", "daw_name" };
    ASSERT_EQ (props.size(), 6);

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (props.getName (i).toString(), juce::String (expectedNames[i]));

    EXPECT_EQ (parsed["category"].toString(), "bug");
    EXPECT_EQ (parsed["message"].toString(), text);
    EXPECT_EQ (parsed["plugin_name"].toString(), "VX-7");
    EXPECT_EQ (parsed["plugin_version"].toString(), "1.0.3");
    EXPECT_EQ (parsed["os_name"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (parsed["daw_name"].toString(), juce::String (juce::PluginHostType().getHostDescription()));

    // The framework's multi-line layout, not one line.
    EXPECT_EQ (body, juce::JSON::toString (parsed, false));
    EXPECT_TRUE (body.containsChar ('\n'));
}

//==============================================================================
namespace
{
struct ReplyCase
{
    const char* text;      // the feedback text; "scenario:<name>" picks the server's reply
    bool success;
    const char* message;
};

const ReplyCase replyCases[] = {
    { "The knob is great", true, "received feature" },      // signed "ok"
    { "scenario:success", true, "" },                        // signed "success", empty message
    { "scenario:upper_hex", true, "received upper" },        // the MAC in upper-case hex
    { "scenario:unicode", true, "danke schön ✓" },           // signed over UTF-8 text
    { "scenario:unsigned", false, "bad_signature" },         // no signature at all
    { "scenario:empty_signature", false, "bad_signature" },
    { "scenario:wrong_signature", false, "bad_signature" },  // signed with another key
    { "scenario:tampered", false, "bad_signature" },         // status changed after signing
    { "scenario:status_caps", false, "accepted" },           // "OK" is not "ok"
    { "scenario:http_503", false, "http_503" },              // refusal with an empty message
    { "scenario:http_500", false, "http_500" },
    { "scenario:rate_limited", false, "rate_limited" },      // HTTP 429 with a JSON refusal
    { "scenario:code:db_error", false, "db_error" },
    { "scenario:code:quota_exceeded", false, "quota_exceeded" },
    { "scenario:not_json", false, "bad_response" },
    { "scenario:html", false, "bad_response" },
    { "scenario:array", false, "bad_response" },
    { "scenario:empty", false, "bad_response" },
    { "scenario:padded:65536", true, "padded" },             // a reply as long as one may be
    { "scenario:padded:65537", false, "bad_response" },      // one byte longer: not read on
};

class FeedbackReplies : public FeedbackServerTest,
                        public ::testing::WithParamInterface<ReplyCase>
{
};
}

TEST_P (FeedbackReplies, EachReplyEndsInItsResult)
{
    const auto& c = GetParam();
    const auto delivery = sendAndWait ("feature", juce::String::fromUTF8 (c.text));

    ASSERT_EQ (delivery->calls, 1) << c.text;
    EXPECT_EQ (delivery->result.success, c.success) << c.text;
    EXPECT_EQ (delivery->result.message, juce::String::fromUTF8 (c.message)) << c.text;
    EXPECT_EQ (FeedbackClient::getNumLiveClients(), 0);

    EXPECT_EQ (server->readLine(), requestLine ("feature", juce::String::fromUTF8 (c.text)));
}

INSTANTIATE_TEST_SUITE_P (AgainstLocalServer, FeedbackReplies, ::testing::ValuesIn (replyCases));

//==============================================================================
using FeedbackClientTest = FeedbackServerTest;

TEST_F (FeedbackClientTest, EveryCategoryArrivesAsSent)
{
    for (const auto* category : { "bug", "feature", "other" })
    {
        const auto delivery = sendAndWait (category, "Hello");
        ASSERT_EQ (delivery->calls, 1);
        EXPECT_TRUE (delivery->result.success) << delivery->result.message;
        EXPECT_EQ (delivery->result.message, juce::String ("received ") + category);
        EXPECT_EQ (server->readLine(), requestLine (category, "Hello"));
    }
}

TEST_F (FeedbackClientTest, AFullLengthMessageArrivesWhole)
{
    // 4000 characters, many of them beyond ASCII, with quotes and line breaks to escape.
    const auto unit = juce::String::fromUTF8 ("Grüße \"✓\"\n");
    auto text = juce::String::repeatedString (unit, 4000 / unit.length() + 1).substring (0, 3999) + "!";
    ASSERT_EQ (text.length(), 4000);

    const auto delivery = sendAndWait ("other", text);
    ASSERT_EQ (delivery->calls, 1);
    EXPECT_TRUE (delivery->result.success) << delivery->result.message;
    EXPECT_EQ (server->readLine(), requestLine ("other", text));
}

TEST_F (FeedbackClientTest, TheServerRefusesARequestThatBreaksTheProtocol)
{
    // The server checks what it receives, so the accepted requests above were right.
    const auto wrongOrder = juce::String (R"({ "message": "Hello", "category": "bug", "plugin_name": "VX-7",)"
                                          R"( "plugin_version": "1.0.3", "os_name": "Linux", "daw_name": "Unknown" })");
    const auto badCategory = FeedbackClient::buildRequestBody ("praise", "Hello");

    for (const auto& body : { wrongOrder, badCategory })
    {
        auto delivery = std::make_shared<Delivery>();
        new FeedbackClient (body, [delivery] (FeedbackClient::Result r) { ++delivery->calls; delivery->result = r; });
        ASSERT_TRUE (pumpUntil ([&] { return delivery->calls > 0; }));

        EXPECT_FALSE (delivery->result.success);
        EXPECT_TRUE (delivery->result.message.startsWith ("bad_request")) << delivery->result.message;
    }
}

TEST_F (FeedbackClientTest, DeletingTheClientMidRequestDeliversNothing)
{
    auto delivery = std::make_shared<Delivery>();
    auto* client = new FeedbackClient (FeedbackClient::buildRequestBody ("bug", "scenario:hang"),
                                       [delivery] (FeedbackClient::Result r) { ++delivery->calls; delivery->result = r; });

    // The server has the whole request and will never answer: the thread is blocked in its read.
    ASSERT_EQ (server->readLine(), requestLine ("bug", "scenario:hang"));
    EXPECT_TRUE (client->isThreadRunning());
    EXPECT_EQ (FeedbackClient::getNumLiveClients(), 1);

    delete client;
    EXPECT_EQ (FeedbackClient::getNumLiveClients(), 0);

    pumpPending();  // whatever the thread posted on its way out arrives now, and is dropped
    EXPECT_EQ (delivery->calls, 0);
}

TEST_F (FeedbackClientTest, TheLastPluginInstanceGoingCancelsRequestsInFlight)
{
    auto first = std::make_unique<VelmoraAudioProcessor>();
    auto second = std::make_unique<VelmoraAudioProcessor>();

    const auto delivery = startRequest ("bug", "scenario:hang");
    ASSERT_EQ (server->readLine(), requestLine ("bug", "scenario:hang"));

    // Another instance still holds the library: the request goes on.
    first.reset();
    EXPECT_EQ (FeedbackClient::getNumLiveClients(), 1);

    second.reset();
    EXPECT_EQ (FeedbackClient::getNumLiveClients(), 0);

    pumpPending();
    EXPECT_EQ (delivery->calls, 0);

    // Requests work again once an instance exists again.
    const VelmoraAudioProcessor third;
    const auto after = sendAndWait ("other", "Hello again");
    ASSERT_EQ (after->calls, 1);
    EXPECT_TRUE (after->result.success);
}

TEST_F (FeedbackClientTest, EveryRequestEndsWithinItsTimeLimit)
{
    // A server that accepts the request and never answers is given up on after the connection's
    // time-out; one that keeps sending a trickle, fast enough never to look stalled, at the
    // request's time limit. Either way the user gets a failure instead of waiting for ever. The
    // limits are shortened, and each row leaves only one of them short enough to end the
    // request, so the result says which rule ended it, whatever the machine's load.
    struct Row { const char* text; FeedbackClient::Limits limits; };
    const Row rows[] = {
        { "scenario:hang", { 1000, 600000, FeedbackClient::cancelAllWaitMs } },
        { "scenario:drip", { 600000, 2500, FeedbackClient::cancelAllWaitMs } },
    };

    for (const auto& row : rows)
    {
        const FeedbackClient::ScopedLimits limits (row.limits);
        const auto delivery = startRequest ("bug", row.text);
        ASSERT_TRUE (pumpUntil ([&] { return delivery->calls > 0 && FeedbackClient::getNumLiveClients() == 0; }, 120000))
            << row.text;

        EXPECT_EQ (delivery->calls, 1) << row.text;
        EXPECT_FALSE (delivery->result.success) << row.text;
        EXPECT_EQ (delivery->result.message, "timed_out") << row.text;
        EXPECT_EQ (server->readLine(), requestLine ("bug", row.text));
    }
}

TEST_F (FeedbackClientTest, TheLastInstanceGoingCancelsEveryRequestAndKeepsTheirCode)
{
    // The last instance going cancels every request in flight and waits for them within one
    // limit; the threads are gone afterwards, and nothing is delivered. A thread may still be
    // on its way out when the host unloads the library: where the code is a library of its
    // own (a plug-in), it stays loaded; the hosted test checks that side. The limits are
    // injected: the shipped one, one shorter than a cancelled thread's way out (its stream's
    // poll), so that the wait is cut short, and none at all.
    constexpr int slackMs = 250;

    for (const int waitMs : { FeedbackClient::cancelAllWaitMs, 300, 0 })
    {
        const FeedbackClient::ScopedLimits limits ({ FeedbackClient::connectTimeoutMs, FeedbackClient::requestTimeLimitMs, waitMs });
        auto processor = std::make_unique<VelmoraAudioProcessor>();

        std::vector<std::shared_ptr<Delivery>> deliveries;
        for (const auto* category : { "bug", "feature", "other" })
        {
            deliveries.push_back (startRequest (category, "scenario:hang"));
            ASSERT_EQ (server->readLine(), requestLine (category, "scenario:hang"));
        }

        const auto started = juce::Time::getMillisecondCounter();
        processor.reset();
        const auto waited = (int) (juce::Time::getMillisecondCounter() - started);

        EXPECT_LE (waited, waitMs + slackMs) << "the host's thread waited past the limit";
        ASSERT_TRUE (pumpUntil ([] { return FeedbackClient::getNumLiveClients() == 0; })) << waitMs;
        pumpPending();

        for (const auto& d : deliveries)
            EXPECT_EQ (d->calls, 0) << waitMs;
        EXPECT_FALSE (FeedbackClient::isCodeKeptLoaded()) << "this test program is no library";
    }
}

TEST_F (FeedbackClientTest, ResultsArriveOnTheMessageThreadOnce)
{
    auto calls = std::make_shared<int> (0);
    auto onMessageThread = std::make_shared<bool> (false);

    FeedbackClient::send ("bug", "Hello", [calls, onMessageThread] (FeedbackClient::Result)
    {
        ++*calls;
        *onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    });

    ASSERT_TRUE (pumpUntil ([&] { return FeedbackClient::getNumLiveClients() == 0; }));
    pumpPending();
    EXPECT_EQ (*calls, 1);
    EXPECT_TRUE (*onMessageThread);
}

//==============================================================================
TEST (FeedbackClientNetwork, AClosedPortIsNetworkUnreachable)
{
    // A port that was free a moment ago: nothing listens there.
    int port = 0;
    {
        juce::StreamingSocket socket;
        ASSERT_TRUE (socket.createListener (0, "127.0.0.1"));
        port = socket.getBoundPort();
    }
    ASSERT_GT (port, 0);

    const FeedbackClient::ScopedLocalServer redirect (port, makeTestKey());
    const auto delivery = sendAndWait ("bug", "Hello");

    ASSERT_EQ (delivery->calls, 1);
    EXPECT_FALSE (delivery->result.success);
    EXPECT_EQ (delivery->result.message, "network_unreachable");
}

//==============================================================================
TEST (FeedbackEndpoint, TheShippedEndpointIsHttpsToTheConfiguredHost)
{
    const auto shipped = FeedbackClient::Endpoint::shipped();

    if (FeedbackSettings::isConfigured())
    {
        EXPECT_EQ (shipped.url, "https://" + FeedbackSettings::serverHost() + "/v1/vx7/feedback");
        EXPECT_EQ (shipped.key(), FeedbackSettings::hmacKey());
        EXPECT_EQ (FeedbackSettings::hmacKey().length(), 64);
    }
    else
    {
        EXPECT_TRUE (shipped.url.isEmpty());
        EXPECT_TRUE (FeedbackSettings::serverHost().isEmpty());
        EXPECT_TRUE (FeedbackSettings::hmacKey().isEmpty());
    }

    EXPECT_EQ (FeedbackClient::Endpoint::current().url, shipped.url);

    {
        const FeedbackClient::ScopedLocalServer outer (4321, "outer");
        {
            const FeedbackClient::ScopedLocalServer inner (4322, "inner");
            EXPECT_EQ (FeedbackClient::Endpoint::current().url, "http://127.0.0.1:4322/v1/vx7/feedback");
            EXPECT_EQ (FeedbackClient::Endpoint::current().key(), "inner");
        }
        EXPECT_EQ (FeedbackClient::Endpoint::current().url, "http://127.0.0.1:4321/v1/vx7/feedback");
    }

    EXPECT_EQ (FeedbackClient::Endpoint::current().url, shipped.url);
}

TEST (FeedbackEndpoint, ABuildWithoutAServerFailsAtOnceWithoutPosting)
{
    if (FeedbackSettings::isConfigured())
        GTEST_SKIP() << "this build has a feedback server configured";

    const auto delivery = sendAndWait ("bug", "Hello");
    ASSERT_EQ (delivery->calls, 1);
    EXPECT_FALSE (delivery->result.success);
    EXPECT_EQ (delivery->result.message, "not_configured");
}

TEST (FeedbackEndpoint, TheHostAndKeyAreNotInTheBinaryInClear)
{
    if (! FeedbackSettings::isConfigured())
        GTEST_SKIP() << "this build has no feedback settings to hide";

    // This test program links the same library as the plug-in.
    juce::MemoryBlock binary;
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::currentExecutableFile).loadFileAsData (binary));

    for (const auto& secret : { FeedbackSettings::hmacKey(), FeedbackSettings::serverHost() })
    {
        const auto* data = static_cast<const char*> (binary.getData());
        const std::string haystack (data, binary.getSize());
        const std::string needle (secret.toRawUTF8());
        ASSERT_FALSE (needle.empty());
        EXPECT_EQ (haystack.find (needle), std::string::npos) << "found in clear: " << needle;

        // Nor as its hexadecimal spelling.
        const auto hex = juce::String::toHexString (secret.toRawUTF8(), (int) secret.getNumBytesAsUTF8(), 0);
        EXPECT_EQ (haystack.find (hex.toStdString()), std::string::npos);
    }
}

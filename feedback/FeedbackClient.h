#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <optional>

// Posts one feedback message to the maker's feedback server and reports one result.
//
// The client is fire-and-forget: it is created with `new` on the message thread, starts its own
// "VX7_FeedbackClient" thread at once, posts the JSON request there, checks the HMAC signature
// of the reply and hands the outcome back to the message thread, where onResult is called (at
// most once) and the client deletes itself. Nobody owns it; closing the dialog or the editor
// does not stop it. Deleting it earlier (message thread) cancels a blocking connect or read and
// delivers nothing.
//
// A request must not outlive the plug-in's code, since a host may unload the library as soon as
// its last instance is gone: each plug-in instance holds an InstanceScope, and when the last one
// goes, every request still in flight is cancelled and waited for (within cancelAllWaitMs in
// all), and its result dropped. A request's thread runs this library's code up to its very
// end, after it has delivered its result or been waited for: a cancelled one may still be
// inside the network code's wait (up to a second), and any one is on its way out of the
// thread's own code and the thread-exit code for a moment after run() returns. So the first
// request's thread keeps the library that holds this code loaded for the rest of the process:
// the host's unloading it then leaves it mapped, and a thread that is still running finds its
// code there.
//
// Every request ends: a connection that cannot be made within connectTimeoutMs, a server that
// sends nothing for that long, and a request that has not finished within requestTimeLimitMs
// all give (false, "timed_out"). A reply longer than FeedbackReplyParser::maxReplyBytes is not
// read further and counts as a bad response. These limits are those of Limits::current(), which
// tests may shorten with a ScopedLimits.
class FeedbackClient final : public juce::Thread,
                             private juce::Timer
{
public:
    struct Result
    {
        bool success = false;
        juce::String message;  // the server's "message", or one of the codes below
    };

    using ResultCallback = std::function<void (Result)>;

    // Codes of the client's own; "http_" + the status code is the last.
    static constexpr const char* networkUnreachable = "network_unreachable";
    static constexpr const char* badResponse = "bad_response";
    static constexpr const char* badSignature = "bad_signature";
    static constexpr const char* notConfigured = "not_configured";
    static constexpr const char* timedOut = "timed_out";
    static constexpr const char* httpPrefix = "http_";

    static constexpr const char* pluginName = "VX-7";
    static constexpr const char* pluginVersion = "1.0.3";
    static constexpr const char* endpointPath = "/v1/vx7/feedback";

    // How long the destructor waits for the thread after cancelling it, and again after a
    // second cancel.
    static constexpr int firstStopWaitMs = 1000;
    static constexpr int secondStopWaitMs = 500;

    // The connection's time-out, which is also how long a silent server is waited for, and the
    // limit of a whole request, from the client's construction.
    static constexpr int connectTimeoutMs = 10000;
    static constexpr int requestTimeLimitMs = 20000;

    // How long cancelAll() waits for all the threads together. A thread still running then (none
    // takes that long once its stream is cancelled) is left to end by itself; its client is
    // deleted when it has.
    static constexpr int cancelAllWaitMs = 1500;

    //==============================================================================
    // The time limits a client works with, taken when it is constructed (cancelAllWaitMs when
    // cancelAll() runs).
    struct Limits
    {
        int connectTimeoutMs = FeedbackClient::connectTimeoutMs;
        int requestTimeLimitMs = FeedbackClient::requestTimeLimitMs;
        int cancelAllWaitMs = FeedbackClient::cancelAllWaitMs;

        // The limits above, unless a ScopedLimits is in place.
        static Limits current();
    };

    // For tests: while it lives, new clients and cancelAll() work with these limits instead, so
    // that a test of a time-out waits for a short one.
    class ScopedLimits
    {
    public:
        explicit ScopedLimits (const Limits& limits);
        ~ScopedLimits();

    private:
        std::optional<Limits> previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedLimits)
    };

    //==============================================================================
    // Where requests go and the key their replies are checked with.
    struct Endpoint
    {
        juce::String url;                  // empty when the build has no server
        std::function<juce::String()> key; // asked each time a reply is checked

        // "https://" + the configured host + "/v1/vx7/feedback", with the configured key.
        static Endpoint shipped();

        // The shipped endpoint, unless a ScopedLocalServer is in place.
        static Endpoint current();
    };

    // For tests: while it lives, new requests go to a server of the test's own on the loopback
    // interface, http://127.0.0.1:port/v1/vx7/feedback, whose replies are signed with testKey.
    class ScopedLocalServer
    {
    public:
        ScopedLocalServer (int port, const juce::String& testKey);
        ~ScopedLocalServer();

    private:
        std::optional<Endpoint> previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedLocalServer)
    };

    // Held by each plug-in instance; when the last one goes, cancelAll() runs.
    class InstanceScope
    {
    public:
        InstanceScope();
        ~InstanceScope();

    private:
        JUCE_DECLARE_NON_COPYABLE (InstanceScope)
    };

    //==============================================================================
    // The request's JSON text: "category", "message", "plugin_name", "plugin_version",
    // "os_name" and "daw_name", in this order, in the framework's multi-line layout.
    static juce::String buildRequestBody (const juce::String& category, const juce::String& message);

    // Starts a request for category and message to the current endpoint.
    static void send (const juce::String& category, const juce::String& message, ResultCallback onResult);

    // Judges a reply: its body, its HTTP status code and the key its signature must match.
    static Result evaluateReply (const void* body, size_t size, int statusCode, const std::function<juce::String()>& key);
    static Result evaluateReply (const juce::String& body, int statusCode, const std::function<juce::String()>& key);

    // Starts the thread; the client then deletes itself on the message thread.
    FeedbackClient (juce::String requestBody, ResultCallback onResult);

    // Message thread. Cancels the request and waits for the thread; nothing is delivered.
    ~FeedbackClient() override;

    // Cancels every request in flight, waits for their threads and deletes the clients; results
    // still on their way are dropped.
    static void cancelAll();

    // Clients constructed and not yet deleted, in the whole process.
    static int getNumLiveClients() noexcept;

    // Whether a request's thread has made sure the library holding this code stays loaded until
    // the process ends (false where the code is part of the program itself, which always stays).
    static bool isCodeKeptLoaded() noexcept;

private:
    void run() override;
    void timerCallback() override;

    bool shouldStop() const noexcept;
    void publishStream (juce::WebInputStream* stream);
    void cancelActiveStream();
    void requestStop();

    void dispatchResult (Result result);
    void selfDestruct();
    static void finishOnMessageThread (juce::uint64 clientId, std::optional<Result> result);

    const juce::String requestBody;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> outOfTime { false };
    ResultCallback onResult;
    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;
    const Endpoint endpoint;
    const Limits limits;
    const juce::uint64 clientId;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedbackClient)
};

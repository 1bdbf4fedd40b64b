#pragma once

// Helpers for the feedback tests: the local feedback server (tests/feedback/feedback_server.py)
// run as a child process on 127.0.0.1 with a key of the test's own, and bounded pumping of the
// message loop while a request is on its way.

#include "feedback/FeedbackClient.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace juce
{
// The framework's own step of its Linux message loop. The shared code is built without modal
// loops (a plug-in must not run them), so MessageManager::runDispatchLoopUntil is not there to
// call; this one dispatches what is pending, or returns false at once when nothing is.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace vx7test
{
// Delivers everything the message loop holds right now: posted results, text-change messages.
inline void pumpPending()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Runs the message loop until done() holds or the limit has passed; returns done(). The limit
// only bounds a failing test; nothing depends on how long it takes.
inline bool pumpUntil (const std::function<bool()>& done, int limitMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return done();

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

// A fresh random key of 64 hex digits, like the real one in length and alphabet.
inline juce::String makeTestKey()
{
    juce::Random random;
    juce::String key;

    for (int i = 0; i < 64; ++i)
        key << juce::String::charToString ("0123456789abcdef"[random.nextInt (16)]);

    return key;
}

// The local feedback server. It listens on a free port of 127.0.0.1 and ends when this object
// goes, or by itself after two minutes.
class LocalFeedbackServer
{
public:
    explicit LocalFeedbackServer (const juce::String& signingKey)
    {
        const juce::String python (VX7_PYTHON3);

        if (python.isEmpty())
            return;

        const juce::StringArray command { python, VX7_FEEDBACK_SERVER_SCRIPT, "--port", "0",
                                          "--key", signingKey, "--lifetime", "120" };

        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return;

        const auto first = readLine();
        if (first.startsWith ("port "))
            port = first.fromFirstOccurrenceOf ("port ", false, false).getIntValue();
    }

    ~LocalFeedbackServer()
    {
        if (process.isRunning())
            process.kill();
    }

    bool isRunning() const noexcept { return port > 0; }
    int getPort() const noexcept { return port; }

    // The next line the server writes, "request <scenario> <category> <characters in the text>"
    // once it has read a request in full. Blocks until the line is there or the server has ended.
    juce::String readLine()
    {
        juce::MemoryOutputStream line;
        char c = 0;

        while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
            line.writeByte (c);

        return line.toString();
    }

private:
    juce::ChildProcess process;
    int port = 0;
};

// The line the server writes for a request with this category and text.
inline juce::String requestLine (const juce::String& category, const juce::String& text)
{
    const auto scenario = text.startsWith ("scenario:") ? text.fromFirstOccurrenceOf ("scenario:", false, false)
                                                        : juce::String ("ok");
    return "request " + scenario + " " + category + " " + juce::String (text.length());
}

// What a client delivered to its callback.
struct Delivery
{
    int calls = 0;
    FeedbackClient::Result result;
};

// Starts a client the way the dialog does, for a category and a text.
inline std::shared_ptr<Delivery> startRequest (const juce::String& category, const juce::String& text)
{
    auto delivery = std::make_shared<Delivery>();
    FeedbackClient::send (category, text, [delivery] (FeedbackClient::Result r)
    {
        ++delivery->calls;
        delivery->result = r;
    });
    return delivery;
}

// Sends and waits until the result has come and the client has deleted itself.
inline std::shared_ptr<Delivery> sendAndWait (const juce::String& category, const juce::String& text)
{
    auto delivery = startRequest (category, text);
    pumpUntil ([&] { return delivery->calls > 0 && FeedbackClient::getNumLiveClients() == 0; });
    return delivery;
}

// A test fixture with the local server running and every request pointed at it.
class FeedbackServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::String (VX7_PYTHON3).isEmpty())
            GTEST_SKIP() << "python3 was not found when the build was configured";

        server = std::make_unique<LocalFeedbackServer> (testKey);
        ASSERT_TRUE (server->isRunning()) << "the local feedback server did not start";
        redirect = std::make_unique<FeedbackClient::ScopedLocalServer> (server->getPort(), testKey);
    }

    void TearDown() override
    {
        // Whatever a test left in flight goes before the server does.
        FeedbackClient::cancelAll();
        redirect.reset();
        server.reset();
        EXPECT_EQ (FeedbackClient::getNumLiveClients(), 0);
    }

    const juce::String testKey = makeTestKey();
    std::unique_ptr<LocalFeedbackServer> server;
    std::unique_ptr<FeedbackClient::ScopedLocalServer> redirect;
};
}

#include "feedback/FeedbackClient.h"

#include "feedback/FeedbackReplyParser.h"
#include "feedback/FeedbackSettings.h"
#include "feedback/HmacSha256.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstring>
#include <map>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <dlfcn.h>
#endif
#include <vector>

namespace
{
// Every client in flight by id, the live-client count and the plug-in instance count. Posted
// calls carry a client's id rather than its address, so a call that arrives after the client
// was cancelled and deleted finds nothing and does nothing.
struct Registry
{
    juce::CriticalSection lock;
    std::map<juce::uint64, FeedbackClient*> inFlight;
    // Cancelled by cancelAll() but not ended within its wait: deleted when their thread has ended.
    std::map<juce::uint64, FeedbackClient*> orphans;
    juce::uint64 lastId = 0;
    int pluginInstances = 0;
    std::optional<FeedbackClient::Endpoint> localServer;
    std::optional<FeedbackClient::Limits> limits;
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::atomic<int> liveClients { 0 };
std::atomic<bool> codeKeptLoaded { false };

// Marks the shared library that holds this code as never to be unloaded (RTLD_NODELETE on a
// library that is already loaded, RTLD_NOLOAD): the host's dlclose then leaves it mapped. The
// handle is never closed. Nothing to do, and false, where the code is part of the program.
bool keepThisLibraryLoaded()
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    Dl_info info {};
    if (dladdr (reinterpret_cast<const void*> (&keepThisLibraryLoaded), &info) == 0 || info.dli_fname == nullptr)
        return false;

    auto* self = dlopen (nullptr, RTLD_NOW);
    auto* library = dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    const bool isLibrary = library != nullptr && library != self;
    if (self != nullptr)
        dlclose (self);
    return isLibrary;
   #else
    return false;
   #endif
}

// A request's thread runs this library's code to its very end: after run() returns it is still in
// the framework's thread code (compiled into this library) and in this library's thread-exit
// code, past the moment a waitForThreadToExit() sees it end. No wait here can tell when it has
// left, so the first thread started keeps the library loaded for the rest of the process.
void keepCodeLoadedForThreads()
{
    static const bool kept = keepThisLibraryLoaded();
    codeKeptLoaded = kept;
}

FeedbackClient* takeClient (juce::uint64 id)
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);

    for (auto* clients : { &r.inFlight, &r.orphans })
    {
        const auto it = clients->find (id);

        if (it != clients->end())
        {
            auto* client = it->second;
            clients->erase (it);
            return client;
        }
    }

    return nullptr;
}

juce::uint64 nextClientId()
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    return ++r.lastId;
}
}

//==============================================================================
FeedbackClient::Endpoint FeedbackClient::Endpoint::shipped()
{
    if (! FeedbackSettings::isConfigured())
        return { {}, [] { return juce::String(); } };

    return { "https://" + FeedbackSettings::serverHost() + endpointPath, [] { return FeedbackSettings::hmacKey(); } };
}

FeedbackClient::Endpoint FeedbackClient::Endpoint::current()
{
    {
        auto& r = registry();
        const juce::ScopedLock sl (r.lock);

        if (r.localServer.has_value())
            return *r.localServer;
    }

    return shipped();
}

FeedbackClient::ScopedLocalServer::ScopedLocalServer (int port, const juce::String& testKey)
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    previous = r.localServer;
    r.localServer = Endpoint { "http://127.0.0.1:" + juce::String (port) + endpointPath, [testKey] { return testKey; } };
}

FeedbackClient::ScopedLocalServer::~ScopedLocalServer()
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    r.localServer = previous;
}

FeedbackClient::Limits FeedbackClient::Limits::current()
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    return r.limits.value_or (Limits {});
}

FeedbackClient::ScopedLimits::ScopedLimits (const Limits& newLimits)
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    previous = r.limits;
    r.limits = newLimits;
}

FeedbackClient::ScopedLimits::~ScopedLimits()
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    r.limits = previous;
}

//==============================================================================
FeedbackClient::InstanceScope::InstanceScope()
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    ++r.pluginInstances;
}

FeedbackClient::InstanceScope::~InstanceScope()
{
    bool wasLast = false;

    {
        auto& r = registry();
        const juce::ScopedLock sl (r.lock);
        wasLast = --r.pluginInstances == 0;
    }

    if (! wasLast)
        return;

    // A thread cancelled below may still be running our code when the host unloads the
    // library, right after this; so may one that ended long ago. The library has stayed loaded
    // since the first thread started (keepCodeLoadedForThreads).
    cancelAll();
}

void FeedbackClient::cancelAll()
{
    std::vector<FeedbackClient*> clients;

    {
        auto& r = registry();
        const juce::ScopedLock sl (r.lock);

        for (const auto& entry : r.inFlight)
            clients.push_back (entry.second);

        r.inFlight.clear();
    }

    // All of them stop at once, then are waited for together, within one limit: the host's
    // message thread is waiting on this. A cancelled thread ends within a second (its stream's
    // poll); one that has not ended by the limit is left to end by itself.
    for (auto* c : clients)
        c->requestStop();

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) Limits::current().cancelAllWaitMs;

    for (auto* c : clients)
    {
        const auto now = juce::Time::getMillisecondCounter();
        const auto remaining = now < deadline ? (int) (deadline - now) : 0;

        if (c->waitForThreadToExit (remaining))
        {
            delete c;
            continue;
        }

        auto& r = registry();
        const juce::ScopedLock sl (r.lock);
        r.orphans[c->clientId] = c;
    }
}

int FeedbackClient::getNumLiveClients() noexcept
{
    return liveClients.load();
}

bool FeedbackClient::isCodeKeptLoaded() noexcept
{
    return codeKeptLoaded.load();
}

//==============================================================================
juce::String FeedbackClient::buildRequestBody (const juce::String& category, const juce::String& message)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("category", category);
    object->setProperty ("message", message);
    object->setProperty ("plugin_name", pluginName);
    object->setProperty ("plugin_version", pluginVersion);
    object->setProperty ("os_name", juce::SystemStats::getOperatingSystemName());
    object->setProperty ("daw_name", juce::String (juce::PluginHostType().getHostDescription()));

    return juce::JSON::toString (juce::var (object.release()), false);
}

void FeedbackClient::send (const juce::String& category, const juce::String& message, ResultCallback onResult)
{
    new FeedbackClient (buildRequestBody (category, message), std::move (onResult));
}

FeedbackClient::Result FeedbackClient::evaluateReply (const juce::String& body, int statusCode,
                                                      const std::function<juce::String()>& key)
{
    const auto* bytes = body.toRawUTF8();
    return evaluateReply (bytes, std::strlen (bytes), statusCode, key);
}

FeedbackClient::Result FeedbackClient::evaluateReply (const void* body, size_t size, int statusCode,
                                                      const std::function<juce::String()>& key)
{
    const auto reply = FeedbackReplyParser::parse (body, size);

    if (reply.getDynamicObject() == nullptr)
        return { false, badResponse };

    if (! HmacSha256::verifyResponseSignature (reply, key != nullptr ? key() : juce::String()))
        return { false, badSignature };

    const auto status = reply["status"].toString();
    const bool success = status == "ok" || status == "success";
    auto message = reply["message"].toString();

    if (! success && message.isEmpty())
        message = httpPrefix + juce::String (statusCode);

    return { success, message };
}

//==============================================================================
FeedbackClient::FeedbackClient (juce::String body, ResultCallback callback)
    : juce::Thread ("VX7_FeedbackClient"),
      requestBody (std::move (body)),
      onResult (std::move (callback)),
      endpoint (Endpoint::current()),
      limits (Limits::current()),
      clientId (nextClientId())
{
    ++liveClients;

    // Before the thread exists: from its start to its last instruction it runs our code.
    keepCodeLoadedForThreads();

    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    r.inFlight[clientId] = this;

    startTimer (limits.requestTimeLimitMs);

    // Without a thread there is no request; the result still comes, and the client still goes.
    if (! startThread (juce::Thread::Priority::normal))
        dispatchResult ({ false, networkUnreachable });
}

FeedbackClient::~FeedbackClient()
{
    stopTimer();

    // Deleted before its result arrived: whatever it still posts finds nothing.
    takeClient (clientId);

    requestStop();

    if (! waitForThreadToExit (firstStopWaitMs))
    {
        cancelActiveStream();

        // Past this wait juce::Thread would only wait on without a limit: the client is never
        // freed while its thread still runs.
        if (! waitForThreadToExit (secondStopWaitMs))
            stopThread (-1);
    }

    --liveClients;
}

void FeedbackClient::timerCallback()
{
    // Out of time: the thread finds its stream cancelled and reports the time-out.
    stopTimer();
    outOfTime = true;
    cancelActiveStream();
}

void FeedbackClient::requestStop()
{
    cancelled = true;
    signalThreadShouldExit();
    cancelActiveStream();
}

bool FeedbackClient::shouldStop() const noexcept
{
    return cancelled.load() || threadShouldExit();
}

void FeedbackClient::cancelActiveStream()
{
    const juce::ScopedLock sl (streamLock);

    if (activeStream != nullptr)
        activeStream->cancel();
}

void FeedbackClient::publishStream (juce::WebInputStream* stream)
{
    const juce::ScopedLock sl (streamLock);
    activeStream = stream;
}

//==============================================================================
void FeedbackClient::run()
{
    if (endpoint.url.isEmpty())
    {
        dispatchResult ({ false, notConfigured });
        return;
    }

    const auto started = juce::Time::getMillisecondCounter();

    juce::WebInputStream stream (juce::URL (endpoint.url).withPOSTData (requestBody), true);
    stream.withExtraHeaders ("Content-Type: application/json");
    stream.withConnectionTimeout (limits.connectTimeoutMs);

    {
        // Checked under the lock: either the destructor (or the time limit) sees the stream to
        // cancel, or this thread sees that it was cancelled before it could start a blocking
        // connect.
        const juce::ScopedLock sl (streamLock);

        if (shouldStop())
        {
            selfDestruct();
            return;
        }

        if (outOfTime)
        {
            dispatchResult ({ false, timedOut });
            return;
        }

        activeStream = &stream;
    }

    // With curl a refused connection still "connects"; the error shows in isError(), and so does
    // the connection's time-out.
    const bool connected = stream.connect (nullptr) && ! stream.isError();

    if (shouldStop())
    {
        publishStream (nullptr);
        selfDestruct();
        return;
    }

    if (! connected)
    {
        publishStream (nullptr);
        const bool gaveUpWaiting = outOfTime || juce::Time::getMillisecondCounter() - started >= (juce::uint32) limits.connectTimeoutMs;
        dispatchResult ({ false, gaveUpWaiting ? timedOut : networkUnreachable });
        return;
    }

    const int statusCode = stream.getStatusCode();

    // One byte past the limit is enough to know the reply is too long.
    juce::MemoryBlock body;
    char chunk[4096];

    while (body.getSize() <= FeedbackReplyParser::maxReplyBytes)
    {
        const auto bytesRead = stream.read (chunk, (int) sizeof (chunk));

        if (bytesRead <= 0)
            break;

        body.append (chunk, (size_t) bytesRead);
    }

    const bool broken = stream.isError();
    publishStream (nullptr);

    if (shouldStop())
    {
        selfDestruct();
        return;
    }

    // Cut off by the time limit, or by curl after a silence as long as the connection's time-out.
    if (broken && (outOfTime || juce::Time::getMillisecondCounter() - started >= (juce::uint32) limits.connectTimeoutMs))
    {
        dispatchResult ({ false, timedOut });
        return;
    }

    dispatchResult (evaluateReply (body.getData(), body.getSize(), statusCode, endpoint.key));
}

//==============================================================================
void FeedbackClient::dispatchResult (Result result)
{
    const auto id = clientId;
    juce::MessageManager::callAsync ([id, result] { finishOnMessageThread (id, result); });
}

void FeedbackClient::selfDestruct()
{
    const auto id = clientId;
    juce::MessageManager::callAsync ([id] { finishOnMessageThread (id, std::nullopt); });
}

void FeedbackClient::finishOnMessageThread (juce::uint64 id, std::optional<Result> result)
{
    const std::unique_ptr<FeedbackClient> client (takeClient (id));

    if (client == nullptr)
        return;

    // A client cancelAll() gave up waiting for may still have had a result on its way.
    if (result.has_value() && client->onResult != nullptr && ! client->cancelled)
        client->onResult (*result);
}

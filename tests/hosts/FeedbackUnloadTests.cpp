// Guards a feedback request that outlives the plug-in in a real host. The test copy of the VST3
// (built with this test's silent server on the loopback interface as its feedback server) is
// loaded through the framework's hosting; a request is sent from its editor as a user sends one,
// with synthetic mouse and key input on a private X server. While the request waits for the
// server (past the point where cancelling it would end it at once), the instance is deleted and
// the host's framework shut down, which ends the module and unloads it. Then the server lets go:
// the request's thread wakes up inside the plug-in's code and must end, and the process must go
// on without a crash. A request that ended before the instance went keeps the module loaded as
// well: its thread ran the module's code to its very end, which nothing can see.

#include "hosts/PluginHostHarness.h"
#include "hosts/SilentServer.h"
#include "hosts/SyntheticInput.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace
{
struct Options
{
    juce::File vst3Bundle;  // the test copy of the plug-in
    int port = 0;           // the port its feedback server is on
    juce::File titleFont;   // the editor's bold typeface, which places the header's mark
};

Options options;

//==============================================================================
// Where the editor puts things, from its fixed layout (945 x 462 pixels).
namespace layout
{
constexpr int editorWidth = 945;

// The header centres the title "VX-7" (bold, 26) and the subtitle "VELMORA" (bold, 14) as one
// group with a gap of 7 pixels, and puts its 16-pixel "?" mark 10 pixels right of the group, 9
// pixels from the top. The editor's font sizes are nominal: its fonts are 1.05 times as high.
constexpr float fontHeightScale = 1.05f;
constexpr juce::uint32 titleColour = 0xE8C87A;

// The feedback dialog: a panel (237, 46, 470, 370) of #FF191A1E, the message field, and Send in
// #FF504637 while it is enabled (a disabled Send is duller). The field's outline turns #FFE8C87A
// with the keyboard focus.
const juce::Point<int> panelBlank { 650, 60 };  // a point of the panel that nothing is drawn on
const juce::Rectangle<int> messageField { 253, 138, 438, 152 };
const juce::Rectangle<int> sendButton { 607, 370, 84, 30 };
constexpr juce::uint32 panelColour = 0x191A1E;
constexpr juce::uint32 enabledSendColour = 0x504637;
constexpr juce::uint32 focusedOutlineColour = 0xE8C87A;
} // namespace layout

struct HeaderPlaces
{
    juce::Rectangle<int> title;  // the box the gold title is drawn in
    juce::Rectangle<int> mark;   // the "?" mark
};

// The header's places, measured with the editor's own typeface as its paint() measures them.
HeaderPlaces headerPlaces (const juce::File& boldFontFile)
{
    juce::MemoryBlock fontData;
    if (! boldFontFile.loadFileAsData (fontData))
        return {};

    juce::Font font (juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize()));
    font.setHeight (26.0f * layout::fontHeightScale);
    const float titleWidth = font.getStringWidthFloat ("VX-7");
    font.setHeight (14.0f * layout::fontHeightScale);
    const float subtitleWidth = font.getStringWidthFloat ("VELMORA");

    const float total = titleWidth + 7.0f + subtitleWidth;
    const float x0 = ((float) layout::editorWidth - total) / 2.0f;

    return { { (int) x0, 3, (int) titleWidth + 1, 28 }, { (int) (x0 + total) + 10, 9, 16, 16 } };
}

//==============================================================================
// The threads of this process, by id, with their names (the kernel keeps the first 15 bytes).
std::map<int, std::string> threadsOfThisProcess()
{
    std::map<int, std::string> threads;
    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        std::ifstream comm (entry.path() / "comm");
        std::string name;
        std::getline (comm, name);
        threads[std::stoi (entry.path().filename().string())] = name;
    }

    return threads;
}

// The threads now running that were not among before.
std::set<int> threadsSince (const std::map<int, std::string>& before)
{
    std::set<int> started;

    for (const auto& [id, name] : threadsOfThisProcess())
        if (before.count (id) == 0)
            started.insert (id);

    return started;
}

bool anyAlive (const std::set<int>& threads)
{
    const auto now = threadsOfThisProcess();
    return std::any_of (threads.begin(), threads.end(), [&] (int id) { return now.count (id) != 0; });
}

// Reads memory of this process without faulting where nothing is mapped.
template <typename Value>
bool readOwnMemory (unsigned long address, Value& value)
{
    const int memory = open ("/proc/self/mem", O_RDONLY | O_CLOEXEC);

    if (memory < 0)
        return false;

    const auto bytesRead = pread (memory, &value, sizeof (value), (off_t) address);
    close (memory);
    return bytesRead == (ssize_t) sizeof (value);
}

// The time-out, in milliseconds, of the select() or poll() that a thread of this process is
// blocked in, as the thread passed it; -1 when the thread is not blocked in one of those, or
// waits without a limit.
long waitTimeoutMs (int threadId)
{
    std::ifstream file ("/proc/self/task/" + std::to_string (threadId) + "/syscall");
    std::string number;
    unsigned long args[6] {};

    if (! (file >> number) || number == "running")
        return -1;

    for (auto& arg : args)
        file >> std::hex >> arg;

    timespec limit {};
    timeval limitInMicroseconds {};

    switch (std::stol (number))
    {
        case SYS_poll:
            return (long) (int) args[2];

        case SYS_ppoll:
            return args[2] != 0 && readOwnMemory (args[2], limit) ? limit.tv_sec * 1000 + limit.tv_nsec / 1000000 : -1;

        case SYS_pselect6:
            return args[4] != 0 && readOwnMemory (args[4], limit) ? limit.tv_sec * 1000 + limit.tv_nsec / 1000000 : -1;

        case SYS_select:
            return args[4] != 0 && readOwnMemory (args[4], limitInMicroseconds)
                       ? limitInMicroseconds.tv_sec * 1000 + limitInMicroseconds.tv_usec / 1000 : -1;

        default:
            return -1;
    }
}

long longestWaitTimeoutMs (const std::set<int>& threads)
{
    long longest = -1;

    for (const auto id : threads)
        longest = std::max (longest, waitTimeoutMs (id));

    return longest;
}

// Whether the dynamic loader still has the library loaded (without loading it).
bool isLibraryLoaded (const juce::File& library)
{
    auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);

    if (handle == nullptr)
        return false;

    dlclose (handle);
    return true;
}

// Runs the host's message loop until done() holds or the limit has passed; returns done(). The
// limit only bounds a failing test.
bool pumpUntil (const std::function<bool()>& done, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return done();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

// The same without a message loop, once the framework has shut down.
bool waitUntil (const std::function<bool()>& done, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return done();

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return true;
}

std::string describe (juce::Point<int> p)
{
    return "(" + std::to_string (p.x) + ", " + std::to_string (p.y) + ")";
}

//==============================================================================
// One plug-in instance in the host, its editor on the screen, and the feedback request sent from
// it, as a user sends one.
struct FeedbackSession
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::map<int, std::string> threadsBeforeRequest;
    std::set<int> requestThreads;  // the request's thread (and whatever started with it)
};

// Loads the test copy of the plug-in, opens its editor and sends a request from its feedback
// dialog; returns once the request has reached the server. Fatal failures end the test.
void sendFromTheEditor (FeedbackSession& session, SyntheticInput& input, const SilentServer& server, const juce::File& module)
{
    const auto header = headerPlaces (options.titleFont);
    ASSERT_FALSE (header.mark.isEmpty()) << "cannot read the title font " << options.titleFont.getFullPathName();

    session.instance = hostHarness::createInstance (hostHarness::Kind::vst3, 48000.0, 512);
    ASSERT_NE (session.instance, nullptr);
    ASSERT_TRUE (isLibraryLoaded (module));

    session.editor.reset (session.instance->createEditorIfNeeded());
    auto* editor = session.editor.get();
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (40, 30);
    editor->addToDesktop (0);
    editor->setVisible (true);
    const auto origin = editor->getScreenPosition();

    // The mark takes clicks once the header has been painted.
    ASSERT_TRUE (pumpUntil ([&] { return input.shows (header.title + origin, layout::titleColour); }, 20000))
        << "the plug-in's header was not painted where expected, " << describe (header.title.getPosition() + origin);

    input.click (header.mark.getCentre() + origin);
    ASSERT_TRUE (pumpUntil ([&] { return input.shows ({ origin.x + layout::panelBlank.x, origin.y + layout::panelBlank.y, 1, 1 }, layout::panelColour); }, 10000))
        << "the feedback dialog did not open after a click on the header's mark at "
        << describe (header.mark.getCentre() + origin);

    input.click (layout::messageField.getCentre() + origin);
    const juce::Rectangle<int> fieldOutline { origin.x + layout::messageField.getX() + 1, origin.y + layout::messageField.getCentreY(), 1, 1 };
    ASSERT_TRUE (pumpUntil ([&] { return input.shows (fieldOutline, layout::focusedOutlineColour); }, 10000))
        << "the message field did not take the keyboard focus";

    input.type ("outlive the module");
    const juce::Rectangle<int> sendFill { origin.x + layout::sendButton.getX() + 3, origin.y + layout::sendButton.getY() + 8, 1, 1 };
    ASSERT_TRUE (pumpUntil ([&] { return input.shows (sendFill, layout::enabledSendColour); }, 10000))
        << "Send stays disabled: the typed text did not reach the message field";

    session.threadsBeforeRequest = threadsOfThisProcess();
    input.click (layout::sendButton.getCentre() + origin);

    // The request runs on a thread of its own. (Its name, "VX7_FeedbackClient", is longer
    // than the 15 bytes the kernel keeps, so the thread goes by the program's name.)
    ASSERT_TRUE (pumpUntil ([&] { return server.hasWaitingConnection(); }, 20000))
        << "no request reached the server";
    session.requestThreads = threadsSince (session.threadsBeforeRequest);
    ASSERT_FALSE (session.requestThreads.empty()) << "the request has no thread of its own";
}

struct ServerAndModule
{
    SilentServer server;
    juce::File module;
};

// Listens where the test copy of the plug-in sends its feedback, and finds its library.
void prepare (ServerAndModule& setup)
{
    std::string listenError;
    ASSERT_TRUE (setup.server.listen (options.port, listenError))
        << "the test copy of the plug-in sends its feedback to 127.0.0.1:" << options.port
        << ", which this test must listen on: " << listenError
        << ". Stop whatever uses that port, or build in another folder (the port follows the build folder).";

    const auto modules = options.vst3Bundle.findChildFiles (juce::File::findFiles, true, "*.so");
    ASSERT_EQ (modules.size(), 1) << "expected one library in " << options.vst3Bundle.getFullPathName();
    setup.module = modules.getFirst();
}

//==============================================================================
TEST (FeedbackUnload, ARequestThatOutlivesThePluginModuleEndsWithoutACrash)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run under xvfb-run";

    ServerAndModule setup;
    prepare (setup);
    if (HasFatalFailure())
        return;

    auto& server = setup.server;
    const auto module = setup.module;
    std::map<int, std::string> threadsBeforeRequest;
    std::set<int> requestThreads;

    {
        juce::ScopedJuceInitialiser_GUI framework;
        hostHarness::ignoreXErrorsAsAHostDoes();

        // The format goes before the framework shuts down, also when a step below fails.
        const juce::ScopeGuard formatGoes { [] { hostHarness::loadedFormats().clear(); } };

        SyntheticInput input;
        ASSERT_TRUE (input.isAvailable()) << "the display has no XTest extension";

        FeedbackSession session;
        sendFromTheEditor (session, input, server, module);
        if (HasFatalFailure())
            return;

        threadsBeforeRequest = session.threadsBeforeRequest;
        requestThreads = session.requestThreads;

        // While it connects, the network code waits in steps of a fraction of a second, and a
        // cancelled request ends at the next step. Then it waits for the server's reply, the
        // connection's whole time-out (10 s) at once; a request cancelled in that wait goes on
        // until the wait ends, past the plug-in's own wait for it (1.5 s). That is the request
        // that outlives the plug-in's code.
        ASSERT_TRUE (pumpUntil ([&] { return longestWaitTimeoutMs (requestThreads) >= 5000; }, 20000))
            << "the request's thread did not settle into a long wait for the server";

        std::cout << "[unload] request waiting for the server; " << threadsBeforeRequest.size() << " threads before it, "
                  << requestThreads.size() << " started with it" << std::endl;

        // The last instance goes while the request waits for the server: the request is cancelled
        // and waited for within a limit that a wait for the network outlasts.
        session.editor.reset();
        session.instance.reset();

        ASSERT_TRUE (anyAlive (requestThreads))
            << "the request ended with its instance, so nothing outlives the module: the test shows nothing";
    } // the framework shuts down: the host ends the module (ModuleExit) and closes it (dlclose)

    ASSERT_TRUE (anyAlive (requestThreads))
        << "the request ended before the module was released, so nothing outlived it: the test shows nothing";

    std::cout << "[unload] framework shut down, request thread still waiting; the module is "
              << (isLibraryLoaded (module) ? "still loaded" : "unloaded") << std::endl;

    // The server lets go: the request's wait ends and its thread runs the rest of its code.
    server.close();

    EXPECT_TRUE (waitUntil ([&] { return ! anyAlive (requestThreads); }, 30000))
        << "the request's thread did not end after the server let go";

    // The process goes on: no thread of the request is left, and the process runs on for a moment.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    const auto threadsAfter = threadsOfThisProcess();

    for (const auto& [id, name] : threadsAfter)
        EXPECT_EQ (threadsBeforeRequest.count (id), 1u) << "thread " << id << " (" << name << ") started with the request and is still there";

    EXPECT_LE (threadsAfter.size(), threadsBeforeRequest.size());
    std::cout << "[unload] " << threadsAfter.size() << " threads after the server let go, "
              << threadsBeforeRequest.size() << " before the request" << std::endl;
}

TEST (FeedbackUnload, ARequestThatHasEndedStillKeepsThePluginModuleLoaded)
{
    // A request whose result has come back before the instance goes: its thread ran the
    // module's code to its end, past the moment the client saw it end (the framework's thread
    // code and the thread-exit code are in the module too). Nothing tells the module when that
    // end was, so the module stays loaded after the host has let it go. (Run in a process of
    // its own: once kept, the module stays for the process.)
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display: run under xvfb-run";

    ServerAndModule setup;
    prepare (setup);
    if (HasFatalFailure())
        return;

    ASSERT_FALSE (isLibraryLoaded (setup.module)) << "the module is loaded already: run this test in a process of its own";

    {
        juce::ScopedJuceInitialiser_GUI framework;
        hostHarness::ignoreXErrorsAsAHostDoes();
        const juce::ScopeGuard formatGoes { [] { hostHarness::loadedFormats().clear(); } };

        SyntheticInput input;
        ASSERT_TRUE (input.isAvailable()) << "the display has no XTest extension";

        FeedbackSession session;
        sendFromTheEditor (session, input, setup.server, setup.module);
        if (HasFatalFailure())
            return;

        // The server lets go: the request fails, its result goes to the dialog, its thread ends,
        // and the client is deleted on the message thread.
        setup.server.close();
        ASSERT_TRUE (pumpUntil ([&] { return ! anyAlive (session.requestThreads); }, 30000))
            << "the request's thread did not end after the server let go";
        pumpUntil ([] { return false; }, 1000);

        session.editor.reset();
        session.instance.reset();
    } // the framework shuts down: the host ends the module and closes it

    EXPECT_TRUE (isLibraryLoaded (setup.module))
        << "the host's dlclose unloaded the module that a request's thread had run in";
}
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    // No application instance: the framework treats the process as a plug-in host and installs
    // no X error handlers of its own. The test starts and shuts down the framework itself.
    juce::JUCEApplicationBase::createInstance = nullptr;

    ::testing::InitGoogleTest (&argc, argv);

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);

        if (option == "--vst3")
            options.vst3Bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--port")
            options.port = value.getIntValue();
        else if (option == "--title-font")
            options.titleFont = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else
        {
            std::cerr << "unknown option " << option << std::endl;
            return 2;
        }
    }

    if (! options.vst3Bundle.isDirectory() || options.port <= 0 || ! options.titleFont.existsAsFile())
    {
        std::cerr << "usage: " << argv[0] << " --vst3 <bundle.vst3> --port <n> --title-font <Inter-Bold.ttf>" << std::endl;
        return 2;
    }

    hostHarness::locations.vst3Bundle = options.vst3Bundle;
    return RUN_ALL_TESTS();
}

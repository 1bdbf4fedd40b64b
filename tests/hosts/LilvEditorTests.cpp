// Guards the LV2 plug-in's window against the audio thread: it is opened and closed, again and
// again, while the host automates the control ports on its audio thread, and a parameter the
// plug-in changes on its message thread (the Learn switch turned off at the end of a run) still
// reaches the host through the window's port writes. Built with ThreadSanitizer in the sanitizer
// pass, where any unsynchronised access between the two threads fails it.
//
// Usage: vx7_lv2_editor_tests URI [gtest options]   (LV2_PATH names the folder of the bundle; the
// window needs an X display)

#include "LilvTestHost.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <thread>

using namespace vx7lilv;

namespace
{
// The host's own window on the X display, into which it embeds the plug-in's.
class HostWindow
{
public:
    HostWindow()
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            throw std::runtime_error ("no X display");

        // The names a desktop's window manager and toolkit have registered by the time a host
        // opens a window; the framework looks its window properties up by them and does not
        // make them itself (on a bare X server they are missing).
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA",
                                  "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE", "_MOTIF_WM_HINTS" })
            XInternAtom (display, name, False);

        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 500, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostWindow()
    {
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    LV2UI_Widget widget() const { return reinterpret_cast<LV2UI_Widget> (window); }

private:
    Display* display = nullptr;
    ::Window window = 0;
};

// The plug-in's window, as a host that embeds it makes it: from the UI library the plug-in's
// description names, with instance access and the host's port write function.
class PluginWindow
{
public:
    struct Writes
    {
        uint32_t learnPort = 0;
        std::atomic<int> learnOff { 0 }, total { 0 };
    };

    PluginWindow (Instance& instance, const HostWindow& parent, Writes& writesIn) : writes (writesIn)
    {
        auto* uis = lilv_plugin_get_uis (instance.lilvPlugin());
        const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
        auto* binaryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
        auto* bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
        library = dlopen (binaryPath, RTLD_NOW);
        lilv_free (binaryPath);

        if (library == nullptr)
            throw std::runtime_error ("cannot open the UI library");

        const auto getDescriptor = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
        descriptor = getDescriptor != nullptr ? getDescriptor (0) : nullptr;

        if (descriptor == nullptr)
            throw std::runtime_error ("no UI descriptor");

        const LV2_Feature access { LV2_INSTANCE_ACCESS_URI, instance.handle() };
        const LV2_Feature map { LV2_URID__map, &uridMap };
        const LV2_Feature parentFeature { LV2_UI__parent, parent.widget() };
        const LV2_Feature* features[] = { &access, &map, &parentFeature, nullptr };
        LV2UI_Widget widget = nullptr;
        handle = descriptor->instantiate (descriptor, pluginUri.c_str(), bundlePath, &PluginWindow::write, this, &widget, features);
        lilv_free (bundlePath);

        if (handle == nullptr)
            throw std::runtime_error ("the window did not open");

        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    }

    ~PluginWindow()
    {
        descriptor->cleanup (handle);
        dlclose (library);
    }

    // Lets the window handle what waits for it (its timers, the plug-in's messages).
    void runIdle()
    {
        if (idle != nullptr)
            idle->idle (handle);
    }

private:
    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* data)
    {
        auto& self = *static_cast<PluginWindow*> (controller);
        ++self.writes.total;

        if (protocol == 0 && size == sizeof (float) && port == self.writes.learnPort && *static_cast<const float*> (data) == 0.0f)
            ++self.writes.learnOff;
    }

    Writes& writes;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
};
} // namespace

TEST (LV2Editor, OpensAndClosesWhileTheHostAutomatesItsPorts)
{
    // The host's window first: the plug-in reads the display's window property names when it
    // is made.
    const HostWindow host;
    Instance instance;
    PluginWindow::Writes writes;
    writes.learnPort = instance.portIndex ("isLearning");

    // The host's audio thread: the output gain and a band's gain automated every block, and the
    // Learn port turned on; whenever a run ends, the port is turned off and on again for the
    // next one, so that runs keep ending while windows open and close.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, runsEnded { 0 };

    std::thread audio ([&]
    {
        auto learnPortStep = 2;   // 0: resting, 1: turn the port off, 2: turn it on
        auto wasLearning = false;

        for (int n = 0; ! stop; ++n)
        {
            instance.port ("outputGain") = (float) (n % 13) - 6.0f;
            instance.port ("eq3Gain") = (float) (n % 7) - 3.0f;

            if (learnPortStep != 0)
                instance.port ("isLearning") = learnPortStep == 1 ? 0.0f : 1.0f;

            learnPortStep = learnPortStep == 1 ? 2 : 0;
            instance.run ((double) blockSize / sampleRate);
            ++blocks;

            const auto learning = instance.port ("learning") > 0.5f;

            if (wasLearning && ! learning)
            {
                ++runsEnded;
                learnPortStep = 1;
            }

            wasLearning = learning;

            // Faster than real time, but not so fast that runs end unseen by a window.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    // The window opened and closed while that runs, until the learning run is over and the
    // plug-in's switch-off has come through an open window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (300);
    int windows = 0;

    std::string failure;

    try
    {
        while ((windows < 8 || writes.learnOff == 0) && std::chrono::steady_clock::now() < deadline)
        {
            PluginWindow window (instance, host, writes);
            ++windows;

            for (int i = 0; i < 10; ++i)
            {
                window.runIdle();
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        }
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }

    stop = true;
    audio.join();

    ASSERT_EQ (failure, "");

    EXPECT_GE (windows, 8);
    EXPECT_GE (runsEnded.load(), 1) << "no learning run ended";
    EXPECT_GE (writes.learnOff.load(), 1) << "the Learn switch turned off by the plug-in never reached the host's port";
    EXPECT_EQ (writes.total.load(), writes.learnOff.load()) << "the window wrote back a change the host made itself";
}

int main (int argc, char** argv)
{
    return runTests (argc, argv, "vx7_lv2_editor_tests");
}

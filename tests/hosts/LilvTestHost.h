#pragma once

// A small LV2 host on lilv for the host tests: one instance of a plug-in with every port
// connected (the atom ports too), run in blocks of repeatable noise, saved and restored through
// the plug-in's own state interface as session hosts (Ardour, Carla, jalv) call it.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx7lilv
{
inline std::string pluginUri;   // the plug-in under test, from the command line
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 1024;
inline const std::string stateStringKey = ":StateString";
inline const std::string portValuesKey = ":PortValues";

//==============================================================================
// The URID map and unmap a host gives, one per process (as lilv's own hosts keep one per world).
// The plug-in's window maps on the message thread while the audio thread runs, so it is locked.
struct Urids
{
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris { "" };

    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        uris.emplace_back (uri);
        return ids[uri] = (LV2_URID) (uris.size() - 1);
    }

    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return id < uris.size() ? uris[id].c_str() : nullptr;
    }
};

inline Urids urids;
inline LV2_URID_Map uridMap { &urids, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<Urids*> (h)->map (uri); } };
inline LV2_URID_Unmap uridUnmap { &urids, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<Urids*> (h)->unmap (id); } };

// What a host keeps of a saved state: key (relative to the plug-in's URI) to text.
using SavedState = std::map<std::string, std::string>;

// A repeatable noise source.
struct Noise
{
    uint32_t state;
    float level;

    float next()
    {
        state = state * 1664525u + 1013904223u;
        return level * ((float) (state >> 8) / (float) (1u << 24) * 2.0f - 1.0f);
    }
};

//==============================================================================

// One instance of the plug-in in a host that saves and restores through its state interface,
// with every port connected (the atom ports too, as such hosts do).
class Instance
{
public:
    // portsBeforeActivation: what the host sets ports to before it activates the instance, as
    // hosts that load a session or a configuration do.
    explicit Instance (const std::map<std::string, float>& portsBeforeActivation = {})
    {
        world = lilv_world_new();
        lilv_world_load_all (world);
        auto* uri = lilv_new_uri (world, pluginUri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        if (plugin == nullptr)
            throw std::runtime_error ("no plug-in " + pluginUri + " on LV2_PATH");

        maxBlock = blockSize;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (uridMap.handle, LV2_BUF_SIZE__maxBlockLength),
                       sizeof (int32_t), uridMap.map (uridMap.handle, LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        static const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        mapFeature = { LV2_URID__map, &uridMap };
        unmapFeature = { LV2_URID__unmap, &uridUnmap };
        optionsFeature = { LV2_OPTIONS__options, options };
        const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &bounded, nullptr };

        instance = lilv_plugin_instantiate (plugin, sampleRate, features);

        if (instance == nullptr)
            throw std::runtime_error ("the plug-in did not instantiate");

        state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        auto* toggledProperty = lilv_new_uri (world, LV2_CORE__toggled);
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        values.assign (numPorts, 0.0f);
        minimum.assign (numPorts, 0.0f);
        maximum.assign (numPorts, 0.0f);
        defaults.assign (numPorts, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
        atomBuffers.assign (numPorts, std::vector<uint64_t> (1024));

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            const auto isInput = lilv_port_is_a (plugin, port, inputClass);

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                auto& list = isInput ? audioIn : audioOut;
                list.emplace_back (blockSize, 0.0f);
                lilv_instance_connect_port (instance, i, list.back().data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                values[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                symbols[symbol] = i;

                if (lilv_port_has_property (plugin, port, toggledProperty))
                    toggled.insert (symbol);

                if (isInput)
                    inputControls.push_back (symbol);

                lilv_instance_connect_port (instance, i, &values[i]);
            }
            else
            {
                // An atom sequence: an empty one in, room for one out.
                auto* atom = reinterpret_cast<uint32_t*> (atomBuffers[i].data());
                atom[0] = isInput ? 8 : (uint32_t) (atomBuffers[i].size() * 8 - 8);
                atom[1] = uridMap.map (uridMap.handle, isInput ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
                lilv_instance_connect_port (instance, i, atom);
                atomPorts.emplace_back (i, isInput);
            }
        }

        lilv_node_free (audioClass);
        lilv_node_free (controlClass);
        lilv_node_free (inputClass);
        lilv_node_free (toggledProperty);

        for (const auto& [symbol, value] : portsBeforeActivation)
            port (symbol) = value;

        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
        lilv_world_free (world);
    }

    float& port (const std::string& symbol) { return values.at (symbols.at (symbol)); }
    uint32_t portIndex (const std::string& symbol) const { return symbols.at (symbol); }
    LV2_Handle handle() const { return lilv_instance_get_handle (instance); }
    const LilvPlugin* lilvPlugin() const { return plugin; }
    LilvWorld* lilvWorld() const { return world; }
    float declaredDefault (const std::string& symbol) const { return defaults.at (symbols.at (symbol)); }
    float declaredMinimum (const std::string& symbol) const { return minimum.at (symbols.at (symbol)); }
    float declaredMaximum (const std::string& symbol) const { return maximum.at (symbols.at (symbol)); }
    bool isToggled (const std::string& symbol) const { return toggled.count (symbol) != 0; }
    const std::vector<std::string>& inputControlSymbols() const { return inputControls; }

    // Sets every parameter's port as a host restoring a session does: to the values the
    // plug-in's state says the ports read when it was saved (one per parameter, in the order of
    // the parameters' ports, which are the last input control ports before the profile slot).
    void setPortsFrom (const SavedState& saved)
    {
        std::istringstream text (saved.at (portValuesKey));
        std::vector<float> values;

        for (float value; text >> value;)
            values.push_back (value);

        ASSERT_EQ (inputControls.back(), "profileSlot");
        ASSERT_LT (values.size(), inputControls.size());
        const auto first = inputControls.size() - 1 - values.size();

        for (size_t i = 0; i < values.size(); ++i)
            port (inputControls[first + i]) = values[i];
    }

    // Runs this many samples in blocks, noise on the left (and on the right at another level and
    // seed); returns the most the "learning" output port read in between.
    float run (double seconds, Noise left, Noise right)
    {
        float learningSeen = 0.0f;

        for (auto remaining = (int64_t) (seconds * sampleRate); remaining > 0; remaining -= blockSize)
        {
            const auto n = (uint32_t) std::min<int64_t> (remaining, blockSize);

            for (uint32_t s = 0; s < n; ++s)
            {
                audioIn[0][s] = left.next();

                if (audioIn.size() > 1)
                    audioIn[1][s] = right.next();
            }

            for (const auto& [i, isInput] : atomPorts)
            {
                auto* atom = reinterpret_cast<uint32_t*> (atomBuffers[i].data());
                atom[0] = isInput ? 8 : (uint32_t) (atomBuffers[i].size() * 8 - 8);
                atom[1] = isInput ? sequenceType : chunkType;
            }

            lilv_instance_run (instance, n);
            learningSeen = std::max (learningSeen, port ("learning"));
        }

        return learningSeen;
    }

    float run (double seconds) { return run (seconds, { 1, 0.05f }, { 2, 0.02f }); }

    SavedState save()
    {
        SavedState saved;
        const auto status = state->save (lilv_instance_get_handle (instance), [] (LV2_State_Handle handle, uint32_t key, const void* value,
                                                                                  size_t size, uint32_t, uint32_t) -> LV2_State_Status
        {
            const std::string uri = urids.unmap (key);
            const auto relative = uri.substr (pluginUri.size());
            (*static_cast<SavedState*> (handle))[relative] = std::string (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
            return LV2_STATE_SUCCESS;
        }, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);

        EXPECT_EQ (status, LV2_STATE_SUCCESS);
        return saved;
    }

    // Restores a saved state; every value goes back as a string, the state's own text as the type
    // given.
    LV2_State_Status restore (const SavedState& saved, const char* stateTypeUri = LV2_ATOM__String)
    {
        struct Lookup
        {
            const SavedState& saved;
            uint32_t stringType, stateType;
        } lookup { saved, uridMap.map (uridMap.handle, LV2_ATOM__String), uridMap.map (uridMap.handle, stateTypeUri) };

        return state->restore (lilv_instance_get_handle (instance), [] (LV2_State_Handle handle, uint32_t key, size_t* size,
                                                                        uint32_t* type, uint32_t* flags) -> const void*
        {
            auto& self = *static_cast<Lookup*> (handle);
            const std::string uri = urids.unmap (key);
            const auto found = self.saved.find (uri.substr (std::min (uri.size(), pluginUri.size())));

            if (uri.rfind (pluginUri, 0) != 0 || found == self.saved.end())
                return nullptr;

            *size = found->second.size() + 1;
            *type = found->first == stateStringKey ? self.stateType : self.stringType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return found->second.c_str();
        }, &lookup, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    }

private:
    const LV2_URID sequenceType = uridMap.map (uridMap.handle, LV2_ATOM__Sequence);
    const LV2_URID chunkType = uridMap.map (uridMap.handle, LV2_ATOM__Chunk);
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* state = nullptr;
    int32_t maxBlock = 0;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {};
    std::vector<float> values, minimum, maximum, defaults;
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<std::vector<uint64_t>> atomBuffers;
    std::vector<std::pair<uint32_t, bool>> atomPorts;   // index, is an input
    std::map<std::string, uint32_t> symbols;
    std::vector<std::string> inputControls;
    std::set<std::string> toggled;
};

// The main of a test program on this host: the plug-in's URI first, then the test framework's
// options.
inline int runTests (int argc, char** argv, const char* program)
{
    testing::InitGoogleTest (&argc, argv);

    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s URI [gtest options]\n", program);
        return 2;
    }

    pluginUri = argv[1];

    // The plug-in's profile library lives in a folder of this run's, never the user's.
    char folder[] = "/tmp/vx7-lilv-data.XXXXXX";
    if (mkdtemp (folder) == nullptr)
        return 2;

    setenv ("XDG_DATA_HOME", folder, 1);
    const auto result = RUN_ALL_TESTS();
    std::filesystem::remove_all (folder);
    return result;
}
} // namespace vx7lilv

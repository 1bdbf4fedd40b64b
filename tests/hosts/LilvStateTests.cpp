// Guards the LV2 plug-in's saved state through lilv and the plug-in's own state interface, as
// hosts call it (Ardour, Carla and jalv save and restore through LV2_State_Interface): damaged
// saved text is refused with a message and changes nothing, whatever the order of save, restore
// and run no reload starts a learning run the user did not start, a state from before the
// control ports keeps every value, and a round trip keeps every value and both learned profiles
// bit for bit.
//
// Usage: vx7_lv2_state_tests URI [gtest options]   (LV2_PATH names the folder of the bundle)

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::string pluginUri;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 1024;
const std::string stateStringKey = ":StateString";
const std::string portValuesKey = ":PortValues";

//==============================================================================
// The URID map and unmap a host gives, one per process (as lilv's own hosts keep one per world).
struct Urids
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris { "" };

    LV2_URID map (const char* uri)
    {
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        uris.emplace_back (uri);
        return ids[uri] = (LV2_URID) (uris.size() - 1);
    }

    const char* unmap (LV2_URID id) const { return id < uris.size() ? uris[id].c_str() : nullptr; }
};

Urids urids;
LV2_URID_Map uridMap { &urids, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<Urids*> (h)->map (uri); } };
LV2_URID_Unmap uridUnmap { &urids, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<Urids*> (h)->unmap (id); } };

// What a host keeps of a saved state: key (relative to the plug-in's URI) to text.
using SavedState = std::map<std::string, std::string>;

//==============================================================================
// The framework's Base64 form ("<bytes>.<characters>", six bits a character, least significant
// first), to read and write the plug-in's saved document in a test.
const std::string base64Alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string encodeBase64 (const std::string& bytes)
{
    std::string text = std::to_string (bytes.size()) + ".";
    const auto numBits = bytes.size() * 8;

    for (size_t bit = 0; bit < numBits; bit += 6)
    {
        int value = 0;

        for (size_t b = 0; b < 6 && bit + b < numBits; ++b)
            value |= (((unsigned char) bytes[(bit + b) / 8] >> ((bit + b) % 8)) & 1) << b;

        text += base64Alphabet[(size_t) value];
    }

    return text;
}

std::string decodeBase64 (const std::string& text)
{
    const auto dot = text.find ('.');
    std::string bytes (std::stoul (text.substr (0, dot)), '\0');
    size_t bit = 0;

    for (auto c : text.substr (dot + 1))
    {
        const auto value = base64Alphabet.find (c);

        for (size_t b = 0; b < 6 && bit / 8 < bytes.size(); ++b, ++bit)
            if ((value >> b) & 1)
                bytes[bit / 8] = (char) (bytes[bit / 8] | (1 << (bit % 8)));
    }

    return bytes;
}

// The XML text inside a saved document ("VC2!", length, text, a zero byte).
std::string documentText (const SavedState& state)
{
    const auto bytes = decodeBase64 (state.at (stateStringKey));
    return bytes.size() > 9 ? bytes.substr (8, bytes.size() - 9) : std::string();
}

SavedState withDocument (SavedState state, const std::string& xml)
{
    std::string bytes = "VC2!";
    const auto length = (uint32_t) xml.size() + 1;

    for (int i = 0; i < 4; ++i)
        bytes += (char) ((length >> (8 * i)) & 0xff);

    bytes += xml;
    bytes += '\0';
    state[stateStringKey] = encodeBase64 (bytes);
    return state;
}

// The value attribute of a parameter in the document's text.
double documentValue (const SavedState& state, const std::string& id)
{
    const auto text = documentText (state);
    const auto at = text.find ("id=\"" + id + "\"");

    if (at == std::string::npos)
        return std::nan ("");

    const auto value = text.find ("value=\"", at);
    return std::stod (text.substr (value + 7));
}

//==============================================================================
// The standard error stream of a call, as text.
std::string capturedStderr (const std::function<void()>& call)
{
    std::fflush (stderr);
    auto* file = std::tmpfile();
    const auto saved = dup (2);
    dup2 (fileno (file), 2);
    call();
    std::fflush (stderr);
    dup2 (saved, 2);
    close (saved);

    std::string text;
    std::rewind (file);

    for (int c; (c = std::fgetc (file)) != EOF;)
        text += (char) c;

    std::fclose (file);
    return text;
}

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
    Instance()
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
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
        lilv_world_free (world);
    }

    float& port (const std::string& symbol) { return values.at (symbols.at (symbol)); }
    float declaredDefault (const std::string& symbol) const { return defaults.at (symbols.at (symbol)); }
    float declaredMinimum (const std::string& symbol) const { return minimum.at (symbols.at (symbol)); }
    float declaredMaximum (const std::string& symbol) const { return maximum.at (symbols.at (symbol)); }
    bool isToggled (const std::string& symbol) const { return toggled.count (symbol) != 0; }
    const std::vector<std::string>& inputControlSymbols() const { return inputControls; }

    // Sets every parameter's port as a host restoring a session does: to the values the
    // plug-in's state says the ports read when it was saved (one per parameter, in the order of
    // the parameters' ports, which are the last input control ports).
    void setPortsFrom (const SavedState& saved)
    {
        std::istringstream text (saved.at (portValuesKey));
        std::vector<float> values;

        for (float value; text >> value;)
            values.push_back (value);

        ASSERT_LE (values.size(), inputControls.size());
        const auto first = inputControls.size() - values.size();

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
                atom[1] = uridMap.map (uridMap.handle, isInput ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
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

    LV2_State_Status restore (const SavedState& saved)
    {
        struct Lookup
        {
            const SavedState& saved;
            uint32_t stringType;
        } lookup { saved, uridMap.map (uridMap.handle, LV2_ATOM__String) };

        return state->restore (lilv_instance_get_handle (instance), [] (LV2_State_Handle handle, uint32_t key, size_t* size,
                                                                        uint32_t* type, uint32_t* flags) -> const void*
        {
            auto& self = *static_cast<Lookup*> (handle);
            const std::string uri = urids.unmap (key);
            const auto found = self.saved.find (uri.substr (std::min (uri.size(), pluginUri.size())));

            if (uri.rfind (pluginUri, 0) != 0 || found == self.saved.end())
                return nullptr;

            *size = found->second.size() + 1;
            *type = self.stringType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return found->second.c_str();
        }, &lookup, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    }

private:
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
} // namespace

namespace
{
// Learns both profiles through the Learn port as a user of a host does (turn it on and run past
// the eight seconds), and leaves the port on, as the host keeps it.
SavedState learnedSession (Instance& instance)
{
    instance.port ("isLearning") = 1.0f;
    EXPECT_EQ (instance.run (9.0), 1.0f) << "the Learn port started no run";
    EXPECT_EQ (instance.port ("learning"), 0.0f) << "the run did not end";

    // The plug-in turns its Learn parameter off on its message thread once the run has ended.
    auto saved = instance.save();

    for (int i = 0; i < 500 && documentValue (saved, "isLearning") != 0.0; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        saved = instance.save();
    }

    EXPECT_EQ (documentValue (saved, "isLearning"), 0.0);
    EXPECT_EQ (documentText (saved).find ("ready=\"0\""), std::string::npos) << "a profile is missing";
    return saved;
}
} // namespace

TEST (LV2State, DamagedSavedTextIsRefusedWithAMessageAndChangesNothing)
{
    Instance source;
    const auto session = learnedSession (source);
    const auto& text = session.at (stateStringKey);

    struct Case
    {
        const char* name;
        std::string stateString;
        const char* message;
    };

    const Case cases[] = {
        { "negative size", "-1.AAAA", "damaged" },
        { "huge size", "3000000000.AAAA", "damaged" },
        { "size beyond an int", "99999999999999999999.AAAA", "damaged" },
        { "truncated", text.substr (0, text.size() - 40), "damaged" },
        { "not Base64", text.substr (0, text.size() / 2) + "!*~" + text.substr (text.size() / 2 + 3), "damaged" },
        { "empty", "", "damaged" },
        { "no dot", "AAAAAAAA", "damaged" },
        { "Base64 of no document", encodeBase64 ("just some bytes"), "setStateInformation" },
        { "a document cut short", withDocument (session, documentText (session).substr (0, 300)).at (stateStringKey), "setStateInformation" },
    };

    for (const auto& c : cases)
    {
        // A host reloading that session: its ports as saved (Learn on), then the damaged state.
        Instance target;
        target.setPortsFrom (session);
        target.port ("eq2Gain") = 3.0f;   // the one port the host holds at another value
        const auto before = target.save();

        auto damaged = session;
        damaged[stateStringKey] = c.stateString;
        LV2_State_Status status = LV2_STATE_SUCCESS;
        const auto printed = capturedStderr ([&] { status = target.restore (damaged); });

        EXPECT_NE (status, LV2_STATE_SUCCESS) << c.name;
        EXPECT_NE (printed.find ("[VX-7] "), std::string::npos) << c.name << ": " << printed;
        EXPECT_NE (printed.find (c.message), std::string::npos) << c.name << ": " << printed;
        EXPECT_TRUE (target.save().at (stateStringKey) == before.at (stateStringKey)) << c.name << ": the state changed";

        // The ports that read as the session saved them act on nothing: no run starts from the
        // Learn port left on. A port the host set apart from the session still acts.
        EXPECT_EQ (target.run (1.0), 0.0f) << c.name << ": a learning run started";
        const auto after = target.save();
        EXPECT_EQ (documentValue (after, "isLearning"), 0.0) << c.name;
        EXPECT_EQ (documentValue (after, "eq2Gain"), 3.0) << c.name;
    }
}

TEST (LV2State, NoOrderOfSaveRestoreAndRunStartsALearningRunOrLosesTheProfile)
{
    Instance source;
    const auto session = learnedSession (source);

    // Each order ends in a session a host would save; it is then reloaded with the Learn port on
    // (as the host keeps it) and run past a learning run's length.
    struct Order
    {
        const char* name;
        std::function<SavedState (Instance&)> steps;
    };

    // A host restores the session's ports with its state (before the first run, or into an
    // instance already running, as loading a preset does).
    const auto load = [&] (Instance& i, const SavedState& s) { i.setPortsFrom (s); i.restore (s); };

    const Order orders[] = {
        { "restore, save", [&] (Instance& i) { load (i, session); return i.save(); } },
        { "restore, run, save", [&] (Instance& i) { load (i, session); i.run (0.5); return i.save(); } },
        { "restore, save, save", [&] (Instance& i) { load (i, session); i.save(); return i.save(); } },
        { "restore twice, save", [&] (Instance& i) { load (i, session); load (i, session); return i.save(); } },
        { "run, restore, save", [&] (Instance& i) { i.run (0.5); load (i, session); return i.save(); } },
        { "run, restore, run, save", [&] (Instance& i) { i.run (0.5); load (i, session); i.run (0.5); return i.save(); } },
        { "restore, save, restore that, save", [&] (Instance& i) { load (i, session); const auto s = i.save(); load (i, s); return i.save(); } },
    };

    for (const auto& order : orders)
    {
        Instance first;
        const auto saved = order.steps (first);
        EXPECT_TRUE (saved.at (stateStringKey) == session.at (stateStringKey)) << order.name << ": the document changed";
        EXPECT_EQ (saved.at (portValuesKey), session.at (portValuesKey)) << order.name;

        Instance reloaded;
        reloaded.setPortsFrom (saved);
        ASSERT_EQ (reloaded.port ("isLearning"), 1.0f);
        EXPECT_EQ (reloaded.restore (saved), LV2_STATE_SUCCESS) << order.name;
        EXPECT_EQ (reloaded.run (9.0, { 7, 0.2f }, { 8, 0.3f }), 0.0f) << order.name << ": a learning run started";
        EXPECT_TRUE (reloaded.save().at (stateStringKey) == session.at (stateStringKey)) << order.name << ": the document changed";
    }
}

TEST (LV2State, AStateFromBeforeTheControlPortsKeepsEveryValue)
{
    // Values away from the defaults, the Q of bands 1 and 4 among them, whose declared defaults
    // (0.71) are not the numbers the ranges compute.
    Instance source;
    source.port ("eq1Q") = 2.0f;
    source.port ("eq4Q") = 3.0f;
    source.port ("eq3Gain") = 4.5f;
    source.port ("nrEnabled") = 1.0f;
    source.run (0.1);
    auto old = source.save();
    old.erase (portValuesKey);   // saved before the ports existed: the document alone

    // Such a host's new ports hold their declared defaults.
    Instance reloaded;
    ASSERT_NEAR (reloaded.port ("eq1Q"), 0.71f, 1e-6f);
    EXPECT_EQ (reloaded.restore (old), LV2_STATE_SUCCESS);
    reloaded.run (0.5);
    const auto after = reloaded.save();

    EXPECT_NEAR (documentValue (after, "eq1Q"), 2.0, 1e-6);
    EXPECT_NEAR (documentValue (after, "eq4Q"), 3.0, 1e-6);
    EXPECT_TRUE (after.at (stateStringKey) == old.at (stateStringKey)) << "the restored document changed";
}

TEST (LV2State, ARoundTripKeepsEveryValueAndBothProfilesBitForBit)
{
    // Every input port away from its default (the switches on, except the host's bypass), and
    // two different profiles learned on the two channels.
    Instance source;

    const auto isSet = [] (const std::string& symbol)
    {
        return symbol != "isLearning" && symbol != "hostBypass" && symbol != "enabled" && symbol != "freeWheeling";
    };

    for (const auto& symbol : source.inputControlSymbols())
    {
        const auto lo = source.declaredMinimum (symbol), hi = source.declaredMaximum (symbol);

        if (isSet (symbol))
            source.port (symbol) = source.isToggled (symbol) ? 1.0f - source.declaredDefault (symbol)
                                                             : lo + 0.37f * (hi - lo);
    }

    const auto session = learnedSession (source);
    const auto text = documentText (session);
    const auto left = text.find ("<NoiseProfileL"), right = text.find ("<NoiseProfileR");
    ASSERT_NE (left, std::string::npos);
    ASSERT_NE (right, std::string::npos);
    EXPECT_NE (text.substr (left + 14, right - left - 14), text.substr (right + 14)) << "the two profiles are the same";

    for (const auto& symbol : source.inputControlSymbols())
    {
        if (! isSet (symbol) || std::isnan (documentValue (session, symbol)))
            continue;

        // Within a step of the parameter's own grid, and away from the default.
        const auto tolerance = 0.005 * (source.declaredMaximum (symbol) - source.declaredMinimum (symbol));
        EXPECT_NEAR (documentValue (session, symbol), source.port (symbol), tolerance) << symbol;
        EXPECT_GT (std::abs (documentValue (session, symbol) - source.declaredDefault (symbol)), tolerance) << symbol;
    }

    Instance reloaded;
    reloaded.setPortsFrom (session);
    EXPECT_EQ (reloaded.restore (session), LV2_STATE_SUCCESS);
    EXPECT_TRUE (reloaded.save() == session) << "a state saved after the restore differs";
    reloaded.run (1.0);
    EXPECT_TRUE (reloaded.save() == session) << "a state saved after a run differs";
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (argc != 2)
    {
        std::fprintf (stderr, "usage: vx7_lv2_state_tests URI [gtest options]\n");
        return 2;
    }

    pluginUri = argv[1];
    return RUN_ALL_TESTS();
}

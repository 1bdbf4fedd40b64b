// A small LV2 host on lilv, for the LV2 host tests: it runs a sound file through one plug-in as
// hosts that know only audio and control ports do (Audacity's effects, lilv's own tools): the
// plug-in's atom ports are left unconnected, which it must allow, and every parameter is set
// through its control port. How it passes the maximum block length is chosen on the command
// line: as an atom:Int of 4 bytes, as an 8-byte value labelled atom:Int (as Audacity does), or
// with no options at all.
//
// Usage: vx7_lilv_host URI IN.wav OUT.wav [--options 4|8|none] [--block N] [--pace]
//                      [--set SYMBOL=VALUE]... [--at SECONDS SYMBOL=VALUE]...
//
// First one line per input control port: "control SYMBOL MIN MAX DEFAULT", followed by
// " toggled" for a switch and " unit=NAME" (the LV2 units vocabulary) where it has a unit.
// --pace runs each block when it is due in real time, as a live host's audio thread does
// (sleeping in between), instead of one after the other.
// --set gives a control port its value before the first run; --at changes it at the first block
// that starts at or after that time. The output holds the plug-in's output as it came, latency
// included. At the end one line per output control port: "output SYMBOL=LAST (max MAX, last
// change at SECONDS)", the time being that of the end of the run after which it changed.
// Exit status 0 on success, 1 on any failure (one line saying why).

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
[[noreturn]] void fail (const std::string& message)
{
    std::printf ("vx7_lilv_host: %s\n", message.c_str());
    std::exit (1);
}

struct UridMap
{
    std::map<std::string, LV2_URID> ids;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*> (handle)->ids;
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        const auto id = (LV2_URID) ids.size() + 1;
        ids.emplace (uri, id);
        return id;
    }
};

struct Change
{
    double seconds;
    std::string symbol;
    float value;
};

struct Options
{
    std::string uri, input, output, optionSize = "8";
    int block = 1024;
    bool pace = false;
    std::vector<Change> changes;   // seconds < 0: before the first run
};

Change parseAssignment (double seconds, const std::string& text)
{
    const auto eq = text.find ('=');

    if (eq == std::string::npos || eq == 0)
        fail ("expected SYMBOL=VALUE, got " + text);

    char* end = nullptr;
    const auto value = std::strtof (text.c_str() + eq + 1, &end);

    if (end == text.c_str() + eq + 1 || *end != '\0')
        fail ("not a number in " + text);

    return { seconds, text.substr (0, eq), value };
}

Options parseArguments (int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto next = [&]() -> std::string
        {
            if (i + 1 >= argc)
                fail (arg + " needs a value");

            return argv[++i];
        };

        if (arg == "--options")
            options.optionSize = next();
        else if (arg == "--block")
            options.block = std::atoi (next().c_str());
        else if (arg == "--pace")
            options.pace = true;
        else if (arg == "--set")
            options.changes.push_back (parseAssignment (-1.0, next()));
        else if (arg == "--at")
        {
            const auto seconds = std::atof (next().c_str());
            options.changes.push_back (parseAssignment (seconds, next()));
        }
        else
            positional.push_back (arg);
    }

    if (positional.size() != 3)
        fail ("usage: vx7_lilv_host URI IN.wav OUT.wav [--options 4|8|none] [--block N] [--pace] "
              "[--set SYMBOL=VALUE]... [--at SECONDS SYMBOL=VALUE]...");

    if (options.optionSize != "4" && options.optionSize != "8" && options.optionSize != "none")
        fail ("--options takes 4, 8 or none");

    if (options.block < 1 || options.block > 65536)
        fail ("--block takes 1 to 65536");

    options.uri = positional[0];
    options.input = positional[1];
    options.output = positional[2];
    return options;
}

struct Port
{
    enum class Kind { audioIn, audioOut, controlIn, controlOut, other } kind = Kind::other;
    std::string symbol;
    float value = 0.0f, maximum = 0.0f, previous = 0.0f;
    double changedAt = 0.0;
    bool seen = false;
};
} // namespace

int main (int argc, char** argv)
{
    const auto options = parseArguments (argc, argv);

    SF_INFO info {};
    std::unique_ptr<SNDFILE, decltype (&sf_close)> in (sf_open (options.input.c_str(), SFM_READ, &info), &sf_close);

    if (in == nullptr)
        fail ("cannot read " + options.input + ": " + sf_strerror (nullptr));

    auto* world = lilv_world_new();
    lilv_world_load_all (world);

    auto* uriNode = lilv_new_uri (world, options.uri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);

    if (plugin == nullptr)
        fail ("no plug-in " + options.uri + " (LV2_PATH: " + (std::getenv ("LV2_PATH") ? std::getenv ("LV2_PATH") : "unset") + ")");

    auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    auto* optionalProperty = lilv_new_uri (world, LV2_CORE__connectionOptional);
    auto* toggledProperty = lilv_new_uri (world, LV2_CORE__toggled);
    auto* unitPredicate = lilv_new_uri (world, "http://lv2plug.in/ns/extensions/units#unit");

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<Port> ports (numPorts);
    std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());

    int numAudioIn = 0, numAudioOut = 0;

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        auto& p = ports[i];
        p.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        const auto isInput = lilv_port_is_a (plugin, port, inputClass);

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            p.kind = isInput ? Port::Kind::audioIn : Port::Kind::audioOut;
            (isInput ? numAudioIn : numAudioOut)++;
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            p.kind = isInput ? Port::Kind::controlIn : Port::Kind::controlOut;
            p.value = std::isnan (defaults[i]) ? 0.0f : defaults[i];

            if (isInput)
            {
                std::string line = "control " + p.symbol;

                for (const auto number : { minimum[i], maximum[i], defaults[i] })
                {
                    char text[32];
                    std::snprintf (text, sizeof (text), " %g", (double) number);
                    line += text;
                }

                if (lilv_port_has_property (plugin, port, toggledProperty))
                    line += " toggled";

                if (auto* units = lilv_port_get_value (plugin, port, unitPredicate))
                {
                    if (lilv_nodes_size (units) > 0)
                    {
                        const std::string unit = lilv_node_as_uri (lilv_nodes_get_first (units));
                        line += " unit=" + unit.substr (unit.find ('#') + 1);
                    }

                    lilv_nodes_free (units);
                }

                std::printf ("%s\n", line.c_str());
            }
        }
        else if (! lilv_port_has_property (plugin, port, optionalProperty))
        {
            fail ("port " + p.symbol + " is neither audio nor control, and not optional");
        }
    }

    if (numAudioIn != info.channels || numAudioOut != info.channels)
        fail ("the plug-in has " + std::to_string (numAudioIn) + " audio inputs and " + std::to_string (numAudioOut)
              + " outputs, the file " + std::to_string (info.channels) + " channels");

    const auto findControl = [&] (const std::string& symbol) -> Port&
    {
        for (auto& p : ports)
            if (p.kind == Port::Kind::controlIn && p.symbol == symbol)
                return p;

        fail ("no input control port " + symbol);
    };

    for (const auto& change : options.changes)
    {
        auto& port = findControl (change.symbol);

        if (change.seconds < 0)
            port.value = change.value;
    }

    UridMap uridMap;
    LV2_URID_Map map { &uridMap, &UridMap::map };
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };

    const int32_t block32 = options.block;
    const int64_t block64 = options.block;
    const auto intType = UridMap::map (&uridMap, LV2_ATOM__Int);
    const LV2_Options_Option hostOptions[] {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&uridMap, LV2_BUF_SIZE__maxBlockLength),
          options.optionSize == "8" ? (uint32_t) sizeof (block64) : (uint32_t) sizeof (block32), intType,
          options.optionSize == "8" ? (const void*) &block64 : (const void*) &block32 },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (hostOptions) };

    std::vector<const LV2_Feature*> features { &mapFeature };

    if (options.optionSize != "none")
    {
        features.push_back (&optionsFeature);
        features.push_back (&boundedFeature);
    }

    features.push_back (nullptr);

    auto* instance = lilv_plugin_instantiate (plugin, info.samplerate, features.data());

    if (instance == nullptr)
        fail ("the plug-in gave no instance (options: " + options.optionSize + ")");

    std::printf ("instantiated at %d Hz, options: %s, block %d\n", info.samplerate, options.optionSize.c_str(), options.block);

    const auto block = (size_t) options.block;
    const auto channels = (size_t) info.channels;
    std::vector<std::vector<float>> audioIn (channels, std::vector<float> (block)), audioOut (channels, std::vector<float> (block));
    std::vector<float> interleaved (block * channels);

    for (uint32_t i = 0, in = 0, out = 0; i < numPorts; ++i)
    {
        auto& p = ports[i];

        switch (p.kind)
        {
            case Port::Kind::audioIn:    lilv_instance_connect_port (instance, i, audioIn[in++].data()); break;
            case Port::Kind::audioOut:   lilv_instance_connect_port (instance, i, audioOut[out++].data()); break;
            case Port::Kind::controlIn:
            case Port::Kind::controlOut: lilv_instance_connect_port (instance, i, &p.value); break;
            case Port::Kind::other:      break;
        }
    }

    SF_INFO outInfo = info;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::unique_ptr<SNDFILE, decltype (&sf_close)> out (sf_open (options.output.c_str(), SFM_WRITE, &outInfo), &sf_close);

    if (out == nullptr)
        fail ("cannot write " + options.output + ": " + sf_strerror (nullptr));

    // Without the PEAK chunk, which holds the time of writing: the same samples give the same bytes.
    sf_command (out.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    lilv_instance_activate (instance);
    std::vector<bool> applied (options.changes.size(), false);
    const auto started = std::chrono::steady_clock::now();

    for (sf_count_t position = 0;;)
    {
        if (options.pace)
            std::this_thread::sleep_until (started + std::chrono::duration<double> ((double) position / info.samplerate));

        const auto frames = sf_readf_float (in.get(), interleaved.data(), (sf_count_t) block);

        if (frames <= 0)
            break;

        for (size_t i = 0; i < options.changes.size(); ++i)
        {
            const auto& change = options.changes[i];

            if (change.seconds >= 0 && ! applied[i] && position >= (sf_count_t) std::llround (change.seconds * info.samplerate))
            {
                findControl (change.symbol).value = change.value;
                applied[i] = true;
            }
        }

        for (size_t f = 0; f < (size_t) frames; ++f)
            for (size_t c = 0; c < channels; ++c)
                audioIn[c][f] = interleaved[f * channels + c];

        lilv_instance_run (instance, (uint32_t) frames);

        for (auto& p : ports)
        {
            if (p.kind == Port::Kind::controlOut)
            {
                if (p.seen && p.value != p.previous)
                    p.changedAt = (double) (position + frames) / info.samplerate;

                p.maximum = p.seen ? std::max (p.maximum, p.value) : p.value;
                p.previous = p.value;
                p.seen = true;
            }
        }

        for (size_t f = 0; f < (size_t) frames; ++f)
            for (size_t c = 0; c < channels; ++c)
                interleaved[f * channels + c] = audioOut[c][f];

        if (sf_writef_float (out.get(), interleaved.data(), frames) != frames)
            fail ("cannot write " + options.output);

        position += frames;
    }

    lilv_instance_deactivate (instance);

    for (const auto& p : ports)
        if (p.kind == Port::Kind::controlOut)
            std::printf ("output %s=%g (max %g, last change at %.3f)\n", p.symbol.c_str(), (double) p.value,
                         (double) p.maximum, p.changedAt);

    lilv_instance_free (instance);
    lilv_node_free (unitPredicate);
    lilv_node_free (toggledProperty);
    lilv_node_free (optionalProperty);
    lilv_node_free (inputClass);
    lilv_node_free (controlClass);
    lilv_node_free (audioClass);
    lilv_node_free (uriNode);
    lilv_world_free (world);
    return 0;
}

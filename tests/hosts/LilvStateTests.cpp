// Guards the LV2 plug-in's saved state through lilv and the plug-in's own state interface, as
// hosts call it (Ardour, Carla and jalv save and restore through LV2_State_Interface): damaged
// saved text is refused with a message and changes nothing, whatever the order of save, restore
// and run no reload starts a learning run the user did not start, a state from before the
// control ports keeps every value, and a round trip keeps every value and both learned profiles
// bit for bit.
//
// Usage: vx7_lv2_state_tests URI [gtest options]   (LV2_PATH names the folder of the bundle)

#include "LilvTestHost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace vx7lilv;

namespace
{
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
        const char* type = LV2_ATOM__String;
    };

    const Case cases[] = {
        { "negative size", "-1.AAAA", "damaged" },
        { "huge size", "3000000000.AAAA", "damaged" },
        { "size beyond an int", "99999999999999999999.AAAA", "damaged" },
        { "truncated", text.substr (0, text.size() - 40), "damaged" },
        { "not Base64", text.substr (0, text.size() / 2) + "!*~" + text.substr (text.size() / 2 + 3), "damaged" },
        { "empty", "", "damaged" },
        { "no dot", "AAAAAAAA", "damaged" },
        { "bytes that are not UTF-8", std::string ("8.") + "\xf4\x90\x80\x80" + "AAAAAAA", "damaged" },
        { "not text", text, "not text", LV2_ATOM__Int },
        { "a long text of no state", encodeBase64 (std::string (3 << 20, 'x')), "setStateInformation" },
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
        const auto printed = capturedStderr ([&] { status = target.restore (damaged, c.type); });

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
        { "learn, restore while learning, run, save", [&] (Instance& i) { i.port ("isLearning") = 1.0f; i.run (2.0); load (i, session); i.run (9.0); return i.save(); } },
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

    // The host restores the profile slot's port with the others.
    Instance reloaded;
    reloaded.setPortsFrom (session);
    reloaded.port ("profileSlot") = source.port ("profileSlot");
    EXPECT_EQ (reloaded.restore (session), LV2_STATE_SUCCESS);
    EXPECT_TRUE (reloaded.save() == session) << "a state saved after the restore differs";
    reloaded.run (1.0);
    EXPECT_TRUE (reloaded.save() == session) << "a state saved after a run differs";
}

//==============================================================================
namespace
{
// Both profiles of a saved state, as the document holds them.
std::string profilesOf (const SavedState& state)
{
    const auto text = documentText (state);
    const auto from = text.find ("<NoiseProfileL");
    return from == std::string::npos ? std::string() : text.substr (from, text.find ("</Parameters>", from) - from);
}

std::string slotFile (int slot)
{
    return std::string (std::getenv ("XDG_DATA_HOME")) + "/vx7/profiles/slot-" + std::to_string (slot) + ".vx7profile";
}

std::string fileText (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (file), {});
}

// Runs the instance in short stretches until the condition holds, for at most five seconds:
// what the plug-in reads and writes in the background lands a moment after the block that asked.
template <typename Condition>
bool runUntil (Instance& instance, Condition&& condition)
{
    for (int i = 0; i < 500 && ! condition(); ++i)
    {
        instance.run (0.01);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return condition();
}
} // namespace

// The profile library through the plug-in's "profileSlot" port: a run learned with the slot set
// is kept there; an instance whose host sets the slot before activating it has the profile from
// its first block; a restored session keeps its own profile over the slot it was saved with; a
// port moved while running loads the slot; a port left at 0 loads nothing.
TEST (LV2ProfileLibrary, InstancesShareASlotAndARestoredSessionWinsOverIt)
{
    Instance learner ({ { "profileSlot", 5.0f } });
    learner.port ("isLearning") = 1.0f;
    learner.run (9.0);
    const auto learned = learner.save();
    ASSERT_FALSE (profilesOf (learned).empty());
    ASSERT_TRUE (runUntil (learner, [&] { return fileText (slotFile (5)).find ("<NoiseProfileL") != std::string::npos; }))
        << "the learned profile never reached the slot";
    const auto firstFile = fileText (slotFile (5));

    Instance second ({ { "profileSlot", 5.0f } });
    EXPECT_EQ (profilesOf (second.save()), profilesOf (learned)) << "the slot was not loaded before the first block";
    EXPECT_EQ (documentText (second.save()).find ("profileSlot=\"5\"") != std::string::npos, true);

    // The slot is learned again elsewhere, from other noise.
    Instance other ({ { "profileSlot", 5.0f } });
    other.port ("isLearning") = 1.0f;
    other.run (9.0, { 3, 0.2f }, { 4, 0.1f });
    ASSERT_TRUE (runUntil (other, [&] { return fileText (slotFile (5)) != firstFile; }));
    const auto relearned = other.save();
    ASSERT_NE (profilesOf (relearned), profilesOf (learned));

    // The session saved with the first profile keeps it, restored before or after activation.
    Instance reloaded ({ { "profileSlot", 5.0f } });
    reloaded.setPortsFrom (learned);
    EXPECT_EQ (reloaded.restore (learned), LV2_STATE_SUCCESS);
    reloaded.run (0.5);
    EXPECT_EQ (profilesOf (reloaded.save()), profilesOf (learned)) << "the slot replaced the session's profile";

    // Moved away and back, the port loads the slot as it is now.
    reloaded.port ("profileSlot") = 0.0f;
    reloaded.run (0.1);
    reloaded.port ("profileSlot") = 5.0f;
    EXPECT_TRUE (runUntil (reloaded, [&] { return profilesOf (reloaded.save()) == profilesOf (relearned); }));

    // A new instance with the port at its default starts as it always has: no profile.
    Instance fresh;
    fresh.run (0.5);
    EXPECT_NE (documentText (fresh.save()).find ("<NoiseProfileL ready=\"0\""), std::string::npos);
    EXPECT_EQ (documentText (fresh.save()).find ("profileSlot"), std::string::npos);
}

int main (int argc, char** argv)
{
    return runTests (argc, argv, "vx7_lv2_state_tests");
}

#pragma once

// The plug-in's parameters as a host sees them, in order: identifier, name, whether it is a
// switch, a value's range (start, end, step, skew) and default, and the unit that hosts which
// know parameters only as control ports are told (a name of the LV2 units vocabulary, or none).
// Written out here rather than taken from the plug-in's code, so that a change to what hosts see
// shows as a failing test; shared by the unit tests and the host tests (which do not link the
// plug-in's code), and the LV2 control port test's expectations are printed from it. A switch's
// range is 0 to 1 in steps of 1.

namespace vx7test
{
struct ParamRow
{
    const char* id;
    const char* name;
    bool isBool;
    float start, end, interval, skew, defaultValue;
    const char* unit;
};

inline constexpr ParamRow parameterTable[] = {
    { "velmoraAmount", "Noise Amount", false, 0, 1, 0.01f, 1.0f, 1.0f, nullptr },
    { "outputGain", "Output Gain", false, -24, 24, 0.1f, 1.0f, 0.0f, "db" },
    { "isLearning", "Learn", true, 0, 1, 1, 1, 0, nullptr },
    { "nrEnabled", "Noise Enabled", true, 0, 1, 1, 1, 0, nullptr },
    { "eq1En", "EQ Band1 Enable", true, 0, 1, 1, 1, 0, nullptr },
    { "eq1Type", "EQ Band1 Type", true, 0, 1, 1, 1, 0, nullptr },
    { "eq1Freq", "EQ Band1 Freq", false, 20, 20000, 0.1f, 0.3f, 100, "hz" },
    { "eq1Gain", "EQ Band1 Gain", false, -18, 18, 0.1f, 1.0f, 0, "db" },
    { "eq1Q", "EQ Band1 Q", false, 0.1f, 10, 0.01f, 0.35f, 0.707f, nullptr },
    { "eq2En", "EQ Band2 Enable", true, 0, 1, 1, 1, 0, nullptr },
    { "eq2Freq", "EQ Band2 Freq", false, 20, 20000, 0.1f, 0.3f, 1000, "hz" },
    { "eq2Gain", "EQ Band2 Gain", false, -18, 18, 0.1f, 1.0f, 0, "db" },
    { "eq2Q", "EQ Band2 Q", false, 0.1f, 10, 0.01f, 0.35f, 1.0f, nullptr },
    { "eq3En", "EQ Band3 Enable", true, 0, 1, 1, 1, 0, nullptr },
    { "eq3Freq", "EQ Band3 Freq", false, 20, 20000, 0.1f, 0.3f, 2000, "hz" },
    { "eq3Gain", "EQ Band3 Gain", false, -18, 18, 0.1f, 1.0f, 0, "db" },
    { "eq3Q", "EQ Band3 Q", false, 0.1f, 10, 0.01f, 0.35f, 1.0f, nullptr },
    { "eq4En", "EQ Band4 Enable", true, 0, 1, 1, 1, 0, nullptr },
    { "eq4Type", "EQ Band4 Type", true, 0, 1, 1, 1, 0, nullptr },
    { "eq4Freq", "EQ Band4 Freq", false, 20, 20000, 0.1f, 0.3f, 8000, "hz" },
    { "eq4Gain", "EQ Band4 Gain", false, -18, 18, 0.1f, 1.0f, 0, "db" },
    { "eq4Q", "EQ Band4 Q", false, 0.1f, 10, 0.01f, 0.35f, 0.707f, nullptr },
    { "resoEnabled", "Resonance Enabled", true, 0, 1, 1, 1, 0, nullptr },
    { "resoAmount", "Resonance Amount", false, 0, 1, 0.01f, 1.0f, 0.5f, nullptr },
    { "resoLowFreq", "Resonance Low Freq", false, 20, 20000, 1.0f, 0.3f, 200, "hz" },
    { "resoHighFreq", "Resonance High Freq", false, 20, 20000, 1.0f, 0.3f, 8000, "hz" },
    { "hostBypass", "Bypass", true, 0, 1, 1, 1, 0, nullptr },
};
} // namespace vx7test

/*
 * Defines the identifiers by which the plug-in's host parameters are created and looked up. Each
 * is a C++17 inline variable, so every translation unit that includes this header refers to the
 * one definition instead of spelling the string again. A mistyped identifier then fails to compile
 * rather than silently naming a different parameter. The equaliser identifiers follow one pattern
 * per band, and the resonance group follows them.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Identifiers of the 27 host parameters, shared by the processor and the editor. The names of the
// constants are the identifier strings; every one carries version hint 1.
namespace VX7IDs
{
    inline const juce::ParameterID velmoraAmount { "velmoraAmount", 1 };
    inline const juce::ParameterID outputGain    { "outputGain", 1 };
    inline const juce::ParameterID isLearning    { "isLearning", 1 };
    inline const juce::ParameterID nrEnabled     { "nrEnabled", 1 };

    // Bands 1 and 4 carry a Type identifier next to enable, frequency, gain and Q; bands 2 and 3
    // have only those four.
    inline const juce::ParameterID eq1En   { "eq1En", 1 };
    inline const juce::ParameterID eq1Type { "eq1Type", 1 };
    inline const juce::ParameterID eq1Freq { "eq1Freq", 1 };
    inline const juce::ParameterID eq1Gain { "eq1Gain", 1 };
    inline const juce::ParameterID eq1Q    { "eq1Q", 1 };

    inline const juce::ParameterID eq2En   { "eq2En", 1 };
    inline const juce::ParameterID eq2Freq { "eq2Freq", 1 };
    inline const juce::ParameterID eq2Gain { "eq2Gain", 1 };
    inline const juce::ParameterID eq2Q    { "eq2Q", 1 };

    inline const juce::ParameterID eq3En   { "eq3En", 1 };
    inline const juce::ParameterID eq3Freq { "eq3Freq", 1 };
    inline const juce::ParameterID eq3Gain { "eq3Gain", 1 };
    inline const juce::ParameterID eq3Q    { "eq3Q", 1 };

    inline const juce::ParameterID eq4En   { "eq4En", 1 };
    inline const juce::ParameterID eq4Type { "eq4Type", 1 };
    inline const juce::ParameterID eq4Freq { "eq4Freq", 1 };
    inline const juce::ParameterID eq4Gain { "eq4Gain", 1 };
    inline const juce::ParameterID eq4Q    { "eq4Q", 1 };

    // The resonance group bounds its range with a separate low and high frequency.
    inline const juce::ParameterID resoEnabled  { "resoEnabled", 1 };
    inline const juce::ParameterID resoAmount   { "resoAmount", 1 };
    inline const juce::ParameterID resoLowFreq  { "resoLowFreq", 1 };
    inline const juce::ParameterID resoHighFreq { "resoHighFreq", 1 };

    // hostBypass belongs to no band or group.
    inline const juce::ParameterID hostBypass { "hostBypass", 1 };
}

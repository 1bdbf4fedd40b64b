#pragma once

// Helpers for the reliability tests: saved states whose noise profiles carry recognisable
// values, so that a profile that is half one and half another can be told from a whole one;
// random parameter writes; the bound on output samples; and a guard that turns a stuck thread
// into a failure instead of a hang.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace vx7stress
{
// The largest magnitude an output sample may reach for input within full scale, whatever the
// parameters: the spectral stages only attenuate, but their overlap-add may raise a peak (x4
// allowed); four equaliser bands at most +20 dB each at their peak, a cut at Q 10 included
// (x10^4), twice that for the transients of a redesign while audio runs; and +24 dB of output
// gain (x15.9). A filter or smoother that blows up passes this within a few blocks.
constexpr float kOutputBound = 1.0f * 4.0f * 1.0e4f * 2.0f * 15.9f;

//==============================================================================
// A profile whose every bin holds a value no learned profile would: base + bin / 1024 exactly.
inline std::vector<float> markerProfile (float base)
{
    std::vector<float> v ((size_t) NoiseReducer::numBins);
    for (size_t k = 0; k < v.size(); ++k)
        v[k] = base + (float) k / 1024.0f;
    return v;
}

// Which of the marker profiles a profile is: its index when it equals one of them in every bin,
// -1 when it shares no bin with any of them (zeros, a learned profile), and -2 when it holds
// some bins of one of them and not all: a torn profile.
inline int classifyProfile (const float* profile, const std::vector<std::vector<float>>& markers)
{
    for (size_t m = 0; m < markers.size(); ++m)
    {
        int same = 0;
        for (size_t k = 0; k < markers[m].size(); ++k)
            same += profile[k] == markers[m][k] ? 1 : 0;

        if (same == (int) markers[m].size())
            return (int) m;
        if (same > 0)
            return -2;
    }

    return -1;
}

// A saved state with the given parameter values (real units) and ready profiles.
struct StateSpec
{
    std::vector<std::pair<const char*, float>> parameters;
    std::vector<float> profileL, profileR;
};

inline void setReal (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline juce::MemoryBlock makeState (const StateSpec& spec)
{
    VelmoraAudioProcessor p;
    for (const auto& [id, value] : spec.parameters)
        setReal (p, id, value);

    for (auto [reducer, profile] : { std::pair (&p.noiseReducerL, &spec.profileL), std::pair (&p.noiseReducerR, &spec.profileR) })
    {
        reducer->noiseProfile = *profile;
        reducer->profileReady = true;
        reducer->profileHandover.publish (reducer->noiseProfile.data(), true);
    }

    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The two profiles a saved state carries, decoded (empty when missing or undecodable).
inline std::pair<std::vector<float>, std::vector<float>> savedProfiles (const juce::MemoryBlock& state)
{
    std::pair<std::vector<float>, std::vector<float>> result;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr)
        return result;

    for (auto [tag, dest] : { std::pair ("NoiseProfileL", &result.first), std::pair ("NoiseProfileR", &result.second) })
    {
        if (auto* e = xml->getChildByName (tag))
        {
            juce::MemoryBlock bytes;
            if (bytes.fromBase64Encoding (e->getStringAttribute ("profile")) && bytes.getSize() == sizeof (float) * NoiseReducer::numBins)
            {
                dest->resize ((size_t) NoiseReducer::numBins);
                std::memcpy (dest->data(), bytes.getData(), bytes.getSize());
            }
        }
    }

    return result;
}

//==============================================================================
// Writes a random normalised value to a random parameter, as host automation would; the learn
// switch is left alone while a learning run is going (each write of "on" restarts the run).
inline void automateOneParameter (VelmoraAudioProcessor& p, std::mt19937& rng)
{
    const auto& params = p.getParameters();
    auto* param = params[(int) (rng() % (unsigned) params.size())];
    const auto value = std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);

    if (param == p.apvts.getParameter ("isLearning") && p.noiseReducerL.learning.load())
        return;

    param->setValueNotifyingHost (value);
}

// Runs body on a thread of its own. finish() waits for it; a thread still running after the
// limit is reported as stuck and ends the test binary, since it cannot be joined.
class GuardedThread
{
public:
    template <typename Body>
    explicit GuardedThread (Body body)
    {
        auto promise = std::make_shared<std::promise<void>>();
        finished = promise->get_future();
        thread = std::thread ([promise, body]() mutable
        {
            body();
            promise->set_value();
        });
    }

    ~GuardedThread()
    {
        if (thread.joinable())
            finish ("thread");
    }

    void finish (const char* what, std::chrono::seconds limit = std::chrono::seconds (120))
    {
        if (finished.wait_for (limit) != std::future_status::ready)
        {
            std::cerr << "[stuck] the " << what << " did not finish: a deadlock or a wait on the audio thread" << std::endl;
            std::abort();
        }

        thread.join();
    }

private:
    std::future<void> finished;
    std::thread thread;
};
} // namespace vx7stress

// Cost of vx7-render as a whole process, on generated 60 s stereo 48 kHz recordings (a
// voice-like harmonic tone in phrases with pauses, over steady noise), 32-bit float WAV in and out.
//
// 1. One file: the built vx7-render against the processor alone in this process, for the same
//    material and settings (all stages off; noise reduction with a profile and the four equaliser
//    bands). The processor alone is timed as bench_ProcessorBench times it: blocks of 512, the
//    processor time of the running thread, median of several passes. The renderer is timed by the
//    processor time it uses as a whole process (start-up, reading, writing and all), median of
//    several runs; its wall-clock time is printed beside. With a profile both include the
//    renderer's pre-roll (8 s of the input's start, played backwards into its first sample).
//    Target, for noise reduction and the four bands: at most 1.3 times the processor alone. With
//    every stage off the processor's share is small and the process's fixed costs (loading, the
//    processor's construction and preparation, about 0.07 s) weigh more; that ratio is printed
//    without a target.
// 2. Eight files in one run with -j 2 against -j 1, wall-clock time, with a profile from a saved
//    state and with --learn-auto. Target on a machine with two free cores: -j 2 takes at most
//    0.6 of the time of -j 1. The load average is printed, since other work on the machine
//    takes cores away from -j 2. The processor time of the whole run is printed beside: when it
//    is the same for both, the files did run side by side and only the cores were missing.

#include "bench/BenchSignals.h"
#include "bench/BenchTiming.h"
#include "processor/PluginProcessor.h"
#include "tests/tools/RenderToolSupport.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int seconds = 60;
    constexpr int numSamples = (int) sampleRate * seconds;
    constexpr int passes = 5;
    constexpr int batchFiles = 8;
    constexpr int batchRepeats = 3;
    constexpr double processTarget = 1.3;
    constexpr double batchTarget = 0.6;

    using vx7bench::threadSeconds;
    using vx7bench::median;

    // Phrases of the voice-like tone, its level coming and going three times a second, with a
    // pause of 1.2 s after every 3.6 s of speech; steady noise under everything.
    juce::AudioBuffer<float> recording (int length, int seed)
    {
        return vx7bench::voiceOverNoise (length, sampleRate, seed, (double) seed, [] (double t)
        {
            const bool speaking = std::fmod (t, 4.8) < 3.6;
            return speaking ? 0.55 + 0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t) : 0.0;
        });
    }

    void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
    {
        vx7render::writeWav (file, buffer, sampleRate);
    }

    //==============================================================================
    struct Run
    {
        int exitCode = -1;
        double wall = 0.0, cpu = 0.0;   // seconds
    };

    // Runs the built vx7-render with args, its output streams discarded.
    Run runRender (const std::vector<std::string>& args)
    {
        juce::StringArray words { "--quiet" };
        for (const auto& a : args)
            words.add (a);

        Run run;
        const auto started = std::chrono::steady_clock::now();
        const auto pid = vx7render::startRender (words, "/dev/null", "/dev/null");

        if (pid > 0)
        {
            int status = 0;
            rusage usage {};
            wait4 (pid, &status, 0, &usage);
            run.wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            run.cpu = (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1.0e-6
                    + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1.0e-6;
            run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }

        return run;
    }

    double loadAverage()
    {
        std::ifstream in ("/proc/loadavg");
        double load = -1.0;
        in >> load;
        return load;
    }

    //==============================================================================
    struct Band { const char* en; const char* gain; float db; };
    constexpr Band bands[] = { { "eq1En", "eq1Gain", 3.0f }, { "eq2En", "eq2Gain", -4.0f },
                               { "eq3En", "eq3Gain", 2.5f }, { "eq4En", "eq4Gain", -3.0f } };

    // With a profile, vx7-render first plays the start of its input backwards into its first
    // sample, so that the noise tracking has settled and the chain is running when the input
    // starts (HostedProcessor::primeSeconds).
    constexpr double prerollSeconds = 8.0;

    // The processor alone: a fresh instance given the state, prepared, and the material in blocks;
    // with a state, after the same pre-roll as the renderer's.
    double inProcessSeconds (const juce::AudioBuffer<float>& material, const juce::MemoryBlock* state)
    {
        VelmoraAudioProcessor p;
        p.setNonRealtime (true);

        if (state != nullptr)
            p.setStateInformation (state->getData(), (int) state->getSize());

        juce::AudioBuffer<float> work, preroll;
        std::vector<double> times;

        for (int pass = 0; pass < passes; ++pass)
        {
            p.prepareToPlay (sampleRate, blockSize);
            work.makeCopyOf (material, true);
            preroll.setSize (2, (int) (prerollSeconds * sampleRate));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < preroll.getNumSamples(); ++i)
                    preroll.setSample (c, i, material.getSample (c, preroll.getNumSamples() - i));

            const auto start = threadSeconds();

            if (state != nullptr)
            {
                vx7bench::processInBlocks (p, preroll, blockSize);
            }

            vx7bench::processInBlocks (p, work, blockSize);
            times.push_back (threadSeconds() - start);
        }

        return median (times);
    }

    struct Timing { double cpu, wall; bool ok; };

    // Median processor and wall time of `runs` runs of the renderer with args.
    Timing renderSeconds (const std::vector<std::string>& args, int runs)
    {
        std::vector<double> cpu, wall;
        bool ok = true;

        for (int r = 0; r < runs; ++r)
        {
            const auto run = runRender (args);
            ok = ok && run.exitCode == 0;
            cpu.push_back (run.cpu);
            wall.push_back (run.wall);
        }

        return { median (cpu), median (wall), ok };
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;

    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("vx7-render-bench", {}, false);
    dir.createDirectory();
    const auto path = [&] (const juce::String& name) { return dir.getChildFile (name).getFullPathName().toStdString(); };

    std::printf ("vx7-render on %d s of stereo %.0f Hz, 32-bit float WAV in and out\nload average at the start: %.2f\n\n",
                 seconds, sampleRate, loadAverage());

    const auto material = recording (numSamples, 1);
    writeWav (dir.getChildFile ("in.wav"), material);

    // A profile, learned by the renderer itself from a noise recording, kept in a state.
    juce::AudioBuffer<float> noise (2, (int) sampleRate * 3);
    {
        juce::Random random (7);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.035f);
    }
    writeWav (dir.getChildFile ("noise.wav"), noise);

    std::vector<std::string> eqArgs;
    for (const auto& b : bands)
    {
        eqArgs.insert (eqArgs.end(), { "--set", std::string (b.en) + "=1", "--set", std::string (b.gain) + "=" + juce::String (b.db).toStdString() });
    }

    auto learnArgs = std::vector<std::string> { "--learn", path ("noise.wav"), "--amount", "1" };
    learnArgs.insert (learnArgs.end(), eqArgs.begin(), eqArgs.end());
    learnArgs.insert (learnArgs.end(), { "--save-state", path ("nr-eq.vx7state"), path ("in.wav"), path ("learned.wav") });

    if (runRender (learnArgs).exitCode != 0)
    {
        std::printf ("vx7-render could not learn the profile\n");
        dir.deleteRecursively();
        return 1;
    }

    juce::MemoryBlock state;
    dir.getChildFile ("nr-eq.vx7state").loadFileAsData (state);

    bool allMet = true, allRan = true;

    //==============================================================================
    std::printf ("%-30s %12s %12s %12s %8s %s\n", "one file", "processor", "vx7-render", "(wall)", "ratio", "target");

    struct Case { const char* name; const juce::MemoryBlock* state; std::vector<std::string> args; bool hasTarget; };
    const Case cases[] = {
        { "all stages off", nullptr, { path ("in.wav"), path ("out.wav") }, false },
        { "noise reduction + 4 EQ bands", &state, { "--state", path ("nr-eq.vx7state"), path ("in.wav"), path ("out.wav") }, true },
    };

    for (const auto& c : cases)
    {
        const auto alone = inProcessSeconds (material, c.state);
        const auto whole = renderSeconds (c.args, passes);
        const auto ratio = whole.cpu / alone;
        const bool met = ratio <= processTarget;
        allMet = allMet && (met || ! c.hasTarget);
        allRan = allRan && whole.ok;

        char target[48] = "";
        if (c.hasTarget)
            std::snprintf (target, sizeof (target), "<= %.1f: %s", processTarget, met ? "met" : "MISSED");

        std::printf ("%-30s %8.3f s %3.0fx %6.3f s %3.0fx %8.3f s %8.2f %s\n", c.name, alone, seconds / alone,
                     whole.cpu, seconds / whole.cpu, whole.wall, ratio, target);
    }

    //==============================================================================
    std::printf ("\n%d files of %d s in one run        -j 1 (wall)  -j 2 (wall)    ratio  target        processor time -j 1, -j 2"
                 "   load average before\n", batchFiles, seconds);

    std::vector<std::string> inputs;
    for (int i = 0; i < batchFiles; ++i)
    {
        const auto name = "take" + std::to_string (i + 1) + ".wav";
        writeWav (dir.getChildFile (name), recording (numSamples, 10 + i));
        inputs.push_back (path (name));
    }

    struct BatchCase { const char* name; std::vector<std::string> args; };
    const BatchCase batchCases[] = {
        { "with a profile (--state)", { "--state", path ("nr-eq.vx7state") } },
        { "with --learn-auto", { "--learn-auto", "--amount", "1" } },
    };

    for (const auto& c : batchCases)
    {
        const auto load = loadAverage();
        Timing t[2] {};

        for (int jobs = 1; jobs <= 2; ++jobs)
        {
            auto args = c.args;
            args.insert (args.end(), { "-j", std::to_string (jobs), "--overwrite", "--output-dir", path ("batch") });
            args.insert (args.end(), inputs.begin(), inputs.end());
            t[jobs - 1] = renderSeconds (args, batchRepeats);
            allRan = allRan && t[jobs - 1].ok;
        }

        const auto ratio = t[1].wall / t[0].wall;
        const bool met = ratio <= batchTarget;
        allMet = allMet && met;

        std::printf ("%-34s %8.2f s %10.2f s %8.2f  <= %.1f: %-6s %10.2f s, %6.2f s %12.2f\n", c.name, t[0].wall, t[1].wall, ratio,
                     batchTarget, met ? "met" : "MISSED", t[0].cpu, t[1].cpu, load);
    }

    std::printf ("\nload average at the end: %.2f\n%s\ntargets %s\n", loadAverage(),
                 allRan ? "every run succeeded" : "SOME RUNS FAILED", allMet ? "met" : "MISSED");

    dir.deleteRecursively();
    return allRan ? 0 : 1;
}

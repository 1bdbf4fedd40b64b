#pragma once

// Helpers for the tests that run the built vx7-render: a scratch folder, audio files written and
// read back through the framework's formats, and a child process with its standard output and
// error captured apart and a time limit.

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef VX7_RENDER_PATH
 #error "VX7_RENDER_PATH (the built vx7-render) must be defined by the build"
#endif

extern char** environ;

namespace vx7render
{
    //==============================================================================
    // A fresh folder under the system's temporary folder, deleted with everything in it.
    struct ScratchFolder
    {
        ScratchFolder()
            : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                       // A random name: test processes running side by side never share one.
                       .getNonexistentChildFile ("vx7-render-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), {}, false))
        {
            dir.createDirectory();
        }

        ~ScratchFolder()    { dir.deleteRecursively(); }

        juce::File operator[] (const char* name) const    { return dir.getChildFile (name); }
        juce::String path (const char* name) const        { return dir.getChildFile (name).getFullPathName(); }

        // Names of everything in the folder, hidden files included, sorted.
        juce::StringArray names() const
        {
            juce::StringArray result;
            for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
                result.add (f.getFileName());
            result.sort (false);
            return result;
        }

        juce::File dir;
    };

    //==============================================================================
    struct RunResult
    {
        int exitCode = -1;
        juce::String out, err;
    };

    // Starts vx7-render with args; stdin empty, stdout and stderr to the given files (/dev/null
    // to drop them). Returns the child's process id, or -1 when it cannot be started.
    inline pid_t startRender (const juce::StringArray& args, const std::string& outPath, const std::string& errPath)
    {
        std::vector<std::string> words { VX7_RENDER_PATH };
        for (const auto& a : args)
            words.push_back (a.toStdString());

        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        pid_t pid = 0;
        const auto spawned = posix_spawn (&pid, VX7_RENDER_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        return spawned == 0 ? pid : -1;
    }

    // Runs vx7-render with args; stdin is empty. A run that outlives timeoutSeconds is killed
    // and reported with exit code -1.
    inline RunResult runRender (const juce::StringArray& args, double timeoutSeconds = 60.0)
    {
        ScratchFolder streams;
        RunResult result;
        const auto pid = startRender (args, streams.path ("stdout").toStdString(), streams.path ("stderr").toStdString());

        if (pid < 0)
        {
            result.err = "cannot start " VX7_RENDER_PATH;
            return result;
        }

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);
        int status = 0;

        for (;;)
        {
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
                break;
            }

            if (std::chrono::steady_clock::now() > deadline)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        result.out = streams["stdout"].loadFileAsString();
        result.err = streams["stderr"].loadFileAsString();
        return result;
    }

    //==============================================================================
    struct Audio
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate = 0.0;
        int bits = 0;
        bool floatingPoint = false;
        juce::String formatName;
    };

    inline void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                            juce::AudioFormat& format, int bits = 32)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate,
                                                                                 (unsigned int) buffer.getNumChannels(),
                                                                                 bits, {}, 5));
        if (writer == nullptr)
            throw std::runtime_error ("cannot write test file " + file.getFullPathName().toStdString());

        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 32)
    {
        juce::WavAudioFormat wav;
        writeAudio (file, buffer, sampleRate, wav, bits);
    }

    // Reads a whole file; an unreadable one gives an empty buffer and a sample rate of 0.
    inline Audio readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Audio audio;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));

        if (reader == nullptr)
            return audio;

        audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        audio.sampleRate = reader->sampleRate;
        audio.bits = (int) reader->bitsPerSample;
        audio.floatingPoint = reader->usesFloatingPointData;
        audio.formatName = reader->getFormatName();
        return audio;
    }

    //==============================================================================
    // Uniform noise of the given peak, reproducible from its seed.
    inline juce::AudioBuffer<float> noise (int channels, int samples, float peak, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-peak, peak);
        juce::AudioBuffer<float> b (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                b.setSample (c, i, dist (rng));

        return b;
    }

    // Adds a sine of `hz` and `amplitude` to every channel from sample `from` to `to` (exclusive).
    inline void addTone (juce::AudioBuffer<float>& b, double hz, float amplitude, int from, int to, double rate)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = from; i < to; ++i)
                b.addSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    }

    // Largest absolute sample difference; infinity when the shapes differ.
    inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return std::numeric_limits<float>::infinity();

        float worst = 0.0f;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));

        return worst;
    }

    inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }
}

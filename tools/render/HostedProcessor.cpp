#include "tools/render/HostedProcessor.h"

#include "tools/render/AudioFileOutput.h"
#include "tools/render/NoiseFeed.h"
#include "tools/render/ProgressBar.h"
#include "tools/render/RenderError.h"

#include <array>
#include <iostream>
#include <sstream>

namespace
{
    [[noreturn]] void fail (const juce::String& message)
    {
        throw RenderError (message.toStdString());
    }

    // Collects what the processor prints while it restores a state: its diagnostics go to the
    // standard error stream, exceptions it caught to the framework's logger.
    class DiagnosticCapture : private juce::Logger
    {
    public:
        DiagnosticCapture()
            : previousStream (std::cerr.rdbuf (captured.rdbuf())),
              previousLogger (juce::Logger::getCurrentLogger())
        {
            juce::Logger::setCurrentLogger (this);
        }

        ~DiagnosticCapture() override
        {
            juce::Logger::setCurrentLogger (previousLogger);
            std::cerr.rdbuf (previousStream);
        }

        juce::StringArray lines() const
        {
            auto result = juce::StringArray::fromLines (juce::String (captured.str()));
            result.addArray (logged);
            result.trim();
            result.removeEmptyStrings();
            return result;
        }

    private:
        void logMessage (const juce::String& message) override    { logged.add (message); }

        std::ostringstream captured;
        std::streambuf* previousStream;
        juce::Logger* previousLogger;
        juce::StringArray logged;
    };

    std::optional<bool> parseSwitch (const juce::String& text)
    {
        const auto t = text.trim().toLowerCase();

        if (t == "1" || t == "on" || t == "true" || t == "yes")
            return true;
        if (t == "0" || t == "off" || t == "false" || t == "no")
            return false;

        return std::nullopt;
    }
}

//==============================================================================
HostedProcessor::HostedProcessor (int channels, double rate, int size)
    : numChannels (channels), sampleRate (rate), blockSize (size)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor.setBusesLayout (layout))
        fail ("the processor does not take " + juce::String (numChannels) + " channels");

    processor.setNonRealtime (true);
    block.setSize (numChannels, blockSize);
}

//==============================================================================
juce::StringArray HostedProcessor::loadState (const juce::MemoryBlock& state, const juce::String& fileName)
{
    juce::StringArray diagnostics;
    {
        const std::lock_guard<std::mutex> streams (standardStreamsLock());
        DiagnosticCapture capture;
        processor.setStateInformation (state.getData(), (int) state.getSize());
        diagnostics = capture.lines();
    }

    // Every diagnostic of a restore is a refusal of the whole state or of a profile in it, except
    // the one that reads a state without a version anyway.
    juce::StringArray refusals;
    for (const auto& line : diagnostics)
        if (! line.contains ("attempting read anyway"))
            refusals.add (line);

    if (! refusals.isEmpty())
        fail ("the plug-in refused the state in " + fileName + ": " + refusals.joinIntoString (" / "));

    return diagnostics;
}

std::mutex& HostedProcessor::standardStreamsLock()
{
    static std::mutex lock;
    return lock;
}

namespace
{
    // Runs a profile library call of the processor with what it prints taken in, as a restore
    // is: its line is for a host's log, and the run's summary says where the profile came from.
    // Throws RenderError with the processor's reason when it fails.
    template <typename Call>
    void callLibrary (Call&& call)
    {
        juce::Result result = juce::Result::ok();
        {
            const std::lock_guard<std::mutex> streams (HostedProcessor::standardStreamsLock());
            DiagnosticCapture capture;
            result = call();
        }

        if (result.failed())
            fail (result.getErrorMessage());
    }
}

void HostedProcessor::loadProfileSlot (int slot)
{
    // Prepared at the file's rate first, so that a profile learned at another rate is refused.
    prepare();
    callLibrary ([&] { return processor.loadProfileFromLibrary (slot); });
}

void HostedProcessor::saveProfileSlot (int slot)
{
    callLibrary ([&] { return processor.saveProfileToLibrary (slot); });
}

juce::MemoryBlock HostedProcessor::saveState()
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

juce::RangedAudioParameter* HostedProcessor::findParameter (const juce::String& id) const
{
    return processor.apvts.getParameter (id);
}

void HostedProcessor::setParameter (const RenderOptions::ParameterSetting& setting)
{
    auto* parameter = findParameter (setting.id);

    if (parameter == nullptr)
        fail (setting.origin + ": no parameter is called " + setting.id + " (vx7-render --help lists them)");

    float value = 0.0f;

    if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        const auto on = parseSwitch (setting.value);
        if (! on)
            fail (setting.origin + ": " + setting.id + " is a switch: give 0 or 1 (or on/off)");

        value = *on ? 1.0f : 0.0f;
    }
    else
    {
        const auto& range = parameter->getNormalisableRange();
        const auto number = RenderOptions::parseNumber (setting.value);

        if (! number)
            fail (setting.origin + ": " + setting.value.quoted() + " is not a number");

        // Compared as the parameter holds it: the ranges' ends are floats, and 0.1 as a double
        // lies below 0.1f.
        value = (float) *number;

        if (! (value >= range.start && value <= range.end))
            fail (setting.origin + ": " + setting.id + " takes " + juce::String (range.start) + " to "
                  + juce::String (range.end) + ", not " + setting.value);
    }

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

bool HostedProcessor::isSwitchOn (const juce::String& id) const
{
    auto* parameter = findParameter (id);
    return parameter != nullptr && parameter->convertFrom0to1 (parameter->getValue()) > 0.5f;
}

void HostedProcessor::setMonitor (bool shouldMonitor)
{
    processor.noiseReducerL.monitor = shouldMonitor;
    processor.noiseReducerR.monitor = shouldMonitor;
}

bool HostedProcessor::hasProfile() const
{
    return processor.noiseReducerL.profileReady.load()
        && (numChannels < 2 || processor.noiseReducerR.profileReady.load());
}

//==============================================================================
void HostedProcessor::prepare()
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

void HostedProcessor::processBlock (juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    // A view of samples [start, start + numSamples): the last block of a file is shorter, as a
    // host's blocks may be.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), numChannels, start, numSamples);
    processor.processBlock (view, midi);
}

HostedProcessor::LearnResult HostedProcessor::learn (NoiseFeed& noise, const juce::String& noiseName,
                                                     ProgressBar& progress, const std::function<void()>& onFirstLoop)
{
    auto* learnSwitch = findParameter (VX7IDs::isLearning.getParamID());
    jassert (learnSwitch != nullptr);

    // The editor's Learn button does exactly this; the processor starts both reducers' runs at
    // the next block and turns the switch off when the left one has finished.
    learnSwitch->setValueNotifyingHost (1.0f);

    // A mono layout runs the left reducer only.
    const std::array<NoiseReducer*, 2> reducers { &processor.noiseReducerL, &processor.noiseReducerR };
    const int learners = numChannels;
    std::array<int, 2> lastRemaining {};
    std::array<bool, 2> movedThisLap {};

    juce::int64 fed = 0;
    int laps = 0, lapsSeen = 0;   // laps the run needed, laps played
    const auto maxFed = (juce::int64) (sampleRate * maxLearnSeconds);

    for (bool first = true;; first = false)
    {
        noise.fill (block, blockSize);
        processBlock (block, 0, blockSize);
        fed += blockSize;

        // This thread is the processor's whole host, so it also does the message thread's part:
        // turning the learn switch off once the run has ended (a batch renders on other threads).
        processor.handlePendingLearnSwitchOff();

        if (first && ! reducers[0]->learning.load())
            fail ("learning did not start: the plug-in is bypassed (hostBypass is on) and drops learn requests");

        float fraction = 1.0f;
        bool running = learnSwitch->getValue() > 0.5f;
        bool wantedMoreThanTheLap = false;

        for (int c = 0; c < learners; ++c)
        {
            const auto remaining = reducers[(size_t) c]->learnSamplesRemaining.load();
            const auto previous = first ? reducers[(size_t) c]->learnSamplesTotal.load() : lastRemaining[(size_t) c];

            // Samples the run still wanted when this block began, against those of the block that
            // came before the noise's end: a run that ends with the noise has not run out of it,
            // though its end may only be seen at the next block.
            wantedMoreThanTheLap = wantedMoreThanTheLap || previous > noise.getSamplesBeforeLapEnd();
            movedThisLap[(size_t) c] = movedThisLap[(size_t) c] || remaining < previous;
            lastRemaining[(size_t) c] = remaining;

            const bool learning = reducers[(size_t) c]->learning.load();
            running = running || learning;
            fraction = std::min (fraction, learning ? reducers[(size_t) c]->learnProgress.load() : 1.0f);
        }

        progress.update ("learning", fraction);

        if (! running)
            break;

        if (noise.getCompletedLaps() > lapsSeen)
        {
            // A whole lap that moved a running channel no further will not move it on the next.
            juce::StringArray stuck;
            for (int c = 0; c < learners; ++c)
                if (reducers[(size_t) c]->learning.load() && ! movedThisLap[(size_t) c])
                    stuck.add (c == 0 ? "left" : "right");

            if (! stuck.isEmpty())
                fail ((stuck.size() < learners ? "the " + stuck[0] + " channel of " : juce::String()) + noiseName
                      + " never passes the learning gate: it is silent or too quiet (the gate opens above -80 dBFS)");

            if (wantedMoreThanTheLap)
            {
                if (laps == 0 && onFirstLoop)
                    onFirstLoop();

                laps = noise.getCompletedLaps();
            }

            lapsSeen = noise.getCompletedLaps();
            movedThisLap = {};
        }

        if (fed > maxFed)
            fail (noiseName + " passes the learning gate too rarely: after " + juce::String ((int) maxLearnSeconds)
                  + " s of it the learning run is only " + juce::String ((int) (fraction * 100.0f)) + "% done");
    }

    if (! hasProfile())
        fail ("learning from " + noiseName + " ended without a noise profile");

    return { (double) fed / sampleRate, laps };
}

void HostedProcessor::prime (juce::AudioFormatReader& input)
{
    const auto total = (juce::int64) std::ceil (primeSeconds * sampleRate);
    const int length = (int) juce::jmin (input.lengthInSamples, total);
    if (length < 1)
        return;

    juce::AudioBuffer<float> start (numChannels, length);
    if (! input.read (&start, 0, length, 0, true, true))
        fail ("cannot read the input: the file ends early or is damaged");

    // The pre-roll is the stretch read played forwards and looped, so that it ends with the
    // stretch's last sample: audio like the input's start but not the same, so that the frames
    // that hold sample 0 are no mirror images, which would make their spectra swing more than
    // the noise's. Over its last few milliseconds it fades into the input's start mirrored (the
    // sample p before sample 0 is sample p), which runs into sample 0 without a jump.
    const int fade = juce::jmin (length - 1, (int) std::lround (fadeSeconds * sampleRate));
    int at = (int) ((length - total % length) % length);   // where in the stretch the pre-roll starts

    // Whole blocks, the first one shorter, so that the last ends right before sample 0.
    for (auto remaining = total; remaining > 0;)
    {
        const int n = (int) (remaining % blockSize != 0 ? remaining % blockSize : blockSize);
        const int blockStart = at;

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* from = start.getReadPointer (c);
            auto* to = block.getWritePointer (c);
            at = blockStart;

            for (int i = 0; i < n; ++i)
            {
                to[i] = from[at];
                at = at + 1 == length ? 0 : at + 1;
            }

            for (auto i = juce::jmax ((juce::int64) 0, remaining - fade); i < n; ++i)
            {
                const auto p = remaining - i;   // 1 .. fade
                const auto t = juce::MathConstants<float>::halfPi * ((float) p - 0.5f) / (float) fade;
                to[i] = std::cos (t) * from[p] + std::sin (t) * to[i];
            }
        }

        processBlock (block, 0, n);
        remaining -= n;
    }
}

void HostedProcessor::render (juce::AudioFormatReader& input, AudioFileOutput& output, ProgressBar& progress)
{
    const auto length = input.lengthInSamples;
    const auto latency = (juce::int64) processor.getLatencySamples();

    // The input from its first sample (after a reset the chain starts as if silence had been
    // playing, so nothing fades in; after prime() it goes on from the pre-roll), then a latency of
    // silence to flush the tail out. The first latency of output belongs to what came before.
    const auto total = length + latency;

    // The file is read and written a chunk of whole blocks at a time, and each block is processed
    // in place inside the chunk: the processor sees exactly the blocks it would see one by one,
    // while reading and writing happen in large pieces, with one conversion each way.
    const int blocksPerChunk = juce::jmax (1, chunkSamples / blockSize);
    const int chunkLength = blocksPerChunk * blockSize;
    chunk.setSize (numChannels, chunkLength, false, false, true);

    for (juce::int64 done = 0; done < total;)
    {
        const int n = (int) juce::jmin ((juce::int64) chunkLength, total - done);

        // This chunk carries input samples [done, done + n), silence beyond the file.
        const int inputEnd = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, length - done);

        if (inputEnd < n)
            chunk.clear (inputEnd, n - inputEnd);

        if (inputEnd > 0 && ! input.read (&chunk, 0, inputEnd, done, true, true))
            fail ("cannot read the input: the file ends early or is damaged");

        for (int start = 0; start < n; start += blockSize)
            processBlock (chunk, start, juce::jmin (blockSize, n - start));

        // Output sample `done` is input sample done - latency.
        const int skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, latency - done);
        output.write (chunk, skip, n - skip);

        done += n;
        progress.update ("rendering", (double) done / (double) total);
    }
}

//==============================================================================
juce::String HostedProcessor::describeParameters()
{
    VelmoraAudioProcessor reference;
    juce::String text;

    for (auto* p : reference.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;

        // The value a fresh instance holds, before any snapping to the parameter's interval.
        const auto defaultValue = reference.apvts.getRawParameterValue (parameter->getParameterID())->load();
        juce::String values;

        if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            values = "0 or 1, default " + juce::String (defaultValue > 0.5f ? "1" : "0");
        }
        else
        {
            const auto& range = parameter->getNormalisableRange();
            values = juce::String (range.start) + " to " + juce::String (range.end) + ", default " + juce::String (defaultValue);
        }

        text << "  " << parameter->getParameterID().paddedRight (' ', 14) << values.paddedRight (' ', 28)
             << parameter->getName (64) << "\n";
    }

    return text;
}

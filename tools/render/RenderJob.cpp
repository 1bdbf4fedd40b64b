#include "tools/render/RenderJob.h"

#include "tools/render/AudioFileOutput.h"
#include "tools/render/HostedProcessor.h"
#include "tools/render/NoiseFeed.h"
#include "tools/render/NoiseFinder.h"
#include "tools/render/PendingFile.h"
#include "tools/render/ProfileCache.h"
#include "tools/render/ProgressBar.h"
#include "tools/render/RenderError.h"

#include "processor/StateXmlReader.h"

#include <cmath>
#include <iostream>

namespace
{
    constexpr double minSampleRate = 22050.0;
    constexpr double maxSampleRate = 192000.0;
    constexpr double progressAfterSeconds = 5.0;
    constexpr juce::int64 maxStateBytes = 16 * 1024 * 1024;

    [[noreturn]] void fail (const juce::String& message)
    {
        throw RenderError (message.toStdString());
    }

    juce::String seconds (double s, int decimals = 2)
    {
        return juce::String (s, decimals) + " s";
    }

    juce::String channelName (int channels)
    {
        return channels == 1 ? "mono" : "stereo";
    }
}

//==============================================================================
RenderJob::RenderJob (const RenderOptions& o, const juce::File& in, const juce::File& out, Surroundings s)
    : options (o), input (in), output (out), surroundings (std::move (s))
{
    if (! surroundings.notice)
        surroundings.notice = printNotice;

    formats.registerBasicFormats();
}

void RenderJob::printNotice (const juce::String& message)
{
    std::cerr << "vx7-render: notice: " << RenderError::oneLine (message.toStdString()) << std::endl;
}

RenderJob::~RenderJob() = default;

juce::String RenderJob::readableFormats() const
{
    juce::StringArray names;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        names.add (formats.getKnownFormat (i)->getFormatName().upToFirstOccurrenceOf (" file", false, true).replaceCharacter ('-', ' '));

    return names.joinIntoString (", ");
}

std::unique_ptr<juce::AudioFormatReader> RenderJob::openAudio (const juce::File& file, const juce::String& role) const
{
    const auto path = file.getFullPathName();

    if (file.isDirectory())
        fail ("cannot read " + role + " " + path + ": it is a folder");
    if (! file.existsAsFile())
        fail ("cannot read " + role + " " + path + ": no such file");

    auto stream = file.createInputStream();
    if (stream == nullptr)
        fail ("cannot read " + role + " " + path + ": " + juce::String (file.hasReadAccess() ? "cannot open it" : "permission denied"));

    // By content, not by name: every format gets a look at the stream.
    std::unique_ptr<juce::AudioFormatReader> reader (const_cast<juce::AudioFormatManager&> (formats).createReaderFor (std::move (stream)));

    if (reader == nullptr)
        fail ("cannot read " + role + " " + path + ": not an audio file in a format vx7-render reads (" + readableFormats() + ")");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        fail (role + " " + path + " has " + juce::String (reader->numChannels) + " channels: vx7-render takes mono or stereo");

    if (reader->sampleRate < minSampleRate || reader->sampleRate > maxSampleRate)
        fail (role + " " + path + " is at " + juce::String (reader->sampleRate, 0) + " Hz: vx7-render takes "
              + juce::String (minSampleRate, 0) + " to " + juce::String (maxSampleRate, 0) + " Hz");

    if (reader->lengthInSamples < 0)
        fail ("cannot read " + role + " " + path + ": its length is unknown");

    if (auto mapped = mapFile (file, *reader))
        return mapped;

    return reader;
}

namespace
{
    // The mapped reader loads each sample as a 16-, 32- or 64-bit value straight from the
    // mapping, which starts on a page: data at an offset that is not a multiple of that size (a
    // header of 58 bytes, say) would be loaded from misaligned addresses, which is undefined.
    // Such files are left to the stream reader, which copies through an aligned buffer.
    struct DataStart : juce::MemoryMappedAudioFormatReader
    {
        // The framework keeps the offset of the audio data to its readers.
        static juce::int64 of (const juce::MemoryMappedAudioFormatReader& r) { return r.*(&DataStart::dataChunkStart); }
    };

    bool isAlignedForItsSamples (const juce::MemoryMappedAudioFormatReader& mapped)
    {
        const auto bytes = (juce::int64) mapped.bitsPerSample / 8;
        const auto alignment = bytes > 0 && (bytes & (bytes - 1)) == 0 ? bytes : 1;
        return DataStart::of (mapped) % alignment == 0;
    }
}

std::unique_ptr<juce::AudioFormatReader> RenderJob::mapFile (const juce::File& file, const juce::AudioFormatReader& reader) const
{
    // WAV and AIFF are read straight from a mapping of the file: no read calls and no copy
    // through the reader's buffer, each sample converted once, into the block it goes to. The
    // same conversion as the stream reader's, so the samples are the same.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (format->getFormatName() != reader.getFormatName())
            continue;

        std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format->createMemoryMappedReader (file));

        // A file shorter than its header says is left to the stream reader, which reports it.
        if (mapped != nullptr && mapped->numChannels == reader.numChannels && mapped->sampleRate == reader.sampleRate
            && mapped->bitsPerSample == reader.bitsPerSample && mapped->usesFloatingPointData == reader.usesFloatingPointData
            && mapped->lengthInSamples == reader.lengthInSamples && mapped->mapEntireFile()
            && mapped->getMappedSection() == juce::Range<juce::int64> (0, reader.lengthInSamples)
            && isAlignedForItsSamples (*mapped))
            return mapped;

        break;
    }

    return nullptr;
}

juce::MemoryBlock RenderJob::readState (const juce::File& file) const
{
    const auto path = file.getFullPathName();

    if (file.isDirectory())
        fail ("cannot read state " + path + ": it is a folder");
    if (! file.existsAsFile())
        fail ("cannot read state " + path + ": no such file");
    if (file.getSize() > maxStateBytes)
        fail ("state " + path + " is " + juce::String (file.getSize() / (1024 * 1024)) + " MB: too large to be a VX-7 state");

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        fail ("cannot read state " + path);

    return data;
}

void RenderJob::noteProfileRate (const juce::MemoryBlock& state, double inputRate) const
{
    // A profile is a spectrum on bins of sampleRate / 2048 Hz: at another rate each bin stands
    // for other frequencies. The plug-in takes it all the same, as a host would give it.
    // The state file's bytes are untrusted: read by the plug-in's own reader, never the framework's.
    const auto xml = StateXmlReader::fromBinary (state.getData(), state.getSize());
    if (xml == nullptr)
        return;

    for (auto* child : xml->getChildIterator())
    {
        if (child->getTagName().startsWithIgnoreCase ("NoiseProfile") && child->getIntAttribute ("ready") != 0)
        {
            const auto rate = child->getDoubleAttribute ("sampleRate");

            if (rate > 0.0 && std::abs (rate - inputRate) > 0.5)
            {
                surroundings.notice ("the profile in " + options.stateFile->getFileName() + " was learned at " + juce::String (rate, 0)
                        + " Hz and the input is at " + juce::String (inputRate, 0) + " Hz: learn one at the input's rate for best results");
                return;
            }
        }
    }
}

//==============================================================================
RenderJob::Summary RenderJob::run()
{
    const auto reader = openAudio (input, "input");
    const auto rate = reader->sampleRate;
    const int channels = (int) reader->numChannels;
    const auto duration = (double) reader->lengthInSamples / rate;
    const auto& notice = surroundings.notice;

    if (output == input)
        fail ("the output " + output.getFullPathName() + " is the input file: write the result to another file");
    if (options.saveStateFile && (*options.saveStateFile == output || *options.saveStateFile == input))
        fail ("--save-state " + options.saveStateFile->getFullPathName() + " is also an audio file of this run");

    // Everything that can be checked before any work is checked first.
    std::unique_ptr<juce::AudioFormatReader> noiseReader;
    std::vector<NoiseFeed::Stretch> noiseStretches;
    juce::String noiseName, noiseOrigin, profileSource;

    // Stretches of the input in seconds, as --learn-range gives them and --learn-auto finds them.
    auto stretchesOfInput = [&] (const std::vector<RenderOptions::TimeRange>& ranges, const juce::String& option)
    {
        for (const auto& [from, to] : ranges)
        {
            const auto range = juce::String (from) + ":" + juce::String (to);

            if (to > duration + 0.5 / rate)
                fail (option + " " + range + " lies outside the input " + input.getFileName() + ", which is "
                      + seconds (duration, 3) + " long");

            const auto start = (juce::int64) std::llround (from * rate);
            const auto end = juce::jmin (reader->lengthInSamples, (juce::int64) std::llround (to * rate));

            if (end <= start)
                fail (option + " " + range + " holds no sample of the input");

            noiseStretches.push_back ({ start, end });
        }
    };

    if (options.learnFile)
    {
        noiseReader = openAudio (*options.learnFile, "noise");
        noiseName = "the noise " + options.learnFile->getFileName();
        noiseOrigin = options.learnFile->getFileName();

        if (std::abs (noiseReader->sampleRate - rate) > 0.5)
            fail ("the noise " + options.learnFile->getFullPathName() + " is at " + juce::String (noiseReader->sampleRate, 0)
                  + " Hz and the input at " + juce::String (rate, 0) + " Hz: the noise must be at the input's rate");

        if (noiseReader->lengthInSamples < 1)
            fail ("the noise " + options.learnFile->getFullPathName() + " is empty");

        noiseStretches.push_back ({ 0, noiseReader->lengthInSamples });
    }
    else if (! options.learnRanges.empty())
    {
        stretchesOfInput (options.learnRanges, "--learn-range");

        juce::StringArray ranges;
        for (const auto& [from, to] : options.learnRanges)
            ranges.add (juce::String (from) + ":" + juce::String (to));

        noiseName = (ranges.size() == 1 ? "the stretch " : "the stretches ") + ranges.joinIntoString (",") + " s of the input";
        noiseOrigin = ranges.joinIntoString (",") + " s of the input";
    }

    std::optional<juce::MemoryBlock> state;
    if (options.stateFile)
        state = readState (*options.stateFile);

    HostedProcessor host (channels, rate, options.blockSize);

    if (state)
    {
        for (const auto& line : host.loadState (*state, options.stateFile->getFileName()))
            notice (options.stateFile->getFileName() + ": " + line);

        noteProfileRate (*state, rate);
    }

    // Over the state's profile, as a host's slot port loads over it.
    if (options.profileSlot > 0)
        host.loadProfileSlot (options.profileSlot);

    for (const auto& setting : options.parameters)
        host.setParameter (setting);

    if (options.profileSlot > 0 && ! options.setsParameter (VX7IDs::nrEnabled.getParamID()))
        host.setParameter ({ VX7IDs::nrEnabled.getParamID(), "1", "--profile" });

    // Opened before the work, so that an output that cannot be written fails at once.
    AudioFileOutput audioOutput (output, options.format, options.bits, rate, channels);
    std::unique_ptr<PendingFile> stateOutput;
    if (options.saveStateFile)
        stateOutput = std::make_unique<PendingFile> (*options.saveStateFile);

    ProgressBar progress (surroundings.mayShowProgress && ! options.quiet && duration > progressAfterSeconds
                          && ProgressBar::standardErrorIsTerminal());

    if (options.learnAuto)
    {
        const auto finding = NoiseFinder::find (*reader, NoiseReducer::learnSeconds);
        const auto& found = finding.stretches;

        if (finding.steadyTone.isNotEmpty())
            fail ("--learn-auto found no stretch of noise alone in " + input.getFileName() + ": " + finding.steadyTone
                  + ": if it is the noise, name the stretch with --learn-range START:END, or learn from a recording of the noise "
                    "with --learn NOISE_FILE");

        if (found.empty())
            fail ("--learn-auto found no stretch of noise alone in " + input.getFileName() + " (a pause of "
                  + juce::String (NoiseFinder::minStretchSeconds + 2.0 * NoiseFinder::edgeSeconds, 1)
                  + " s or more, steady, at its quietest level): name one with --learn-range START:END, or learn from "
                    "a recording of the noise with --learn NOISE_FILE");

        stretchesOfInput (found, "--learn-auto");

        const auto ranges = RenderOptions::formatRanges (found);
        noiseName = "the noise alone at " + ranges + " s of the input";
        noiseOrigin = noiseName;
    }

    host.prepare();

    // The learning run: presses Learn, plays the noise until the run is over, switches noise
    // reduction on. Returns how the profile was learned, for the summary.
    auto learnHere = [&]
    {
        auto& source = noiseReader != nullptr ? *noiseReader : *reader;
        NoiseFeed noise (source, noiseStretches, channels);

        const auto result = host.learn (noise, noiseName, progress, [&]
        {
            // Found stretches are usually short and looping them is the plan, not news.
            if (options.learnAuto)
                return;

            progress.finish();
            notice (noiseName + (options.learnFile ? " (" + seconds (noise.getLengthSeconds()) + ")" : juce::String())
                    + " ran out before the " + seconds (NoiseReducer::learnSeconds, 0) + " learning run was done: looping it");
        });

        if (! options.setsParameter (VX7IDs::nrEnabled.getParamID()))
            host.setParameter ({ VX7IDs::nrEnabled.getParamID(), "1", "learning" });

        return "profile learned from " + noiseOrigin
               + (result.laps > 0 ? " (looped " + juce::String (result.laps) + (result.laps == 1 ? " time)" : " times)") : juce::String());
    };

    if (! noiseStretches.empty())
    {
        if (surroundings.profiles != nullptr && options.learnFile)
        {
            // Learned once for every file of the run with this layout and rate.
            bool learnedHere = false;
            const auto profile = surroundings.profiles->get (channels, rate, [&]
            {
                const auto source = learnHere();
                return ProfileCache::Profile { host.saveState(), source };
            }, learnedHere);

            if (! learnedHere)
            {
                host.loadState (profile.state, noiseOrigin);

                for (const auto& setting : options.parameters)
                    host.setParameter (setting);
            }

            profileSource = profile.source;
        }
        else
        {
            profileSource = learnHere();
        }

        // The input starts from a clean chain, as it would after loading the saved state.
        host.prepare();
    }
    else if (options.profileSlot > 0)
    {
        profileSource = "profile loaded from library slot " + juce::String (options.profileSlot);
    }
    else if (state)
    {
        profileSource = host.hasProfile() ? "profile loaded from " + options.stateFile->getFileName()
                                          : "no noise profile in " + options.stateFile->getFileName();
    }
    else
    {
        profileSource = "no noise profile";
    }

    const bool reducing = host.isSwitchOn (VX7IDs::nrEnabled.getParamID());

    if (host.isSwitchOn (VX7IDs::isLearning.getParamID()))
    {
        // Learn pressed and left on: the plug-in learns from the input itself as it plays, and
        // whatever profile there was gives way to the new one.
        const auto run = seconds (NoiseReducer::learnSeconds, 0);

        if (duration < NoiseReducer::learnSeconds)
            notice ("isLearning is on, and the input (" + seconds (duration) + ") is shorter than the " + run
                    + " learning run, which never ends, so nothing is removed: learn the noise with --learn, --learn-range or --learn-auto");
        else if (reducing)
            notice ("isLearning is on, so the plug-in learns the noise from the first " + run + " of audible input, passes them "
                    "through unreduced and reduces the rest: to reduce all of it, learn the noise with --learn, --learn-range or --learn-auto");
        else
            notice ("isLearning is on, so the plug-in learns the noise from the first " + run + " of audible input, but noise "
                    "reduction is off and removes nothing: switch it on with --set nrEnabled=1 or --amount");
    }
    else if (reducing && ! host.hasProfile())
    {
        notice ("noise reduction is on but there is no noise profile, so it removes nothing: learn one with --learn, "
                "--learn-range or --learn-auto, or load one with --state");
    }

    host.setMonitor (options.delta);
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // With the gain rule at work, the chain first runs through the input's own start, played
    // backwards into its first sample, so that the noise tracking has settled and the first
    // frames are as full as later ones; a learning run pending from isLearning is left to the
    // input itself.
    if (host.hasProfile() && (reducing || options.delta) && ! host.isSwitchOn (VX7IDs::isLearning.getParamID()))
        host.prime (*reader);

    host.render (*reader, audioOutput, progress);
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    progress.finish();

    if (stateOutput != nullptr)
    {
        const auto saved = host.saveState();
        auto stream = stateOutput->takeStream();

        if (! stream->write (saved.getData(), saved.getSize()))
            fail ("cannot write " + options.saveStateFile->getFullPathName() + ": write failed");

        stream->flush();
        if (stream->getStatus().failed())
            fail ("cannot write " + options.saveStateFile->getFullPathName() + ": " + stream->getStatus().getErrorMessage());
    }

    if (options.saveProfileSlot > 0)
        host.saveProfileSlot (options.saveProfileSlot);

    audioOutput.commit();
    if (stateOutput != nullptr)
        stateOutput->commit();

    if (audioOutput.clipsAtFullScale() && audioOutput.getClippedSamples() > 0)
        notice (juce::String (audioOutput.getClippedSamples()) + " samples clipped at full scale in the " + audioOutput.describe()
                + " output (peak " + juce::String (juce::Decibels::gainToDecibels (audioOutput.getPeak()), 1)
                + " dBFS): lower --gain or write 32-bit float WAV");

    const auto realTime = elapsed > 0.0 ? duration / elapsed : 0.0;

    Summary summary;
    summary.seconds = duration;
    summary.elapsed = elapsed;
    summary.line = "vx7-render: wrote " + output.getFileName() + " (" + seconds (duration) + ", " + channelName (channels) + ", "
                   + juce::String (rate, 0) + " Hz, " + audioOutput.describe() + (options.delta ? ", DELTA" : "") + ") in "
                   + seconds (elapsed) + ", " + juce::String (juce::roundToInt (realTime)) + "x real time; " + profileSource
                   + (options.saveStateFile ? "; state saved to " + options.saveStateFile->getFileName() : juce::String())
                   + (options.saveProfileSlot > 0 ? "; profile saved to library slot " + juce::String (options.saveProfileSlot) : juce::String());
    return summary;
}

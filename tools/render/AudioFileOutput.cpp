/*
 * Turns a target file and its options into one open audio writer: the format comes from the
 * requested name or else the extension, the bit depth from the request or else the format's
 * default, and only 32-bit WAV stores floats. The constructor takes the PendingFile's stream and
 * hands it to the format's writer. write() then appends chunks, keeping the peak and the clipped
 * count for formats that clip. commit() must come last: only destroying the writer finishes the
 * file before the PendingFile gives it its name.
 */
#include "tools/render/AudioFileOutput.h"

#include "tools/render/RenderError.h"

#include <cmath>

namespace
{
    // The extension is lowered first, so "Take.WAV" gives "wav". Any other extension, or none at
    // all, throws.
    juce::String formatFromName (const juce::File& target)
    {
        const auto ext = target.getFileExtension().toLowerCase();

        if (ext == ".wav" || ext == ".wave")  return "wav";
        if (ext == ".aif" || ext == ".aiff" || ext == ".aifc")  return "aiff";
        if (ext == ".flac")  return "flac";
        if (ext == ".ogg" || ext == ".oga")  return "ogg";

        throw RenderError (("cannot tell the output format from the name " + target.getFileName()
                            + ": use .wav, .aiff, .flac or .ogg, or --format").toStdString());
    }

    juce::String resolveFormat (const juce::File& target, const juce::String& requested)
    {
        return requested.isNotEmpty() ? requested : formatFromName (target);
    }

    struct FormatRules
    {
        juce::Array<int> depths;
        int defaultBits;
        const char* title;
    };

    // Any name but wav, aiff or flac falls through to the Ogg rules. Their empty depth list is
    // what marks a format with no bit depth to choose.
    FormatRules rulesFor (const juce::String& name)
    {
        if (name == "wav")   return { { 8, 16, 24, 32 }, 32, "WAV" };
        if (name == "aiff")  return { { 8, 16, 24 }, 24, "AIFF" };
        if (name == "flac")  return { { 16, 24 }, 24, "FLAC" };
        return { {}, 32, "Ogg Vorbis" };
    }

    // A request of 0 takes the format's default. A depth the format lacks throws: 12 for FLAC
    // gives "--bits 12: FLAC output takes 16 or 24 bits".
    int resolveBits (const juce::String& name, int requested)
    {
        const auto rules = rulesFor (name);

        if (requested == 0)
            return rules.defaultBits;

        if (rules.depths.isEmpty())
            throw RenderError (("--bits " + juce::String (requested) + ": " + rules.title
                                + " has no bit depth to choose").toStdString());

        if (! rules.depths.contains (requested))
        {
            juce::String allowed;
            // Joins with commas and puts " or " before the last entry, so WAV's list reads "8, 16,
            // 24 or 32".
            for (int i = 0; i < rules.depths.size(); ++i)
                allowed << (i == 0 ? "" : i == rules.depths.size() - 1 ? " or " : ", ") << rules.depths[i];

            throw RenderError (("--bits " + juce::String (requested) + ": " + rules.title + " output takes "
                                + allowed + " bits").toStdString());
        }

        return requested;
    }

    std::unique_ptr<juce::AudioFormat> createFormat (const juce::String& name)
    {
        if (name == "wav")   return std::make_unique<juce::WavAudioFormat>();
        if (name == "aiff")  return std::make_unique<juce::AiffAudioFormat>();
        if (name == "flac")  return std::make_unique<juce::FlacAudioFormat>();
        return std::make_unique<juce::OggVorbisAudioFormat>();
    }

    int qualityIndexFor (const juce::String& name)
    {
        if (name == "flac")  return 5;   // libFLAC's own default compression level
        if (name == "ogg")   return 8;   // Vorbis quality 0.8
        return 0;
    }
}

//==============================================================================
AudioFileOutput::AudioFileOutput (const juce::File& target, const juce::String& requestedFormat, int requestedBits,
                                  double sampleRate, int numChannels)
    : formatName (resolveFormat (target, requestedFormat)),
      bits (resolveBits (formatName, requestedBits)),
      floatingPoint (formatName == "wav" && bits == 32),
      format (createFormat (formatName)),
      file (target)
{
    // The stream leaves the unique_ptr only after a writer exists. When createWriterFor returns
    // null, the throw below still lets the unique_ptr free it.
    auto stream = file.takeStream();
    writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {},
                                           qualityIndexFor (formatName)));

    // A null writer means the format refused this rate or channel count, for example a FLAC writer
    // asked for an unsupported rate.
    if (writer == nullptr)
        throw RenderError (("cannot write " + target.getFullPathName() + ": " + describe() + " does not take "
                            + juce::String (numChannels) + " channels at " + juce::String (sampleRate, 0) + " Hz")
                               .toStdString());

    stream.release();   // the writer owns it now
}

void AudioFileOutput::write (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (numSamples <= 0)
        return;

    // Only formats that clip need the peak and the count of clipped samples; a 32-bit float WAV
    // goes straight to the writer, which interleaves it into the file's layout and nothing more.
    if (! floatingPoint)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* x = buffer.getReadPointer (c, start);
            const auto range = juce::FloatVectorOperations::findMinAndMax (x, numSamples);
            // The peak is the larger magnitude of the chunk's minimum and maximum: a chunk
            // spanning -1.2 to 0.9 gives 1.2.
            const auto chunkPeak = std::max (-range.getStart(), range.getEnd());
            peak = std::max (peak, chunkPeak);

            // The per-sample count runs only when the peak passes full scale, so chunks within ±1
            // cost a single min/max pass.
            if (chunkPeak > 1.0f)
                for (int i = 0; i < numSamples; ++i)
                    clippedSamples += std::abs (x[i]) > 1.0f ? 1 : 0;
        }
    }

    // Samples outside ±1 are passed on unchanged; the writer's integer conversion is what clips
    // them.
    if (! writer->writeFromAudioSampleBuffer (buffer, start, numSamples))
        throw RenderError (("cannot write " + getTarget().getFullPathName() + ": write failed (disk full?)").toStdString());
}

void AudioFileOutput::commit()
{
    // Deleting the writer finishes the file (headers, last packets) and closes its stream.
    writer.reset();
    file.commit();
}

juce::String AudioFileOutput::describe() const
{
    const auto rules = rulesFor (formatName);

    if (formatName == "ogg")
        return rules.title;

    // 24-bit FLAC gives "24-bit FLAC" and 32-bit WAV gives "32-bit float WAV"; Ogg has no depth to
    // show.
    return juce::String (bits) + "-bit " + (floatingPoint ? "float " : "") + rules.title;
}

#pragma once

#include "tools/render/RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Finds the stretches of a recording that hold its background noise alone, for --learn-auto.
//
// The recording is cut into frames of 20 ms. Only frames loud enough for the learning gate count
// (every 5 ms of them peaks above -80 dBFS): digital silence, dither and edited pauses of
// near-silence teach nothing and can never be learned from. The noise floor is the level of the
// quietest half-second of such frames; a frame is quiet when it lies within 3 dB of that floor.
// Runs of quiet frames, shortened by 0.1 s at both ends (so that no onset or fading tail of a word
// comes along), are stretches of noise when they still last 0.5 s or more and are steady:
// - in level: the frames' levels spread by little;
// - in spectrum, whatever its shape: the level of each frequency band holds from one 100 ms piece
//   of the stretch to the next about as well as noise does, so a tone that holds (hum, whine, a
//   fan's blade tone) qualifies and one that moves (a melody, vibrato, speech) does not;
// - against the whole recording: no band stands above the quietest level that band reaches
//   anywhere in the recording, so a tone that starts or stops somewhere (a held note) is not part
//   of the background;
// - with a broadband part: lines alone with nothing between them (a test tone, a synthetic
//   note) are not a noise to learn.
//
// Then the stretches found are listened to as a whole, finely (bins of about 3 Hz), for steady
// lines between 30 Hz and 5 kHz, where the fundamentals of notes lie. A line more than 15 dB
// above the broadband noise in the third of an octave around it is a tone, and tones are noise
// only when they are the mains: 50 or 60 Hz (within 1 %) or twice that, and the multiples of the
// same frequency. Lines closer to the broadband noise (a fan's blade tone), and lines above 5 kHz
// (a whine), are noise as they are. Any other tone (a held note, a chord, a drone or an organ's
// pedal note under the whole recording) may be the music itself: then nothing is learned, and
// what was heard is reported, so that the stretch can be chosen by hand.
//
// Reads the whole file once, and the stretches found once more; the result does not depend on
// anything but its samples.
class NoiseFinder
{
public:
    static constexpr double frameSeconds = 0.02;
    static constexpr double minStretchSeconds = 0.5;
    static constexpr double edgeSeconds = 0.1;
    static constexpr double marginDb = 3.0;            // above the floor, still quiet
    static constexpr double maxSpreadDb = 1.5;         // standard deviation of a stretch's frame levels
    static constexpr double maxBandWanderDb = 1.0;     // band levels' spread beyond that of noise, 100 ms pieces
    static constexpr double maxAboveBackgroundDb = 6.0; // a band above its quietest half-second anywhere
    static constexpr double minBroadbandDb = -50.0;    // the part between the lines, against the whole
    static constexpr float gatePeak = 1.0e-4f;         // the learning gate's -80 dBFS
    static constexpr double lowestToneHz = 30.0;       // lines judged as possible tones: from here ...
    static constexpr double highestToneHz = 5000.0;    // ... to here
    static constexpr double maxLineAboveNoiseDb = 15.0; // a line's power over the broadband noise in its third of an octave
    static constexpr double mainsTolerance = 0.01;     // of 50 or 60 Hz

    struct Result
    {
        // In time order and on whole milliseconds inside the file, from the first on until they
        // add up to wantedSeconds (or all there are). Empty when none qualifies.
        std::vector<RenderOptions::TimeRange> stretches;

        // When stretches were found but refused for a steady tone in them, what was heard:
        // "a steady tone at 220 Hz with harmonics runs through the whole file". Empty otherwise.
        juce::String steadyTone;
    };

    // Throws RenderError when the file cannot be read.
    static Result find (juce::AudioFormatReader& reader, double wantedSeconds);
};

// Guards --learn-auto through the real binary, on generated recordings at 48 kHz: speech-like
// phrases (harmonic syllables with gliding pitch and formant-like partials, short gaps between
// syllables) with pauses between them, over steady white and coloured noise.
// - The stretches it names lie inside the true pauses, and the result is within 0.5 dB (output
//   SNR against the clean speech) of learning from the noise itself; rendering again with
//   --learn-range and the stretches it printed gives the same output bit for bit.
// - The same for steady noises with lines in them (mains hum, a high whine, a fan's blade tone),
//   within 1 dB of learning from the noise itself; pauses edited down to dither are passed over
//   for the room tone beside them; a melody with vibrato is refused or learned from its rests.
// - A recording without a pause long enough (continuous speech), music without rests (held
//   chords) and digital silence fail with one line that says what to do instead.
// - A steady tone that is not the mains (a note or a chord held through the whole file, an
//   organ's pedal note under speech) is never learned as noise: the line names what was heard.
// - A recording of noise alone is learned from.

#include "tools/RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace vx7render;

namespace
{
    constexpr double rate = 48000.0;
    const double twoPi = juce::MathConstants<double>::twoPi;

    struct Interval { double start, end; };   // seconds

    // Steady noise: white plus a low-passed part, reproducible.
    std::vector<float> steadyNoise (int length, float rms, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<float> gauss (0.0f, 1.0f);
        std::vector<float> v ((size_t) length);
        float low = 0.0f;
        double energy = 0.0;

        for (auto& x : v)
        {
            const auto w = gauss (rng);
            low = 0.98f * low + 0.2f * gauss (rng);
            x = w + low;
            energy += (double) x * x;
        }

        const auto scale = rms / (float) std::sqrt (energy / length);
        for (auto& x : v)
            x *= scale;

        return v;
    }

    // Adds one syllable: eight partials of a pitch gliding by `glide` over the syllable, the
    // partials near two formants stronger, 25 ms raised-cosine edges and a level that swells.
    void addSyllable (std::vector<float>& out, int start, int length, double f0, double glide, double formant1, double formant2)
    {
        const auto edge = (int) (0.025 * rate);
        double phase = 0.0;

        for (int i = 0; i < length && start + i < (int) out.size(); ++i)
        {
            const auto t = (double) i / length;
            auto envelope = 0.6 + 0.4 * std::sin (juce::MathConstants<double>::pi * t);
            if (i < edge)              envelope *= 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / edge);
            if (length - i < edge)     envelope *= 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (length - i) / edge);

            const auto f = f0 * (1.0 + glide * t);
            phase += twoPi * f / rate;

            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
            {
                const auto fh = f * h;
                const auto weight = 1.0 / h + 0.8 * std::exp (-std::pow ((fh - formant1) / 150.0, 2.0))
                                            + 0.5 * std::exp (-std::pow ((fh - formant2) / 250.0, 2.0));
                v += weight * std::sin (phase * h);
            }

            out[(size_t) (start + i)] += (float) (0.12 * envelope * v);
        }
    }

    // Phrases of syllables (0.18 to 0.36 s, gaps of 40 to 90 ms) from `lead` seconds on; after
    // each phrase a pause of `pause` seconds (none when 0). Returns the clean signal and fills
    // `pauses` with the true pauses, the lead-in and the tail included.
    std::vector<float> speech (double seconds, double lead, int syllablesPerPhrase, double pause, std::vector<Interval>& pauses,
                               unsigned seed = 2024)
    {
        std::vector<float> clean ((size_t) (seconds * rate), 0.0f);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> length (0.18, 0.36), gap (0.04, 0.09), pitch (110.0, 220.0), glide (-0.25, 0.25),
                                               f1 (400.0, 800.0), f2 (1000.0, 2400.0);

        auto t = lead;
        double lastEnd = 0.0;

        while (t < seconds - 0.5)
        {
            for (int s = 0; s < syllablesPerPhrase && t < seconds - 0.5; ++s)
            {
                const auto len = length (rng);
                addSyllable (clean, (int) (t * rate), (int) (len * rate), pitch (rng), glide (rng), f1 (rng), f2 (rng));
                t += len;
                lastEnd = t;
                t += gap (rng);
            }

            if (pause > 0.0)
            {
                pauses.push_back ({ lastEnd, std::min (seconds, lastEnd + pause) });
                t = lastEnd + pause;
            }
        }

        // The last pause runs to the end.
        if (pause > 0.0 && ! pauses.empty() && pauses.back().start == lastEnd)
            pauses.back().end = seconds;
        else if (pause > 0.0)
            pauses.push_back ({ lastEnd, seconds });

        if (lead > 0.0)
            pauses.insert (pauses.begin(), { 0.0, lead });

        return clean;
    }

    // A sung or played line: phrases of six legato notes (0.25 to 0.5 s each, on a scale from
    // 220 Hz up) with a 5.5 Hz vibrato of a quarter tone either way and six partials, rests of
    // `rest` seconds between phrases from `lead` seconds on. Fills `rests` like speech() fills its
    // pauses.
    std::vector<float> melody (double seconds, double lead, double rest, std::vector<Interval>& rests)
    {
        std::vector<float> clean ((size_t) (seconds * rate), 0.0f);
        std::mt19937 rng (77);
        std::uniform_real_distribution<double> length (0.25, 0.5);
        std::uniform_int_distribution<int> step (0, 9);
        const double scale[] = { 220.0, 246.9, 261.6, 293.7, 329.6, 349.2, 392.0, 440.0, 493.9, 523.3 };
        const auto edge = (int) (0.03 * rate);

        if (lead > 0.0)
            rests.push_back ({ 0.0, lead });

        auto t = lead;
        while (t < seconds - 0.5)
        {
            const auto phraseStart = (int) (t * rate);
            int phraseEnd = phraseStart;
            double phase = 0.0;

            for (int n = 0; n < 6 && t < seconds - 0.5; ++n)
            {
                const auto f0 = scale[step (rng)];
                const auto end = (int) ((t + length (rng)) * rate);

                for (int i = (int) (t * rate); i < end && i < (int) clean.size(); ++i)
                {
                    const auto time = (double) i / rate;
                    phase += twoPi * f0 * (1.0 + 0.0145 * std::sin (twoPi * 5.5 * time)) / rate;

                    double v = 0.0;
                    for (int h = 1; h <= 6; ++h)
                        v += std::sin (phase * h) / h;

                    clean[(size_t) i] = (float) (0.08 * v);
                }

                t = (double) end / rate;
                phraseEnd = end;
            }

            // Soft edges for the phrase as a whole.
            for (int i = 0; i < edge; ++i)
            {
                const auto g = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / edge));
                clean[(size_t) (phraseStart + i)] *= g;
                if (phraseEnd - 1 - i >= 0 && phraseEnd - 1 - i < (int) clean.size())
                    clean[(size_t) (phraseEnd - 1 - i)] *= g;
            }

            const auto restEnd = std::min (seconds, t + rest);
            rests.push_back ({ t, restEnd });
            t = restEnd;
        }

        rests.back().end = seconds;
        return clean;
    }

    std::vector<float> whiteNoise (int length, float rms, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<float> gauss (0.0f, rms);
        std::vector<float> v ((size_t) length);
        for (auto& x : v)
            x = gauss (rng);
        return v;
    }

    // Adds a sine of `hz` and `amplitude` from sample 0 on, with a fixed phase.
    void addSine (std::vector<float>& v, double hz, double amplitude, double phase)
    {
        for (size_t i = 0; i < v.size(); ++i)
            v[i] += (float) (amplitude * std::sin (twoPi * hz * (double) i / rate + phase));
    }

    juce::AudioBuffer<float> toBuffer (const std::vector<float>& a, int channels)
    {
        juce::AudioBuffer<float> b (channels, (int) a.size());
        for (int c = 0; c < channels; ++c)
            b.copyFrom (c, 0, a.data(), (int) a.size());
        return b;
    }

    // Output SNR against the clean signal, over every channel.
    double snrDb (const juce::AudioBuffer<float>& out, const std::vector<float>& clean)
    {
        double signal = 0.0, error = 0.0;

        for (int c = 0; c < out.getNumChannels(); ++c)
        {
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                signal += (double) clean[(size_t) i] * clean[(size_t) i];
                error += juce::square ((double) out.getSample (c, i) - clean[(size_t) i]);
            }
        }

        return 10.0 * std::log10 (signal / error);
    }

    // The stretches a run names in its summary: "... the noise alone at A:B,C:D s of the input".
    std::vector<Interval> namedStretches (const juce::String& out)
    {
        std::vector<Interval> result;
        std::smatch m;
        const auto text = out.toStdString();

        if (! std::regex_search (text, m, std::regex ("noise alone at ([0-9.:,]+) s of the input")))
            return result;

        for (const auto& part : juce::StringArray::fromTokens (juce::String (m[1].str()), ",", {}))
            result.push_back ({ part.upToFirstOccurrenceOf (":", false, false).getDoubleValue(),
                                part.fromFirstOccurrenceOf (":", false, false).getDoubleValue() });

        return result;
    }
}

//==============================================================================
struct PausedSpeechCase
{
    const char* name;
    int channels;
    double lead;        // seconds of noise before the first word
    double pause;       // seconds of each pause between phrases
    float noiseRms;
};

class RenderLearnAuto : public testing::TestWithParam<PausedSpeechCase> {};

TEST_P (RenderLearnAuto, FindsThePausesAndCleansAsWellAsTheNoiseItself)
{
    const auto& c = GetParam();
    ScratchFolder dir;

    std::vector<Interval> pauses;
    const auto clean = speech (16.0, c.lead, 7, c.pause, pauses);
    const auto noise = steadyNoise ((int) clean.size(), c.noiseRms, 5);

    std::vector<float> noisy (clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
        noisy[i] = clean[i] + noise[i];

    writeWav (dir["in.wav"], toBuffer (noisy, c.channels), rate);
    writeWav (dir["noise.wav"], toBuffer (noise, c.channels), rate);

    const auto automatic = runRender ({ "--learn-auto", dir.path ("in.wav"), dir.path ("auto.wav") });
    ASSERT_EQ (automatic.exitCode, 0) << automatic.err;
    EXPECT_TRUE (automatic.err.isEmpty()) << automatic.err;

    const auto found = namedStretches (automatic.out);
    ASSERT_FALSE (found.empty()) << automatic.out;

    double total = 0.0;
    for (const auto& s : found)
    {
        EXPECT_GE (s.end - s.start, 0.5 - 1.0e-9);
        total += s.end - s.start;

        const bool inside = std::any_of (pauses.begin(), pauses.end(), [&] (const Interval& p)
                                         { return s.start >= p.start && s.end <= p.end; });
        EXPECT_TRUE (inside) << "the stretch " << s.start << ":" << s.end << " is not inside a pause";
    }

    // Every pause long enough is found, up to the learning run's eight seconds.
    int longPauses = 0;
    for (const auto& p : pauses)
        longPauses += p.end - p.start >= 0.8 ? 1 : 0;
    EXPECT_GE ((int) found.size(), std::min (longPauses, (int) (8.0 / (c.pause - 0.2)))) << automatic.out;

    const auto fromNoise = runRender ({ "--learn", dir.path ("noise.wav"), dir.path ("in.wav"), dir.path ("noise-learned.wav") });
    ASSERT_EQ (fromNoise.exitCode, 0) << fromNoise.err;

    const auto a = readAudio (dir["auto.wav"]);
    const auto b = readAudio (dir["noise-learned.wav"]);
    ASSERT_EQ (a.buffer.getNumSamples(), (int) clean.size());

    const auto snrIn = snrDb (toBuffer (noisy, c.channels), clean);
    const auto snrAuto = snrDb (a.buffer, clean), snrNoise = snrDb (b.buffer, clean);
    EXPECT_GT (snrNoise, snrIn + 3.0) << "learned from the noise itself, the cleaning does too little to compare with";
    EXPECT_NEAR (snrAuto, snrNoise, 0.5) << "input " << snrIn << " dB; from the pauses " << snrAuto << " dB, from the noise " << snrNoise << " dB";

    // The printed stretches, given back with --learn-range, are the ones that were used.
    auto ranges = juce::String();
    for (const auto& s : found)
        ranges << (ranges.isEmpty() ? "" : ",") << juce::String (s.start, 3) << ":" << juce::String (s.end, 3);

    const auto reused = runRender ({ "--learn-range", ranges, dir.path ("in.wav"), dir.path ("range.wav") });
    ASSERT_EQ (reused.exitCode, 0) << reused.err;
    EXPECT_TRUE (bitIdentical (a.buffer, readAudio (dir["range.wav"]).buffer));
}

INSTANTIATE_TEST_SUITE_P (Recordings, RenderLearnAuto, testing::Values (
    PausedSpeechCase { "MonoSecondPausesNoLeadIn", 1, 0.0, 1.0, 0.02f },
    PausedSpeechCase { "StereoShortPausesAfterALeadIn", 2, 0.9, 0.8, 0.02f },
    PausedSpeechCase { "MonoLouderNoiseLongPauses", 1, 0.3, 1.6, 0.04f }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// Steady noises of every spectral shape, each under speech (or a melody) with pauses: hum, a high
// whine and a fan's blade tone are learned from the pauses like hiss; pauses edited down to dither
// are passed over for the room tone beside them; a melody with vibrato is either refused or
// learned from the hiss in its rests, never from its notes.
struct SteadyNoiseCase
{
    const char* name;
    std::function<std::vector<float> (int length)> noise;   // the noise, as it would be recorded alone
    bool melodyOverIt = false;    // a melody with vibrato and rests instead of speech
    bool ditherPauses = false;    // the lead-in and every other pause edited down to dither
    float signalGain = 1.0f;      // level of the speech or melody
};

class RenderLearnAutoSteadyNoise : public testing::TestWithParam<SteadyNoiseCase> {};

TEST_P (RenderLearnAutoSteadyNoise, LearnsFromThePausesOnlyAndCleansAsWellAsTheNoiseItself)
{
    const auto& c = GetParam();
    ScratchFolder dir;

    std::vector<Interval> pauses;
    auto clean = c.melodyOverIt ? melody (16.0, 0.9, 1.0, pauses) : speech (16.0, 0.9, 7, 1.0, pauses);
    for (auto& x : clean)
        x *= c.signalGain;

    const auto noise = c.noise ((int) clean.size());

    std::vector<float> noisy (clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
        noisy[i] = clean[i] + noise[i];

    // Edited pauses hold 16-bit dither alone (triangular, one step either way: below the learning
    // gate); the true room tone stays in the others, which are then the only pauses to learn from.
    std::vector<Interval> roomTone;
    if (c.ditherPauses)
    {
        std::mt19937 rng (31);
        std::uniform_real_distribution<float> lsb (-0.5f / 32768.0f, 0.5f / 32768.0f);

        for (size_t p = 0; p < pauses.size(); ++p)
        {
            if (p % 2 != 0)
            {
                roomTone.push_back (pauses[p]);
                continue;
            }

            // Cut in 20 ms inside the pause, as an editor leaves the word's tail alone.
            for (auto i = (size_t) ((pauses[p].start + 0.02) * rate); i < (size_t) ((pauses[p].end - 0.02) * rate) && i < noisy.size(); ++i)
                noisy[i] = lsb (rng) + lsb (rng);
        }
    }
    else
    {
        roomTone = pauses;
    }

    writeWav (dir["in.wav"], toBuffer (noisy, 1), rate);
    writeWav (dir["noise.wav"], toBuffer (noise, 1), rate);

    const auto automatic = runRender ({ "--learn-auto", dir.path ("in.wav"), dir.path ("auto.wav") });

    if (c.melodyOverIt && automatic.exitCode == 2)
    {
        EXPECT_TRUE (automatic.err.contains ("--learn-auto found no stretch of noise alone")) << automatic.err;
        return;
    }

    ASSERT_EQ (automatic.exitCode, 0) << automatic.err;

    const auto found = namedStretches (automatic.out);
    ASSERT_FALSE (found.empty()) << automatic.out;

    for (const auto& s : found)
    {
        const bool inside = std::any_of (roomTone.begin(), roomTone.end(), [&] (const Interval& p)
                                         { return s.start >= p.start && s.end <= p.end; });
        EXPECT_TRUE (inside) << "the stretch " << s.start << ":" << s.end << " is not inside a pause of the noise alone";
    }

    const auto fromNoise = runRender ({ "--learn", dir.path ("noise.wav"), dir.path ("in.wav"), dir.path ("noise-learned.wav") });
    ASSERT_EQ (fromNoise.exitCode, 0) << fromNoise.err;

    const auto a = readAudio (dir["auto.wav"]);
    const auto b = readAudio (dir["noise-learned.wav"]);
    ASSERT_EQ (a.buffer.getNumSamples(), (int) clean.size());

    // SNR improvement against the clean signal; the edited pauses hold neither, so they count in
    // both runs alike.
    const auto snrIn = snrDb (toBuffer (noisy, 1), clean);
    const auto snrAuto = snrDb (a.buffer, clean), snrNoise = snrDb (b.buffer, clean);
    EXPECT_GT (snrNoise, snrIn + 3.0) << "learned from the noise itself, the cleaning does too little to compare with";
    EXPECT_NEAR (snrAuto - snrIn, snrNoise - snrIn, 1.0)
        << "input " << snrIn << " dB; from the pauses " << snrAuto << " dB, from the noise " << snrNoise << " dB; " << automatic.out;
}

INSTANTIATE_TEST_SUITE_P (Recordings, RenderLearnAutoSteadyNoise, testing::Values (
    SteadyNoiseCase { "MainsHumWithFaintHiss", [] (int length)
    {
        // 50 Hz and its first eleven harmonics, the odd ones stronger, 25 dB above the hiss.
        auto v = whiteNoise (length, 0.0006f, 41);
        for (int h = 1; h <= 12; ++h)
            addSine (v, 50.0 * h, (h % 2 != 0 ? 0.012 : 0.005) / std::sqrt ((double) h), 0.7 * h);
        return v;
    } },
    SteadyNoiseCase { "MainsHum60HzUnderQuietSpeech", [] (int length)
    {
        // 60 Hz mains with its harmonics up to 1.2 kHz, the speech 12 dB quieter than above.
        auto v = whiteNoise (length, 0.0006f, 46);
        for (int h = 1; h <= 20; ++h)
            addSine (v, 60.0 * h, (h % 2 != 0 ? 0.012 : 0.005) / std::sqrt ((double) h), 0.3 * h);
        return v;
    }, false, false, 0.25f },
    SteadyNoiseCase { "HighWhineOverHiss", [] (int length)
    {
        auto v = whiteNoise (length, 0.003f, 42);
        addSine (v, 15000.0, 0.02, 0.3);
        return v;
    } },
    SteadyNoiseCase { "FanWithABladeTone", [] (int length)
    {
        // Low-passed rush with a blade tone at 118 Hz and two harmonics.
        auto v = steadyNoise (length, 0.012f, 43);
        addSine (v, 118.0, 0.01, 0.1);
        addSine (v, 236.0, 0.005, 0.2);
        addSine (v, 354.0, 0.0025, 0.3);
        return v;
    } },
    SteadyNoiseCase { "DitherEditedPausesBesideRoomTone", [] (int length) { return steadyNoise (length, 0.003f, 44); },
                      false, true },
    SteadyNoiseCase { "MelodyWithVibratoOverHiss", [] (int length) { return whiteNoise (length, 0.004f, 45); }, true },
    // As loud as the hiss: its notes are as quiet as the rests, and only their lines give them away.
    SteadyNoiseCase { "FaintMelodyWithVibratoOverHiss", [] (int length) { return whiteNoise (length, 0.004f, 45); }, true, false, 0.05f }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct NoPauseCase
{
    const char* name;
    std::function<std::vector<float>()> make;
};

class RenderLearnAutoRefuses : public testing::TestWithParam<NoPauseCase> {};

TEST_P (RenderLearnAutoRefuses, RecordingsWithoutNoiseAloneGetOneLineAndNoOutput)
{
    ScratchFolder dir;
    writeWav (dir["in.wav"], toBuffer (GetParam().make(), 1), rate);

    const auto run = runRender ({ "--learn-auto", dir.path ("in.wav"), dir.path ("out.wav") });

    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.out.isEmpty()) << run.out;
    EXPECT_TRUE (run.err.startsWith ("vx7-render: error: --learn-auto found no stretch of noise alone in in.wav")) << run.err;
    EXPECT_TRUE (run.err.contains ("--learn-range START:END") && run.err.contains ("--learn NOISE_FILE")) << run.err;
    EXPECT_EQ (run.err.trimEnd().indexOfChar ('\n'), -1) << "more than one line:\n" << run.err;
    EXPECT_EQ (dir.names(), juce::StringArray ("in.wav"));
}

INSTANTIATE_TEST_SUITE_P (Recordings, RenderLearnAutoRefuses, testing::Values (
    NoPauseCase { "ContinuousSpeechOverNoise", []
    {
        std::vector<Interval> pauses;
        auto v = speech (10.0, 0.0, 1000, 0.0, pauses);
        const auto n = steadyNoise ((int) v.size(), 0.02f, 9);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] += n[i];
        return v;
    } },
    NoPauseCase { "HeldChordsWithoutRests", []
    {
        // Organ-like chords of four notes, 2 s each, at one level, over faint noise.
        const double chords[][4] = { { 261.6, 329.6, 392.0, 523.3 }, { 220.0, 261.6, 329.6, 440.0 },
                                     { 174.6, 220.0, 261.6, 349.2 }, { 196.0, 246.9, 293.7, 392.0 } };
        std::vector<float> v ((size_t) (8.0 * rate));
        const auto n = steadyNoise ((int) v.size(), 0.002f, 3);

        for (size_t i = 0; i < v.size(); ++i)
        {
            const auto time = (double) i / rate;
            double x = 0.0;
            for (const auto f : chords[(size_t) (time / 2.0) % 4])
                for (int h = 1; h <= 4; ++h)
                    x += 0.05 / h * std::sin (twoPi * f * h * time);
            v[i] = (float) x + n[i];
        }
        return v;
    } },
    NoPauseCase { "BabbleOfSixVoices", []
    {
        // Six talkers at once without pauses, over faint noise: speech-like noise is not learned.
        std::vector<Interval> pauses;
        auto v = steadyNoise ((int) (10.0 * rate), 0.002f, 13);
        for (unsigned talker = 0; talker < 6; ++talker)
        {
            const auto voice = speech (10.0, 0.05 * talker, 1000, 0.0, pauses, 100 + talker);
            for (size_t i = 0; i < v.size(); ++i)
                v[i] += 0.4f * voice[i];
        }
        return v;
    } },
    NoPauseCase { "DigitalSilence", [] { return std::vector<float> ((size_t) (3.0 * rate), 0.0f); } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
namespace
{
    // Partials 1 to `count` of f0 at 1 / h each, from sample 0 on, with fixed phases.
    void addHarmonicTone (std::vector<float>& v, double f0, int count, double amplitude)
    {
        for (int h = 1; h <= count; ++h)
            addSine (v, f0 * h, amplitude / h, 0.4 * h);
    }

    double rmsOf (const std::vector<float>& v)
    {
        double e = 0.0;
        for (auto x : v)
            e += (double) x * x;
        return std::sqrt (e / (double) v.size());
    }

    // One note held for the whole of 8 s, without vibrato: 220 Hz and five harmonics at
    // -23.2 dBFS RMS, over steady noise.
    std::vector<float> heldNote (float noiseRms)
    {
        std::vector<float> note ((size_t) (8.0 * rate), 0.0f);
        addHarmonicTone (note, 220.0, 6, 1.0);

        const auto scale = (float) (juce::Decibels::decibelsToGain (-23.2) / rmsOf (note));
        const auto n = steadyNoise ((int) note.size(), noiseRms, 51);
        for (size_t i = 0; i < note.size(); ++i)
            note[i] = scale * note[i] + n[i];

        return note;
    }
}

// Steady tones that may be the music itself: a held note, a held chord, an organ's pedal note
// under speech. Whatever the level of the noise beside them they are refused with one line that
// names what was heard and how to choose the noise by hand.
struct SteadyToneCase
{
    const char* name;
    std::function<std::vector<float>()> make;
    const char* heard;
};

class RenderLearnAutoSteadyTone : public testing::TestWithParam<SteadyToneCase> {};

TEST_P (RenderLearnAutoSteadyTone, IsNotLearnedAsNoiseAndTheLineSaysWhatWasHeard)
{
    ScratchFolder dir;
    writeWav (dir["in.wav"], toBuffer (GetParam().make(), 1), rate);

    const auto run = runRender ({ "--learn-auto", dir.path ("in.wav"), dir.path ("out.wav") });

    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.out.isEmpty()) << run.out;
    EXPECT_TRUE (run.err.startsWith ("vx7-render: error: --learn-auto found no stretch of noise alone in in.wav: ")) << run.err;
    EXPECT_TRUE (run.err.contains (juce::String (GetParam().heard) + ": if it is the noise, name the stretch with --learn-range START:END"))
        << run.err;
    EXPECT_TRUE (run.err.contains ("--learn NOISE_FILE")) << run.err;
    EXPECT_EQ (run.err.trimEnd().indexOfChar ('\n'), -1) << "more than one line:\n" << run.err;
    EXPECT_EQ (dir.names(), juce::StringArray ("in.wav"));
}

INSTANTIATE_TEST_SUITE_P (Recordings, RenderLearnAutoSteadyTone, testing::Values (
    SteadyToneCase { "HeldNoteOverFaintNoise", [] { return heldNote (0.002f); },
                     "a steady tone at 220 Hz with harmonics runs through the whole file" },
    SteadyToneCase { "HeldNoteOverLouderNoise", [] { return heldNote (0.01f); },
                     "a steady tone at 220 Hz with harmonics runs through the whole file" },
    SteadyToneCase { "HeldChord", []
    {
        // C, E and the C above, four partials each, for the whole of 8 s over faint noise.
        std::vector<float> v ((size_t) (8.0 * rate), 0.0f);
        for (const auto f : { 261.6, 329.6, 523.2 })
            addHarmonicTone (v, f, 4, 0.05);

        const auto n = steadyNoise ((int) v.size(), 0.002f, 52);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] += n[i];
        return v;
    }, "steady tones at 262 and 330 Hz with harmonics run through the whole file" },
    SteadyToneCase { "OrganPedalNoteUnderSpeech", []
    {
        // A pedal note (C at 65.4 Hz, eight partials, the octave strong as an organ's stops make
        // it) held under the whole of a talk with pauses, over steady noise. It sounds in every
        // pause, as the noise does, and nothing tells it from a hum but its frequency.
        std::vector<Interval> pauses;
        auto v = speech (16.0, 0.9, 7, 1.0, pauses);
        const double weights[] = { 1.0, 0.9, 0.5, 0.45, 0.3, 0.2, 0.15, 0.1 };
        for (int h = 1; h <= 8; ++h)
            addSine (v, 65.4 * h, 0.01 * weights[h - 1], 0.3 * h);

        const auto n = steadyNoise ((int) v.size(), 0.003f, 53);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] += n[i];
        return v;
    }, "a steady tone at 65 Hz with harmonics runs through every pause" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (RenderLearnAuto, NoiseAloneIsLearnedFromAsAWhole)
{
    ScratchFolder dir;
    writeWav (dir["in.wav"], toBuffer (steadyNoise ((int) (5.0 * rate), 0.03f, 11), 2), rate);

    const auto run = runRender ({ "--learn-auto", dir.path ("in.wav"), dir.path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto found = namedStretches (run.out);
    ASSERT_EQ (found.size(), 1u) << run.out;
    EXPECT_NEAR (found[0].start, 0.1, 0.021);
    EXPECT_NEAR (found[0].end, 4.9, 0.021);
    EXPECT_TRUE (run.out.contains ("(looped 1 time)")) << run.out;

    // Noise reduction is on with the learned profile: the noise drops.
    const auto in = readAudio (dir["in.wav"]), out = readAudio (dir["out.wav"]);
    EXPECT_LT (out.buffer.getRMSLevel (0, 0, out.buffer.getNumSamples()), 0.5f * in.buffer.getRMSLevel (0, 0, in.buffer.getNumSamples()));
}

#include "tools/render/NoiseFinder.h"

#include "tools/render/RenderError.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
    // A frame counts as audible to the learning gate when every quarter of it, in every channel,
    // peaks this far above the gate: the blocks a host plays then pass it too.
    constexpr float audiblePeak = NoiseFinder::gatePeak * 1.26f;   // 2 dB above
    constexpr int piecesPerFrame = 4;
    constexpr int framesPerPiece = 5;        // 100 ms pieces for the bands' steadiness
    constexpr double minBandShare = 1.0e-3;  // bands holding less of a stretch's power are not judged

    struct Frame
    {
        bool audible = false;
        double level = 0.0;     // power of the spectrum above 100 Hz, in transform units
        double flatness = 0.0;  // dB: geometric over arithmetic mean of the spectrum's power
    };

    double decibels (double power)
    {
        return 10.0 * std::log10 (std::max (power, 1.0e-30));
    }

    // Bands of the spectrum from its first bin up: a third of an octave wide, and at least two bins.
    std::vector<int> bandEdges (int numBins)
    {
        std::vector<int> edges { 1 };

        while (edges.back() < numBins)
        {
            const auto first = edges.back();
            edges.push_back (std::min (numBins, first + std::max (2, (int) std::lround (first * 0.26))));
        }

        return edges;
    }

    struct Measurements
    {
        std::vector<Frame> frames;
        std::vector<int> edges;          // band b holds bins [edges[b], edges[b + 1])
        std::vector<float> bandPower;    // frame f, band b at f * numBands + b
        int numBands = 0;

        const float* bands (int frame) const    { return bandPower.data() + (size_t) frame * (size_t) numBands; }
    };

    // The frames' audibility, levels, spectral flatness and band powers, read through the file in
    // large chunks.
    Measurements measureFrames (juce::AudioFormatReader& reader, int frameLength)
    {
        const auto numFrames = (int) (reader.lengthInSamples / frameLength);
        const int channels = juce::jmin ((int) reader.numChannels, 2);
        const int fftOrder = juce::jmax (4, (int) std::ceil (std::log2 ((double) frameLength)));
        const int fftSize = 1 << fftOrder;
        const int pieceLength = juce::jmax (1, frameLength / piecesPerFrame);

        juce::dsp::FFT fft (fftOrder);
        juce::dsp::WindowingFunction<float> window ((size_t) frameLength, juce::dsp::WindowingFunction<float>::hann, false);
        std::vector<float> spectrum ((size_t) fftSize * 2);

        const auto binWidth = reader.sampleRate / fftSize;
        const int levelBin = juce::jmax (1, (int) std::ceil (100.0 / binWidth));
        const int firstBin = juce::jmax (1, (int) std::ceil (300.0 / binWidth));
        const int lastBin = juce::jmin (fftSize / 2 - 1, (int) (std::min (8000.0, 0.45 * reader.sampleRate) / binWidth));

        Measurements m;
        m.edges = bandEdges (fftSize / 2 + 1);
        m.numBands = (int) m.edges.size() - 1;
        m.frames.resize ((size_t) numFrames);
        m.bandPower.resize ((size_t) numFrames * (size_t) m.numBands);

        constexpr int framesPerChunk = 256;
        juce::AudioBuffer<float> chunk (channels, framesPerChunk * frameLength);

        for (int first = 0; first < numFrames; first += framesPerChunk)
        {
            const int count = juce::jmin (framesPerChunk, numFrames - first);

            if (! reader.read (&chunk, 0, count * frameLength, (juce::int64) first * frameLength, true, channels > 1))
                throw RenderError ("cannot read the input: the file ends early or is damaged");

            for (int f = 0; f < count; ++f)
            {
                auto& frame = m.frames[(size_t) (first + f)];
                const int offset = f * frameLength;

                std::fill (spectrum.begin(), spectrum.end(), 0.0f);
                float quietestPiece = std::numeric_limits<float>::max();

                for (int c = 0; c < channels; ++c)
                {
                    const auto* x = chunk.getReadPointer (c, offset);

                    for (int start = 0; start + pieceLength <= frameLength; start += pieceLength)
                    {
                        float peak = 0.0f;
                        for (int i = start; i < start + pieceLength; ++i)
                            peak = std::max (peak, std::abs (x[i]));

                        quietestPiece = std::min (quietestPiece, peak);
                    }

                    for (int i = 0; i < frameLength; ++i)
                        spectrum[(size_t) i] += x[i] / (float) channels;
                }

                frame.audible = quietestPiece > audiblePeak;

                if (! frame.audible)
                    continue;

                window.multiplyWithWindowingTable (spectrum.data(), (size_t) frameLength);
                fft.performFrequencyOnlyForwardTransform (spectrum.data(), true);

                for (int k = 0; k <= fftSize / 2; ++k)
                    spectrum[(size_t) k] *= spectrum[(size_t) k];   // power from here on

                for (int k = levelBin; k <= fftSize / 2; ++k)
                    frame.level += (double) spectrum[(size_t) k];

                auto* bands = m.bandPower.data() + (size_t) (first + f) * (size_t) m.numBands;
                for (int b = 0; b < m.numBands; ++b)
                {
                    double sum = 0.0;
                    for (int k = m.edges[(size_t) b]; k < m.edges[(size_t) b + 1]; ++k)
                        sum += (double) spectrum[(size_t) k];

                    bands[b] = (float) sum;
                }

                double logSum = 0.0, sum = 0.0;
                for (int k = firstBin; k <= lastBin; ++k)
                {
                    const auto p = (double) spectrum[(size_t) k] + 1.0e-30;
                    logSum += std::log (p);
                    sum += p;
                }

                const int bins = lastBin - firstBin + 1;
                frame.flatness = 10.0 / std::log (10.0) * (logSum / bins - std::log (sum / bins));
            }
        }

        return m;
    }

    // How far the bands' levels wander from one 100 ms piece of frames [from, to) to the next,
    // beyond what noise of a steady spectrum gives, in dB: the root of the bands' excess
    // variances, weighted by their share of the stretch's power. `mean` holds the stretch's mean
    // band powers and `total` their sum.
    double bandWander (const Measurements& m, int from, int to, const std::vector<double>& mean, double total)
    {
        const int pieces = (to - from) / framesPerPiece;
        std::vector<double> sum ((size_t) m.numBands, 0.0), sumSquares ((size_t) m.numBands, 0.0);

        for (int p = 0; p < pieces; ++p)
        {
            for (int b = 0; b < m.numBands; ++b)
            {
                double power = 0.0;
                for (int f = from + p * framesPerPiece; f < from + (p + 1) * framesPerPiece; ++f)
                    power += m.bands (f)[b];

                const auto level = decibels (power / framesPerPiece);
                sum[(size_t) b] += level;
                sumSquares[(size_t) b] += level * level;
            }
        }

        double excess = 0.0, weight = 0.0;

        for (int b = 0; b < m.numBands; ++b)
        {
            const auto share = mean[(size_t) b] / total;
            if (share < minBandShare)
                continue;

            const auto average = sum[(size_t) b] / pieces;
            const auto variance = std::max (0.0, sumSquares[(size_t) b] / pieces - average * average) * pieces / (pieces - 1);

            // The level of a band of w bins of steady noise, averaged over a piece, spreads with
            // a variance of about 5.7 / w dB squared (Hann-windowed frames of their own, about
            // 1.3 degrees of freedom per bin and frame). Three times that leaves room for chance.
            const auto width = m.edges[(size_t) b + 1] - m.edges[(size_t) b];
            const auto expected = 5.7 / width;

            excess += share * std::max (0.0, variance - 3.0 * expected);
            weight += share;
        }

        return weight > 0.0 ? std::sqrt (excess / weight) : 0.0;
    }

    //==============================================================================
    struct SampleRange
    {
        juce::int64 start, end;
    };

    // The power spectrum of the stretches as they will be learned (in order, up to `wanted`
    // samples), the channels mixed: pieces of a quarter of a second or more (bins of about 3 Hz)
    // that overlap by half, under a Blackman-Harris window, whose side lobes lie 92 dB down, so
    // that a strong line has no false neighbours. `binHz` receives the width of a bin.
    std::vector<double> fineSpectrum (juce::AudioFormatReader& reader, const std::vector<SampleRange>& stretches,
                                      juce::int64 wanted, double& binHz)
    {
        const auto rate = reader.sampleRate;
        const int order = (int) std::ceil (std::log2 (0.25 * rate));
        const int size = 1 << order;
        const int channels = juce::jmin ((int) reader.numChannels, 2);

        juce::dsp::FFT fft (order);
        juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::blackmanHarris, false);
        juce::AudioBuffer<float> piece (channels, size);
        std::vector<float> work ((size_t) size * 2);
        std::vector<double> power ((size_t) size / 2 + 1, 0.0);
        int pieces = 0;
        juce::int64 used = 0;

        binHz = rate / size;

        for (const auto& s : stretches)
        {
            for (auto at = s.start; at + size <= s.end && used < wanted; at += size / 2, used += size / 2)
            {
                if (! reader.read (&piece, 0, size, at, true, channels > 1))
                    throw RenderError ("cannot read the input: the file ends early or is damaged");

                std::fill (work.begin(), work.end(), 0.0f);
                for (int c = 0; c < channels; ++c)
                    juce::FloatVectorOperations::addWithMultiply (work.data(), piece.getReadPointer (c), 1.0f / (float) channels, size);

                window.multiplyWithWindowingTable (work.data(), (size_t) size);
                fft.performFrequencyOnlyForwardTransform (work.data(), true);

                for (size_t k = 0; k < power.size(); ++k)
                    power[k] += (double) work[k] * (double) work[k];

                ++pieces;
            }
        }

        for (auto& p : power)
            p /= juce::jmax (1, pieces);

        return power;
    }

    struct Line
    {
        double hz = 0.0;
        double aboveNoiseDb = 0.0;   // its power against the broadband noise in its third of an octave
    };

    // The steady lines of a fine spectrum between lowestToneHz and highestToneHz, strongest first.
    // The broadband noise around a bin is the median of the bins in its third of an octave (at
    // least 25 bins, so that a line's own nine bins never make it); a line is a peak whose nine
    // bins (the window's main lobe) hold more than that noise, and a weaker peak within the main
    // lobes of a stronger one is part of it.
    std::vector<Line> findLines (const std::vector<double>& power, double binHz)
    {
        constexpr int lobe = 4;
        const auto numBins = (int) power.size();
        const int first = juce::jmax (lobe + 1, (int) std::ceil (NoiseFinder::lowestToneHz / binHz));
        const int last = juce::jmin (numBins - lobe - 2, (int) (NoiseFinder::highestToneHz / binHz));
        const auto thirdOctave = std::pow (2.0, 1.0 / 6.0);

        struct Peak { int bin; double power; Line line; };
        std::vector<Peak> peaks;
        std::vector<double> around;

        for (int k = first; k <= last; ++k)
        {
            if (! (power[(size_t) k] > power[(size_t) k - 1] && power[(size_t) k] >= power[(size_t) k + 1]))
                continue;

            const int half = juce::jmax (12, (int) std::lround (k * (thirdOctave - 1.0)));
            const int from = juce::jmax (1, k - half), to = juce::jmin (numBins - 1, k + half);
            around.assign (power.begin() + from, power.begin() + to + 1);
            std::nth_element (around.begin(), around.begin() + (ptrdiff_t) around.size() / 2, around.end());
            const auto noise = around[around.size() / 2];

            double linePower = 0.0;
            for (int j = k - lobe; j <= k + lobe; ++j)
                linePower += std::max (0.0, power[(size_t) j] - noise);

            const auto bandBins = std::max (1.0, k * (thirdOctave - 1.0 / thirdOctave));
            const auto above = decibels (linePower) - decibels (noise * bandBins);

            if (noise <= 0.0 || above < 0.0)
                continue;

            // The peak between its neighbours, on a parabola through their levels in dB.
            const auto a = decibels (power[(size_t) k - 1]), b = decibels (power[(size_t) k]), c = decibels (power[(size_t) k + 1]);
            const auto curvature = a - 2.0 * b + c;
            const auto offset = curvature < 0.0 ? juce::jlimit (-0.5, 0.5, 0.5 * (a - c) / curvature) : 0.0;

            peaks.push_back ({ k, linePower, { (k + offset) * binHz, above } });
        }

        std::sort (peaks.begin(), peaks.end(), [] (const Peak& x, const Peak& y) { return x.power > y.power; });

        std::vector<Line> lines;
        std::vector<int> taken;

        for (const auto& p : peaks)
        {
            if (std::any_of (taken.begin(), taken.end(), [&] (int bin) { return std::abs (bin - p.bin) <= 2 * lobe; }))
                continue;

            taken.push_back (p.bin);
            lines.push_back (p.line);
        }

        return lines;
    }

    // Which of `lines` belong to the mains: a line within the tolerance of 50 or 60 Hz, or of twice
    // that (a rectifier's hum), gives the mains frequency, and the lines on its multiples belong
    // to it. The frequency is refined on every line that joins, so that high harmonics are held
    // to the same frequency as the low ones.
    std::vector<bool> mainsLines (const std::vector<Line>& lines, double binHz)
    {
        std::vector<bool> best (lines.size(), false);
        size_t bestCount = 0;

        std::vector<size_t> order (lines.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort (order.begin(), order.end(), [&] (size_t x, size_t y) { return lines[x].hz < lines[y].hz; });

        for (const auto nominal : { 50.0, 60.0 })
        {
            for (const auto i : order)
            {
                const auto harmonic = std::lround (lines[i].hz / nominal);
                if (harmonic < 1 || harmonic > 2)
                    continue;

                const auto base = lines[i].hz / (double) harmonic;
                if (std::abs (base - nominal) > NoiseFinder::mainsTolerance * nominal + 0.1 * binHz / (double) harmonic)
                    continue;

                std::vector<bool> member (lines.size(), false);
                double sumFH = 0.0, sumHH = 0.0;
                auto frequency = base;
                size_t count = 0;

                for (const auto j : order)
                {
                    const auto h = (double) std::lround (lines[j].hz / frequency);
                    if (h < 1.0 || std::abs (lines[j].hz - h * frequency) > 0.35 * binHz + 0.001 * lines[j].hz)
                        continue;

                    member[j] = true;
                    ++count;
                    sumFH += lines[j].hz * h;
                    sumHH += h * h;
                    frequency = sumFH / sumHH;
                }

                if (count > bestCount)
                {
                    best = member;
                    bestCount = count;
                }

                break;   // the lowest line near the mains sets its frequency
            }
        }

        return best;
    }

    // "a steady tone at 220 Hz with harmonics", "steady tones at 262, 330 and 392 Hz": the
    // fundamentals among `tones` (lines that are not a whole multiple of a lower one).
    juce::String describeTones (std::vector<Line> tones, double binHz)
    {
        std::sort (tones.begin(), tones.end(), [] (const Line& x, const Line& y) { return x.hz < y.hz; });

        std::vector<double> fundamentals;
        bool harmonics = false;

        for (const auto& t : tones)
        {
            const bool isHarmonic = std::any_of (fundamentals.begin(), fundamentals.end(), [&] (double f)
            {
                const auto h = std::lround (t.hz / f);
                return h >= 2 && std::abs (t.hz - (double) h * f) <= 0.35 * binHz + 0.003 * t.hz;
            });

            if (isHarmonic)
                harmonics = true;
            else
                fundamentals.push_back (t.hz);
        }

        juce::StringArray named;
        for (size_t i = 0; i < fundamentals.size() && i < 3; ++i)
            named.add (juce::String (juce::roundToInt (fundamentals[i])));

        juce::String text;
        if (named.size() == 1)
            text = "a steady tone at " + named[0];
        else if (fundamentals.size() <= 3)
            text = "steady tones at " + named.joinIntoString (", ", 0, named.size() - 1) + " and " + named[named.size() - 1];
        else
            text = "steady tones at " + named.joinIntoString (", ") + " and more";

        return text + " Hz" + (harmonics ? " with harmonics" : "");
    }
}

NoiseFinder::Result NoiseFinder::find (juce::AudioFormatReader& reader, double wantedSeconds)
{
    const auto rate = reader.sampleRate;
    const int frameLength = juce::jmax (1, (int) std::lround (rate * frameSeconds));
    const auto m = measureFrames (reader, frameLength);
    const auto& frames = m.frames;
    const auto numFrames = (int) frames.size();
    const auto numBands = m.numBands;

    const auto framesFor = [&] (double seconds) { return (int) std::ceil (seconds * rate / frameLength - 1.0e-9); };
    const int windowFrames = framesFor (minStretchSeconds);
    const int edgeFrames = framesFor (edgeSeconds);

    const auto audible = [&] (int i) { return frames[(size_t) i].audible; };

    // Levels over 100 ms (five frames), in dB: a single frame of noise with much of its power at
    // low frequencies swings by several dB, too much to compare with the floor.
    std::vector<double> level ((size_t) numFrames);
    for (int i = 0; i < numFrames; ++i)
    {
        double sum = 0.0;
        int n = 0;
        for (int k = juce::jmax (0, i - 2); k <= juce::jmin (numFrames - 1, i + 2); ++k, ++n)
            sum += frames[(size_t) k].level;

        level[(size_t) i] = decibels (sum / n);
    }

    // The floor: the quietest half-second of audible frames. The background: for every band, the
    // least power it holds over any such half-second.
    double floorLevel = 0.0, windowPower = 0.0;
    bool haveFloor = false;
    int inaudibleInWindow = 0;
    std::vector<double> windowBands ((size_t) numBands, 0.0);
    std::vector<double> background ((size_t) numBands, std::numeric_limits<double>::max());

    for (int i = 0; i < numFrames; ++i)
    {
        windowPower += frames[(size_t) i].level;
        inaudibleInWindow += audible (i) ? 0 : 1;

        for (int b = 0; b < numBands; ++b)
            windowBands[(size_t) b] += m.bands (i)[b];

        if (i >= windowFrames)
        {
            windowPower -= frames[(size_t) (i - windowFrames)].level;
            inaudibleInWindow -= audible (i - windowFrames) ? 0 : 1;

            for (int b = 0; b < numBands; ++b)
                windowBands[(size_t) b] -= m.bands (i - windowFrames)[b];
        }

        if (i < windowFrames - 1 || inaudibleInWindow > 0)
            continue;

        const auto windowLevel = decibels (windowPower / windowFrames);

        if (! haveFloor || windowLevel < floorLevel)
        {
            floorLevel = windowLevel;
            haveFloor = true;
        }

        for (int b = 0; b < numBands; ++b)
            background[(size_t) b] = std::min (background[(size_t) b], std::max (0.0, windowBands[(size_t) b]) / windowFrames);
    }

    Result result;
    if (! haveFloor)
        return result;

    const auto isQuiet = [&] (int i) { return audible (i) && level[(size_t) i] <= floorLevel + marginDb; };
    const auto aboveBackground = std::pow (10.0, maxAboveBackgroundDb / 10.0);
    std::vector<SampleRange> samples;
    double total = 0.0;

    for (int i = 0; i < numFrames && total < wantedSeconds;)
    {
        if (! isQuiet (i))
        {
            ++i;
            continue;
        }

        int end = i;
        while (end < numFrames && isQuiet (end))
            ++end;

        const int from = i + edgeFrames, to = end - edgeFrames;
        i = end;

        if (to - from < windowFrames)
            continue;

        // Steady in level, with a broadband part.
        double mean = 0.0, flatness = 0.0;
        for (int k = from; k < to; ++k)
        {
            mean += level[(size_t) k];
            flatness += frames[(size_t) k].flatness;
        }

        mean /= (to - from);
        flatness /= (to - from);

        double variance = 0.0;
        for (int k = from; k < to; ++k)
            variance += juce::square (level[(size_t) k] - mean);

        if (std::sqrt (variance / (to - from)) > maxSpreadDb || flatness < minBroadbandDb)
            continue;

        // Steady in spectrum, and nothing in it that the rest of the recording does without.
        std::vector<double> bands ((size_t) numBands, 0.0);
        double power = 0.0;

        for (int k = from; k < to; ++k)
            for (int b = 0; b < numBands; ++b)
                bands[(size_t) b] += m.bands (k)[b];

        for (auto& b : bands)
        {
            b /= (to - from);
            power += b;
        }

        if (power <= 0.0)
            continue;

        double worstAbove = 0.0;
        for (int b = 0; b < numBands; ++b)
            if (bands[(size_t) b] >= minBandShare * power)
                worstAbove = std::max (worstAbove, bands[(size_t) b] / std::max (background[(size_t) b], 1.0e-30));

        if (worstAbove > aboveBackground || bandWander (m, from, to, bands, power) > maxBandWanderDb)
            continue;

        // On whole milliseconds, inward, so that the printed stretch is the one used.
        const auto start = std::ceil ((double) from * frameLength / rate * 1000.0 - 1.0e-6) / 1000.0;
        const auto stop = std::floor ((double) to * frameLength / rate * 1000.0 + 1.0e-6) / 1000.0;

        result.stretches.push_back ({ start, stop });
        samples.push_back ({ (juce::int64) from * frameLength, (juce::int64) to * frameLength });
        total += stop - start;
    }

    if (result.stretches.empty())
        return result;

    // Steady tones in what would be learned.
    double binHz = 0.0;
    const auto spectrum = fineSpectrum (reader, samples, (juce::int64) std::ceil (wantedSeconds * rate), binHz);
    const auto lines = findLines (spectrum, binHz);

    std::vector<Line> strong;
    for (const auto& line : lines)
        if (line.aboveNoiseDb > maxLineAboveNoiseDb)
            strong.push_back (line);

    const auto mains = mainsLines (strong, binHz);
    std::vector<Line> tones;
    for (size_t i = 0; i < strong.size(); ++i)
        if (! mains[i])
            tones.push_back (strong[i]);

    if (tones.empty())
        return result;

    // A recording that holds nothing louder than the stretches is that one steady sound throughout.
    bool throughout = true;
    for (int i = 0; i < numFrames && throughout; ++i)
        throughout = ! (audible (i) && level[(size_t) i] > floorLevel + marginDb);

    const auto heard = describeTones (tones, binHz);
    result.stretches.clear();
    result.steadyTone = heard + (heard.startsWith ("a ") ? " runs" : " run")
                        + (throughout ? " through the whole file" : " through every pause");
    return result;
}

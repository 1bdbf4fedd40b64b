#!/usr/bin/env python3
"""Test signal and checks for the PipeWire filter-chain host test (standard library only).

  pipewire_files.py signal OUT.wav RATE
      Writes a stereo 32-bit float file: LEAD_SILENCE samples of silence, then SIGNAL_SECONDS of
      noise at about -30 dBFS (a different sequence on each channel) with a 1 kHz tone and a
      50 Hz hum over it, then TAIL_SILENCE samples of silence. The lead covers the moments in
      which the test links the player's ports one by one, so that the sound reaches the filter
      and the recorder whole; the sound ends on a whole quantum, and the tail is the part of
      the file a player may leave out of its last, partial buffer. The same arguments always
      give the same bytes.

  pipewire_files.py check REC.wav IN.wav LAG RENDER.wav [RENDER.wav...]
      REC.wav holds four channels recorded on one clock: the player's two channels (what went
      into the filter) and the filter's two outputs. IN.wav was played once per RENDER.wav, one
      play after the other. For each play: the recorded input must be IN.wav itself, bit for
      bit (found by its first sample that is not silent), and the recorded output, LAG samples
      later, must be that play's RENDER.wav (vx7-render's time-aligned output of IN.wav with the
      settings the filter had then) within 1e-4 (-80 dBFS) at every sample. Says for each play
      whether it matched bit for bit; with --bit-exact N the first N plays must.

  pipewire_files.py noise OUT.wav RATE SECONDS SEED
      Writes a stereo 32-bit float file: LEAD_SILENCE samples of silence, then SECONDS of noise
      at about -30 dBFS (as in the signal's, from another seed), then TAIL_SILENCE samples of
      silence: a room's noise alone, to learn from or to clean.

  pipewire_files.py reduced REC.wav IN.wav LAG DB
      REC.wav as for check, with IN.wav (a noise file) played once: the filter's output, LAG
      samples after the input and from half a second into the noise on, must lie at least DB
      below the input on both channels. Prints the figures.
"""

import math
import random
import sys

from ardour_session import fail, read_wav, write_wav

LEAD_SILENCE = 24576   # samples: about half a second
SIGNAL_SECONDS = 1.5
QUANTUM = 2048   # the test daemon's quantum, in samples
TAIL_SILENCE = 1000
MATCH_TOLERANCE = 1e-4


def sound(path, rate, seconds, seed, common):
    """LEAD_SILENCE, then whole quanta of `common(t)` plus uniform noise at about -30 dBFS (a
    different sequence on each channel, from `seed`), then TAIL_SILENCE: a stereo float file."""
    rate = int(rate)
    rng = random.Random(seed)
    noise_amplitude = 0.0316 * math.sqrt(3.0)  # uniform noise with an RMS of -30 dBFS
    samples = [0.0] * (2 * LEAD_SILENCE)
    for n in range(int(float(seconds) * rate) // QUANTUM * QUANTUM):
        c = common(n / rate)
        for _ in range(2):
            samples.append(c + rng.uniform(-noise_amplitude, noise_amplitude))
    samples += [0.0] * (2 * TAIL_SILENCE)
    write_wav(path, 2, rate, samples)


def signal(path, rate):
    sound(path, rate, SIGNAL_SECONDS, 31,
          lambda t: 0.1 * math.sin(2.0 * math.pi * 1000.0 * t) + 0.05 * math.sin(2.0 * math.pi * 50.0 * t))


def noise(path, rate, seconds, seed):
    sound(path, rate, seconds, int(seed), lambda t: 0.0)


def rms_db(x):
    return 10.0 * math.log10(max(sum(v * v for v in x) / max(1, len(x)), 1e-30))


def read_recording(rec, source):
    """The four recorded channels of REC and the two of SOURCE, and their rate."""
    rc, rrate, rs = read_wav(rec)
    ic, irate, isamples = read_wav(source)
    if rc != 4 or ic != 2 or rrate != irate:
        fail(f"{rec}: {rc} channels at {rrate} Hz; expected 4 at the rate of {source} ({irate} Hz)")
    return [channel(rs, 4, c) for c in range(4)], [channel(isamples, 2, c) for c in range(2)], irate


def reduced(rec, source, lag, min_db):
    lag = int(lag)
    recorded, played_channels, irate = read_recording(rec, source)
    played = played_channels[0]
    onset = first_sound(recorded[0])
    if onset is None:
        fail("the noise never reached the recording")
    sound = len(played) - first_sound(played) - TAIL_SILENCE
    begin, end = onset + irate // 2, onset + sound
    if end + lag > len(recorded[0]):
        fail("the recording ends before the filter's output of the noise does")
    for c in range(2):
        level_in = rms_db(recorded[c][begin:end])
        level_out = rms_db(recorded[2 + c][begin + lag:end + lag])
        print(f"channel {c + 1}: noise in {level_in:.1f} dBFS, out {level_out:.1f} dBFS, "
              f"{level_in - level_out:.1f} dB down")
        if level_in - level_out < float(min_db):
            fail(f"channel {c + 1}: the filter took the noise only {level_in - level_out:.1f} dB down, "
                 f"not the {min_db} dB a learned profile takes it")


def channel(samples, channels, index):
    return samples[index::channels]


def first_sound(x, start=0):
    for n in range(start, len(x)):
        if x[n] != 0.0:
            return n
    return None


def check(rec, source, lag, renders, bit_exact):
    lag = int(lag)
    recorded, played, irate = read_recording(rec, source)
    length = len(played[0])
    onset_in_file = first_sound(played[0])

    search_from = 0
    for play, render in enumerate(renders, start=1):
        onset = first_sound(recorded[0], search_from)
        if onset is None:
            fail(f"play {play}: the player's signal never reached the recording")
        start = onset - onset_in_file   # where the file's first sample lies in the recording
        if start + length + lag > len(recorded[0]):
            fail(f"play {play}: the recording ends before the filter's output of it does")

        for c in range(2):
            for m in range(onset_in_file, length):
                if recorded[c][start + m] != played[c][m]:
                    fail(f"play {play}: the input recorded on channel {c + 1} is not {source}: "
                         f"{recorded[c][start + m]} at frame {m}, expected {played[c][m]}")

        wc, wrate, ws = read_wav(render)
        if wc != 2 or wrate != irate or len(ws) != 2 * length:
            fail(f"{render} is not the length and layout of {source}")
        expected = [channel(ws, 2, c) for c in range(2)]
        worst, where = 0.0, (0, 0)
        for c in range(2):
            out = recorded[2 + c]
            for m in range(length):
                difference = abs(out[start + lag + m] - expected[c][m])
                if difference > worst:
                    worst, where = difference, (c + 1, m)
        if worst > MATCH_TOLERANCE:
            fail(f"play {play}: the filter's output {lag} samples after its input is not {render}: "
                 f"{worst:.3g} apart on channel {where[0]} at frame {where[1]}")
        if play <= bit_exact and worst != 0.0:
            fail(f"play {play}: the filter's output is {render} delayed by {lag} samples only within "
                 f"{worst:.3g}, not bit for bit")
        print(f"play {play}: the input arrived whole; the output is {render} delayed by {lag} samples"
              + (", bit for bit" if worst == 0.0 else f", within {worst:.3g}"))
        search_from = start + length


def main(argv):
    if len(argv) == 4 and argv[1] == "signal":
        signal(argv[2], argv[3])
        return
    if len(argv) == 6 and argv[1] == "noise":
        noise(argv[2], argv[3], argv[4], argv[5])
        return
    if len(argv) == 6 and argv[1] == "reduced":
        reduced(argv[2], argv[3], argv[4], argv[5])
        return
    if len(argv) >= 6 and argv[1] == "check":
        args = argv[2:]
        bit_exact = 0
        if args[0] == "--bit-exact":
            bit_exact, args = int(args[1]), args[2:]
        if len(args) >= 4:
            check(args[0], args[1], args[2], args[3:], bit_exact)
            return
    fail(__doc__)


if __name__ == "__main__":
    main(sys.argv)

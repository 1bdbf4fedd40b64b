#!/usr/bin/env python3
"""Test signal and measurements for the LV2 control port test (standard library only).

  lv2_files.py signal OUT.wav RATE
      Writes a stereo 32-bit float file of TOTAL_SECONDS: LEAD_SILENCE samples of silence, then
      steady noise at about -40 dBFS, with a 1 kHz tone at about -20 dBFS over it from TONE_FROM
      to TONE_TO seconds. After the silence come more than eight seconds of noise alone; the file
      ends with noise alone again. The silence brings a host's processor to the steady state
      that vx7-render reaches with its own lead of silence, so that their outputs can match bit
      for bit from the first sample. The same arguments always give the same bytes.

  lv2_files.py matches-delayed HOST.wav RENDER.wav LAG
      Fails unless HOST.wav, a host's output (latency included, as hosts without latency
      compensation write it), is RENDER.wav (time-aligned, from vx7-render) delayed by LAG
      samples: HOST[n + LAG] equals RENDER[n] within 1e-4 (-80 dBFS) for every sample that
      HOST holds. Says whether they match bit for bit.

  lv2_files.py level IN.wav FROM TO [LAG]
      Prints the RMS level in dBFS of both channels together between FROM and TO seconds of the
      input's time: the file is read LAG samples later (a host's output, its latency included).
"""

import math
import random
import sys

from ardour_session import fail, read_wav, write_wav

TOTAL_SECONDS = 16.0
LEAD_SILENCE = 2560   # samples: vx7-render's lead, the plug-in's latency
TONE_FROM = 9.0
TONE_TO = 12.0
MATCH_TOLERANCE = 1e-4


def signal(path, rate):
    rate = int(rate)
    rng = random.Random(24)
    noise_amplitude = 0.01 * math.sqrt(3.0)  # uniform noise with an RMS of 0.01 (-40 dBFS)
    samples = []
    for n in range(int(TOTAL_SECONDS * rate)):
        t = n / rate
        tone = 0.1 * math.sin(2.0 * math.pi * 1000.0 * t) if TONE_FROM <= t < TONE_TO else 0.0
        for _ in range(2):
            noise = rng.uniform(-noise_amplitude, noise_amplitude)
            samples.append(tone + noise if n >= LEAD_SILENCE else 0.0)
    write_wav(path, 2, rate, samples)


def matches_delayed(host, render, lag):
    lag = int(lag)
    hc, hr, hs = read_wav(host)
    rc, rr, rs = read_wav(render)
    if (hc, hr) != (rc, rr):
        fail(f"{host} has {hc} channels at {hr} Hz, {render} {rc} at {rr} Hz")
    if len(hs) != len(rs):
        fail(f"{host} holds {len(hs) // hc} frames, {render} {len(rs) // rc}")
    compared = len(hs) - lag * hc
    if compared <= 0:
        fail(f"{host} is shorter than the lag of {lag} samples")
    worst, where = 0.0, 0
    for i in range(compared):
        difference = abs(hs[i + lag * hc] - rs[i])
        if difference > worst:
            worst, where = difference, i
    if worst > MATCH_TOLERANCE:
        fail(f"{host} differs from {render} delayed by {lag} samples: {worst:.3g} at frame {where // hc}")
    print(f"{host} is {render} delayed by {lag} samples"
          + (", bit for bit" if worst == 0.0 else f", within {worst:.3g}"))


def level(path, start, end, lag=0):
    channels, rate, samples = read_wav(path)
    first = (int(float(start) * rate) + int(lag)) * channels
    last = (int(float(end) * rate) + int(lag)) * channels
    stretch = samples[first:last]
    if not stretch:
        fail(f"{path}: nothing between {start} and {end} s")
    rms = math.sqrt(sum(x * x for x in stretch) / len(stretch))
    print(f"{20.0 * math.log10(max(rms, 1e-12)):.2f}")


def main(argv):
    commands = {"signal": (signal, 2, 2), "matches-delayed": (matches_delayed, 3, 3), "level": (level, 3, 4)}
    if len(argv) < 2 or argv[1] not in commands:
        fail(__doc__)
    function, least, most = commands[argv[1]]
    if not least <= len(argv) - 2 <= most:
        fail(__doc__)
    function(*argv[2:])


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""Test signal and delay measurement for the jalv latency test (standard library only).

  wav_lag.py generate OUT.wav SECONDS RATE
      Writes stereo 16-bit noise, a different sequence on each channel.

  wav_lag.py measure REC.wav EXPECTED_LAG
      REC.wav holds four channels recorded on one clock: input 1, input 2, output 1, output 2.
      For each pair it finds the lag at which the output best matches the input and the residual
      of output minus the input delayed by that lag; it fails unless every lag is EXPECTED_LAG and
      every residual is below 1 % of the signal.
"""

import math
import operator
import random
import struct
import sys
import wave

MAX_RELATIVE_RESIDUAL = 0.01
WINDOW = 2048


def generate(path, seconds, rate):
    rng = random.Random(20240607)
    frames = int(seconds * rate)
    data = bytearray()
    for _ in range(frames):
        for _channel in range(2):
            data += struct.pack("<h", int(rng.uniform(-0.25, 0.25) * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(data))


def read_wav(path):
    """Returns (rate, channels as lists of floats) for PCM 16/24/32-bit or 32/64-bit float WAV,
    plain or WAVE_FORMAT_EXTENSIBLE."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[0:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError("not a RIFF/WAVE file")

    fmt = data = None
    pos = 12
    while pos + 8 <= len(blob):
        tag, size = blob[pos:pos + 4], struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = body
        elif tag == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise ValueError("missing fmt or data chunk")

    format_tag, channels, rate = struct.unpack("<HHI", fmt[0:8])
    bits = struct.unpack("<H", fmt[14:16])[0]
    if format_tag == 0xFFFE:
        format_tag = struct.unpack("<H", fmt[24:26])[0]

    width = bits // 8
    count = len(data) // width
    if format_tag == 3 and bits == 32:
        values = struct.unpack("<%df" % count, data[:count * 4])
    elif format_tag == 3 and bits == 64:
        values = struct.unpack("<%dd" % count, data[:count * 8])
    elif format_tag == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack("<%dh" % count, data[:count * 2])]
    elif format_tag == 1 and bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack("<%di" % count, data[:count * 4])]
    elif format_tag == 1 and bits == 24:
        scale = 1.0 / 8388608.0
        values = [int.from_bytes(data[i:i + 3], "little", signed=True) * scale
                  for i in range(0, count * 3, 3)]
    else:
        raise ValueError("unsupported WAV format %d with %d bits" % (format_tag, bits))

    frames = len(values) // channels
    return rate, [list(values[c:frames * channels:channels]) for c in range(channels)]


def best_lag(x, y, start, max_lag):
    ref = x[start:start + WINDOW]
    best, best_score = -1, -1.0
    for lag in range(0, max_lag + 1):
        seg = y[start + lag:start + lag + WINDOW]
        if len(seg) < WINDOW:
            break
        score = abs(sum(map(operator.mul, ref, seg)))
        if score > best_score:
            best, best_score = lag, score
    return best


def measure(path, expected_lag):
    rate, ch = read_wav(path)
    if len(ch) != 4:
        print("expected 4 recorded channels, got %d" % len(ch))
        return 1

    ok = True
    for pair in range(2):
        x, y = ch[pair], ch[pair + 2]
        loud = [i for i, v in enumerate(x) if abs(v) > 0.01]
        if not loud:
            print("channel %d: the player's signal never arrived" % (pair + 1))
            return 1
        onset, end = loud[0], loud[-1]
        start = onset + WINDOW
        if end - start < expected_lag + 4 * WINDOW or end + expected_lag >= len(y):
            print("channel %d: recording too short (signal %d..%d of %d samples)"
                  % (pair + 1, onset, end, len(y)))
            return 1

        lag = best_lag(x, y, start, 3 * expected_lag)

        lo, hi = onset + lag + 2 * WINDOW, end - 16
        err = sum((y[n] - x[n - lag]) ** 2 for n in range(lo, hi))
        ref = sum(x[n - lag] ** 2 for n in range(lo, hi))
        residual = math.sqrt(err / ref) if ref > 0 else float("inf")

        print("channel %d: lag %d samples (expected %d), residual %.2e of the signal over %d samples"
              % (pair + 1, lag, expected_lag, residual, hi - lo))
        ok = ok and lag == expected_lag and residual < MAX_RELATIVE_RESIDUAL

    return 0 if ok else 1


def main(argv):
    if len(argv) == 5 and argv[1] == "generate":
        generate(argv[2], float(argv[3]), int(argv[4]))
        return 0
    if len(argv) == 4 and argv[1] == "measure":
        return measure(argv[2], int(argv[3]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

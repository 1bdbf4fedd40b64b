#!/usr/bin/env python3
"""Test signals, session editing and measurements for the Ardour host test (standard library only).

  ardour_session.py signal KIND OUT.wav RATE
      Writes a stereo 32-bit float file. KIND is "impulse" (two seconds of silence with a 0.5
      impulse at IMPULSE_AT on the left and a -0.5 one on the right) or "noisy" (steady noise
      at about -40 dBFS for NOISE_SECONDS, then the same noise with a 1 kHz tone over it).
      The same arguments always give the same bytes.

  ardour_session.py add-region SESSION_DIR NAME IN.wav
      Copies IN.wav into the session's audio folder and places it at the start of the playlist
      of "VX-7 track", whole, without fades; right after it, on the playlist of "Reference" (a
      track with no plug-in), a REFERENCE_SECONDS long region with a click (0.5 on the left,
      -0.5 on the right) REFERENCE_CLICK seconds into it. The session range covers both. Ardour's
      own command-line tools cannot import audio, so the regions are written into the session file.

  ardour_session.py cut-reference HOST.wav IN.wav OUT.wav
      HOST.wav is the host's render of a session that add-region made with IN.wav. Finds the
      reference click: where it is, to the sample, writes the render of IN.wav (the first as many
      frames as IN.wav has) to OUT.wav. Ardour's exporter now and then renders the whole session
      a few samples early or late (16 samples early at 96 kHz, the same with no plug-in on any
      track); then the click is off by as much on every channel, and the command says so and
      exits with HOST_SHIFTED, so that the caller can export again. No click at all, or one that
      is not the same on every channel, is a failure as any other.

  ardour_session.py same A.wav B.wav
      Fails unless both files hold the same number of frames and channels and every sample is
      bit-identical; says where the first difference is.

  ardour_session.py matches-render HOST.wav IN.wav RENDERER [RENDERER OPTIONS...]
      Fails unless HOST.wav, the host's render of IN.wav, is the renderer's output for the same
      stream. The reducer works on frames of a 512-sample hop that follow the stream from the
      plug-in's last reset, and a host feeds the plug-in some silence before the file (its
      pre-roll; Ardour's depends on when the export starts, so it is not the same every run). A
      different frame grid changes the output only by the ripple of the frames' overlap-add, far
      below -80 dBFS. So the renderer runs on IN.wav behind 0, 64, ..., 448 samples of silence,
      those samples are cut from its output, and the closest of these renders must match HOST.wav
      within 1e-4 (-80 dBFS) at every sample; a wrong parameter value or a sample of
      misalignment differs by orders of magnitude more. Says which lead matched and
      whether it matched bit for bit.

  ardour_session.py vst3-state SESSION.ardour OUT
      Writes the plug-in state that the session holds for its VST3 insert (the chunk Ardour
      saves, a VST3 preset stream) as the plug-in's own state block, which `vx7-render --state`
      reads.

  ardour_session.py impulse OUT.wav
      Fails unless the largest sample of each channel is at IMPULSE_AT with the input's sign.

  ardour_session.py level IN.wav FROM TO
      Prints the RMS level in dBFS of both channels together between FROM and TO seconds.
"""

import array
import base64
import math
import os
import random
import shutil
import struct
import subprocess
import tempfile
import sys
import xml.etree.ElementTree as ET

IMPULSE_AT = 12345
SIGNAL_TRACK = "VX-7 track"
REFERENCE_TRACK = "Reference"
REFERENCE_SECONDS = 0.5
REFERENCE_CLICK = 0.25      # seconds into the reference region: well past VX-7's tail
REFERENCE_SEARCH = 0.05     # how far either side of its place the click is looked for (seconds)
REFERENCE_TOLERANCE = 1e-3  # the click crosses no plug-in, only unity gains
HOST_SHIFTED = 3
NOISE_SECONDS = 9.0
TOTAL_SECONDS = 12.0
SUPERCLOCK_RATE = 282240000   # Ardour 7's time unit: superclock ticks per second
REDUCER_HOP = 512
LEAD_STEP = 64
MATCH_TOLERANCE = 1e-4


def fail(message):
    print(message)
    sys.exit(1)


def read_wav(path):
    """Returns (channels, rate, interleaved float samples) of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        fail(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", body[0:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:   # WAVE_FORMAT_EXTENSIBLE: the real tag opens the sub-format GUID
                tag = struct.unpack("<H", body[24:26])[0]
            if tag != 3 or bits != 32:
                fail(f"{path}: not 32-bit float (format {tag}, {bits} bits)")
            fmt = (channels, rate)
        elif chunk == b"data":
            samples = array.array("f")
            samples.frombytes(body[:len(body) - len(body) % 4])
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        fail(f"{path}: no fmt or data chunk")
    return fmt[0], fmt[1], samples


def write_wav(path, channels, rate, samples):
    body = array.array("f", samples).tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16, 3,
                         channels, rate, rate * channels * 4, channels * 4, 32, b"data", len(body))
    with open(path, "wb") as f:
        f.write(header + body)


def signal(kind, path, rate):
    frames = int(TOTAL_SECONDS * rate) if kind == "noisy" else 2 * rate
    out = array.array("f", bytes(8 * frames))
    if kind == "impulse":
        out[2 * IMPULSE_AT] = 0.5
        out[2 * IMPULSE_AT + 1] = -0.5
    elif kind == "noisy":
        rng = random.Random(20261213)
        tone_from = int(NOISE_SECONDS * rate)
        for i in range(frames):
            tone = 0.25 * math.sin(2 * math.pi * 1000 * i / rate) if i >= tone_from else 0.0
            out[2 * i] = 0.017 * rng.uniform(-1, 1) + tone
            out[2 * i + 1] = 0.017 * rng.uniform(-1, 1) + tone
    else:
        fail(f"unknown signal kind {kind}")
    write_wav(path, 2, rate, out)


def reference_signal(rate):
    """The reference region's samples: silence with the click REFERENCE_CLICK seconds in."""
    out = array.array("f", bytes(8 * int(REFERENCE_SECONDS * rate)))
    at = int(REFERENCE_CLICK * rate)
    out[2 * at] = 0.5
    out[2 * at + 1] = -0.5
    return out


def add_region(session_dir, name, wav):
    channels, rate, samples = read_wav(wav)
    frames = len(samples) // channels
    base = os.path.basename(wav)
    # The session's own media folder is named after its folder, not after the session.
    media = [os.path.join(session_dir, "interchange", d, "audiofiles")
             for d in os.listdir(os.path.join(session_dir, "interchange"))]
    if len(media) != 1:
        fail(f"{session_dir}: expected one media folder, found {len(media)}")
    shutil.copyfile(wav, os.path.join(media[0], base))
    reference = "reference-" + base
    write_wav(os.path.join(media[0], reference), 2, rate, reference_signal(rate))

    path = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(path)
    root = tree.getroot()
    if int(root.get("sample-rate")) != rate:
        fail(f"{wav} is at {rate} Hz, the session at {root.get('sample-rate')} Hz")
    next_id = int(root.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    def superclock(at):
        return f"a{at * SUPERCLOCK_RATE // rate}"

    def place(track, file_name, file_channels, position, length):
        playlists = [p for p in root.find("Playlists").findall("Playlist") if p.get("name") == track]
        if len(playlists) != 1:
            fail(f"{path}: {len(playlists)} playlists named {track}, expected one")
        source_ids = []
        for channel in range(file_channels):
            source_ids.append(new_id())
            ET.SubElement(root.find("Sources"), "Source", {
                "name": file_name, "type": "audio", "flags": "", "id": source_ids[-1],
                "channel": str(channel), "origin": "", "gain": "1"})
        # Ardour 7 keeps a region's position with its length: "LENGTH@POSITION".
        region = {"name": file_name.rsplit(".", 1)[0] + ".1", "id": new_id(), "type": "audio",
                  "length": superclock(length) + "@" + superclock(position), "start": "a0",
                  "channels": str(file_channels), "whole-file": "0", "scale-amplitude": "1",
                  "envelope-active": "0", "fade-in-active": "0", "fade-out-active": "0"}
        for channel, source_id in enumerate(source_ids):
            region[f"source-{channel}"] = source_id
            region[f"master-source-{channel}"] = source_id
        ET.SubElement(playlists[0], "Region", region)

    reference_frames = int(REFERENCE_SECONDS * rate)
    place(SIGNAL_TRACK, base, channels, 0, frames)
    place(REFERENCE_TRACK, reference, 2, frames, reference_frames)

    locations = root.find("Locations")
    for old in [l for l in locations if "IsSessionRange" in l.get("flags", "")]:
        locations.remove(old)
    ET.SubElement(locations, "Location", {
        "id": new_id(), "name": "session", "start": "a0", "end": superclock(frames + reference_frames),
        "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    root.set("id-counter", str(next_id + 1))
    tree.write(path, xml_declaration=True, encoding="UTF-8")


def cut_reference(host, source, out):
    channels, rate, samples = read_wav(host)
    source_channels, _, source_samples = read_wav(source)
    frames = len(source_samples) // source_channels
    total = len(samples) // channels
    if channels != 2 or total != frames + int(REFERENCE_SECONDS * rate):
        fail(f"{host}: {channels} channels, {total} frames; expected 2 channels, "
             f"{frames} frames of {source} and {int(REFERENCE_SECONDS * rate)} of the reference")
    click = frames + int(REFERENCE_CLICK * rate)
    search = int(REFERENCE_SEARCH * rate)
    offsets = set()
    for channel, sign in zip(range(channels), (1, -1)):
        values = samples[channel::channels]
        peak = max(range(click - search, click + search + 1), key=lambda i: abs(values[i]))
        if abs(values[peak] - 0.5 * sign) > REFERENCE_TOLERANCE:
            fail(f"{host}: no reference click near frame {click} on channel {channel + 1} "
                 f"(largest sample {values[peak]:.4f} at frame {peak})")
        offsets.add(peak - click)
    if len(offsets) != 1:
        fail(f"{host}: the reference click is off by {sorted(offsets)} samples on different channels")
    offset = offsets.pop()
    if offset != 0:
        print(f"{host}: the host rendered the whole session {abs(offset)} samples "
              f"{'late' if offset > 0 else 'early'} (the reference click at frame {click + offset}, "
              f"not {click})")
        sys.exit(HOST_SHIFTED)
    write_wav(out, channels, rate, samples[:channels * frames])
    print(f"the reference click at frame {click}, where it belongs")


def same(a, b):
    ca, ra, sa = read_wav(a)
    cb, rb, sb = read_wav(b)
    if (ca, ra, len(sa)) != (cb, rb, len(sb)):
        fail(f"{a}: {ca} ch, {ra} Hz, {len(sa) // ca} frames; {b}: {cb} ch, {rb} Hz, {len(sb) // cb} frames")
    if sa.tobytes() != sb.tobytes():
        first = next(i for i in range(len(sa)) if struct.pack("<f", sa[i]) != struct.pack("<f", sb[i]))
        worst = max(abs(x - y) for x, y in zip(sa, sb))
        fail(f"{a} and {b} differ from frame {first // ca} on (largest difference {worst:.3g})")
    print(f"bit-identical: {len(sa) // ca} frames of {ca} channels")


def matches_render(host, source, renderer, *options):
    channels, rate, host_samples = read_wav(host)
    _, _, samples = read_wav(source)
    best = None
    with tempfile.TemporaryDirectory() as scratch:
        padded, rendered = os.path.join(scratch, "in.wav"), os.path.join(scratch, "out.wav")
        for lead in range(0, REDUCER_HOP, LEAD_STEP):
            write_wav(padded, channels, rate, array.array("f", bytes(4 * channels * lead)) + samples)
            subprocess.run([renderer, "--quiet", *options, padded, rendered], check=True)
            out = read_wav(rendered)[2][channels * lead:]
            if len(out) != len(host_samples):
                fail(f"{host}: {len(host_samples) // channels} frames, the render {len(out) // channels}")
            if out.tobytes() == host_samples.tobytes():
                print(f"bit-identical to the renderer behind {lead} samples of silence")
                return
            worst = max(abs(x - y) for x, y in zip(out, host_samples))
            if best is None or worst < best[0]:
                best = (worst, lead)
    if best[0] > MATCH_TOLERANCE:
        fail(f"{host} differs from every render (closest: behind {best[1]} samples, largest difference {best[0]:.3g})")
    print(f"the renderer's output behind {best[1]} samples of silence, within {best[0]:.2g}")


def vst3_state(session, out):
    chunks = [c.text for c in ET.parse(session).getroot().iter("chunk") if c.text]
    if len(chunks) != 1:
        fail(f"{session}: {len(chunks)} plug-in chunks, expected one")
    preset = base64.b64decode(chunks[0])
    # A VST3 preset stream: "VST3", version, class id, offset of its chunk list, then the
    # component's state, which is the plug-in's block ("VC2!", size, text) and the wrapper's own.
    start = preset.find(b"VC2!")
    if preset[:4] != b"VST3" or start < 0:
        fail(f"{session}: the chunk holds no VX-7 state")
    size = struct.unpack("<I", preset[start + 4:start + 8])[0]
    with open(out, "wb") as f:
        f.write(preset[start:start + 8 + size])


def impulse(path):
    channels, _, samples = read_wav(path)
    for channel, sign in zip(range(channels), (1, -1)):
        values = samples[channel::channels]
        peak = max(range(len(values)), key=lambda i: abs(values[i]))
        if peak != IMPULSE_AT or values[peak] * sign <= 0:
            fail(f"channel {channel + 1}: peak {values[peak]:.4f} at frame {peak}, expected at {IMPULSE_AT}")
    print(f"impulse at frame {IMPULSE_AT} on every channel")


def level(path, start, end):
    channels, rate, samples = read_wav(path)
    part = samples[int(float(start) * rate) * channels:int(float(end) * rate) * channels]
    power = sum(x * x for x in part) / max(1, len(part))
    print(f"{10 * math.log10(power) if power > 0 else -999.0:.2f}")


def main(argv):
    commands = {"signal": (signal, 3), "add-region": (add_region, 3), "same": (same, 2),
                "cut-reference": (cut_reference, 3), "matches-render": (matches_render, -3), "vst3-state": (vst3_state, 2), "impulse": (impulse, 1), "level": (level, 3)}
    if len(argv) < 2 or argv[1] not in commands:
        fail(__doc__)
    count = commands[argv[1]][1]
    if (count >= 0 and len(argv) - 2 != count) or (count < 0 and len(argv) - 2 < -count):
        fail(__doc__)
    function, _ = commands[argv[1]]
    args = argv[2:]
    if argv[1] == "signal":
        args[2] = int(args[2])
    function(*args)


if __name__ == "__main__":
    main(sys.argv)

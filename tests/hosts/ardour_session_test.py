#!/usr/bin/env python3
"""How the Ardour host test tells the host's misplaced render from VX-7's (standard library only).

  ardour_session_test.py

Runs `ardour_session.py cut-reference` on renders made here, laid out as add-region lays out a
session (the signal, then the reference region with its click), and fails unless:
  - a render with the click in place passes, and what it hands on is the signal's part of the
    render, bit for bit, with a wrong impulse in it left for the impulse check to find;
  - a render shifted as a whole, early or late, is reported as the host's (exit HOST_SHIFTED),
    and hands on nothing;
  - a click that is missing, of the wrong sign, in place on one channel only, or a render of
    the wrong length, is a failure of its own (exit 1), never a reason to export again.
"""

import array
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "ardour_session.py")
sys.path.insert(0, HERE)
import ardour_session as tool  # noqa: E402

RATE = 48000
FRAMES = 2 * RATE


def render(shift=(0, 0), click=(0.5, -0.5), impulse_at=tool.IMPULSE_AT, extra_frames=0):
    """A host's render of the impulse session: each channel's whole content moved by shift."""
    total = FRAMES + int(tool.REFERENCE_SECONDS * RATE) + extra_frames
    out = array.array("f", bytes(8 * total))
    clicks_at = FRAMES + int(tool.REFERENCE_CLICK * RATE)
    for channel in range(2):
        sign = 1 if channel == 0 else -1
        out[2 * (impulse_at + shift[channel]) + channel] = 0.5 * sign
        if click[channel] is not None:
            out[2 * (clicks_at + shift[channel]) + channel] = click[channel]
    return out


CASES = [
    # name, render, expected exit status, impulse check passes on what is handed on
    ("in place", render(), 0, True),
    ("in place, VX-7's impulse 16 early", render(impulse_at=tool.IMPULSE_AT - 16), 0, False),
    ("the host 16 early", render(shift=(-16, -16)), tool.HOST_SHIFTED, None),
    ("the host 128 late", render(shift=(128, 128)), tool.HOST_SHIFTED, None),
    ("one channel 16 early", render(shift=(-16, 0)), 1, None),
    ("no click", render(click=(None, None)), 1, None),
    ("click of the wrong sign", render(click=(-0.5, 0.5)), 1, None),
    ("click at half level", render(click=(0.25, -0.25)), 1, None),
    ("one frame too many", render(extra_frames=1), 1, None),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "impulse.wav")
        tool.signal("impulse", source, RATE)
        _, _, source_samples = tool.read_wav(source)
        for name, samples, expected, impulse_ok in CASES:
            host, out = os.path.join(scratch, "host.wav"), os.path.join(scratch, "out.wav")
            tool.write_wav(host, 2, RATE, samples)
            if os.path.exists(out):
                os.remove(out)
            run = subprocess.run([sys.executable, TOOL, "cut-reference", host, source, out],
                                 capture_output=True, text=True)
            said = run.stdout.strip().splitlines()[-1:] or [""]
            if run.returncode != expected:
                failures.append(f"{name}: exit {run.returncode}, expected {expected} ({said[0]})")
                continue
            if expected != 0:
                if os.path.exists(out):
                    failures.append(f"{name}: handed on a render")
                continue
            _, _, handed_on = tool.read_wav(out)
            if handed_on.tobytes() != samples[:2 * FRAMES].tobytes():
                failures.append(f"{name}: what is handed on is not the signal's part of the render")
            check = subprocess.run([sys.executable, TOOL, "impulse", out], capture_output=True)
            if (check.returncode == 0) != impulse_ok:
                failures.append(f"{name}: the impulse check {'passes' if check.returncode == 0 else 'fails'}")
            if impulse_ok and handed_on.tobytes() != source_samples.tobytes():
                failures.append(f"{name}: what is handed on is not the input")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"all {len(CASES)} cases as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())

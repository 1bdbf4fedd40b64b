#!/usr/bin/env python3
"""Helpers of scripts/live_cost.sh (standard library only).

  live_cost.py signal OUT.wav SECONDS RATE
      Writes a stereo 32-bit float file of SECONDS: noise at about -30 dBFS (a different
      sequence on each channel) with a 1 kHz tone and a 50 Hz hum over it. One second of it is
      made and repeated; the same arguments always give the same bytes.

  live_cost.py snapshot PID OUT.json [COUNTERS]
      Records, for the process and each of its threads: the time it has run on a processor
      (/proc/PID/task/TID/schedstat, in nanoseconds), its voluntary and involuntary context
      switches (/proc/PID/task/TID/status) and its name, with the monotonic clock's time; and
      the run timer's counters from the file COUNTERS, if given (see bench/lv2/LV2RunTimer.cpp).

  live_cost.py threads BEFORE.json AFTER.json LABEL RESULTS
      Prints the process's and each thread's processor time between the two snapshots as a
      percentage of one core, and its wake-ups (voluntary context switches) per second; appends
      "LABEL total PERCENT" to RESULTS, and "LABEL run FRAMES NANOSECONDS" for the plug-in's
      run() calls in between where the snapshots hold the run timer's counters.

  live_cost.py cpu RESULTS LABEL AUDIO_SECONDS COMMAND...
      Runs COMMAND (output discarded) and appends "LABEL AUDIO_SECONDS CPU_SECONDS" to RESULTS:
      the user and system time of the command and everything it waited for. With
      VX7_RUN_TIMER_FILE set, that file is emptied first and "LABEL run FRAMES NANOSECONDS"
      follows, for the plug-in's run() calls.

  live_cost.py counters FILE
      Prints the run timer's counters: runs, frames, processor ns, wall ns.

  live_cost.py summary RESULTS RATE
      Prints the figures. First what the plug-in's run() calls take, by the thread's processor
      clock, per second of audio: in the filter chain (median of the daemons' windows), in the
      lilv host running blocks back to back and in the lilv host paced in real time (medians of
      their runs over the long file), with the ratios. Then the whole daemon: its VX-7 part (the
      daemon with VX-7 minus the daemon with a built-in copy node, each the median of its runs)
      against the lilv host's processor seconds per second of audio (the difference between a
      long and a short file, which leaves out the start and the end).
"""

import json
import math
import os
import random
import statistics
import struct
import subprocess
import sys
import time


def signal(path, seconds, rate):
    rate = int(rate)
    rng = random.Random(31)
    amplitude = 0.0316 * math.sqrt(3.0)
    second = []
    for n in range(rate):
        t = n / rate
        common = 0.1 * math.sin(2.0 * math.pi * 1000.0 * t) + 0.05 * math.sin(2.0 * math.pi * 50.0 * t)
        for _ in range(2):
            second.append(common + rng.uniform(-amplitude, amplitude))
    one = struct.pack("<%df" % len(second), *second)
    repeats = int(math.ceil(float(seconds)))
    data_bytes = len(one) * repeats
    with open(path, "wb") as f:
        # WAVE_FORMAT_IEEE_FLOAT, 2 channels, 32 bits.
        f.write(b"RIFF" + struct.pack("<I", 4 + 26 + 12 + 8 + data_bytes) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHHH", 18, 3, 2, rate, rate * 8, 8, 32, 0))
        f.write(b"fact" + struct.pack("<II", 4, rate * repeats))
        f.write(b"data" + struct.pack("<I", data_bytes))
        for _ in range(repeats):
            f.write(one)


def read_task(path):
    with open(os.path.join(path, "schedstat")) as f:
        run_ns = int(f.read().split()[0])
    with open(os.path.join(path, "comm")) as f:
        name = f.read().strip()
    voluntary = involuntary = 0
    with open(os.path.join(path, "status")) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                voluntary = int(line.split()[1])
            elif line.startswith("nonvoluntary_ctxt_switches:"):
                involuntary = int(line.split()[1])
    return {"name": name, "run_ns": run_ns, "voluntary": voluntary, "involuntary": involuntary}


COUNTER_MAGIC = 0x4d544e5552375856   # "VX7RUNTM"


def read_counters(path):
    """The run timer's (runs, frames, processor ns, wall ns); zeros for a file not yet written."""
    try:
        with open(path, "rb") as f:
            data = f.read(64)
    except FileNotFoundError:
        return (0, 0, 0, 0)
    if len(data) < 64:
        return (0, 0, 0, 0)
    words = struct.unpack("=8Q", data)
    if words[0] != COUNTER_MAGIC:
        sys.exit("live_cost.py: %s is not a run timer's counter file" % path)
    return words[1:5]


def snapshot(pid, out, counters=None):
    base = "/proc/%s/task" % pid
    tasks = {}
    for tid in sorted(os.listdir(base), key=int):
        try:
            tasks[tid] = read_task(os.path.join(base, tid))
        except OSError:
            pass  # the thread ended while it was read
    with open(out, "w") as f:
        json.dump({"time": time.monotonic(), "pid": str(pid), "tasks": tasks,
                   "runs": read_counters(counters) if counters else None}, f)


def threads(before_path, after_path, label, results):
    with open(before_path) as f:
        before = json.load(f)
    with open(after_path) as f:
        after = json.load(f)
    elapsed = after["time"] - before["time"]
    rows = []
    total_ns = 0
    for tid, a in after["tasks"].items():
        b = before["tasks"].get(tid, {"run_ns": 0, "voluntary": 0, "involuntary": 0})
        ns = a["run_ns"] - b["run_ns"]
        total_ns += ns
        rows.append((a["name"], tid, ns, a["voluntary"] - b["voluntary"], a["involuntary"] - b["involuntary"],
                     tid not in before["tasks"]))
    gone = [t for t in before["tasks"] if t not in after["tasks"]]
    total = 100.0 * total_ns / 1e9 / elapsed
    print("  %-16s %8s %9s %12s %12s" % ("thread", "tid", "% core", "wake-ups/s", "preempted/s"))
    for name, tid, ns, vol, invol, new in sorted(rows, key=lambda r: (-r[2], r[1])):
        print("  %-16s %8s %9.3f %12.1f %12.1f%s" % (name, tid, 100.0 * ns / 1e9 / elapsed, vol / elapsed,
                                                   invol / elapsed, "  (started in the window)" if new else ""))
    if gone:
        print("  (threads that ended in the window, not counted: %s)" % " ".join(gone))
    print("  %-16s %8s %9.3f   over %.1f s" % ("process", before["pid"], total, elapsed))
    with open(results, "a") as f:
        f.write("%s total %.6f\n" % (label, total))
        if before.get("runs") and after.get("runs"):
            runs, frames, ns = (after["runs"][i] - before["runs"][i] for i in range(3))
            if runs == 0:
                sys.exit("live_cost.py: the plug-in did not run in the window")
            print("  run() %d times, %.1f us each" % (runs, ns / 1000.0 / runs))
            f.write("%s run %d %d\n" % (label, frames, ns))


def cpu(results, label, audio_seconds, command):
    counters = os.environ.get("VX7_RUN_TIMER_FILE")
    if counters and os.path.exists(counters):
        os.remove(counters)
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("live_cost.py: %s failed" % " ".join(command))
    with open(results, "a") as f:
        f.write("%s %s %.6f\n" % (label, audio_seconds, usage.ru_utime + usage.ru_stime))
        if counters:
            _, frames, ns, _ = read_counters(counters)
            if frames == 0:
                sys.exit("live_cost.py: the run timer counted nothing (%s)" % counters)
            f.write("%s run %d %d\n" % (label, frames, ns))


def summary(results, rate):
    daemon = {}
    runs = {}
    timed = {}
    with open(results) as f:
        for line in f:
            words = line.split()
            if words[1] == "total":
                daemon.setdefault(words[0], []).append(float(words[2]))
            elif words[1] == "run":
                # run() time per second of audio, % of one core
                seconds = int(words[2]) / float(rate)
                timed.setdefault(words[0], []).append(100.0 * int(words[3]) / 1e9 / seconds)
            else:
                runs.setdefault(words[0], []).append((float(words[1]), float(words[2])))

    if timed:
        print("The plug-in's run(), processor time per second of audio, % of one core:")
        print("%-34s %10s %10s" % ("", "stages off", "stages on"))
        rows = [("(a) the filter chain", "%s"), ("(b) the lilv host, back to back", "lilv-%s-long"),
                ("(c) the lilv host, paced", "paced-%s-long")]
        value = {}
        for title, key in rows:
            if all(key % s in timed for s in ("off", "on")):
                value[title] = {s: statistics.median(timed[key % s]) for s in ("off", "on")}
                print("%-34s %10.3f %10.3f" % (title, value[title]["off"], value[title]["on"]))
        a, b, c = (value.get(title) for title, _ in rows)
        if a and b:
            print("%-34s %10.2f %10.2f" % ("ratio (a)/(b)", a["off"] / b["off"], a["on"] / b["on"]))
        if a and c:
            print("%-34s %10.2f %10.2f" % ("ratio (a)/(c)", a["off"] / c["off"], a["on"] / c["on"]))
        print()
        print("The whole daemon against the lilv host's whole process, % of one core:")

    def lilv_percent(settings, kind="lilv"):
        # Processor seconds per second of audio: the long file's run minus the short file's,
        # each the median of its runs.
        short = [c for s, c in runs["%s-%s-short" % (kind, settings)]]
        long = [c for s, c in runs["%s-%s-long" % (kind, settings)]]
        seconds = runs["%s-%s-long" % (kind, settings)][0][0] - runs["%s-%s-short" % (kind, settings)][0][0]
        return 100.0 * (statistics.median(long) - statistics.median(short)) / seconds

    daemon = {case: statistics.median(values) for case, values in daemon.items()}
    copy = daemon["copy"]
    print("%-34s %10s %10s %10s" % ("", "stages off", "stages on", ""))
    print("%-34s %10.3f %10.3f" % ("daemon, VX-7 (% core)", daemon["off"], daemon["on"]))
    print("%-34s %10.3f %10.3f" % ("daemon, built-in copy (% core)", copy, copy))
    a = {s: daemon[s] - copy for s in ("off", "on")}
    b = {s: lilv_percent(s) for s in ("off", "on")}
    print("%-34s %10.3f %10.3f" % ("(a) VX-7 in the filter chain", a["off"], a["on"]))
    print("%-34s %10.3f %10.3f" % ("(b) VX-7 in the lilv host", b["off"], b["on"]))
    print("%-34s %10.2f %10.2f" % ("ratio (a)/(b)", a["off"] / b["off"], a["on"] / b["on"]))
    if "paced-off-long" in runs:
        c = {s: lilv_percent(s, "paced") for s in ("off", "on")}
        print("%-34s %10.3f %10.3f" % ("(c) the lilv host, paced", c["off"], c["on"]))
        print("%-34s %10.2f %10.2f" % ("ratio (a)/(c)", a["off"] / c["off"], a["on"] / c["on"]))


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    command, args = argv[1], argv[2:]
    if command == "signal":
        signal(*args)
    elif command == "snapshot":
        snapshot(*args)
    elif command == "threads":
        threads(*args)
    elif command == "cpu":
        cpu(args[0], args[1], args[2], args[3:])
    elif command == "counters":
        if len(args) != 1 or not os.path.isfile(args[0]):
            sys.exit("live_cost.py counters: no counter file %s" % " ".join(args))
        print(*read_counters(*args))
    elif command == "summary":
        summary(*args)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)

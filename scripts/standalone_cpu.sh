#!/usr/bin/env bash
# Measures the processor time of the Standalone application with its editor open and audio
# running through it: the whole process (message thread painting the editor, JACK's process
# thread running the plug-in, the rest), as a percentage of one core over a fixed window.
#
# Everything runs privately: an X server of its own (Xvfb), a JACK server of its own on the
# dummy driver (48 kHz, 512-frame periods, paced by the clock like a sound card), and a HOME of
# its own whose ~/.config/VX-7.settings selects JACK ("system" in and out), leaves the input
# unmuted and loads a state with the noise reducer and the resonance stage on (`--state default`
# loads nothing: every switch off). A generated signal, speech from espeak-ng over pink noise,
# plays in a loop from sndfile-jackplay into both of the Standalone's inputs.
#
# Each run starts the Standalone afresh, checks that the player feeds both inputs (jack_lsp -c),
# waits SETTLE seconds, then reads utime + stime of the process and of its main thread from
# /proc over SECONDS. After the window it records two seconds of the player and of the
# Standalone's outputs (the run fails if the outputs are silent) and takes a screenshot of the
# window (OUTDIR/run<N>-<label>.xwd, and .png when ImageMagick is there) to look at the spectra.
# With several build folders the runs take turns (A B A B ...), so that a load that changes
# over time falls on each alike; the load average and the compilers running are printed with
# each run, so that a run overlapped by a build can be told and repeated (-q does that itself).
#
# The Standalone must have the framework's JACK device, which the build includes where JACK's
# headers are installed (libjack-jackd2-dev, installed by scripts/setup.sh): build/ will do. A
# build from before that needs the switch by hand, for example in a folder of its own:
#
#   cmake -S . -B build-jack -G Ninja -DCMAKE_CXX_FLAGS=-DJUCE_JACK=1 \
#         -DVX7_BUILD_TESTS=OFF -DVX7_BUILD_BENCHMARKS=OFF
#   VX7_BUILD_DIR=$PWD/build-jack scripts/build.sh --target VX7_Standalone
#
# This is a measurement, not a test: CI does not run it.
#
# Usage: scripts/standalone_cpu.sh [-n RUNS] [-t SECONDS] [-s SETTLE] [-o OUTDIR] [-q]
#                                  [--state stages|default] BUILD_DIR [BUILD_DIR...]
#   defaults: 3 runs per build folder, 30 s windows, 10 s to settle, OUTDIR a new folder
#   under /tmp. -q waits before each run until no compiler has run for 30 s, and measures a
#   run again (twice at most) when one ran during its window.
set -euo pipefail
# shellcheck source=session_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/session_helpers.sh"

RUNS=3
SECONDS_MEASURED=30
SETTLE=10
OUTDIR=""
QUIET=""
STATE=stages
RATE=48000
PERIOD=512

usage() { sed -n '/^# Usage:/,/^#   run again/p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

BUILDS=()
while [ $# -gt 0 ]; do
    case "$1" in
        -n) RUNS=${2:?}; shift 2 ;;
        -t) SECONDS_MEASURED=${2:?}; shift 2 ;;
        -s) SETTLE=${2:?}; shift 2 ;;
        -o) OUTDIR=${2:?}; shift 2 ;;
        -q) QUIET=1; shift ;;
        --state) STATE=${2:?}; shift 2 ;;
        -h|--help) usage ;;
        -*) echo "unknown option: $1"; usage ;;
        *) BUILDS+=("$(cd "$1" && pwd)"); shift ;;
    esac
done
[ ${#BUILDS[@]} -gt 0 ] || usage
case "$STATE" in stages|default) ;; *) echo "--state is stages or default"; exit 2 ;; esac

for build in "${BUILDS[@]}"; do
    app="$build/VX7_artefacts/Release/Standalone/VX-7"
    [ -x "$app" ] || { echo "no Standalone at $app"; exit 1; }
done

#==============================================================================
# Tools, installed when missing (Debian 12, as root or with sudo).
install_missing jackd:jackd2 jack_lsp:jackd2 jack_connect:jackd2 jack_rec:jackd2 \
    sndfile-jackplay:sndfile-tools sox:sox espeak-ng:espeak-ng Xvfb:xvfb xwd:x11-apps python3:python3

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-cpu.XXXXXX")
[ -n "$OUTDIR" ] || OUTDIR=$(mktemp -d "${TMPDIR:-/tmp}/vx7-cpu-out.XXXXXX")
mkdir -p "$OUTDIR"
OUTDIR=$(cd "$OUTDIR" && pwd)

#==============================================================================
# Processes: started in order, stopped newest first, each gone before the next is asked (a JACK
# server told to quit while its clients are still leaving can hang). Each is asked with SIGINT
# first: the Standalone then quits as from its window and closes its JACK client, where one
# killed in the middle of a cycle stalls a synchronous server for many seconds.
PIDS=()

stop_all() {
    local i
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do stop_pid "${PIDS[i]}" INT; done
}
end_session_on_exit stop_all

#==============================================================================
# The X server: the first free display, which Xvfb reports once it is ready.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
wait_for 100 grep -q . "$WORK/display"
export DISPLAY=":$(head -n1 "$WORK/display")"

# The JACK server: one of our own that clients never start by themselves. A server under this
# name that already answers belongs to another run: leave it alone.
export JACK_DEFAULT_SERVER="vx7-standalone-cpu"
export JACK_NO_START_SERVER=1
if jack_lsp >/dev/null 2>&1; then
    echo "a JACK server named $JACK_DEFAULT_SERVER is already running (another measurement?)"
    exit 1
fi
# Synchronous mode: a cycle ends when every client has finished it, so a slow moment on a busy
# machine makes the dummy clock late instead of dropping the Standalone from the graph.
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime --sync --timeout 5000 \
    -d dummy -r "$RATE" -p "$PERIOD" -C 2 -P 2 >"$WORK/jackd.log" 2>&1 &
PIDS+=($!)
wait_for 100 has_port system:capture_1

#==============================================================================
# The signal: a few sentences with pauses (peaks at -6 dBFS) over pink noise (about -43 dBFS RMS).
# espeak-ng and sox (with -R, its fixed random numbers) make the same file on every run.
espeak-ng -v en-us -s 150 -g 8 -w "$WORK/speech.wav" \
    "The noise floor of this room stays the same from one minute to the next. \
     Speech comes and goes above it, with pauses between the sentences. \
     Seven bright hammers rang across the quiet valley, and the echo faded slowly."
sox -R "$WORK/speech.wav" -r "$RATE" -c 1 -b 32 -e floating-point "$WORK/speech48.wav" \
    norm -6 pad 0.5 1.0
duration=$(soxi -D "$WORK/speech48.wav")
sox -R -n -r "$RATE" -c 1 -b 32 -e floating-point "$WORK/noise.wav" synth "$duration" pinknoise vol 0.03
sox -R -m -v 1 "$WORK/speech48.wav" -v 1 "$WORK/noise.wav" "$WORK/signal.wav"

# The player loops the signal for as long as the script runs; the Standalones come and go. It
# prints how long it has played (mm:ss.cc) at every period, which tells whether the audio ran in
# real time during a window.
stdbuf -o0 -e0 sndfile-jackplay --loop=0 "$WORK/signal.wav" >"$WORK/player.out" 2>&1 &
PIDS+=($!)
wait_for 100 has_port jackplay:out_1

#==============================================================================
# The Standalone's settings: JACK in and out, input not muted, and the plug-in's state.
state_base64() {
    # The framework's state wrapper ("VC2!", length, XML text, zero byte) in the framework's own
    # base-64 form (length, '.', then 6-bit groups from the lowest bit up, its own alphabet).
    python3 - "$1" <<'EOF'
import struct, sys
switches_on = sys.argv[1] == "stages"
params = [("velmoraAmount", "1.0"), ("outputGain", "0.0"), ("isLearning", "0.0"),
          ("nrEnabled", "1.0" if switches_on else "0.0"),
          ("eq1En", "0.0"), ("eq1Type", "0.0"), ("eq1Freq", "100.0"), ("eq1Gain", "0.0"), ("eq1Q", "0.707"),
          ("eq2En", "0.0"), ("eq2Freq", "1000.0"), ("eq2Gain", "0.0"), ("eq2Q", "1.0"),
          ("eq3En", "0.0"), ("eq3Freq", "2000.0"), ("eq3Gain", "0.0"), ("eq3Q", "1.0"),
          ("eq4En", "0.0"), ("eq4Type", "0.0"), ("eq4Freq", "8000.0"), ("eq4Gain", "0.0"), ("eq4Q", "0.707"),
          ("resoEnabled", "1.0" if switches_on else "0.0"),
          ("resoAmount", "0.5"), ("resoLowFreq", "200.0"), ("resoHighFreq", "8000.0"),
          ("hostBypass", "0.0")]
xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<Parameters stateVersion="1">'
       + "".join('<PARAM id="%s" value="%s"/>' % p for p in params) + "</Parameters>")
text = xml.encode()
data = struct.pack("<II", 0x21324356, len(text)) + text + b"\0"
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(data, "little")
chars = (len(data) * 8 + 5) // 6
print("%d.%s" % (len(data), "".join(alphabet[(bits >> (6 * i)) & 63] for i in range(chars))))
EOF
}

write_settings() {
    local home=$1
    mkdir -p "$home/.config"
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<PROPERTIES>'
        echo '  <VALUE name="audioSetup">'
        echo "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\""
        echo "                 audioDeviceRate=\"$RATE\" audioDeviceBufferSize=\"$PERIOD\" audioDeviceInChans=\"11\" audioDeviceOutChans=\"11\"/>"
        echo '  </VALUE>'
        echo '  <VALUE name="shouldMuteInput" val="0"/>'
        [ "$STATE" = default ] || echo "  <VALUE name=\"filterState\" val=\"$(state_base64 "$STATE")\"/>"
        echo '</PROPERTIES>'
    } >"$home/.config/VX-7.settings"
}

#==============================================================================
CLK_TCK=$(getconf CLK_TCK)

# utime + stime in clock ticks of a /proc/.../stat file (fields 14 and 15, counted after the
# name in parentheses, which may itself hold spaces).
cpu_ticks() { local s; s=$(<"$1"); s=${s##*) }; set -- $s; echo $(( ${12} + ${13} )); }

now() { date +%s.%N; }
percent() { awk -v t="$1" -v hz="$CLK_TCK" -v s="$2" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }
loadavg() { cut -d' ' -f1 /proc/loadavg; }
# Compilers and linkers running on the machine (other people's builds included).
compilers() { ps -e -o comm= | grep -c -x -E 'cc1|cc1plus|clang|clang\+\+|clang-[0-9]+|ld|ld\.gold|ld\.lld|lto1' || true; }

# With -q: waits until no compiler has run for 30 s (at most 20 minutes, then goes on).
wait_quiet() {
    local quiet=0 waited=0
    while ((quiet < 30)); do
        if (($(compilers) == 0)); then ((quiet += 2)); else quiet=0; fi
        if ((waited >= 1200)); then echo "  (builds kept running for 20 minutes: measuring anyway)"; return; fi
        sleep 2; ((waited += 2))
    done
}

# Seconds the player has played so far.
played() {
    tail -c 200 "$WORK/player.out" | grep -oE '[0-9]+:[0-9]{2}\.[0-9]{2}' | tail -n1 |
        awk -F: '{ print $1 * 60 + $2 }'
}

# RMS of one channel of a WAV file.
rms() { sox "$1" -n remix "$2" stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }

declare -A FIGURES
BUSY=0
FIGURE=""

run_once() {
    local run=$1 build=$2 label=$3
    local app="$build/VX7_artefacts/Release/Standalone/VX-7"
    local home="$WORK/home-${label//\//_}-$run"
    write_settings "$home"

    HOME="$home" "$app" >"$WORK/app-${label//\//_}-$run.log" 2>&1 &
    local pid=$!
    PIDS+=($pid)
    if ! wait_for 200 has_port VX-7:in_2; then
        echo "the Standalone in $build opened no JACK ports: is it built with JACK's headers installed?"
        exit 1
    fi
    wait_for 50 has_connection VX-7:out_2 system:playback_2

    jack_connect jackplay:out_1 VX-7:in_1
    jack_connect jackplay:out_1 VX-7:in_2
    has_connection jackplay:out_1 VX-7:in_1 && has_connection jackplay:out_1 VX-7:in_2 || {
        echo "the player is not connected to both of the Standalone's inputs"; exit 1; }

    sleep "$SETTLE"

    local xruns_before load_before busiest=0 c
    xruns_before=$(grep -ci -E 'xrun|timeout' "$WORK/jackd.log" || true)
    load_before=$(loadavg)

    local t0 p0 m0 t1 p1 m1
    local a0 a1
    t0=$(now); p0=$(cpu_ticks /proc/$pid/stat); m0=$(cpu_ticks /proc/$pid/task/$pid/stat); a0=$(played)
    for _ in $(seq "$SECONDS_MEASURED"); do
        sleep 1
        c=$(compilers); ((c > busiest)) && busiest=$c
    done
    t1=$(now); p1=$(cpu_ticks /proc/$pid/stat); m1=$(cpu_ticks /proc/$pid/task/$pid/stat); a1=$(played)

    local elapsed total main others xruns pace
    elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    pace=$(awk -v a="$a0" -v b="$a1" -v s="$elapsed" 'BEGIN { printf "%.3f", (b - a) / s }')
    total=$(percent $((p1 - p0)) "$elapsed")
    main=$(percent $((m1 - m0)) "$elapsed")
    others=$(percent $((p1 - p0 - (m1 - m0))) "$elapsed")
    xruns=$(( $(grep -ci -E 'xrun|timeout' "$WORK/jackd.log" || true) - xruns_before ))

    # After the window, so that neither disturbs it: two seconds of the player and of both
    # outputs, and a picture of the window.
    local name="run$run-${label//\//_}"
    local rec="$OUTDIR/$name.wav"
    jack_rec -f "$rec" -d 2 -B $((RATE * 4)) jackplay:out_1 VX-7:out_1 VX-7:out_2 \
        >"$WORK/rec.log" 2>&1 || { echo "jack_rec failed"; exit 1; }
    local rms_in rms_l rms_r
    rms_in=$(rms "$rec" 1); rms_l=$(rms "$rec" 2); rms_r=$(rms "$rec" 3)
    xwd -root -silent >"$OUTDIR/$name.xwd"
    command -v convert >/dev/null 2>&1 && convert "$OUTDIR/$name.xwd" "$OUTDIR/$name.png" 2>/dev/null || true

    printf 'run %d  %-8s process %6s %% of a core  (main thread %s %%, other threads %s %%)  over %.1f s;' \
        "$run" "$label" "$total" "$main" "$others" "$elapsed"
    printf '  audio %sx real time, JACK xruns %s;  load %s -> %s, compilers up to %s;  RMS in %s, out %s / %s\n' \
        "$pace" "$xruns" "$load_before" "$(loadavg)" "$busiest" "$rms_in" "$rms_l" "$rms_r"
    BUSY=$busiest
    FIGURE=$total

    # Silence out means the audio never reached the plug-in (or never left it): no figure.
    awk -v l="$rms_l" -v r="$rms_r" 'BEGIN { exit !(l > 1e-4 && r > 1e-4) }' || {
        echo "the Standalone's outputs are silent: the signal did not go through it"; exit 1; }

    stop_pid "$pid" INT
    unset 'PIDS[${#PIDS[@]}-1]'
    wait_for 100 bash -c '! jack_lsp | grep -q "^VX-7:"'
}

#==============================================================================
LABELS=()
for build in "${BUILDS[@]}"; do
    # The folder's name, or its parent's and its own when that is not enough to tell them apart.
    label=$(basename "$build")
    for other in "${BUILDS[@]}"; do
        [ "$other" != "$build" ] && [ "$(basename "$other")" = "$label" ] &&
            label="$(basename "$(dirname "$build")")/$label"
    done
    LABELS+=("$label")
done

echo "Standalone with its editor open, JACK dummy driver at $RATE Hz in blocks of $PERIOD," \
     "speech over pink noise looped into both inputs, state: $STATE"
echo "$(nproc) cores; ${SECONDS_MEASURED} s windows after ${SETTLE} s to settle; pictures and recordings in $OUTDIR"
for i in "${!BUILDS[@]}"; do echo "  ${LABELS[i]}: ${BUILDS[i]}"; done

for run in $(seq "$RUNS"); do
    for i in "${!BUILDS[@]}"; do
        for try in 1 2 3; do
            [ -z "$QUIET" ] || wait_quiet
            run_once "$run" "${BUILDS[i]}" "${LABELS[i]}"
            [ -n "$QUIET" ] && ((BUSY > 0 && try < 3)) || break
            echo "  (a build ran during that window: measured again)"
        done
        ((BUSY == 0)) || FIGURE+="*"
        FIGURES[${LABELS[i]}]+=" $FIGURE"
    done
done

echo "summary (% of a core, each run; * a build ran during the window):"
for label in "${LABELS[@]}"; do
    echo "  $label:${FIGURES[$label]}"
done

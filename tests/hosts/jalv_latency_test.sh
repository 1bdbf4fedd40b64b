#!/usr/bin/env bash
# Guards the built LV2 bundle in a third-party host: run in jalv on a private dummy JACK server,
# with default parameters the plug-in's output is its input delayed by exactly 2560 samples.
#
# The player's output and the plug-in's output are recorded by one jack_rec, so both channels
# share one clock and the lag between them is the plug-in's own delay.
#
# Usage: jalv_latency_test.sh <path to VX-7.lv2> <plug-in URI> [python3]

set -euo pipefail

BUNDLE=${1:?path to the .lv2 bundle}
URI=${2:?plug-in URI}
PYTHON=${3:-python3}
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/session_helpers.sh
source "$HERE/../../scripts/session_helpers.sh"

EXPECTED_LAG=2560
RATE=48000
PERIOD=256
SIGNAL_SECONDS=1.5
RECORD_SECONDS=3

for tool in jackd jalv jack_lsp jack_connect jack_rec sndfile-jackplay; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool"; exit 1; }
done
[ -f "$BUNDLE/manifest.ttl" ] || { echo "no manifest.ttl in $BUNDLE"; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-jalv.XXXXXX")
PIDS=()

# Stops the processes we started, newest first, each gone before the next is asked: a JACK
# server told to quit while its clients are still leaving can hang, and one killed hard leaves
# its entry in JACK's shared registry behind.
stop_all() {
    exec 3>&- 4>&-   # end of input: jalv and the player quit by themselves
    local i pid
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        pid=${PIDS[i]}
        if ((i > 0)); then   # the clients; the server (first) only quits when asked
            for _ in $(seq 20); do alive "$pid" || break; sleep 0.1; done
        fi
        alive "$pid" && kill "$pid" 2>/dev/null
        for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
        alive "$pid" && kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null || true
    done
    PIDS=()
}

end_session_on_exit stop_all

# A server of our own, never one that happens to be running; clients must not start another.
# The name follows the bundle's path, so runs from different build folders do not meet, and a
# run that died without cleaning up leaves an entry that the next run of the same build reclaims
# (JACK's registry holds only a handful of server names).
export JACK_DEFAULT_SERVER="vx7-jalv-test-$(printf %s "$BUNDLE" | cksum | cut -d' ' -f1)"
export JACK_NO_START_SERVER=1

"$PYTHON" "$HERE/wav_lag.py" generate "$WORK/signal.wav" "$SIGNAL_SECONDS" "$RATE"

# Synchronous mode: a cycle ends when every client has finished it, so a slow moment on a busy
# machine makes the dummy clock late instead of tearing the graph apart.
jackd --no-realtime --sync --timeout 5000 -d dummy -r "$RATE" -p "$PERIOD" -C 0 -P 0 >"$WORK/jackd.log" 2>&1 &
PIDS+=($!)
wait_for 100 jack_lsp

# jalv reads commands from standard input and quits at its end: keep a FIFO open for it.
mkfifo "$WORK/jalv.in" "$WORK/play.in"
exec 3<>"$WORK/jalv.in" 4<>"$WORK/play.in"

LV2_PATH="$(dirname "$BUNDLE")" jalv -n vx7 "$URI" <"$WORK/jalv.in" >"$WORK/jalv.log" 2>&1 &
PIDS+=($!)
wait_for 150 has_port vx7:audio_out_2

# The player waits for a line on its standard input before it starts.
sndfile-jackplay --wait "$WORK/signal.wav" <"$WORK/play.in" >"$WORK/play.log" 2>&1 &
PIDS+=($!)
wait_for 100 has_port jackplay:out_2

jack_connect jackplay:out_1 vx7:audio_in_1
jack_connect jackplay:out_2 vx7:audio_in_2

# A ring buffer longer than the whole recording: the writer thread can never fall behind.
jack_rec -f "$WORK/rec.wav" -b 24 -B $((RATE * (RECORD_SECONDS + 2))) -d "$RECORD_SECONDS" \
    jackplay:out_1 jackplay:out_2 vx7:audio_out_1 vx7:audio_out_2 >"$WORK/rec.log" 2>&1 &
REC_PID=$!
PIDS+=($REC_PID)
wait_for 100 has_connection jackrec:input4 vx7:audio_out_2

echo >&4

# jack_rec stops by itself after RECORD_SECONDS.
for _ in $(seq $((RECORD_SECONDS * 10 + 100))); do
    kill -0 "$REC_PID" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$REC_PID" 2>/dev/null; then
    echo "jack_rec did not finish"
    exit 1
fi
wait "$REC_PID"
if grep -q overruns "$WORK/rec.log"; then
    echo "jack_rec lost samples"
    exit 1
fi

"$PYTHON" "$HERE/wav_lag.py" measure "$WORK/rec.wav" "$EXPECTED_LAG"

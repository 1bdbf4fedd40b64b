#!/usr/bin/env bash
# The run timer that scripts/live_cost.sh measures the plug-in through (bench/lv2/LV2RunTimer.cpp)
# is transparent and counts every call: VX-7 loaded from the timed copy of its bundle renders
# the same samples as from the bundle itself, to the bit (every stage on, a block length that
# does not divide the file), and the counters hold one run per block, every frame, and some
# processor time: also where the counter file held something else before, and where it is
# emptied again and again while the host runs, or is a FIFO (which must cost the host nothing).
#
# Usage: lv2_run_timer_test.sh <vx7_lilv_host> <VX-7.lv2> <URI> <vx7_lv2_run_timer.so> [python3]
set -euo pipefail
HOST=${1:?vx7_lilv_host}
BUNDLE=$(cd "${2:?the VX-7.lv2 bundle}" && pwd)
URI=${3:?the plug-in URI}
TIMER=${4:?vx7_lv2_run_timer.so}
PYTHON=${5:-python3}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
COST="$ROOT/scripts/live_cost.py"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-run-timer.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/plain"
ln -s "$BUNDLE" "$WORK/plain/VX-7.lv2"
"$ROOT/scripts/timed_bundle.sh" "$BUNDLE" "$TIMER" "$WORK/timed" "$URI"

RATE=48000 SECONDS_OF_AUDIO=3 BLOCK=1000
"$PYTHON" "$COST" signal "$WORK/in.wav" "$SECONDS_OF_AUDIO" "$RATE"
sets=()
for stage in nrEnabled eq1En eq2En eq3En eq4En resoEnabled; do sets+=(--set "$stage=1"); done

LV2_PATH="$WORK/plain" "$HOST" "$URI" "$WORK/in.wav" "$WORK/plain.wav" --block "$BLOCK" "${sets[@]}" >"$WORK/plain.log" 2>&1 \
    || { cat "$WORK/plain.log"; echo "the plain bundle did not render"; exit 1; }
# A counter file that holds something else before.
head -c 4096 /dev/urandom >"$WORK/counters"
LV2_PATH="$WORK/timed" VX7_RUN_TIMER_FILE="$WORK/counters" "$HOST" "$URI" "$WORK/in.wav" "$WORK/timed.wav" \
    --block "$BLOCK" "${sets[@]}" >"$WORK/timed.log" 2>&1 \
    || { cat "$WORK/timed.log"; echo "the timed bundle did not render"; exit 1; }

# The counter file emptied over and over while the host runs.
LV2_PATH="$WORK/timed" VX7_RUN_TIMER_FILE="$WORK/emptied" "$HOST" "$URI" "$WORK/in.wav" "$WORK/emptied.wav" \
    --block "$BLOCK" "${sets[@]}" >"$WORK/emptied.log" 2>&1 &
host=$!
while kill -0 "$host" 2>/dev/null; do : >"$WORK/emptied"; done
status=0
wait "$host" || status=$?
[ "$status" -eq 0 ] || { cat "$WORK/emptied.log"; echo "the host failed ($status) while its counter file was emptied"; exit 1; }
cmp -s "$WORK/plain.wav" "$WORK/emptied.wav" || { echo "the render changed while the counter file was emptied"; exit 1; }

# A FIFO at the path is refused, not waited on: the host renders as without the timer.
mkfifo "$WORK/fifo"
LV2_PATH="$WORK/timed" VX7_RUN_TIMER_FILE="$WORK/fifo" timeout 60 "$HOST" "$URI" "$WORK/in.wav" "$WORK/fifo.wav" \
    --block "$BLOCK" "${sets[@]}" >"$WORK/fifo.log" 2>&1 \
    || { cat "$WORK/fifo.log"; echo "the host did not render with a FIFO as its counter file"; exit 1; }
cmp -s "$WORK/plain.wav" "$WORK/fifo.wav" || { echo "the render changed with a FIFO as the counter file"; exit 1; }

cmp -s "$WORK/plain.wav" "$WORK/timed.wav" || { echo "the timed bundle renders other samples than the bundle itself"; exit 1; }

read -r runs frames cpu_ns wall_ns < <("$PYTHON" "$COST" counters "$WORK/counters")
frames_in=$((RATE * SECONDS_OF_AUDIO))
blocks=$(((frames_in + BLOCK - 1) / BLOCK))
echo "counted: $runs runs, $frames frames, $cpu_ns ns of processor time, $wall_ns ns of wall time"
[ "$runs" -eq "$blocks" ] || { echo "expected $blocks runs"; exit 1; }
[ "$frames" -eq "$frames_in" ] || { echo "expected $frames_in frames"; exit 1; }
[ "$cpu_ns" -gt 0 ] && [ "$wall_ns" -gt 0 ] || { echo "no time counted"; exit 1; }
echo "the run timer passes VX-7 through unchanged and counts every run"

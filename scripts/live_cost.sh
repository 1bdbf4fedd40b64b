#!/usr/bin/env bash
# Measures what VX-7's LV2 plug-in costs live, in PipeWire's filter chain, against what it costs
# in a plain LV2 host over a file, for the same settings and block size: every stage off, and
# every stage on (noise reducer, the four EQ bands, resonance), at 48 kHz, stereo, blocks of
# 1024 samples.
#
# (a) The filter chain. A private headless PipeWire daemon (its own runtime and config folders,
#     a dummy driver at 48 kHz with a fixed quantum of 1024, no session manager) runs a filter
#     chain of one node; a player (pw-cat) plays a generated file into it and a recorder takes
#     its output. Once everything runs, the daemon's processor time is read over SECONDS
#     (/proc/PID/task/*/schedstat) with, per thread, its wake-ups (voluntary context switches)
#     and preemptions. Three daemons take turns, ROUNDS times: with a built-in copy node, with
#     VX-7 and every stage off, with VX-7 and every stage on. VX-7's part is the daemon with
#     VX-7 minus the daemon with the copy node (medians of the rounds): that leaves out the
#     daemon's own work, the driver's and the filter chain's streams, which the copy node needs
#     as much.
# (b) The lilv host. vx7_lilv_host runs VX-7 over the same signal with the same settings and
#     block size, as fast as it can (not paced): its processor time per second of audio, from
#     a long file minus a short one (which leaves out loading the LV2 world, instantiating and
#     ending), median of RUNS runs each. That is the plug-in's work on the blocks themselves,
#     the same work the filter chain asks of it per block; paced in real time the lilv host
#     would add to the reference the very wake-ups between blocks that (a) is to show.
# (c) The same lilv host paced: each block run when it is due in real time, sleeping in between,
#     as a live host's audio thread runs it; the plug-in's work then meets the caches and
#     processor state that a thread woken once per block finds, as in (a).
# Every host loads VX-7 through a run timer (bench/lv2/LV2RunTimer.cpp, the target
# vx7_lv2_run_timer): a copy of the bundle whose binary times each run() of the real one by the
# calling thread's processor clock. So each host gives two figures: the plug-in's run() alone,
# exact and the same measure in every host, and the whole process as above.
# All are processor seconds per second of audio, printed as a percentage of one core, with the
# ratios (a)/(b) and (a)/(c).
#
# The machine should be quiet: the load average and the compilers running are printed with
# each daemon run. This is a measurement, not a test: CI does not run it.
#
# Usage: scripts/live_cost.sh [-t SECONDS] [-r ROUNDS] [-n RUNS] [-p PERFDIR] [BUILD_DIR]
#   defaults: 15 s windows in the daemon, 3 rounds of the three daemons (copy, off, on; the
#   figures are each case's median), 3 runs of the lilv host per file, BUILD_DIR
#   $VX7_BUILD_DIR or build/ (VX7_LV2, vx7_lilv_host and vx7_lv2_run_timer built there). With -p, perf records
#   the daemon over each window, with call graphs (PERFDIR/perf-CASE-ROUND.data; perf report -i); the
#   figures of such a run include perf's own sampling.
#   The plug-in's message thread keeps the daemon's name, "pipewire" (the framework's name for
#   it is longer than a thread's name may be).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=session_helpers.sh
source "$ROOT/scripts/session_helpers.sh"
# shellcheck source=pipewire_session.sh
source "$ROOT/scripts/pipewire_session.sh"
HELPER="$ROOT/scripts/live_cost.py"

WINDOW=15
ROUNDS=3
RUNS=3
SETTLE=3
RATE=48000
QUANTUM=1024
URI="https://velmora.audio/plugins/vx7"
STAGES_ON=(nrEnabled eq1En eq2En eq3En eq4En resoEnabled)

usage() { sed -n '/^# Usage:/,/^#   \$VX7_BUILD_DIR/p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
PERFDIR=""
while getopts "t:r:n:p:h" option; do
    case "$option" in
        t) WINDOW=$OPTARG ;;
        r) ROUNDS=$OPTARG ;;
        n) RUNS=$OPTARG ;;
        p) PERFDIR=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
BUILD=$(cd "${1:-${VX7_BUILD_DIR:-$ROOT/build}}" && pwd)
BUNDLE="$BUILD/VX7_artefacts/Release/LV2/VX-7.lv2"
LILV_HOST="$BUILD/bin/vx7_lilv_host"
RUN_TIMER="$BUILD/bin/vx7_lv2_run_timer.so"

for tool in pipewire pw-cli pw-cat pw-link python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup.sh installs pipewire-bin)"; exit 1; }
done
[ -f "$BUNDLE/manifest.ttl" ] || { echo "no LV2 bundle at $BUNDLE (build VX7_LV2)"; exit 1; }
[ -x "$LILV_HOST" ] || { echo "no $LILV_HOST (build vx7_lilv_host)"; exit 1; }
[ -f "$RUN_TIMER" ] || { echo "no $RUN_TIMER (build vx7_lv2_run_timer)"; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-live-cost.XXXXXX")
end_session_on_exit stop_all

mkdir -p "$WORK/run" "$WORK/config" "$WORK/home-config"
export XDG_RUNTIME_DIR="$WORK/run" PIPEWIRE_RUNTIME_DIR="$WORK/run" XDG_CONFIG_HOME="$WORK/home-config"
unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME PIPEWIRE_DEBUG WAYLAND_DISPLAY
# Headless as a user's daemon is: given no DISPLAY the framework would try the display :0, and take
# whatever X server happens to be there (and end the daemon with it when that server stops).
export DISPLAY=:none
export DISABLE_RTKIT=1 PIPEWIRE_LOG_SYSTEMD=false
# Both hosts load VX-7 from a copy of its bundle whose binary is the run timer: it times every
# run() of the real binary, by the calling thread's processor clock, into the counter file that
# VX7_RUN_TIMER_FILE names. The same URI, ports and code run as with the bundle itself.
"$ROOT/scripts/timed_bundle.sh" "$BUNDLE" "$RUN_TIMER" "$WORK/lv2" "$URI"
export LV2_PATH="$WORK/lv2"
RESULTS="$WORK/results"
: >"$RESULTS"

# The player's file lasts the setting up, the settling and the window, with room to spare.
PLAY_SECONDS=$((WINDOW + SETTLE + 15))
python3 "$HELPER" signal "$WORK/play.wav" "$PLAY_SECONDS" "$RATE"

loadavg() { cut -d' ' -f1 /proc/loadavg; }
compilers() { ps -e -o comm= | grep -c -x -E 'cc1|cc1plus|clang|clang\+\+|clang-[0-9]+|ld|ld\.gold|ld\.lld|lto1' || true; }

#==============================================================================
# The filter chain's graph for each case, as filter.graph's nodes.
graph_nodes() {
    local control=""
    case "$1" in
        copy) echo "{ type = builtin name = copy label = copy }"; return ;;
        on) local s; for s in "${STAGES_ON[@]}"; do control+=" \"$s\" = 1.0"; done ;;
    esac
    echo "{ type = lv2 name = vx7 plugin = \"$URI\" control = {$control } }"
}

write_config() {
    private_daemon_config "$QUANTUM" "{   name = libpipewire-module-filter-chain
        args = {
            node.description = \"live cost\"
            filter.graph = { nodes = [ $(graph_nodes "$1") ] }
            audio.channels = 2
            audio.position = [ FL FR ]
            capture.props  = { node.name = \"cost.in\" }
            playback.props = { node.name = \"cost.out\" media.class = Audio/Source }
        }
    }" >"$WORK/config/pipewire.conf"
}

client() { "$@" & CLIENT_PIDS+=("$!"); }

# measure CASE: one daemon with that filter chain, fed and drained, measured over the window.
measure() {
    local case=$1
    write_config "$case"
    local counters=""
    if [ "$case" != copy ]; then counters="$WORK/runs-$case-$round"; rm -f "$counters"; fi
    VX7_RUN_TIMER_FILE="$counters" PIPEWIRE_CONFIG_DIR="$WORK/config" pipewire >"$WORK/pipewire-$case.log" 2>&1 &
    DAEMON_PID=$!
    wait_for 100 pw pw-cli info 0 || { echo "the PipeWire daemon did not start"; exit 1; }
    wait_for 50 has_node cost.in || { echo "the filter chain ($case) did not load"; exit 1; }
    wait_for 50 has_node cost.out
    dsp_ports cost.in Input 2 "FL, FR"
    dsp_ports cost.out Output 2 "FL, FR"
    wait_for 50 has_port -i cost.in:input_FR
    wait_for 50 has_port -o cost.out:capture_FR

    client pw-cat --record --target 0 --latency $QUANTUM -P "{ node.name = cost-recorder }" --rate $RATE --channels 2 \
        --format f32 "$WORK/rec.wav" >"$WORK/recorder.log" 2>&1
    wait_for 100 has_node cost-recorder
    dsp_ports cost-recorder Input 2 "FL, FR"
    wait_for 100 has_port -i cost-recorder:input_FR
    link cost.out:capture_FL cost-recorder:input_FL
    link cost.out:capture_FR cost-recorder:input_FR

    client pw-cat --playback --target 0 --latency $QUANTUM -P "{ node.name = cost-player }" "$WORK/play.wav" >"$WORK/player.log" 2>&1
    local player=$!
    wait_for 100 has_node cost-player
    dsp_ports cost-player Output 2 "FL, FR"
    wait_for 100 has_port -o cost-player:output_FR
    link cost-player:output_FL cost.in:input_FL
    link cost-player:output_FR cost.in:input_FR

    sleep "$SETTLE"
    local load_before busiest=0 c
    load_before=$(loadavg)
    python3 "$HELPER" snapshot "$DAEMON_PID" "$WORK/before.json" "$counters"
    local perf=""
    if [ -n "$PERFDIR" ]; then
        mkdir -p "$PERFDIR"
        perf record -q -g -p "$DAEMON_PID" -o "$PERFDIR/perf-$case-$round.data" >"$WORK/perf.log" 2>&1 &
        perf=$!
    fi
    for _ in $(seq "$WINDOW"); do
        sleep 1
        c=$(compilers); ((c > busiest)) && busiest=$c
    done
    if [ -n "$perf" ]; then kill -INT "$perf"; wait "$perf" || true; fi
    python3 "$HELPER" snapshot "$DAEMON_PID" "$WORK/after.json" "$counters"
    alive "$player" || { echo "the player ended before the window did"; exit 1; }
    echo "round $round, daemon with $(case $case in copy) echo "a built-in copy node" ;; off) echo "VX-7, every stage off" ;;
        on) echo "VX-7, every stage on" ;; esac);  load $load_before -> $(loadavg), compilers up to $busiest"
    python3 "$HELPER" threads "$WORK/before.json" "$WORK/after.json" "$case" "$RESULTS"
    grep -q "\[VX-7\]\|error\|Error" "$WORK/pipewire-$case.log" && { echo "  daemon log:"; grep "\[VX-7\]\|rror" "$WORK/pipewire-$case.log" | head -5 | sed 's/^/    /'; }
    stop_all
    rm -f "$WORK/rec.wav"
}

echo "PipeWire $(pipewire --version | sed -n 's/.*libpipewire //p' | head -1), $RATE Hz, quantum $QUANTUM, stereo; windows of $WINDOW s"
# The cases take turns, so that a load that changes over time falls on each alike.
for round in $(seq "$ROUNDS"); do
    for case in copy off on; do
        measure "$case"
    done
done

#==============================================================================
# lilv_runs KIND LONG SHORT [OPTION...]: the lilv host over a long and a short file of the same
# signal, RUNS times, with each setting; results labelled KIND-SETTINGS-LENGTH.
lilv_runs() {
    local kind=$1 long=$2 short=$3
    shift 3
    python3 "$HELPER" signal "$WORK/$kind-long.wav" "$long" "$RATE"
    python3 "$HELPER" signal "$WORK/$kind-short.wav" "$short" "$RATE"
    local settings sets length seconds s
    for settings in off on; do
        sets=()
        if [ "$settings" = on ]; then for s in "${STAGES_ON[@]}"; do sets+=(--set "$s=1"); done; fi
        for _ in $(seq "$RUNS"); do
            for length in short long; do
                seconds=$short; [ "$length" = long ] && seconds=$long
                VX7_RUN_TIMER_FILE="$WORK/runs-lilv" python3 "$HELPER" cpu "$RESULTS" "$kind-$settings-$length" "$seconds" \
                    "$LILV_HOST" "$URI" "$WORK/$kind-$length.wav" "$WORK/out.wav" --block $QUANTUM "$@" "${sets[@]}"
            done
        done
    done
    echo "lilv host ($kind): $RUNS runs over $long s and $short s of audio per setting, blocks of $QUANTUM"
}

# (b) As fast as it can.
lilv_runs lilv 120 10
# (c) Paced: each block run when it is due in real time, sleeping in between, as the filter
# chain's data thread runs it (shorter files: they take their own length to run).
lilv_runs paced 16 4 --pace
echo
python3 "$HELPER" summary "$RESULTS" "$RATE"

#!/usr/bin/env bash
# Guards VX-7's LV2 plug-in in PipeWire's filter chain, loaded from the shipped "VX-7 clean
# microphone" config as a user installs it (a pipewire.conf.d fragment), on a private PipeWire
# daemon: headless, its own runtime and config folders, a dummy driver at 48 kHz with a fixed
# quantum of 2048 samples, no session manager (the test configures and links the ports itself).
# The quantum is a multiple of the plug-in's hop of 512 samples, so that its frames fall where
# vx7-render's do, and long enough (43 ms) that a busy machine finishes every cycle in time.
#
# A generated file is played through the filter twice while one recorder takes the player's two
# channels and the filter's two outputs on one clock:
#   - the first play runs with the controls the config sets; the filter's output is vx7-render's
#     for the same file and settings (--block 2048, the quantum), 2560 samples later, bit for bit;
#   - between the plays the output gain is set live with pw-cli set-param, as a user would; the
#     second play is vx7-render's with that gain as well, 2560 samples later (within -80 dBFS:
#     the first play has passed through the plug-in since its start).
# The recorded input is checked to be the file itself, so a lost or altered sample on the way in
# fails too.
#
# Then the room's noise is learned live, as the README says (the shipped vx7-learn-microphone
# while 10 seconds of noise play): the config's profile slot keeps the profile in the user's
# profile library (XDG_DATA_HOME, a folder of the test's), and the helper sets the Learn control
# back off. The daemon is restarted, and the new filter loads the profile at once: noise played
# through it comes out at least 10 dB down.
#
# Exit status 77 (skipped) only where the PipeWire daemon cannot start on this machine.
#
# Usage: pipewire_filter_chain_test.sh <VX-7.lv2> <vx7-render> <vx7-clean-microphone.conf>
#            <vx7-learn-microphone> [python3]

set -euo pipefail

BUNDLE=$(cd "${1:?path to the .lv2 bundle}" && pwd)
RENDER=${2:?path to vx7-render}
RECIPE=${3:?path to the shipped filter-chain config}
LEARN=${4:?path to the shipped vx7-learn-microphone}
PYTHON=${5:-python3}
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/session_helpers.sh
source "$HERE/../../scripts/session_helpers.sh"
# shellcheck source=../../scripts/pipewire_session.sh
source "$HERE/../../scripts/pipewire_session.sh"
FILES="$HERE/pipewire_files.py"

LATENCY=2560
RATE=48000
QUANTUM=2048   # as in pipewire_files.py
SKIP=77
# What the shipped config sets, as vx7-render options.
RECIPE_SETTINGS=(--set nrEnabled=1 --set eq1En=1 --set eq1Type=0 --set eq1Freq=80)
FILTER_INPUT=capture.vx7_clean_microphone
FILTER_OUTPUT=vx7_clean_microphone
PLAYER=vx7-test-player
RECORDER=vx7-test-recorder

for tool in pipewire pw-cli pw-cat pw-link; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup.sh installs pipewire-bin)"; exit 1; }
done
[ -f "$BUNDLE/manifest.ttl" ] || { echo "no manifest.ttl in $BUNDLE"; exit 1; }
[ -f "$RECIPE" ] || { echo "no config at $RECIPE"; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-pipewire.XXXXXX")
end_session_on_exit stop_all

# Only this test's daemon is reached, and no user's or system's config but the files below.
mkdir -p "$WORK/run" "$WORK/config/pipewire.conf.d" "$WORK/home-config" "$WORK/data"
export XDG_RUNTIME_DIR="$WORK/run" PIPEWIRE_RUNTIME_DIR="$WORK/run" XDG_CONFIG_HOME="$WORK/home-config"
export XDG_DATA_HOME="$WORK/data"
SLOT_FILE="$WORK/data/vx7/profiles/slot-1.vx7profile"
unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME PIPEWIRE_DEBUG WAYLAND_DISPLAY
# Headless: given no DISPLAY the framework tries the display :0, and an X server there that goes
# away (another program's) would end the daemon with it.
export DISPLAY=:none
export DISABLE_RTKIT=1 PIPEWIRE_LOG_SYSTEMD=false
export LV2_PATH="$(dirname "$BUNDLE")"

private_daemon_config "$QUANTUM" >"$WORK/config/pipewire.conf"
# The shipped config, unchanged, where a user puts it.
cp "$RECIPE" "$WORK/config/pipewire.conf.d/"

"$PYTHON" "$FILES" signal "$WORK/in.wav" "$RATE"
"$PYTHON" "$FILES" noise "$WORK/room.wav" "$RATE" 10 41
"$PYTHON" "$FILES" noise "$WORK/room-later.wav" "$RATE" 3 42
"$RENDER" --quiet --block "$QUANTUM" "${RECIPE_SETTINGS[@]}" "$WORK/in.wav" "$WORK/render-recipe.wav" 2>>"$WORK/render.log"
"$RENDER" --quiet --block "$QUANTUM" "${RECIPE_SETTINGS[@]}" --set outputGain=6 "$WORK/in.wav" "$WORK/render-gain.wav" 2>>"$WORK/render.log"

#==============================================================================
# Helpers on the running daemon (the wiring ones in pipewire_session.sh); every wait is bounded.

# play N [FILE]: plays the file (the test file by default) once through the filter and into the
# recorder's first two channels, and waits until the player has finished.
play() {
    pw-cat --playback --target 0 --latency $QUANTUM -P "{ node.name = $PLAYER }" "${2:-$WORK/in.wav}" >"$WORK/player-$1.log" 2>&1 &
    local pid=$!
    CLIENT_PIDS+=("$pid")
    wait_for 100 has_node "$PLAYER"
    dsp_ports "$PLAYER" Output 2 "FL, FR"
    wait_for 100 has_port -o "$PLAYER:output_FR"
    link "$PLAYER:output_FL" "$RECORDER:input_FL"
    link "$PLAYER:output_FR" "$RECORDER:input_FR"
    link "$PLAYER:output_FL" "$FILTER_INPUT:input_FL"
    link "$PLAYER:output_FR" "$FILTER_INPUT:input_FR"
    # The files last two to eleven seconds in real time.
    for _ in $(seq 300); do alive "$pid" || break; sleep 0.1; done
    alive "$pid" && { echo "the player of play $1 did not finish"; exit 1; }
    wait "$pid" || { echo "the player of play $1 failed"; exit 1; }
}

# set_control SYMBOL VALUE: sets one of VX-7's controls live on the filter, as the README says.
# The daemon takes it on its main loop, some time after pw-cli returns: this returns once the
# filter's controls read it.
set_control() {
    local symbol=$1 value=$2
    pw pw-cli set-param "$(node_id "$FILTER_INPUT")" Props "{ params = [ \"vx7:$symbol\" $value ] }" >>"$WORK/pw-cli.log"
    control_is_set() {
        pw pw-cli enum-params "$(node_id "$FILTER_INPUT")" Props 2>/dev/null \
            | grep -A1 "\"vx7:$symbol\"" | grep -q "Float $value"
    }
    wait_for 100 control_is_set || { echo "the filter's controls never read $1 set live to $2"; exit 1; }
}

# start_daemon LOG: starts the daemon with the filter chain and gives the filter its ports.
# The first start skips the test where the daemon cannot start at all.
start_daemon() {
    PIPEWIRE_CONFIG_DIR="$WORK/config" pipewire >"$WORK/$1" 2>&1 &
    DAEMON_PID=$!
    local up=0
    for _ in $(seq 100); do
        alive "$DAEMON_PID" || break
        pw pw-cli info 0 >/dev/null 2>&1 && { up=1; break; }
        sleep 0.1
    done
    if [ "$up" != 1 ]; then
        echo "---- $1"; tail -c 1500 "$WORK/$1"
        [ "$1" = pipewire.log ] && { echo "SKIPPED: the PipeWire daemon could not start on this machine"; exit $SKIP; }
        echo "the PipeWire daemon did not start again"; exit 1
    fi

    # The filter chain is up once both of its nodes are: VX-7 loaded from LV2_PATH.
    wait_for 50 has_node "$FILTER_OUTPUT" || { echo "the filter chain with VX-7 did not load"; exit 1; }
    wait_for 50 has_node "$FILTER_INPUT"
    dsp_ports "$FILTER_INPUT" Input 2 "FL, FR"
    dsp_ports "$FILTER_OUTPUT" Output 2 "FL, FR"
    wait_for 50 has_port -i "$FILTER_INPUT:input_FR"
    wait_for 50 has_port -o "$FILTER_OUTPUT:capture_FR"
}

# start_recorder FILE: one recorder for a daemon's whole run: the player's channels and the
# filter's outputs.
start_recorder() {
    pw-cat --record --target 0 --latency $QUANTUM -P "{ node.name = $RECORDER }" --rate $RATE --channels 4 \
        --channel-map FL,FR,RL,RR --format f32 "$WORK/$1" >"$WORK/recorder-$1.log" 2>&1 &
    RECORDER_PID=$!
    CLIENT_PIDS+=("$RECORDER_PID")
    wait_for 100 has_node "$RECORDER"
    dsp_ports "$RECORDER" Input 4 "FL, FR, RL, RR"
    wait_for 100 has_port -i "$RECORDER:input_RR"
    link "$FILTER_OUTPUT:capture_FL" "$RECORDER:input_RL"
    link "$FILTER_OUTPUT:capture_FR" "$RECORDER:input_RR"
}

# The filter's output of the last play ends LATENCY samples after its input.
stop_recorder() {
    sleep 0.5
    kill -INT "$RECORDER_PID"
    for _ in $(seq 50); do alive "$RECORDER_PID" || break; sleep 0.1; done
    alive "$RECORDER_PID" && { echo "the recorder did not stop"; exit 1; }
    wait "$RECORDER_PID" || true
}

#==============================================================================
start_daemon pipewire.log
start_recorder rec.wav

play 1

# The output gain, set live on the filter as the README says.
set_control outputGain 6.0

play 2
stop_recorder

"$PYTHON" "$FILES" check --bit-exact 1 "$WORK/rec.wav" "$WORK/in.wav" "$LATENCY" \
    "$WORK/render-recipe.wav" "$WORK/render-gain.wav"
echo "VX-7 runs in PipeWire's filter chain from the shipped config, with its controls set there and live"

#==============================================================================
# Learning the room live; the config's slot keeps the profile.
grep -q "profile slot 1: not loaded, the profile in use is kept: no profile has been saved there" "$WORK/pipewire.log" \
    || { echo "the first start did not look for a profile in slot 1:"; grep VX-7 "$WORK/pipewire.log"; exit 1; }
[ ! -e "$SLOT_FILE" ] || { echo "slot 1 holds a profile before anything was learned"; exit 1; }

"$LEARN" --node no_such_node >"$WORK/learn-wrong.log" 2>&1 && { echo "vx7-learn-microphone took a node that is not there"; exit 1; }
grep -q "PipeWire has no node no_such_node" "$WORK/learn-wrong.log" || { cat "$WORK/learn-wrong.log"; exit 1; }

start_recorder rec-learn.wav

# No sound: the helper gives up, and says that the run goes on.
"$LEARN" --timeout 1 >"$WORK/learn-silent.log" 2>&1 && { echo "vx7-learn-microphone learned from silence"; exit 1; }
grep -q "The run goes on meanwhile" "$WORK/learn-silent.log" || { cat "$WORK/learn-silent.log"; exit 1; }

# The slot as the plug-in reads the control: 0.7 is slot 1.
set_control profileSlot 0.7
"$LEARN" --timeout 40 >"$WORK/learn.log" 2>&1 &
LEARN_PID=$!
CLIENT_PIDS+=("$LEARN_PID")
wait_for 100 grep -q "^Learning:" "$WORK/learn.log" || { echo "vx7-learn-microphone did not start learning:"; cat "$WORK/learn.log"; exit 1; }
play 3 "$WORK/room.wav"
for _ in $(seq 200); do alive "$LEARN_PID" || break; sleep 0.1; done
alive "$LEARN_PID" && { echo "vx7-learn-microphone did not finish:"; cat "$WORK/learn.log"; exit 1; }
wait "$LEARN_PID" || { echo "vx7-learn-microphone failed:"; cat "$WORK/learn.log"; grep VX-7 "$WORK/pipewire.log"; exit 1; }
grep -qF "Learned: the profile is kept in slot 1 ($SLOT_FILE)" "$WORK/learn.log" || { cat "$WORK/learn.log"; exit 1; }
grep -qF "profile slot 1: saved ($SLOT_FILE)" "$WORK/pipewire.log" || { echo "no line says the profile was saved"; exit 1; }
learn_is_off() {
    pw pw-cli enum-params "$(node_id "$FILTER_INPUT")" Props 2>/dev/null | grep -A1 '"vx7:isLearning"' | grep -q 'Float 0'
}
learn_is_off || { echo "vx7-learn-microphone left the Learn control on"; exit 1; }
stop_recorder

stop_all
start_daemon pipewire-restarted.log
start_recorder rec-restarted.wav
play 4 "$WORK/room-later.wav"
stop_recorder
grep -q "profile slot 1: loaded ($SLOT_FILE)" "$WORK/pipewire-restarted.log" \
    || { echo "the restarted filter did not load slot 1:"; grep VX-7 "$WORK/pipewire-restarted.log"; exit 1; }
"$PYTHON" "$FILES" reduced "$WORK/rec-restarted.wav" "$WORK/room-later.wav" "$LATENCY" 10
echo "a profile learned live in the filter chain is kept in its slot and used again after PipeWire restarts"

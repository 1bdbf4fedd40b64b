#!/usr/bin/env bash
# VX-7 in a real DAW: Ardour 7, headless (ardour7-lua builds and drives the sessions on Ardour's
# Dummy backend, ardour7-export renders them). For the VST3 and then the LV2:
#   - impulse: a session at 44.1, 48 and 96 kHz with a track carrying VX-7 at its defaults
#     renders an impulse file with the impulse at its own position (latency compensated to the
#     sample), and the render is vx7-render's (see `matches-render` in ardour_session.py);
#   - parameters: output gain +6 dB and EQ band 3 at +9 dB, set through the host, change the
#     render as `vx7-render --set` does; with the plug-in's "Bypass" on as well, the render is
#     the input itself, to the bit;
#   - profile: Learn switched on through the host while noise plays; after the run the session is
#     saved, and the reloaded session removes that noise (at least 10 dB; a reloaded session
#     does not learn again) and keeps the tone that follows it (within 1 dB). The host shows
#     the switches as switches; the VST3 host shows Learn off again after the run, and the
#     reloaded render leaves the noise vx7-render leaves with the state the session saved;
#   - LV2 controls: the host's controls are the plug-in's control ports, so a reloaded session
#     shows the values that were set (output gain, EQ band 3, noise reduction), not 0.
# Every session also has a track with no plug-in that plays a click after the signal: where the
# render has it shows whether the host rendered the session in place (see export_session).
#
# Usage: ardour_host_test.sh <VX-7.vst3> <VX-7.lv2> <vx7-render> [python3]
# VX7_KEEP_WORK=1 keeps the sessions and renders in the scratch folder it names.

set -euo pipefail

VST3_BUNDLE=$(cd "${1:?path to the .vst3 bundle}" && pwd)
LV2_BUNDLE=$(cd "${2:?path to the .lv2 bundle}" && pwd)
RENDER=${3:?path to vx7-render}
PYTHON=${4:-python3}
HERE=$(cd "$(dirname "$0")" && pwd)
TOOL="$HERE/ardour_session.py"
LUA="$HERE/ardour_session.lua"

for tool in ardour7-lua ardour7-export; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (package ardour)"; exit 1; }
done
SCANNER=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$SCANNER" ] || { echo "missing $SCANNER (package ardour)"; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-ardour.XXXXXX")
cleanup() {
    local status=$?
    if [ "$status" -ne 0 ]; then
        for log in "$WORK"/*.log; do
            [ -s "$log" ] && { echo "---- $(basename "$log")"; tail -c 2000 "$log"; echo; }
        done
    fi
    if [ "${VX7_KEEP_WORK:-0}" = 1 ]; then echo "kept: $WORK"; else rm -rf "$WORK"; fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Ardour's configuration, caches and plug-in folders of our own: the user's are never read or
# written, and only the bundles under test are found. The Dummy backend is hidden unless asked for.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_DATA_HOME="$WORK/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7" "$WORK/vst3" "$WORK/lv2"
ln -s "$VST3_BUNDLE" "$WORK/vst3/VX-7.vst3"
ln -s "$LV2_BUNDLE" "$WORK/lv2/VX-7.lv2"
export LV2_PATH="$WORK/lv2"
cat >"$XDG_CONFIG_HOME/ardour7/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="plugin-path-vst3" value="$WORK/vst3"/>
  </Config>
</Ardour>
EOF
# Ardour finds VST3 plug-ins through the index its scanner writes; a session tool only reads it.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$SCANNER" -q "$WORK/vst3/VX-7.vst3" >"$WORK/scan.log" 2>&1

step() { echo "== $*"; }

# lua COMMAND DIR ARGS...: one run of the session script, never longer than three minutes. Like
# its exporter (below), Ardour's session tool now and then dies of a signal (seen once in about
# a hundred runs, a segmentation fault while making a session); such a run is tried again, up to
# three times, from the session as it was (a session being made is started afresh). Any other
# failure counts at once.
lua() {
    local status backup="$WORK/session-before-lua"
    rm -rf "$backup"
    [ -d "$2" ] && cp -a "$2" "$backup"
    for attempt in 1 2 3; do
        status=0
        (timeout 180 ardour7-lua "$LUA" "$@" >"$WORK/lua.log" 2>&1; exit $?) 2>>"$WORK/lua.log" || status=$?
        case "$status" in
            134|139) echo "ardour7-lua $1 died of signal $((status - 128)); trying again"
                     rm -rf "$2"
                     [ -d "$backup" ] && cp -a "$backup" "$2" ;;
            *) break ;;
        esac
    done
    [ "$status" -eq 0 ] || { echo "ardour7-lua $1 failed ($status)"; return 1; }
}

# session DIR NAME RATE FORMAT [PARAM=VALUE...]: a new session with VX-7 on a track.
session() {
    lua make "$@"
    [ -f "$1/$2.ardour" ] || { echo "no session written"; return 1; }
}

# export DIR NAME IN.wav OUT.wav: the session range through the master bus, as 32-bit float,
# then, once the reference click after the signal is found where it belongs, the render of the
# signal IN.wav alone (see add-region and cut-reference in ardour_session.py).
# Ardour's exporter sometimes hangs before it starts (its main thread waits for its butler thread
# in Session::start_audio_export) or aborts (a double free in ExportGraphBuilder::reset as the
# export ends, which may also have scrambled the file), on a busy machine more often: with no
# plug-in on the track at all, 8 of 29 exports failed so while two builds ran. And now and then
# it renders the whole session early, the plug-in's output and the reference click alike: on a
# busy core, at 96 kHz, 7 of 101 exports came out 16 samples early, with no plug-in on any track
# about as often as with VX-7 or a plain delay reporting the same latency (none of 76 at 44.1 and
# 48 kHz). Each of these runs is tried again, up to six times in all, from the session as it was
# before (an export that died half way may leave the session's files changed). Any other failure
# counts at once, and so does a render whose click is in place, whatever is wrong in it.
export_session() {
    local status backup="$WORK/session-before-export" render="$WORK/export.wav"
    rm -f "$4"
    rm -rf "$backup"
    cp -a "$1" "$backup"
    for attempt in 1 2 3 4 5 6; do
        if [ "$attempt" -gt 1 ]; then
            rm -rf "$1"
            cp -a "$backup" "$1"
        fi
        rm -f "$render"
        status=0
        # In a subshell of its own, whose report of an abort goes to the log as well.
        (timeout 45 ardour7-export -b float -o "$render" "$1" "$2" >"$WORK/export.log" 2>&1; exit $?) \
            2>>"$WORK/export.log" || status=$?
        case "$status" in
            124) echo "ardour7-export hung; trying again"; continue ;;
            134) echo "ardour7-export aborted; trying again"; continue ;;
            0) [ -f "$render" ] || { echo "ardour7-export wrote no file"; return 1; } ;;
            *) break ;;
        esac
        "$PYTHON" "$TOOL" cut-reference "$render" "$3" "$4" || status=$?
        case "$status" in
            3) echo "ardour7-export rendered the session out of place; trying again" ;;
            *) break ;;
        esac
    done
    [ "$status" -eq 0 ] && [ -f "$4" ] || { echo "ardour7-export failed ($status)"; return 1; }
}

# level FILE FROM TO: RMS level in dB between two times (seconds).
level() { "$PYTHON" "$TOOL" level "$@"; }

# at_least A B MARGIN: A >= B + MARGIN (dB).
at_least() { "$PYTHON" -c "import sys; sys.exit(0 if $1 >= $2 + $3 else 1)"; }

# within A B MARGIN: |A - B| <= MARGIN (dB).
within() { "$PYTHON" -c "import sys; sys.exit(0 if abs($1 - ($2)) <= $3 else 1)"; }

for format in VST3 LV2; do
    # The two host interfaces take parameters differently (see ardour_session.lua).
    if [ "$format" = VST3 ]; then
        gain_and_eq=("Output Gain=0.625" "EQ Band3 Enable=1" "EQ Band3 Gain=0.75")
        noise_on=("Noise Enabled=1")
        learn="Learn=1"
        bypass="Bypass=1"
    else
        gain_and_eq=("Output Gain=6" "EQ Band3 Enable=1" "EQ Band3 Gain=9")
        noise_on=("Noise Enabled=1")
        learn="Learn=1"
        bypass="Bypass=1"
    fi

    for rate in 44100 48000 96000; do
        step "$format at $rate Hz: impulse"
        dir="$WORK/impulse-$format-$rate"
        "$PYTHON" "$TOOL" signal impulse "$WORK/impulse-$rate.wav" "$rate"
        session "$dir" impulse "$rate" "$format"
        "$PYTHON" "$TOOL" add-region "$dir" impulse "$WORK/impulse-$rate.wav"
        export_session "$dir" impulse "$WORK/impulse-$rate.wav" "$WORK/out.wav"
        "$PYTHON" "$TOOL" impulse "$WORK/out.wav"
        "$PYTHON" "$TOOL" matches-render "$WORK/out.wav" "$WORK/impulse-$rate.wav" "$RENDER"
    done

    "$PYTHON" "$TOOL" signal noisy "$WORK/noisy.wav" 48000
    in_noise=$(level "$WORK/noisy.wav" 1 9)
    in_tone=$(level "$WORK/noisy.wav" 9.5 12)

    step "$format: output gain and an EQ band set through the host"
    dir="$WORK/params-$format"
    session "$dir" params 48000 "$format" "${gain_and_eq[@]}"
    "$PYTHON" "$TOOL" add-region "$dir" params "$WORK/noisy.wav"
    export_session "$dir" params "$WORK/noisy.wav" "$WORK/out.wav"
    "$PYTHON" "$TOOL" matches-render "$WORK/out.wav" "$WORK/noisy.wav" "$RENDER" \
        --set outputGain=6 --set eq3En=1 --set eq3Gain=9
    out_tone=$(level "$WORK/out.wav" 9.5 12)
    echo "tone: $in_tone dB in, $out_tone dB out"
    at_least "$out_tone" "$in_tone" 6 || { echo "the parameters did not raise the level"; exit 1; }
    if [ "$format" = LV2 ]; then
        # The reloaded session's controls show what was set, switches as switches.
        lua show "$dir" params
        for shown in "Output Gain=6" "EQ Band3 Enable=1 (switch)" "EQ Band3 Gain=9"; do
            grep -qx "value $shown" "$WORK/lua.log" || { echo "the reloaded session does not show $shown"; exit 1; }
        done
    fi

    step "$format: the plug-in's Bypass switched on through the host"
    dir="$WORK/bypass-$format"
    session "$dir" bypass 48000 "$format" "${gain_and_eq[@]}" "${noise_on[@]}" "$bypass"
    "$PYTHON" "$TOOL" add-region "$dir" bypass "$WORK/noisy.wav"
    export_session "$dir" bypass "$WORK/noisy.wav" "$WORK/out.wav"
    "$PYTHON" "$TOOL" same "$WORK/out.wav" "$WORK/noisy.wav"

    step "$format: a profile learned in the host, saved and reloaded"
    dir="$WORK/learn-$format"
    session "$dir" learn 48000 "$format" "${noise_on[@]}"
    "$PYTHON" "$TOOL" add-region "$dir" learn "$WORK/noisy.wav"
    lua learn "$dir" learn "$learn"
    grep '^value ' "$WORK/lua.log" | grep -i learn || true
    # The host shows the switches as switches and the continuous parameters as continuous.
    grep -q "^value ${learn%=*}=.* (switch)\$" "$WORK/lua.log" || { echo "the host does not show ${learn%=*} as a switch"; exit 1; }
    grep -q "^value ${bypass%=*}=.* (switch)\$" "$WORK/lua.log" || { echo "the host does not show ${bypass%=*} as a switch"; exit 1; }
    ! grep -q "^value ${gain_and_eq[0]%=*}=.* (switch)\$" "$WORK/lua.log" || { echo "the host shows ${gain_and_eq[0]%=*} as a switch"; exit 1; }
    if [ "$format" = VST3 ]; then
        # The host sees the run end: the switch is off again. (An LV2 host's Learn is its own
        # control port, which the plug-in never writes: it stays on until the host turns it
        # off, and the run's state shows on the "learning" output port.)
        grep -qx 'value Learn=0 (switch)' "$WORK/lua.log" || { echo "the host still shows Learn on"; exit 1; }
    fi
    if [ "$format" = LV2 ]; then
        lua show "$dir" learn
        grep -qx 'value Noise Enabled=1 (switch)' "$WORK/lua.log" || { echo "the reloaded session does not show Noise Enabled on"; exit 1; }
    fi
    export_session "$dir" learn "$WORK/noisy.wav" "$WORK/out.wav"
    out_noise=$(level "$WORK/out.wav" 1 9)
    out_tone=$(level "$WORK/out.wav" 9.5 12)
    echo "noise: $in_noise dB in, $out_noise dB out; tone: $in_tone dB in, $out_tone dB out"
    at_least "$in_noise" "$out_noise" 10 || { echo "the reloaded session does not remove the learned noise"; exit 1; }
    within "$out_tone" "$in_tone" 1 || { echo "the reloaded session does not keep the tone"; exit 1; }
    if [ "$format" = VST3 ]; then
        # The profile the host restored is the one the session saved: vx7-render with that
        # state leaves the same noise once both have settled. (Not sample for sample: with the
        # reducer at work, the frame grid of Ardour's pre-roll, which varies from run to run,
        # changes the output more than rounding does; and the two settle the reducer's SNR
        # tracking on different pre-rolls: the host's silence, the renderer's start of the file.)
        "$PYTHON" "$TOOL" vst3-state "$dir/learn.ardour" "$WORK/state.bin"
        "$RENDER" --quiet --state "$WORK/state.bin" "$WORK/noisy.wav" "$WORK/reference.wav"
        ref_noise=$(level "$WORK/reference.wav" 5 9)
        settled_noise=$(level "$WORK/out.wav" 5 9)
        echo "noise from 5 s on: $settled_noise dB, vx7-render with the saved state $ref_noise dB"
        within "$settled_noise" "$ref_noise" 1 || { echo "the reloaded profile is not the saved one"; exit 1; }
    fi
done

echo "VX-7 behaves in Ardour: impulse position, parameters, learned profile and renders as vx7-render"

#!/usr/bin/env bash
# VX-7's LV2 plug-in in hosts that know only audio and control ports, as Audacity does: lilv's
# lv2apply (no options at all, one sample per run, atom ports unconnected) and vx7_lilv_host, a
# small lilv host that passes the maximum block length as an 8-byte atom:Int (as Audacity does),
# as a 4-byte one, or not at all. Through each:
#   - the plug-in loads and, at its defaults, its output is vx7-render's delayed by the latency;
#   - every parameter is a control port with its range and default, switches toggled, the
#     output gain and the EQ gains in dB, the frequencies in Hz: all 27, each exactly as the
#     table of parameters (tests/support/ParameterTable.h) says, printed by vx7_parameter_ports;
#   - output gain +6 dB and EQ band 3 on at +9 dB, set through the control ports, give
#     `vx7-render --set outputGain=6 --set eq3En=1 --set eq3Gain=9`'s output, delayed;
#   - the latency port reads 2560 (vx7_lilv_host prints the output ports);
#   - one pass with Noise Enabled and Learn switched on through the ports (a host that keeps
#     nothing between passes, as Audacity's Apply): the plug-in learns from the first eight
#     seconds of noise alone ("learning" goes on and off again after eight seconds, "learn
#     progress" reaches 1, while the Learn port stays on) and the noise alone at the end drops as far as with
#     `vx7-render --learn-range 0:9` (within 1 dB, and at least 10 dB), the tone kept.
#
# Usage: lv2_control_ports_test.sh <vx7_lilv_host> <VX-7.lv2> <plug-in URI> <vx7-render>
#                                  <vx7_parameter_ports> [python3]

set -euo pipefail

HOST=${1:?path to vx7_lilv_host}
BUNDLE=$(cd "${2:?path to the .lv2 bundle}" && pwd)
URI=${3:?plug-in URI}
RENDER=${4:?path to vx7-render}
PORTS=${5:?path to vx7_parameter_ports}
PYTHON=${6:-python3}
HERE=$(cd "$(dirname "$0")" && pwd)
FILES="$HERE/lv2_files.py"
LATENCY=2560
RATE=48000

command -v lv2apply >/dev/null || { echo "missing tool: lv2apply (package lilv-utils)"; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-lv2-ports.XXXXXX")
cleanup() {
    local status=$?
    if [ "$status" -ne 0 ] && [ -s "$WORK/host.log" ]; then
        echo "---- last host output"; tail -c 2000 "$WORK/host.log"
    fi
    if [ "${VX7_KEEP_WORK:-0}" = 1 ]; then echo "kept: $WORK"; else rm -rf "$WORK"; fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Only the bundle under test is found.
mkdir -p "$WORK/lv2"
ln -s "$BUNDLE" "$WORK/lv2/VX-7.lv2"
export LV2_PATH="$WORK/lv2"

step() { echo "== $*"; }

# host OUT.wav ARGS...: vx7_lilv_host on the test signal; its output lines stay in host.log.
host() {
    local out=$1; shift
    "$HOST" "$URI" "$WORK/in.wav" "$out" "$@" >"$WORK/host.log" 2>&1 || { cat "$WORK/host.log"; return 1; }
    cat "$WORK/host.log"
}

# apply OUT.wav [-c SYMBOL VALUE]...: lv2apply on the test signal.
apply() {
    local out=$1; shift
    lv2apply -i "$WORK/in.wav" -o "$out" "$@" "$URI" >"$WORK/host.log" 2>&1 || { cat "$WORK/host.log"; return 1; }
}

# output SYMBOL: the last value vx7_lilv_host printed for that output port; output_max SYMBOL:
# the largest value the port took.
output() { sed -n "s/^output $1=\\([^ ]*\\) .*/\\1/p" "$WORK/host.log"; }
output_max() { sed -n "s/^output $1=.* (max \\([^,]*\\),.*/\\1/p" "$WORK/host.log"; }
output_changed() { sed -n "s/^output $1=.* last change at \\(.*\\))\$/\\1/p" "$WORK/host.log"; }

expect() {   # expect NAME ACTUAL WANTED
    [ "$2" = "$3" ] || { echo "$1: $2, expected $3"; exit 1; }
}

level() { "$PYTHON" "$FILES" level "$@"; }
at_least() { "$PYTHON" -c "import sys; sys.exit(0 if $1 >= $2 + $3 else 1)"; }
within() { "$PYTHON" -c "import sys; sys.exit(0 if abs($1 - ($2)) <= $3 else 1)"; }

"$PYTHON" "$FILES" signal "$WORK/in.wav" "$RATE"
"$RENDER" --quiet "$WORK/in.wav" "$WORK/render-defaults.wav"
"$RENDER" --quiet --set outputGain=6 --set eq3En=1 --set eq3Gain=9 "$WORK/in.wav" "$WORK/render-params.wav"
"$RENDER" --quiet --set nrEnabled=1 --learn-range 0:9 "$WORK/in.wav" "$WORK/render-learned.wav"

step "lv2apply, no options: defaults"
apply "$WORK/out.wav"
"$PYTHON" "$FILES" matches-delayed "$WORK/out.wav" "$WORK/render-defaults.wav" "$LATENCY"

step "lv2apply: output gain and EQ band 3 through the control ports"
apply "$WORK/out.wav" -c outputGain 6 -c eq3En 1 -c eq3Gain 9
"$PYTHON" "$FILES" matches-delayed "$WORK/out.wav" "$WORK/render-params.wav" "$LATENCY"

step "vx7_lilv_host: the control ports"
host "$WORK/out.wav" --options 8
# The 27 parameters, the wrapper's Free Wheeling and Enabled ports and the profile library's
# slot (0 to 99, 0 by default: no slot); each parameter's port with the range, default, switch
# and unit the table gives it.
"$PORTS" >"$WORK/expected-ports"
echo "control profileSlot 0 99 0" >>"$WORK/expected-ports"
grep '^control ' "$WORK/host.log" >"$WORK/ports"
expect "parameters in the table" "$(wc -l <"$WORK/expected-ports")" 28
expect "input control ports" "$(wc -l <"$WORK/ports")" 30
missing=$(grep -vxF -f "$WORK/ports" "$WORK/expected-ports") || [ $? -eq 1 ]   # 1: none missing
if [ -n "$missing" ]; then
    echo "control ports not as the table of parameters has them:"; echo "$missing"
    echo "the plug-in's control ports:"; cat "$WORK/ports"
    exit 1
fi
echo "all 27 parameter ports as the table has them, and the profile slot"

for options in 8 4 none; do
    step "vx7_lilv_host, options $options: output gain and EQ band 3 through the control ports"
    host "$WORK/out.wav" --options "$options" --block 1024 --set outputGain=6 --set eq3En=1 --set eq3Gain=9
    expect "latency port" "$(output latency)" "$LATENCY"
    "$PYTHON" "$FILES" matches-delayed "$WORK/out.wav" "$WORK/render-params.wav" "$LATENCY"
done

# Runs longer than the fallback maximum go through in pieces.
step "vx7_lilv_host, no options, runs of 20000 samples: output gain and EQ band 3"
host "$WORK/out.wav" --options none --block 20000 --set outputGain=6 --set eq3En=1 --set eq3Gain=9
"$PYTHON" "$FILES" matches-delayed "$WORK/out.wav" "$WORK/render-params.wav" "$LATENCY"

in_noise=$(level "$WORK/in.wav" 12.5 15.9)
in_tone=$(level "$WORK/in.wav" 9.5 11.5)
ref_noise=$(level "$WORK/render-learned.wav" 12.5 15.9)

# check_learned OUT.wav: the noise alone at the end dropped as with vx7-render --learn-range 0:9.
check_learned() {
    local out_noise out_tone
    out_noise=$(level "$1" 12.5 15.9 "$LATENCY")
    out_tone=$(level "$1" 9.5 11.5 "$LATENCY")
    echo "noise at the end: $in_noise dB in, $out_noise dB out, $ref_noise dB from vx7-render --learn-range 0:9;" \
         "tone: $in_tone dB in, $out_tone dB out"
    at_least "$in_noise" "$out_noise" 10 || { echo "the learned noise was not removed"; exit 1; }
    within "$out_noise" "$ref_noise" 1 || { echo "the noise did not drop as with vx7-render"; exit 1; }
    within "$out_tone" "$in_tone" 1 || { echo "the tone was not kept"; exit 1; }
}

step "vx7_lilv_host, options 8: one pass with Noise Enabled and Learn on"
host "$WORK/out.wav" --options 8 --block 512 --set nrEnabled=1 --set isLearning=1
expect "\"learning\" while the run lasted" "$(output_max learning)" 1
expect "\"learning\" at the end" "$(output learning)" 0
# Eight seconds of noise after the lead of silence (0.053 s): the run ends at 8.053 s.
ended=$(output_changed learning)
echo "learning ended at $ended s"
within "$ended" 8.053 0.02 || { echo "the learning run did not last the eight seconds of noise"; exit 1; }
expect "\"learn progress\" at the end" "$(output learnProgress)" 1
check_learned "$WORK/out.wav"

step "lv2apply: one pass with Noise Enabled and Learn on"
apply "$WORK/out.wav" -c nrEnabled 1 -c isLearning 1
check_learned "$WORK/out.wav"

echo "VX-7 loads and is controlled through its control ports in lv2apply and vx7_lilv_host"

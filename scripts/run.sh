#!/usr/bin/env bash
# Builds VX-7 (the plug-ins and the vx7-render command-line renderer), then cleans a demo
# recording with it: speech from espeak-ng with three seconds of noise before it and the same
# steady noise under it. Learns the noise from the lead-in, renders the cleaned file and the DELTA
# file (what was removed), and reports how much the noise in the pauses dropped. Tells where the
# plug-ins are and how to install them for a host. Deterministic: the same files every run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VX7_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" --target VX7_VST3 VX7_LV2 VX7_Standalone vx7-render

render="$build/bin/vx7-render"
demo="$build/demo"
lead=3        # seconds of noise alone before the speech
pause=1.2     # seconds between the sentences
tail=1        # seconds after the last one
margin=0.15   # kept clear of the speech at both ends of a pause when measuring it

mkdir -p "$demo"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

#==============================================================================
# The demo recording, at 48 kHz mono: three sentences with pauses, over steady hiss (white
# noise at about -39 dBFS RMS).
sentences=(
    "This is a short demonstration of the VX-7 noise reducer."
    "The hiss under this voice is steady, and the plug-in learned it from the first three seconds."
    "Listen to the pauses between the sentences."
)

pieces=()
pauses=()     # start:end of each pause, in seconds of the demo recording
t=$lead
for i in "${!sentences[@]}"; do
    espeak-ng -v en-us -s 150 -w "$work/s$i.wav" "${sentences[$i]}"
    d="$(soxi -D "$work/s$i.wav")"
    after=$pause
    [ "$i" -eq $((${#sentences[@]} - 1)) ] && after=$tail
    start="$(awk -v t="$t" -v d="$d" 'BEGIN { printf "%.3f", t + d }')"
    t="$(awk -v s="$start" -v a="$after" 'BEGIN { printf "%.3f", s + a }')"
    pauses+=("$start:$t")
    pieces+=("$work/s$i.wav" "|sox -R -n -r 22050 -c 1 -p trim 0 $after")
done

sox -R "|sox -R -n -r 22050 -c 1 -p trim 0 $lead" "${pieces[@]}" -b 24 "$work/speech.wav" rate 48000 gain -n -6
length="$(soxi -D "$work/speech.wav")"
sox -R -n -r 48000 -c 1 -b 24 "$work/noise.wav" synth "$length" whitenoise vol 0.02
sox -R -m -v 1 "$work/speech.wav" -v 1 "$work/noise.wav" -b 24 "$demo/noisy.wav"

#==============================================================================
# Clean it: learn from the lead-in and keep the state, then render what was removed with the
# same profile.
"$render" --learn-range "0:$lead" --save-state "$demo/noise-profile.vx7state" "$demo/noisy.wav" "$demo/cleaned.wav"
"$render" --state "$demo/noise-profile.vx7state" --delta "$demo/noisy.wav" "$demo/delta.wav"

# Noise in the pauses after the lead-in, before and after: RMS over all of them, in dBFS.
pause_level() {
    for p in "${pauses[@]}"; do
        from="$(awk -v x="${p%%:*}" -v m="$margin" 'BEGIN { printf "%.3f", x + m }')"
        to="$(awk -v x="${p##*:}" -v m="$margin" 'BEGIN { printf "%.3f", x - m }')"
        rms="$(sox "$1" -n trim "$from" "=$to" stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')"
        echo "$from $to $rms"
    done | awk '{ e += ($2 - $1) * $3 * $3; d += $2 - $1 }
                END { if (e > 0) printf "%.1f", 10 * log(e / d) / log(10); else print "-inf" }'
}
before="$(pause_level "$demo/noisy.wav")"
after="$(pause_level "$demo/cleaned.wav")"
drop="$(awk -v b="$before" -v a="$after" 'BEGIN { if (a == "-inf") print "all of it"; else printf "%.1f dB", b - a }')"

art="$build/VX7_artefacts/Release"
cat <<MSG

VX-7 is built.
  VST3:       $art/VST3/VX-7.vst3
  LV2:        $art/LV2/VX-7.lv2
  Standalone: $art/Standalone/VX-7
  Renderer:   $render

Install for your user (~/.vst3, ~/.lv2, ~/.local/bin), so hosts find the plug-ins:
  cmake --install "$build"

Demo, cleaned by vx7-render with the noise learned from its first $lead seconds:
  noisy recording:   $demo/noisy.wav
  cleaned:           $demo/cleaned.wav
  removed (DELTA):   $demo/delta.wav
  noise profile:     $demo/noise-profile.vx7state
  noise in the pauses: $before dBFS before, $after dBFS after, down by $drop

Clean your own recording (noise alone in its first two seconds):
  $render --learn-range 0:2 recording.wav recording-clean.wav
MSG

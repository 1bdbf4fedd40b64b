#!/usr/bin/env bash
# Applies the VX-7 LV2 plug-in to a WAV file in Audacity 3.2 (Debian 12's audacity package),
# driven through its mod-script-pipe module, and exports the result as a 32-bit float WAV: what
# a user gets from Effect > VX-7... > Apply, then File > Export, for checking the LV2
# build against a real host.
#
# Everything runs privately and from a clean state: an X server of its own (Xvfb), a HOME of its
# own (Audacity's configuration, plug-in registry and temporary project in a folder that is
# removed afterwards), and LV2_PATH holding a copy of the bundle (Audacity adds the system's
# folders, /usr/lib/lv2 and the like, after it: a VX-7 installed there is found twice). Audacity
# is started, driven and stopped by this script; every wait is bounded.
#
# How the control values get there: Audacity 3.2 ignores parameters given to an LV2 effect on
# the command line of a script ("Vx-7: Output_Gain=6" runs with the last used settings), so the
# script writes them, before Audacity starts, as the plug-in's "current settings" in
# pluginsettings.cfg (keyed by the ports' lv2:name with spaces as underscores, every input
# control port listed, each within its range; otherwise Audacity silently falls back to the
# defaults, and still reports success), then applies the effect with no parameters. Audacity
# gives no way to read back the values it ran with, so the script checks them itself first.
#
# Usage: scripts/audacity_apply.sh [-b BUNDLE] [-u URI] [-t SECONDS] [-k DIR]
#                                  [SYMBOL=VALUE...] INPUT.wav OUTPUT.wav
#   SYMBOL=VALUE  a control input port by its lv2:symbol (outputGain=6, nrEnabled=1); ports not
#                 given keep their lv2:default. Real values, as in the TTL, not normalised.
#   -b BUNDLE     the LV2 bundle (default: $VX7_BUILD_DIR or build/, VX7_artefacts/Release/LV2/VX-7.lv2)
#   -u URI        the plug-in's URI (default https://velmora.audio/plugins/vx7)
#   -t SECONDS    the longest wait for any one step (default 120)
#   -k DIR        keep the session (HOME, logs, screenshot) in DIR instead of removing it
#   -l FOLDER     a VX-7 profile library (the slot-N.vx7profile files) for the plug-in to find
#                 there, as in ~/.local/share/vx7/profiles
#   The output has the input's channels, rate and length. Audacity does not compensate the
#   latency the plug-in reports: the output is late by that many samples, its tail cut off.
set -euo pipefail
# shellcheck source=session_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/session_helpers.sh"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUNDLE="${VX7_BUILD_DIR:-$root/build}/VX7_artefacts/Release/LV2/VX-7.lv2"
URI="https://velmora.audio/plugins/vx7"
STEP_TIMEOUT=120
KEEP=""
LIBRARY=""

usage() { sed -n '/^# Usage:/,/^#   latency/p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

SETTINGS=()
FILES=()
while [ $# -gt 0 ]; do
    case "$1" in
        -b) BUNDLE=${2:?}; shift 2 ;;
        -u) URI=${2:?}; shift 2 ;;
        -t) STEP_TIMEOUT=${2:?}; shift 2 ;;
        -k) KEEP=${2:?}; shift 2 ;;
        -l) LIBRARY=${2:?}; shift 2 ;;
        -h|--help) usage ;;
        -*) echo "unknown option: $1"; usage ;;
        *=*) SETTINGS+=("$1"); shift ;;
        *) FILES+=("$1"); shift ;;
    esac
done
[ ${#FILES[@]} -eq 2 ] || usage
INPUT="$(cd "$(dirname "${FILES[0]}")" && pwd)/$(basename "${FILES[0]}")"
OUTPUT="$(mkdir -p "$(dirname "${FILES[1]}")" && cd "$(dirname "${FILES[1]}")" && pwd)/$(basename "${FILES[1]}")"
[ -f "$INPUT" ] || { echo "no input file $INPUT"; exit 1; }
[ -f "$BUNDLE/manifest.ttl" ] || { echo "no LV2 bundle at $BUNDLE"; exit 1; }
case "$OUTPUT" in *.wav|*.WAV) ;; *) echo "the output must be a .wav file"; exit 2 ;; esac

#==============================================================================
# Tools, installed when missing (Debian 12, as root or with sudo).
install_missing audacity:audacity Xvfb:xvfb xdotool:xdotool lv2info:lilv-utils soxi:sox xwd:x11-apps

# The script pipe has one fixed name per user, so one Audacity per user at a time.
uid=$(id -u)
TO_PIPE="/tmp/audacity_script_pipe.to.$uid"
FROM_PIPE="/tmp/audacity_script_pipe.from.$uid"
if pgrep -u "$uid" -x audacity >/dev/null; then
    echo "Audacity already runs for this user; its script pipe ($TO_PIPE) would be shared. Close it first."
    exit 1
fi

MODULE=/usr/lib/audacity/modules/mod-script-pipe.so
[ -f "$MODULE" ] || { echo "no $MODULE (Debian's audacity package has it)"; exit 1; }

if [ -n "$KEEP" ]; then
    mkdir -p "$KEEP"
    WORK=$(cd "$KEEP" && pwd)
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-audacity.XXXXXX")
fi

PIDS=()
stop_all() {
    local i
    exec 3>&- 4<&- 2>/dev/null || true
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do stop_pid "${PIDS[i]}"; done
    # Keep the folder when asked to (session_end removes $WORK).
    if [ -n "$KEEP" ]; then WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-audacity-empty.XXXXXX"); fi
}
end_session_on_exit stop_all

#==============================================================================
# The plug-in, alone on LV2_PATH, and its control input ports as lv2info reports them:
# symbol, name, minimum, maximum, default (tab-separated, in port order).
mkdir -p "$WORK/lv2"
cp -r "$BUNDLE" "$WORK/lv2/"
export LV2_PATH="$WORK/lv2"
LV2_PATH="$WORK/lv2" lv2info "$URI" >"$WORK/lv2info.txt" 2>"$WORK/lv2info.log" \
    || { echo "lv2info does not know $URI in $BUNDLE"; cat "$WORK/lv2info.log"; exit 1; }

plugin_name=$(sed -n 's/^\tName:[[:space:]]*//p' "$WORK/lv2info.txt" | head -n1)
plugin_author=$(sed -n 's/^\tAuthor:[[:space:]]*//p' "$WORK/lv2info.txt" | head -n1)
[ -n "$plugin_author" ] || plugin_author="n/a"   # what Audacity files a plug-in without one under

awk '
    function flush() {
        if (input && control) print symbol "\t" name "\t" min "\t" max "\t" def
        input = control = 0; symbol = name = min = max = def = ""
    }
    /^\tPort [0-9]+:/ { flush(); inport = 1; next }
    !inport { next }
    /#InputPort$/ { input = 1 }
    /#ControlPort$/ { control = 1 }
    /^\t\tSymbol:/ { sub(/^\t\tSymbol:[ \t]*/, ""); symbol = $0 }
    /^\t\tName:/ { sub(/^\t\tName:[ \t]*/, ""); name = $0 }
    /^\t\tMinimum:/ { min = $2 }
    /^\t\tMaximum:/ { max = $2 }
    /^\t\tDefault:/ { def = $2 }
    END { flush() }
' "$WORK/lv2info.txt" >"$WORK/ports.tsv"
[ -s "$WORK/ports.tsv" ] || { echo "$URI has no control input ports"; exit 1; }

# Audacity's settings key for a port: its lv2:name with spaces, slashes, backslashes, colons and
# equals signs as underscores. Two ports under one key could not be told apart.
key_of() { printf '%s' "$1" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//; s/[ /\\:=]/_/g'; }
dupes=$(cut -f2 "$WORK/ports.tsv" | while IFS= read -r n; do key_of "$n"; echo; done | sort | uniq -d)
[ -z "$dupes" ] || { echo "ports share an lv2:name, which Audacity cannot set apart: $dupes"; exit 1; }

declare -A VALUE
while IFS=$'\t' read -r symbol name min max def; do VALUE[$symbol]=$def; done <"$WORK/ports.tsv"

for setting in ${SETTINGS[@]+"${SETTINGS[@]}"}; do
    symbol=${setting%%=*}
    value=${setting#*=}
    line=$(awk -F'\t' -v s="$symbol" '$1 == s' "$WORK/ports.tsv")
    [ -n "$line" ] || { echo "no control input port '$symbol'; there are: $(cut -f1 "$WORK/ports.tsv" | tr '\n' ' ')"; exit 2; }
    IFS=$'\t' read -r _ _ min max _ <<<"$line"
    if ! awk -v v="$value" -v lo="$min" -v hi="$max" \
        'BEGIN { exit !(v ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/ && v + 0 >= lo + 0 && v + 0 <= hi + 0) }'; then
        echo "$symbol=$value: not a number from $min to $max (Audacity would drop every setting)"
        exit 2
    fi
    VALUE[$symbol]=$value
done

# The "Parameters=" line Audacity reads the settings from: every control input port, by key.
params_line() {
    local column=$1 symbol name min max def value
    while IFS=$'\t' read -r symbol name min max def; do
        if [ "$column" = current ]; then value=${VALUE[$symbol]}; else value=$def; fi
        printf '%s="%s" ' "$(key_of "$name")" "$value"
    done <"$WORK/ports.tsv" | sed 's/ $//'
}
CURRENT=$(params_line current)
DEFAULTS=$(params_line default)

#==============================================================================
# Audacity's configuration: the script module enabled (status 1, with the path and the file time
# Audacity compares before trusting it), no splash screen, a temporary folder of our own, WAV
# exported as 32-bit float (libsndfile's SF_FORMAT_FLOAT under SF_FORMAT_WAV = 0x10000), and the
# plug-in's current settings (under base64 of "Effect_LV2_<author>_<name>", the '=' escaped).
export HOME="$WORK/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
config="$XDG_CONFIG_HOME/audacity"
mkdir -p "$config" "$WORK/tmp"
if [ -n "$LIBRARY" ]; then
    mkdir -p "$XDG_DATA_HOME/vx7"
    cp -r "$LIBRARY" "$XDG_DATA_HOME/vx7/profiles"
fi
module_time=$(date -r "$MODULE" +%Y-%m-%dT%H:%M:%S)
cat >"$config/audacity.cfg" <<EOF
PrefsVersion=1.1.1r1
[GUI]
ShowSplashScreen=0
[Version]
Major=3
Minor=2
Micro=4
[Directories]
TempDir=$WORK/tmp
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=$MODULE
[ModuleDateTime]
mod-script-pipe=$module_time
[FileFormats]
ExportFormat_SF1=65536
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
EOF

settings_id=$(printf 'Effect_LV2_%s_%s' "$plugin_author" "$plugin_name" | base64 -w0 | sed 's/=/\\=/g')
registry_id=$(printf 'Effect_LV2_%s_%s_%s' "$plugin_author" "$plugin_name" "$URI" | base64 -w0 | sed 's/=/\\=/g')
group="pluginsettings/base64\\:$settings_id/private"
cat >"$config/pluginsettings.cfg" <<EOF
pluginsettingsversion=1.0
[pluginsettings]
[pluginsettings/base64\\:$settings_id]
[$group]
[$group/FactoryDefaults]
Parameters=$DEFAULTS
Initialized=1
[$group/CurrentSettings]
Parameters=$CURRENT
EOF

#==============================================================================
# Audacity also looks for LV2 bundles in "lv2" under the folder it starts in (a relative entry
# it adds to LV2_PATH); a folder of that name there, say a copy of the bundle, crashes it in
# lilv_world_load_bundle. So it starts in an empty folder.
mkdir -p "$WORK/cwd"
cd "$WORK/cwd"

# The X server (the first free display, which Xvfb reports once it is ready), then Audacity.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
wait_for 100 grep -q . "$WORK/display"
export DISPLAY=":$(head -n1 "$WORK/display")"

screenshot() {
    echo "windows: $(xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | paste -sd'|')"
    xwd -root -silent >"$WORK/screen.xwd" 2>/dev/null && echo "screenshot: $WORK/screen.xwd (kept with -k)"
}
fail() { echo "$*" >&2; screenshot >&2 || true; exit 1; }

registered() {
    G="[pluginregistry/Effect/base64\\:$registry_id]" awk '
        BEGIN { g = ENVIRON["G"] }
        found && /^\[/ { exit 1 }
        found && $0 == "Valid=1" { ok = 1; exit }
        $0 == g { found = 1 }
        END { exit !ok }' "$config/pluginregistry.cfg" 2>/dev/null
}
validators() { pgrep -u "$uid" -f '^/usr/bin/audacity --host' >/dev/null; }

# First start, script module off: Audacity finds the plug-ins and checks the new ones in child
# processes ("audacity --host PORT"). Such a child loads the script module too, when it is on,
# and makes the pipes anew under the server of the first process, which then never hears a
# command. So the registry is filled first, and Audacity started again with the module on.
sed -i 's/^mod-script-pipe=1$/mod-script-pipe=0/' "$config/audacity.cfg"
audacity >"$WORK/audacity-scan.log" 2>&1 &
scan_pid=$!
PIDS+=($scan_pid)
wait_for $((STEP_TIMEOUT * 10)) registered \
    || fail "Audacity did not register $URI as a valid effect (author '$plugin_author', name '$plugin_name')"
wait_for $((STEP_TIMEOUT * 10)) eval '! validators' || fail "Audacity's plug-in checks did not end"
stop_pid "$scan_pid"
unset 'PIDS[${#PIDS[@]}-1]'
# Stopped by a signal, it left its empty project behind, which the next start would offer to
# recover in a dialog that holds up every command.
rm -rf "${WORK:?}/tmp"/*
sed -i '/^\[ActiveProjects\]$/,/^\[/{/^[0-9]*=/d}' "$config/audacity.cfg"
sed -i 's/^mod-script-pipe=0$/mod-script-pipe=1/' "$config/audacity.cfg"

# Second start, script module on. Stale pipes of an Audacity that is gone would swallow the
# first command.
rm -f "$TO_PIPE" "$FROM_PIPE"
audacity >"$WORK/audacity.log" 2>&1 &
PIDS+=($!)
audacity_pid=$!

pipes_ready() { [ -p "$TO_PIPE" ] && [ -p "$FROM_PIPE" ]; }
wait_for $((STEP_TIMEOUT * 10)) pipes_ready || fail "Audacity made no script pipe (is mod-script-pipe enabled?)"
alive "$audacity_pid" || fail "Audacity exited at start"

# The module starts its pipe server before Audacity has a window; a command that arrives that
# early is never answered. So the first command waits for the project window.
main_window() { xdotool search --onlyvisible --name '^Audacity$' >/dev/null 2>&1; }
wait_for $((STEP_TIMEOUT * 10)) main_window || fail "Audacity showed no project window"
sleep 1

# Both ends opened read-write: opening then never blocks, whoever comes first.
exec 3<>"$TO_PIPE" 4<>"$FROM_PIPE"

# Sends one command and prints the reply (up to the empty line that ends it); fails unless the
# reply ends in "BatchCommand finished: OK".
command_ok() {
    local line reply="" last="" ended=""
    echo "$1" >&3
    while IFS= read -r -t "$STEP_TIMEOUT" -u 4 line; do
        if [ -z "$line" ] && [ -n "$reply" ]; then ended=1; break; fi
        reply+="$line"$'\n'
        [ -n "$line" ] && last=$line
    done
    [ -n "$ended" ] || fail "no reply from Audacity to '$1' within ${STEP_TIMEOUT}s (a dialog open?)"
    printf '%s' "$reply" >>"$WORK/replies.log"
    [ "$last" = "BatchCommand finished: OK" ] || { printf '%s' "$reply" >&2; fail "Audacity failed: $1"; }
    printf '%s' "$reply"
}

# The effect's command: its name in CamelCase by words, as Audacity makes it ("VX-7" -> "Vx-7").
effect_id=$(printf '%s' "$plugin_name" | awk '{ for (i = 1; i <= NF; i++) printf "%s", toupper(substr($i, 1, 1)) tolower(substr($i, 2)) }')
commands=$(command_ok "GetInfo: Type=Commands Format=Brief")
grep -q "^ *\"$effect_id\" " <<<"$commands" \
    || fail "Audacity lists no command $effect_id: the plug-in did not load (see $WORK/audacity.log)"

channels=$(soxi -c "$INPUT")
rm -f "$OUTPUT"
command_ok "Import2: Filename=\"$INPUT\"" >/dev/null
command_ok "SelectAll:" >/dev/null
command_ok "$effect_id:" >/dev/null
command_ok "Export2: Filename=\"$OUTPUT\" NumChannels=$channels" >/dev/null
[ -s "$OUTPUT" ] || fail "Audacity wrote no $OUTPUT"

echo "$OUTPUT: $plugin_name applied by Audacity $(dpkg-query -W -f='${Version}' audacity 2>/dev/null)" \
    "with ${SETTINGS[*]:-its defaults}"

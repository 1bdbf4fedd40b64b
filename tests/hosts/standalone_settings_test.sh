#!/usr/bin/env bash
# Guards the built Standalone against a damaged settings file (~/.config/VX-7.settings): with
# each kind of damage it starts, shows its window with default settings, says once on the
# standard error stream that the file was damaged and where it was kept, and keeps the file
# aside unchanged. A sound file is read as it is, without a word. Needs an X display (run under
# xvfb-run); the audio devices may be missing, the Standalone then runs without one.
#
# Usage: standalone_settings_test.sh <path to the Standalone> [python3]

set -euo pipefail

APP=${1:?path to the Standalone}
PYTHON=${2:-python3}
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/session_helpers.sh
source "$HERE/../../scripts/session_helpers.sh"

[ -x "$APP" ] || { echo "no Standalone at $APP"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no display: run under xvfb-run"; exit 1; }
command -v xwininfo >/dev/null || { echo "missing tool: xwininfo (x11-utils)"; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx7-standalone-settings.XXXXXX")
APP_PID=""

stop_app() {
    [ -n "$APP_PID" ] || return 0
    alive "$APP_PID" && kill "$APP_PID" 2>/dev/null
    for _ in $(seq 50); do alive "$APP_PID" || break; sleep 0.1; done
    alive "$APP_PID" && kill -9 "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=""
}

end_session_on_exit stop_app

# No JACK server is started for the Standalone's device list.
export JACK_NO_START_SERVER=1

# The settings files, one per case, as bytes.
"$PYTHON" - "$WORK/cases" <<'EOF'
import os, sys
folder = sys.argv[1]
os.makedirs(folder)
head = '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
def settings(values): return (head + values + '</PROPERTIES>\n').encode()
def state(val): return settings('  <VALUE name="filterState" val="%s"/>\n' % val)
whole = settings('  <VALUE name="audioSetup">\n    <DEVICESETUP deviceType="ALSA"/>\n  </VALUE>\n'
                 '  <VALUE name="shouldMuteInput" val="1"/>\n')
cases = {
    "damaged-empty": b"",
    "damaged-truncated-xml": whole[: len(whole) // 2],
    "damaged-huge-attribute": settings('  <VALUE name="windowX" val="%s"/>\n' % ("1" * (2 * 1024 * 1024))),
    "damaged-negative-state-size": state("-1.AAAA"),
    "damaged-huge-state-size": state("2147483647.AAAA"),
    "damaged-state-not-base64": state("this is not base 64"),
    "damaged-binary-junk": bytes((i * 151 + 7) & 0xFF for i in range(4096)),
    "sound": whole,
}
for name, data in cases.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
EOF

window_shown() { xwininfo -root -tree | grep -q '"VX-7"'; }

failures=0
fail() { echo "FAIL [$1] $2"; failures=$((failures + 1)); }

for case_file in "$WORK"/cases/*; do
    name=$(basename "$case_file")
    failures_before=$failures
    home="$WORK/home-$name"
    settings="$home/.config/VX-7.settings"
    mkdir -p "$home/.config"
    cp "$case_file" "$settings"

    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$APP" >"$WORK/$name.log" 2>&1 &
    APP_PID=$!

    # Up: its window is shown, so the settings were read and the message loop runs.
    shown=0
    for _ in $(seq 300); do
        alive "$APP_PID" || break
        if window_shown; then shown=1; break; fi
        sleep 0.1
    done

    if ! alive "$APP_PID"; then
        wait "$APP_PID" && status=0 || status=$?
        APP_PID=""
        fail "$name" "the Standalone ended at start-up (exit status $status)"
        tail -c 1500 "$WORK/$name.log"
        continue
    fi
    ((shown)) || fail "$name" "no window within 30 s: the Standalone hangs at start-up"

    # A moment with the window up: still running.
    sleep 1
    alive "$APP_PID" || fail "$name" "the Standalone ended after its window came up"
    stop_app

    messages=$(grep -c '^\[VX-7\] Standalone settings' "$WORK/$name.log" || true)

    if [[ $name == sound ]]; then
        [ "$messages" -eq 0 ] || fail "$name" "a sound settings file was reported damaged"
        cmp -s "$case_file" "$settings" || fail "$name" "a sound settings file was not read as it is"
        ls "$home/.config" | grep -q damaged && fail "$name" "a sound settings file was moved aside"
        ((failures == failures_before)) && echo "ok   [$name] read as it is"
        continue
    fi

    [ "$messages" -eq 1 ] || fail "$name" "expected one line saying the settings were damaged, found $messages"
    grep -q "^\[VX-7\] Standalone settings $settings are damaged .*kept as $settings.damaged\$" "$WORK/$name.log" ||
        fail "$name" "the message does not say where the damaged file was kept"
    cmp -s "$case_file" "$settings.damaged" || fail "$name" "the damaged file was not kept aside unchanged"
    ((failures == failures_before)) && echo "ok   [$name] $(grep '^\[VX-7\]' "$WORK/$name.log" | head -n1 | cut -c1-200)"
done

if ((failures > 0)); then
    for log in "$WORK"/*.log; do
        echo "---- $(basename "$log")"; tail -c 800 "$log"; echo
    done
    exit 1
fi
echo "every damaged settings file was kept aside and the Standalone started with defaults"

#!/usr/bin/env bash
# Makes a copy of VX-7's LV2 bundle whose plug-in binary is the run timer (bench/lv2/LV2RunTimer.cpp):
# the same URI, ports and data as the bundle itself (its files are linked, not copied), with
# every run() of the real binary timed into the file VX7_RUN_TIMER_FILE names. Point LV2_PATH at
# the folder the copy is made in.
#
# Usage: scripts/timed_bundle.sh BUNDLE RUN_TIMER.so FOLDER URI
#   makes FOLDER/VX-7.lv2 (FOLDER must not hold one yet).
set -euo pipefail
umask 022   # the bundle is for hosts that may run as another user
BUNDLE=$(cd "${1:?the VX-7.lv2 bundle}" && pwd)
TIMER=${2:?the run timer, vx7_lv2_run_timer.so}
FOLDER=${3:?the folder for the copy}
URI=${4:?the plug-in URI}
[ -f "$BUNDLE/manifest.ttl" ] || { echo "timed_bundle.sh: no manifest.ttl in $BUNDLE"; exit 1; }
[ -f "$BUNDLE/libVX-7.so" ] || { echo "timed_bundle.sh: no libVX-7.so in $BUNDLE"; exit 1; }
[ -f "$TIMER" ] || { echo "timed_bundle.sh: no run timer at $TIMER"; exit 1; }
# Its copy goes beside links to the bundle's files: under one of their names it would be written
# through the link into the bundle itself.
[ -e "$BUNDLE/$(basename "$TIMER")" ] && { echo "timed_bundle.sh: the run timer may not be named as a file of the bundle ($(basename "$TIMER"))"; exit 1; }
TIMED="$FOLDER/VX-7.lv2"
[ -e "$TIMED" ] && { echo "timed_bundle.sh: $TIMED exists"; exit 1; }

# manifest SOURCE [TARGET]: checks that SOURCE names the plug-in's binary as the bundle writes it,
# and writes TARGET with the run timer in its place.
manifest() {
    python3 - "$1" "${2:-}" "$URI" "$(basename "$TIMER")" <<'PY'
import sys
source, target, uri, timer = sys.argv[1:]
text = open(source).read()
head = "<%s>\n\ta lv2:Plugin ;\n\tlv2:binary <libVX-7.so> ;" % uri
if text.count(head) != 1:
    sys.exit("timed_bundle.sh: the manifest does not name the plug-in's binary as expected")
if target:
    open(target, "w").write(text.replace(head, head.replace("libVX-7.so", timer)))
PY
}
manifest "$BUNDLE/manifest.ttl"

# Made under another name and renamed when whole: a failure after this point leaves nothing but
# FOLDER behind.
mkdir -p "$FOLDER"
PART=$(mktemp -d "$FOLDER/.VX-7.lv2.XXXXXX")
trap 'rm -rf "$PART"' EXIT
chmod 755 "$PART"
for file in "$BUNDLE"/*; do ln -s "$file" "$PART/"; done
rm "$PART/manifest.ttl"
cp "$TIMER" "$PART/"
manifest "$BUNDLE/manifest.ttl" "$PART/manifest.ttl"
mv "$PART" "$TIMED"

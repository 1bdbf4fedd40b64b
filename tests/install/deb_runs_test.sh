#!/usr/bin/env bash
# Guards the unpacked package as something that runs: vx7-render from it reports the project's
# version and builds the processor for its parameter list, and an LV2 host's plug-in discovery
# (lilv's lv2ls and lv2info) finds the plug-in through an LV2_PATH that points at the unpacked
# usr/lib/lv2, and only through it.
#
# Usage: deb_runs_test.sh WORK VERSION LV2_URI   (WORK as left by deb_build.sh)

set -euo pipefail
WORK=$1 VERSION=$2 URI=$3
. "$(dirname "$0")/lib.sh"

ROOT=$WORK/root
[ -d "$ROOT/usr" ] || die "no unpacked package in $WORK"
for tool in lv2ls lv2info; do
    command -v "$tool" >/dev/null || die "missing tool: $tool (scripts/setup.sh installs lilv-utils)"
done

RENDER=$ROOT/usr/bin/vx7-render
expect_eq "vx7-render --version from the package" "vx7-render $VERSION" "$("$RENDER" --version)"
help=$("$RENDER" --help) || fail "vx7-render --help from the package failed"
grep -q '^ *nrEnabled ' <<<"$help" || fail "vx7-render --help from the package lists no parameters"

#==============================================================================
LV2_DIR=$ROOT/usr/lib/lv2
EMPTY=$(mktemp -d "${TMPDIR:-/tmp}/vx7-lv2-empty.XXXXXX")
trap 'rm -rf "$EMPTY"' EXIT

# Without the unpacked tree on LV2_PATH nothing is found, so a copy installed on this machine
# cannot stand in for the packaged one below.
if LV2_PATH=$EMPTY lv2ls | grep -qxF "$URI"; then
    fail "lv2ls finds $URI without the package on LV2_PATH"
fi

LV2_PATH=$LV2_DIR lv2ls | grep -qxF "$URI" || fail "lv2ls does not find $URI on LV2_PATH=$LV2_DIR"

info=$(LV2_PATH=$LV2_DIR lv2info "$URI") || fail "lv2info cannot describe $URI"
# The first of each: the plug-in's own lines come before those of its UI.
info_field() { sed -n "s/^[[:space:]]*$1:[[:space:]]*//p" <<<"$info" | sed -n 1p; }
expect_eq "lv2info Name" "VX-7" "$(info_field Name)"
expect_eq "lv2info Bundle" "file://$LV2_DIR/VX-7.lv2/" "$(info_field Bundle)"
expect_eq "lv2info Binary" "file://$LV2_DIR/VX-7.lv2/libVX-7.so" "$(info_field Binary)"
grep -qE '^[[:space:]]*Has latency:[[:space:]]+yes' <<<"$info" || fail "lv2info sees no latency port"

finish

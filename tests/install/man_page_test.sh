#!/usr/bin/env bash
# Guards the man pages of vx7-render and of the Standalone (vx7): each carries the project's
# version, man renders it without a warning and its NAME section is what apropos indexes; and
# vx7-render's documents exactly the options that `vx7-render --help` lists, so the two cannot
# drift apart.
#
# Usage: man_page_test.sh MAN_FOLDER RENDER VERSION   (MAN_FOLDER holds the built *.1.gz)

set -euo pipefail
MAN_DIR=$1 RENDER=$2 VERSION=$3
. "$(dirname "$0")/lib.sh"

for tool in man lexgrog; do
    command -v "$tool" >/dev/null || die "missing tool: $tool (package man-db)"
done

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vx7-man.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT

check_page() {   # name, title, NAME line
    local page=$MAN_DIR/$1.1.gz
    gzip -t "$page" || { fail "$page is not a valid gzip file"; return; }
    expect_eq "$1.1 title line" ".TH $2 1 \"\" \"VX-7 $VERSION\" \"User Commands\"" "$(zcat "$page" | sed -n 1p)"
    LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" >"$SCRATCH/page" 2>"$SCRATCH/warnings" \
        || fail "man cannot render $1.1"
    [ ! -s "$SCRATCH/warnings" ] || fail "man warns while rendering $1.1:"$'\n'"$(cat "$SCRATCH/warnings")"
    grep -q "^SYNOPSIS" "$SCRATCH/page" || fail "$1.1 has no SYNOPSIS"
    grep -qF "$3" <(lexgrog "$page") || fail "lexgrog does not find '$3' in $1.1"
}
check_page vx7-render VX7-RENDER "vx7-render - clean audio files"
check_page vx7 VX7 "vx7 - the VX-7 noise reducer"

# vx7-render's options: those in the usage text (the parameter table after it names no options),
# and those its page marks up as options (\-\-name, \-x). An option starts a word: "vx7-render"
# and "32-bit" hold none.
"$RENDER" --help | sed '/^Parameters for --set/,$d' | grep -oE -- '(^|[[:space:]([,])--?[a-zA-Z][a-z-]*' \
    | sed -E 's/^[^-]//' | LC_ALL=C sort -u >"$SCRATCH/help-options"
zcat "$MAN_DIR/vx7-render.1.gz" | grep -oE -- '(^|[[:space:]"(])\\-(\\-)?[a-zA-Z][a-z\\-]*' \
    | sed -E 's/^[^\\]//; s/\\//g; s/-$//' | LC_ALL=C sort -u >"$SCRATCH/page-options"
[ -s "$SCRATCH/help-options" ] || fail "found no options in vx7-render --help"
missing=$(LC_ALL=C comm -23 "$SCRATCH/help-options" "$SCRATCH/page-options")
extra=$(LC_ALL=C comm -13 "$SCRATCH/help-options" "$SCRATCH/page-options")
[ -z "$missing" ] || fail "options in --help that the man page does not document: $(echo $missing)"
[ -z "$extra" ] || fail "options in the man page that --help does not list: $(echo $extra)"

finish

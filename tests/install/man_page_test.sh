#!/usr/bin/env bash
# Guards the vx7-render man page: it carries the project's version, man renders it without a
# warning, its NAME section is what apropos indexes, and it documents exactly the options that
# `vx7-render --help` lists, so the two cannot drift apart.
#
# Usage: man_page_test.sh MAN_PAGE.gz RENDER VERSION

set -euo pipefail
MAN=$1 RENDER=$2 VERSION=$3
. "$(dirname "$0")/lib.sh"

for tool in man lexgrog; do
    command -v "$tool" >/dev/null || die "missing tool: $tool (package man-db)"
done
gzip -t "$MAN" || die "$MAN is not a valid gzip file"
SOURCE=$(zcat "$MAN")

expect_eq "title line" ".TH VX7-RENDER 1 \"\" \"VX-7 $VERSION\" \"User Commands\"" "$(head -n 1 <<<"$SOURCE")"

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vx7-man.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man --warnings -l "$MAN" >"$SCRATCH/page" 2>"$SCRATCH/warnings" \
    || fail "man cannot render the page"
[ ! -s "$SCRATCH/warnings" ] || fail "man warns while rendering:"$'\n'"$(cat "$SCRATCH/warnings")"
grep -q "vx7-render - clean audio files" <(lexgrog "$MAN") || fail "lexgrog finds no NAME line"
grep -q "^SYNOPSIS" "$SCRATCH/page" || fail "the rendered page has no SYNOPSIS"

# Options: those in the usage text (the parameter table after it names no options), and those
# the page marks up as options (\-\-name, \-x).
# An option starts a word: "vx7-render" and "32-bit" hold none.
"$RENDER" --help | sed '/^Parameters for --set/,$d' | grep -oE -- '(^|[[:space:]([,])--?[a-zA-Z][a-z-]*' \
    | sed -E 's/^[^-]//' | LC_ALL=C sort -u >"$SCRATCH/help-options"
grep -oE -- '(^|[[:space:]"(])\\-(\\-)?[a-zA-Z][a-z\\-]*' <<<"$SOURCE" | sed -E 's/^[^\\]//; s/\\//g; s/-$//' \
    | LC_ALL=C sort -u >"$SCRATCH/page-options"
missing=$(LC_ALL=C comm -23 "$SCRATCH/help-options" "$SCRATCH/page-options")
extra=$(LC_ALL=C comm -13 "$SCRATCH/help-options" "$SCRATCH/page-options")
[ -z "$missing" ] || fail "options in --help that the man page does not document: $(echo $missing)"
[ -z "$extra" ] || fail "options in the man page that --help does not list: $(echo $extra)"
[ -s "$SCRATCH/help-options" ] || fail "found no options in vx7-render --help"

finish

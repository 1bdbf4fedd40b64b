#!/usr/bin/env bash
# Guards the command-line identity of the installed tools, vx7-render and vx7-snapshot:
# --version and -V print "<tool> <project version>" and succeed, --help prints the usage and
# succeeds, and an unknown option fails with status 2 and a message on standard error only.
#
# Usage: tools_command_line_test.sh RENDER SNAPSHOT VERSION

set -euo pipefail
RENDER=$1 SNAPSHOT=$2 VERSION=$3
. "$(dirname "$0")/lib.sh"

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vx7-tools.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT

run() {   # program, arguments...: sets STATUS, OUT and ERR
    STATUS=0
    (cd "$SCRATCH" && "$@") >"$SCRATCH/out" 2>"$SCRATCH/err" || STATUS=$?
    OUT=$(cat "$SCRATCH/out")
    ERR=$(cat "$SCRATCH/err")
}

for program in "$RENDER" "$SNAPSHOT"; do
    name=$(basename "$program")

    for option in --version -V; do
        run "$program" "$option"
        expect_eq "$name $option: status" 0 "$STATUS"
        expect_eq "$name $option: output" "$name $VERSION" "$OUT"
        expect_eq "$name $option: standard error" "" "$ERR"
    done

    run "$program" --help
    expect_eq "$name --help: status" 0 "$STATUS"
    [[ "$(head -n 1 <<<"$OUT")" == "Usage: $name "* ]] || fail "$name --help does not start with its usage line"
    for option in --help --version; do
        grep -q -- "$option" <<<"$OUT" || fail "$name --help does not mention $option"
    done

    run "$program" --no-such-option
    expect_eq "$name --no-such-option: status" 2 "$STATUS"
    expect_eq "$name --no-such-option: standard output" "" "$OUT"
    [ -n "$ERR" ] || fail "$name --no-such-option says nothing on standard error"
done

# Neither wrote anything where it ran.
[ -z "$(ls -A "$SCRATCH" | grep -vx -e out -e err)" ] || fail "the tools left files behind: $(ls -A "$SCRATCH")"

finish

#!/usr/bin/env bash
# A fuzzing campaign on the saved-state parser and the feedback reply check (libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, clang, in build-asan/): each target for a
# bounded time, default 60 s, from a fresh random seed.
# Crashing inputs land in build-asan/fuzz-artefacts/; new coverage in build-asan/corpus/.
# Usage: scripts/fuzz.sh [seconds] [state|feedback]...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec "$root/scripts/sanitizers.sh" fuzz "${1:-60}" "${@:2}"

#!/usr/bin/env bash
# Configures (once) and builds everything into build/: the plug-in formats, tools, tests and
# benchmarks. Extra arguments go to the build tool, e.g. `scripts/build.sh --target VX7_VST3`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VX7_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"

# ccache keys on paths relative to the checkout, so another clone of the project (a CI run in a
# fresh folder) reuses what this machine already compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="${VX7_BUILD_TYPE:-Release}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" "$@"

#!/usr/bin/env bash
# Builds everything and runs the whole test suite: unit tests, and the plug-ins loaded in real
# hosts (JUCE's own hosting and jalv on a private JACK server).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VX7_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure --timeout 900 -j 2

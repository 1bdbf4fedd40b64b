#!/usr/bin/env bash
# Builds everything and runs the whole test suite: unit and stress tests, the plug-ins loaded in
# real hosts (JUCE's own hosting with its validation pass on a private X server, jalv on a
# private JACK server, and Ardour 7's headless session tools), then the sanitizer passes of
# scripts/sanitizers.sh: the unit and stress tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, both fuzz targets over their committed inputs and a fixed number
# of runs with a fixed seed, and the concurrency tests under ThreadSanitizer.
# VX7_SKIP_SANITIZERS=1 leaves those out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VX7_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh"
(cd "$build" && ctest --output-on-failure --timeout 900 -j 2)
echo "== build and tests: ${SECONDS} s"

if [ "${VX7_SKIP_SANITIZERS:-0}" != 1 ]; then
    "$root/scripts/sanitizers.sh"
    echo "== with the sanitizer passes: ${SECONDS} s"
fi

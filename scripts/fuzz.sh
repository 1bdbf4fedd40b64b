#!/usr/bin/env bash
# Builds the libFuzzer target over the saved state with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs it for a bounded time (default 60 s).
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds="${1:-60}"

"$root/scripts/setup.sh"
if ! command -v clang++-14 >/dev/null 2>&1 || [ ! -d /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DVX7_FUZZ=ON -DVX7_SANITIZERS=address,undefined \
    -DVX7_BUILD_TESTS=OFF -DVX7_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target vx7_fuzz_state

corpus="$build/corpus"
mkdir -p "$corpus"
"$build/bin/vx7_fuzz_state" -max_total_time="$seconds" -close_fd_mask=2 -rss_limit_mb=4096 "$corpus"

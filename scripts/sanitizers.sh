#!/usr/bin/env bash
# The sanitizer passes, each built with clang in a folder of its own; the first report that is
# not suppressed ends the run and fails the pass (halt_on_error):
#
#   asan  AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/: the unit tests and the
#         stress tests, then each fuzz target for a bounded time (VX7_FUZZ_SECONDS, default 60)
#         from its seed corpus in tests/fuzz/corpus/.
#   tsan  ThreadSanitizer, in build-tsan/: the concurrency stress tests.
#   fuzz [SECONDS] [TARGET...]  only the fuzzers (state, feedback; default both), in build-asan/.
#
# Usage: scripts/sanitizers.sh [asan] [tsan]     (no argument: both)
#        scripts/sanitizers.sh fuzz 600 state
#
# The builds are lean: -O1 with line tables only, no benchmarks, only the targets a pass runs;
# build-asan serves the tests and the fuzzers alike (the fuzzers' coverage instrumentation covers
# our own sources and juce_core only). ccache is shared with every other build and clone.
#
# Reports inside the framework that we cannot change are suppressed in tests/sanitizers/, each
# with its reason; our own code is never suppressed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
suppressions="$root/tests/sanitizers"

# As scripts/build.sh: ccache keys on paths relative to the checkout, and the debug line tables
# name files relative to it, so that any clone reuses what this machine compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

"$root/scripts/setup.sh"
if ! command -v clang++-14 >/dev/null 2>&1 || [ ! -d /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: clang-14 libclang-rt-14-dev"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev >/dev/null
fi

# configure FOLDER SANITIZERS FUZZ
configure() {
    local flags="-O1 -gline-tables-only -fdebug-prefix-map=$root=. -DNDEBUG"
    cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
        -DVX7_SANITIZERS="$2" -DVX7_FUZZ="$3" -DVX7_BUILD_TESTS=ON -DVX7_BUILD_BENCHMARKS=OFF >/dev/null
}

# The same options the test binaries carry as their defaults, here for the programs they start
# (vx7-render) as well: the first report that is not suppressed ends the run.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# fuzz SECONDS TARGET...: each target from its seed corpus, new inputs kept in build-asan/corpus/.
run_fuzzers() {
    local seconds="$1"; shift
    local targets=("$@")
    [ ${#targets[@]} -gt 0 ] || targets=(state feedback)

    local binaries=()
    for t in "${targets[@]}"; do binaries+=("vx7_fuzz_$t"); done
    cmake --build "$root/build-asan" --parallel "$(nproc)" --target "${binaries[@]}"

    for t in "${targets[@]}"; do
        local corpus="$root/build-asan/corpus/$t"
        local artefacts="$root/build-asan/fuzz-artefacts/$t/"
        mkdir -p "$corpus" "$artefacts"
        echo "== fuzzing $t for ${seconds} s"
        # The state target prints the processor's diagnostics for every refused state: they go.
        local quiet=()
        [ "$t" = state ] && quiet=(-close_fd_mask=2)
        "$root/build-asan/bin/vx7_fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$artefacts" "${quiet[@]}" \
            -dict="$root/tests/fuzz/$t.dict" "$corpus" "$root/tests/fuzz/corpus/$t"
    done
}

run_asan() {
    echo "== AddressSanitizer and UndefinedBehaviorSanitizer: unit and stress tests"
    configure "$root/build-asan" address,undefined ON
    cmake --build "$root/build-asan" --parallel "$(nproc)" --target vx7_tests vx7_stress_tests vx7-render
    ctest --test-dir "$root/build-asan" -L '^(unit|stress)$' --output-on-failure --timeout 900 -j "$(nproc)"
    run_fuzzers "${VX7_FUZZ_SECONDS:-60}"
}

run_tsan() {
    echo "== ThreadSanitizer: concurrency stress tests"
    configure "$root/build-tsan" thread OFF
    cmake --build "$root/build-tsan" --parallel "$(nproc)" --target vx7_stress_tests
    ctest --test-dir "$root/build-tsan" -L '^stress$' -R '^Concurrency' --output-on-failure --timeout 900 -j "$(nproc)"
}

passes=("$@")
[ ${#passes[@]} -gt 0 ] || passes=(asan tsan)

case "${passes[0]}" in
    fuzz)
        configure "$root/build-asan" address,undefined ON
        run_fuzzers "${passes[1]:-60}" "${passes[@]:2}"
        ;;
    *)
        for pass in "${passes[@]}"; do
            case "$pass" in
                asan) run_asan ;;
                tsan) run_tsan ;;
                *) echo "unknown pass: $pass (asan, tsan or fuzz)" >&2; exit 2 ;;
            esac
        done
        ;;
esac

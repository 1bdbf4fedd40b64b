#!/usr/bin/env bash
# The sanitizer passes, each built with clang in a folder of its own; the first report that is
# not suppressed ends the run and fails the pass (halt_on_error):
#
#   asan  AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/: the unit tests and the
#         stress tests, then each fuzz target's deterministic pass: every committed finding
#         (tests/fuzz/regressions/) and seed (tests/fuzz/corpus/) once, then a fixed number of
#         runs from the seeds with a fixed random seed, so that one commit always gets the same
#         answer.
#   tsan  ThreadSanitizer, in build-tsan/: the concurrency stress tests, and the LV2 plug-in (its
#         wrapper and window) in a lilv host that opens and closes the window while it automates
#         the control ports.
#   replay  only the fuzz targets' deterministic pass, in build-asan/.
#   fuzz [SECONDS] [TARGET...]  a fuzzing campaign (state, feedback; default both) of SECONDS
#         each (default 60), with a fresh random seed: new inputs are kept in build-asan/corpus/,
#         crashing ones in build-asan/fuzz-artefacts/. Whatever it finds is fixed and committed to
#         tests/fuzz/regressions/<target>/ with a named test.
#
# Usage: scripts/sanitizers.sh [asan] [tsan]     (no argument: both)
#        scripts/sanitizers.sh fuzz 1800 state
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
    local flags="-O1 -gline-tables-only -ffile-prefix-map=$root=. -DNDEBUG"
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

# The fuzz targets and how many runs their fixed-seed pass makes (a few tens of seconds each).
declare -A fuzz_runs=([state]=4000 [feedback]=100000)

# libFuzzer's options for a target: its dictionary, a time-out and memory limit per input, and
# for the state target no printing of the processor's diagnostics for every refused state.
# The deterministic pass allows each input fixed_pass_timeout seconds: every input it runs
# takes a small fraction of that even in this build, and an input that takes longer is a
# finding (a host would freeze on it), so it fails the pass. A campaign allows more, for a
# machine busy with other work.
fixed_pass_timeout=2
fuzz_options() {
    local options=(-timeout="${3:-20}" -rss_limit_mb=4096 -dict="${2:-$root/tests/fuzz/$1.dict}")
    [ "$1" = state ] && options+=(-close_fd_mask=2)
    echo "${options[@]}"
}

build_fuzzers() {
    local binaries=()
    for t in "$@"; do binaries+=("vx7_fuzz_$t"); done
    cmake --build "$root/build-asan" --parallel "$(nproc)" --target "${binaries[@]}"
}

# replay_fuzzers TARGET...: the deterministic pass.
replay_fuzzers() {
    build_fuzzers "$@"
    for t in "$@"; do
        local binary="$root/build-asan/bin/vx7_fuzz_$t"
        # shellcheck disable=SC2207
        local options=($(fuzz_options "$t" "" "$fixed_pass_timeout"))

        echo "== fuzz target $t: committed findings and seeds"
        "$binary" "${options[@]}" "$root/tests/fuzz/regressions/$t"/* "$root/tests/fuzz/corpus/$t"/*

        # The same inputs in the same order on every run: a fixed seed, no rereading of the corpus
        # folder on a timer (-reload), and the same addresses, since comparisons of pointers steer
        # the search too: setarch -R turns address space randomisation off, and as the command
        # line and the environment lie on the stack, the fuzzer runs in a scratch folder (a name
        # of fixed length) with short relative paths and a fixed environment, wherever the clone
        # is and whoever starts it. (The build names its files relative to the clone, too.)
        echo "== fuzz target $t: ${fuzz_runs[$t]} runs from the seeds, seed 1"
        local scratch
        scratch="$(mktemp -d)"
        mkdir "$scratch/new"
        ln -s "$binary" "$scratch/fuzzer"
        ln -s "$root/tests/fuzz/$t.dict" "$scratch/dict"
        ln -s "$root/tests/fuzz/corpus/$t" "$scratch/seeds"
        ln -s "$suppressions/ubsan.supp" "$scratch/ubsan.supp"
        # shellcheck disable=SC2207
        local fixed=($(fuzz_options "$t" dict "$fixed_pass_timeout"))
        (cd "$scratch" && env -i PATH=/usr/bin:/bin ASAN_OPTIONS="$ASAN_OPTIONS" \
            UBSAN_OPTIONS="${UBSAN_OPTIONS%%suppressions=*}suppressions=ubsan.supp" \
            setarch -R ./fuzzer "${fixed[@]}" -seed=1 -runs="${fuzz_runs[$t]}" -reload=0 -print_final_stats=1 \
            -artifact_prefix=./ new seeds) \
            || { echo "the failing input is kept in $scratch" >&2; exit 1; }
        rm -rf "$scratch"
    done
}

# campaign_fuzzers SECONDS TARGET...: each target for SECONDS, new inputs kept in build-asan/corpus/.
campaign_fuzzers() {
    local seconds="$1"; shift
    build_fuzzers "$@"
    for t in "$@"; do
        local corpus="$root/build-asan/corpus/$t"
        local artefacts="$root/build-asan/fuzz-artefacts/$t/"
        mkdir -p "$corpus" "$artefacts"
        # shellcheck disable=SC2207
        local options=($(fuzz_options "$t"))
        echo "== fuzzing $t for ${seconds} s"
        "$root/build-asan/bin/vx7_fuzz_$t" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$artefacts" "$corpus" "$root/tests/fuzz/corpus/$t"
    done
}

run_asan() {
    echo "== AddressSanitizer and UndefinedBehaviorSanitizer: unit and stress tests"
    configure "$root/build-asan" address,undefined ON
    cmake --build "$root/build-asan" --parallel "$(nproc)" --target vx7_tests vx7_stress_tests vx7-render
    ctest --test-dir "$root/build-asan" -L '^(unit|stress)$' --output-on-failure --timeout 900 -j "$(nproc)"
    replay_fuzzers state feedback
}

run_tsan() {
    echo "== ThreadSanitizer: concurrency stress tests, the LV2 plug-in's window against its audio thread"
    configure "$root/build-tsan" thread OFF
    cmake --build "$root/build-tsan" --parallel "$(nproc)" --target vx7_stress_tests vx7_lv2_editor_tests
    ctest --test-dir "$root/build-tsan" -L '^stress$' -R '^Concurrency' --output-on-failure --timeout 900 -j "$(nproc)"
    ctest --test-dir "$root/build-tsan" -R '^vx7_host_lv2_editor$' --output-on-failure --timeout 900
}

passes=("$@")
[ ${#passes[@]} -gt 0 ] || passes=(asan tsan)

case "${passes[0]}" in
    fuzz)
        configure "$root/build-asan" address,undefined ON
        targets=("${passes[@]:2}")
        [ ${#targets[@]} -gt 0 ] || targets=(state feedback)
        campaign_fuzzers "${passes[1]:-60}" "${targets[@]}"
        ;;
    *)
        for pass in "${passes[@]}"; do
            case "$pass" in
                asan) run_asan ;;
                tsan) run_tsan ;;
                replay)
                    configure "$root/build-asan" address,undefined ON
                    replay_fuzzers state feedback
                    ;;
                *) echo "unknown pass: $pass (asan, tsan, replay or fuzz)" >&2; exit 2 ;;
            esac
        done
        ;;
esac

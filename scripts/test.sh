#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, the
# same suite again in a shuffled order, then AddressSanitizer +
# UndefinedBehaviorSanitizer, then ThreadSanitizer over the tests labelled
# "tsan", then the INI parser fuzzer. Ends with one line per step: its result
# and how long it took.
#
#   scripts/test.sh
#   LIBAPI_JOBS=2 scripts/test.sh              at most 2 build and test jobs (default: every core)
#   GTEST_RANDOM_SEED=4711 scripts/test.sh     replay the shuffled order of an earlier run
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${LIBAPI_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "test.sh: LIBAPI_JOBS must be a whole number above 0, not \"$jobs\"" >&2
    exit 2
fi
# gtest takes seeds from 1 to 99999 (0 would pick one from the clock, unprinted).
seed=${GTEST_RANDOM_SEED:-$(( RANDOM % 99999 + 1 ))}
if ! [[ "$seed" =~ ^[1-9][0-9]{0,4}$ ]]; then
    echo "test.sh: GTEST_RANDOM_SEED must be a whole number from 1 to 99999, not \"$seed\"" >&2
    exit 2
fi
fuzz_dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
fuzz_log=$fuzz_dir/fuzz-output.txt

start=$(date +%s)
summary=()       # "result|seconds|step" of every step that ran
current=""       # the step under way
current_start=0

finish_step() {  # <result>
    summary+=("$1|$(( $(date +%s) - current_start ))|$current")
    current=""
}

print_summary() {
    local status=$?
    trap - EXIT
    [ -z "$current" ] || finish_step "FAILED"
    printf '\n==== summary (%s jobs)\n' "$jobs"
    local line result seconds name
    for line in "${summary[@]}"; do
        IFS='|' read -r result seconds name <<<"$line"
        printf '%-7s %5ss  %s\n' "$result" "$seconds" "$name"
    done
    if [ "$status" -eq 0 ]; then
        printf 'all passed in %ss\n' "$(( $(date +%s) - start ))"
    else
        printf 'FAILED after %ss (status %s)\n' "$(( $(date +%s) - start ))" "$status"
    fi
    exit "$status"
}
trap print_summary EXIT

step() {  # <name> <command...>: runs the command as one step of the summary
    current=$1
    shift
    current_start=$(date +%s)
    printf '\n==== %s (%ss)\n' "$current" "$(( current_start - start ))"
    "$@"
    finish_step "ok"
}

configure() {  # <dir> [cmake args...]
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

build_plain() {
    configure build -DLIBAPI_BUILD_BENCHMARKS=ON
    ninja -C build -j "$jobs"
}

build_asan() {
    configure build-asan -DLIBAPI_SANITIZE=address,undefined -DLIBAPI_BUILD_BENCHMARKS=OFF
    ninja -C build-asan -j "$jobs"
}

tests_asan() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j "$jobs"
}

tsan_tests=()
build_tsan() {
    configure build-tsan -DLIBAPI_SANITIZE=thread -DLIBAPI_BUILD_BENCHMARKS=OFF
    # A test is named after its executable, or its executable and a case
    # ("Exe.Suite.Case") where one case runs in a process of its own.
    mapfile -t tsan_tests < <(ctest --test-dir build-tsan -N -L tsan |
        sed -n 's/^ *Test *#[0-9]*: *\([^.]*\).*/\1/p' | sort -u)
    if [ "${#tsan_tests[@]}" -gt 0 ]; then
        ninja -C build-tsan -j "$jobs" "${tsan_tests[@]}"
    fi
}

tests_tsan() {
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan
}

# The fuzzer writes a line every few thousand inputs; only its verdict is shown.
fuzz() {
    mkdir -p "$fuzz_dir"
    if ! "$root/scripts/fuzz.sh" >"$fuzz_log" 2>&1; then
        echo "test.sh: the fuzzer failed; the end of $fuzz_log:"
        tail -n 40 "$fuzz_log"
        return 1
    fi
    tail -n 1 "$fuzz_log"
}

step "dependencies" "$root/scripts/install-deps.sh"
step "build" build_plain
step "tests" ctest --test-dir build --output-on-failure -j "$jobs"
# Catches tests that pass only in the order they are written in.
step "tests shuffled (GTEST_RANDOM_SEED=$seed)" \
    env GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed" ctest --test-dir build --output-on-failure -j "$jobs"
step "build with address,undefined sanitizers" build_asan
step "tests with address,undefined sanitizers" tests_asan
step "build with thread sanitizer" build_tsan
if [ "${#tsan_tests[@]}" -gt 0 ]; then
    step "tests with thread sanitizer" tests_tsan
fi
if [ -x "$root/scripts/fuzz.sh" ]; then
    step "fuzzing (output in ${fuzz_log#"$root"/})" fuzz
fi

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, then
# AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer over the
# tests labelled "tsan", then the INI parser fuzzer.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)
start=$(date +%s)

step() { printf '\n==== %s (%ss)\n' "$*" "$(( $(date +%s) - start ))"; }

step "dependencies"
"$root/scripts/install-deps.sh"

configure() {  # <dir> [cmake args...]
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

step "build"
configure build -DLIBAPI_BUILD_BENCHMARKS=ON
ninja -C build -j "$jobs"
step "tests"
ctest --test-dir build --output-on-failure -j "$jobs"

step "build with address,undefined sanitizers"
configure build-asan -DLIBAPI_SANITIZE=address,undefined -DLIBAPI_BUILD_BENCHMARKS=OFF
ninja -C build-asan -j "$jobs"
step "tests with address,undefined sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "build with thread sanitizer"
configure build-tsan -DLIBAPI_SANITIZE=thread -DLIBAPI_BUILD_BENCHMARKS=OFF
# Test names are their executables' names.
mapfile -t tsan_tests < <(ctest --test-dir build-tsan -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ "${#tsan_tests[@]}" -gt 0 ]; then
    ninja -C build-tsan -j "$jobs" "${tsan_tests[@]}"
    step "tests with thread sanitizer"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan
fi

if [ -x "$root/scripts/fuzz.sh" ]; then
    step "fuzzing"
    "$root/scripts/fuzz.sh"
fi

step "all passed"

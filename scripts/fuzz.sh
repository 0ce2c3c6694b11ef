#!/usr/bin/env bash
# Builds the INI parser fuzzer (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) over the utils INI sources and runs it, seeded
# with the test fixtures. Fails on any crash, hang or sanitizer report.
#
#   scripts/fuzz.sh            run for 60 s
#   FUZZ_SECONDS=300 scripts/fuzz.sh
#   scripts/fuzz.sh INPUT...   replay inputs (for example a crash artifact)
set -Eeuo pipefail

readonly SELF="fuzz"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly ROOT
readonly OUT="${FUZZ_BUILD_DIR:-${ROOT}/build-fuzz}"
readonly SECONDS_TO_RUN="${FUZZ_SECONDS:-60}"

log() { echo "${SELF}: $*"; }
die() { echo "${SELF}: error: $*" >&2; exit 1; }

command -v clang++ >/dev/null 2>&1 || die "clang++ not found: run scripts/install-deps.sh"
mkdir -p "${OUT}/corpus" "${OUT}/artifacts"

log "building ${OUT}/IniParser_fuzz"
clang++ -std=c++17 -g -O1 -Wall -Wextra \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"${ROOT}" \
  "${ROOT}/tests/fuzz/IniParser_fuzz.cpp" "${ROOT}/utils/Ini/IniParser.cpp" "${ROOT}/utils/BoundedFile.cpp" \
  -o "${OUT}/IniParser_fuzz" || die "building the fuzzer failed"

if (( $# > 0 )); then
  exec "${OUT}/IniParser_fuzz" "$@"
fi

# The test fixtures (read recursively) are read-only seeds; new inputs
# collect in the build folder.
seeds=("${ROOT}/tests/utils/fixtures")

log "running for ${SECONDS_TO_RUN} s"
"${OUT}/IniParser_fuzz" \
  -max_total_time="${SECONDS_TO_RUN}" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix="${OUT}/artifacts/" \
  "${OUT}/corpus" "${seeds[@]}" \
  || die "the fuzzer found a failure; see ${OUT}/artifacts/"
log "no failure found"

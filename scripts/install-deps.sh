#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12 (run as root
# on a fresh machine; CI runs it first), then ONNX Runtime into .deps/.
#
# Idempotent: packages already installed are not handed to apt at all, and
# apt-get update runs only when something must be installed, so a second run
# takes seconds.
set -Eeuo pipefail

readonly SELF="install-deps"
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly SCRIPT_DIR

log() { echo "${SELF}: $*"; }
die() { echo "${SELF}: error: $*" >&2; exit 1; }
trap 'echo "${SELF}: error: command failed (exit $?) at line ${LINENO}: ${BASH_COMMAND}" >&2' ERR

START_SECONDS=${SECONDS}

# libclang-rt-14-dev carries clang 14's sanitizer and libFuzzer runtimes
# (libclang_rt.fuzzer-x86_64.a, LeakSanitizer); clang alone does not.
readonly PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libopencv-dev libeigen3-dev libopen3d-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-numpy python3-onnx python3-opencv
  clang libclang-rt-14-dev
)

TMP=""
cleanup() { if [[ -n "${TMP}" ]]; then rm -rf "${TMP}"; fi; }
trap cleanup EXIT

missing_packages() {
  local -A installed=()
  local name status
  # Unknown packages make dpkg-query exit non-zero; they simply stay missing.
  while read -r name status; do
    if [[ "${status}" == "installed" ]]; then installed["${name%%:*}"]=1; fi
  done < <(dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
  local p
  for p in "${PACKAGES[@]}"; do
    if [[ -z "${installed[${p}]:-}" ]]; then echo "${p}"; fi
  done
  # Node.js and npm may come from elsewhere than Debian (the machine image
  # has its own build); only a missing command asks for Debian's packages.
  if ! command -v node >/dev/null 2>&1; then echo nodejs; fi
  if ! command -v npm >/dev/null 2>&1; then echo npm; fi
}

install_packages() {
  local -a missing
  mapfile -t missing < <(missing_packages)
  if (( ${#missing[@]} == 0 )); then
    log "all Debian packages present"
    return 0
  fi
  log "missing: ${missing[*]}"
  [[ "$(id -u)" == 0 ]] || die "installing packages needs root; run this script as root"
  command -v apt-get >/dev/null 2>&1 || die "apt-get not found: this script expects Debian 12"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -q -o DPkg::Lock::Timeout=300 update || die "apt-get update failed"
  apt-get -q -y -o DPkg::Lock::Timeout=300 install --no-install-recommends "${missing[@]}" \
    || die "apt-get install failed for: ${missing[*]}"
  mapfile -t missing < <(missing_packages)
  (( ${#missing[@]} == 0 )) || die "still missing after apt-get install: ${missing[*]}"
}

# Checks that what the tests rely on really works, not only that packages
# are registered.
check_tools() {
  TMP="$(mktemp -d "${TMPDIR:-/tmp}/${SELF}.XXXXXX")"
  local cmd
  for cmd in g++ cmake ninja clang++ node npm; do
    command -v "${cmd}" >/dev/null 2>&1 || die "'${cmd}' not found after installing packages"
  done

  /usr/bin/python3 -c 'import numpy, cv2, onnx' 2>"${TMP}/python.log" \
    || { cat "${TMP}/python.log" >&2; die "/usr/bin/python3 cannot import numpy, cv2 and onnx"; }

  cat > "${TMP}/fuzz.cpp" <<'EOF'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
EOF
  clang++ -fsanitize=fuzzer,address "${TMP}/fuzz.cpp" -o "${TMP}/fuzz" 2>"${TMP}/fuzz.log" \
    || { cat "${TMP}/fuzz.log" >&2; die "clang++ -fsanitize=fuzzer,address does not link (libclang-rt-14-dev)"; }
  log "tools checked: python3 modules, clang++ -fsanitize=fuzzer,address"
}

main() {
  install_packages
  check_tools
  "${SCRIPT_DIR}/install-onnxruntime.sh" || die "installing ONNX Runtime failed"
  log "done in $((SECONDS - START_SECONDS)) s"
}

main "$@"

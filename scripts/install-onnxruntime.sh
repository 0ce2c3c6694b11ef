#!/usr/bin/env bash
# Installs ONNX Runtime 1.21.0 into <repo>/.deps/onnxruntime/{include,lib}.
#
# Debian 12 does not package ONNX Runtime. The headers come from Debian 13's
# libonnxruntime-dev (only usr/include/onnxruntime: its CMake files name a
# different SONAME); Debian 13's library needs a newer glibc than Debian 12
# has, so the library comes from the npm package onnxruntime-node, whose
# x64 build runs here. Both downloads are checked: the .deb by apt's signed
# indexes and a pinned sha256, the npm tarball by the registry's integrity
# and a pinned sha512.
#
# Idempotent: a stamp file records what was installed; a run that finds the
# same stamp only repeats the smoke test.
set -Eeuo pipefail

readonly ORT_VERSION="1.21.0"
readonly DEB_PACKAGE="libonnxruntime-dev"
readonly DEB_VERSION="1.21.0+dfsg-1"
readonly DEB_SUITE="trixie"
readonly DEB_SHA256="14f7d959d5deacbcf1504830d4189f91fc67382b399ed9ae9d3aa9c4050ced08"
readonly NPM_PACKAGE="onnxruntime-node@${ORT_VERSION}"
readonly NPM_SHA512="35e6825fa596d8bf1c4424aacb76c89e5a39a238d0aaed9f0f70fef56e6a6f98abc31844c96297787daf67c5bdafa57168c3d46a7fb8ffb343c1932da2e67113"
readonly NPM_LIB_PATH="package/bin/napi-v3/linux/x64/libonnxruntime.so.${ORT_VERSION}"
readonly KEYRING="/usr/share/keyrings/debian-archive-keyring.gpg"

readonly SELF="install-onnxruntime"
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly SCRIPT_DIR
ROOT="$(cd "${SCRIPT_DIR}/.." && pwd)"
readonly ROOT
readonly DEPS_DIR="${ROOT}/.deps"
readonly PREFIX="${DEPS_DIR}/onnxruntime"
readonly STAMP="${PREFIX}/.installed"
readonly STAMP_TEXT="onnxruntime ${ORT_VERSION}; headers ${DEB_PACKAGE} ${DEB_VERSION} sha256 ${DEB_SHA256}; library ${NPM_PACKAGE} sha512 ${NPM_SHA512}"

log() { echo "${SELF}: $*"; }
die() { echo "${SELF}: error: $*" >&2; exit 1; }
trap 'echo "${SELF}: error: command failed (exit $?) at line ${LINENO}: ${BASH_COMMAND}" >&2' ERR

START_SECONDS=${SECONDS}
TMP=""
STAGE=""
HEADERS_PID=""
cleanup() {
  # A header fetch still running finishes (apt has its own time-outs) before
  # its directory goes away.
  if [[ -n "${HEADERS_PID}" ]]; then wait "${HEADERS_PID}" 2>/dev/null || true; fi
  if [[ -n "${TMP}" ]]; then rm -rf "${TMP}"; fi
  if [[ -n "${STAGE}" ]]; then rm -rf "${STAGE}"; fi
}
trap cleanup EXIT

need() {
  local tool
  for tool in "$@"; do
    command -v "${tool}" >/dev/null 2>&1 || die "'${tool}' not found; run scripts/install-deps.sh first"
  done
}

# The archive URI comes from this machine's own apt sources, so no mirror is
# named here. deb822 first, then the one-line format; security archives and
# CD-ROMs do not carry the main suite.
archive_uri() {
  local uri=""
  local deb822="/etc/apt/sources.list.d/debian.sources"
  if [[ -r "${deb822}" ]]; then
    uri="$(awk '
      function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
      function flush(  n, a) {
        if (!found && uris != "" && types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no" &&
            suites !~ /-security/ && uris !~ /^cdrom:/) {
          n = split(uris, a, /[ \t]+/); print a[1]; found = 1
        }
        uris = ""; types = ""; suites = ""; enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[^ \t][^:]*:/ {
        key = $0; sub(/:.*/, "", key); key = tolower(trim(key))
        val = $0; sub(/^[^:]*:/, "", val); val = trim(val)
        if (key == "uris") uris = val
        else if (key == "types") types = val
        else if (key == "suites") suites = val
        else if (key == "enabled") enabled = tolower(val)
      }
      END { flush() }
    ' "${deb822}")"
  fi
  if [[ -z "${uri}" && -r /etc/apt/sources.list ]]; then
    uri="$(awk '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if (i + 1 <= NF && $(i + 1) !~ /-security/ && $i !~ /^cdrom:/) { print $i; exit }
      }
    ' /etc/apt/sources.list)"
  fi
  [[ -n "${uri}" ]] || die "no Debian archive URI found in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
  echo "${uri}"
}

# Returns non-zero (after saying why) instead of exiting, so a broken prefix
# with a good stamp can be reinstalled.
smoke_test() {
  local dir="$1" work="$2"
  local bin="${work}/ort_smoke"
  if ! g++ -std=c++17 -O0 -Wall -Wextra -I"${dir}/include" "${SCRIPT_DIR}/ort_smoke.cpp" \
       -L"${dir}/lib" -Wl,-rpath,"${dir}/lib" -lonnxruntime -o "${bin}"; then
    echo "${SELF}: error: smoke test: compiling scripts/ort_smoke.cpp against ${dir} failed" >&2
    return 1
  fi
  local got
  if ! got="$("${bin}")"; then
    echo "${SELF}: error: smoke test: ort_smoke failed against ${dir}" >&2
    return 1
  fi
  if [[ "${got}" != "${ORT_VERSION}" ]]; then
    echo "${SELF}: error: smoke test: library reports version '${got}', expected '${ORT_VERSION}'" >&2
    return 1
  fi
  log "smoke test passed: library reports ${got}"
}

prefix_complete() {
  [[ -f "${STAMP}" && "$(cat "${STAMP}")" == "${STAMP_TEXT}" &&
     -f "${PREFIX}/include/onnxruntime_cxx_api.h" &&
     -f "${PREFIX}/lib/libonnxruntime.so.${ORT_VERSION}" &&
     -L "${PREFIX}/lib/libonnxruntime.so.1" && -L "${PREFIX}/lib/libonnxruntime.so" ]]
}

fetch_headers() {
  local stage="$1"
  local apt_dir="${TMP}/apt" uri
  uri="$(archive_uri)"
  log "fetching headers: ${DEB_PACKAGE} ${DEB_VERSION} (${DEB_SUITE})"
  mkdir -p "${apt_dir}/lists/partial" "${apt_dir}/cache/archives/partial" \
           "${apt_dir}/sources.list.d" "${apt_dir}/preferences.d" "${apt_dir}/debs"
  : > "${apt_dir}/status"
  [[ -r "${KEYRING}" ]] || die "Debian archive keyring ${KEYRING} missing (package debian-archive-keyring)"
  echo "deb [signed-by=${KEYRING}] ${uri} ${DEB_SUITE} main" > "${apt_dir}/sources.list"

  # Host apt.conf.d stays in force (proxies); sources, lists, cache, status
  # and pins are private, so the host's apt state is never touched.
  local -a apt_opts=(
    -o "Dir::Etc::SourceList=${apt_dir}/sources.list"
    -o "Dir::Etc::SourceParts=${apt_dir}/sources.list.d"
    -o "Dir::Etc::Preferences=${apt_dir}/preferences"
    -o "Dir::Etc::PreferencesParts=${apt_dir}/preferences.d"
    -o "Dir::State::Lists=${apt_dir}/lists"
    -o "Dir::State::status=${apt_dir}/status"
    -o "Dir::State::extended_states=${apt_dir}/extended_states"
    -o "Dir::Cache=${apt_dir}/cache"
    -o "Acquire::Languages=none"
    -o "APT::Architecture=amd64"
    -o "APT::Architectures=amd64"
  )
  # Let apt's unprivileged downloader write into the private dirs.
  if [[ "$(id -u)" == 0 ]] && id -u _apt >/dev/null 2>&1; then
    chmod 0755 "${TMP}"
    chown -R _apt:root "${apt_dir}/lists" "${apt_dir}/cache" "${apt_dir}/debs"
  fi

  apt-get -q "${apt_opts[@]}" update >"${TMP}/apt-update.log" 2>&1 \
    || { cat "${TMP}/apt-update.log" >&2; die "apt-get update for ${DEB_SUITE} from ${uri} failed"; }
  if grep -E '^(W|E):' "${TMP}/apt-update.log" >&2; then
    die "apt-get update for ${DEB_SUITE} from ${uri} reported problems (see above)"
  fi
  (cd "${apt_dir}/debs" && apt-get -q "${apt_opts[@]}" download "${DEB_PACKAGE}=${DEB_VERSION}") \
    >"${TMP}/apt-download.log" 2>&1 \
    || { cat "${TMP}/apt-download.log" >&2; die "apt-get download ${DEB_PACKAGE}=${DEB_VERSION} failed"; }

  local deb
  deb="$(find "${apt_dir}/debs" -maxdepth 1 -name "${DEB_PACKAGE}_*.deb" -print -quit)"
  [[ -n "${deb}" ]] || die "apt-get download left no ${DEB_PACKAGE} .deb"
  local sum
  sum="$(sha256sum "${deb}" | cut -d' ' -f1)"
  [[ "${sum}" == "${DEB_SHA256}" ]] || die "${deb##*/}: sha256 ${sum}, pinned ${DEB_SHA256}"

  dpkg-deb -x "${deb}" "${TMP}/deb"
  local src="${TMP}/deb/usr/include/onnxruntime"
  [[ -f "${src}/onnxruntime_cxx_api.h" ]] || die "${deb##*/} holds no usr/include/onnxruntime/onnxruntime_cxx_api.h"
  mkdir -p "${stage}/include"
  cp -R "${src}/." "${stage}/include/"
}

fetch_library() {
  local stage="$1"
  local npm_dir="${TMP}/npm"
  mkdir -p "${npm_dir}"
  log "fetching library: ${NPM_PACKAGE}"
  local integrity
  integrity="$(npm view "${NPM_PACKAGE}" dist.integrity)" || die "npm view ${NPM_PACKAGE} dist.integrity failed"
  # An integrity field may list several hashes; take the sha512 one.
  local reported=""
  local item
  for item in ${integrity}; do
    if [[ "${item}" == sha512-* ]]; then reported="${item#sha512-}"; break; fi
  done
  [[ -n "${reported}" ]] || die "registry reports no sha512 integrity for ${NPM_PACKAGE} (got '${integrity}')"
  local reported_hex
  reported_hex="$(printf '%s' "${reported}" | base64 -d | od -An -v -tx1 | tr -d ' \n')"

  (cd "${npm_dir}" && npm pack --silent "${NPM_PACKAGE}") >"${TMP}/npm-pack.log" 2>&1 \
    || { cat "${TMP}/npm-pack.log" >&2; die "npm pack ${NPM_PACKAGE} failed"; }
  local tgz
  tgz="$(find "${npm_dir}" -maxdepth 1 -name 'onnxruntime-node-*.tgz' -print -quit)"
  [[ -n "${tgz}" ]] || die "npm pack left no onnxruntime-node tarball"
  local sum
  sum="$(sha512sum "${tgz}" | cut -d' ' -f1)"
  [[ "${sum}" == "${reported_hex}" ]] || die "${tgz##*/}: sha512 ${sum} differs from the registry's integrity ${reported_hex}"
  [[ "${sum}" == "${NPM_SHA512}" ]] || die "${tgz##*/}: sha512 ${sum}, pinned ${NPM_SHA512}"

  tar -xzf "${tgz}" -C "${npm_dir}" "${NPM_LIB_PATH}" || die "${tgz##*/} holds no ${NPM_LIB_PATH}"
  local lib="${npm_dir}/${NPM_LIB_PATH}"
  local soname
  soname="$(readelf -d "${lib}" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')"
  [[ "${soname}" == "libonnxruntime.so.1" ]] || die "${NPM_LIB_PATH##*/} has SONAME '${soname}', expected libonnxruntime.so.1"
  mkdir -p "${stage}/lib"
  install -m 0755 "${lib}" "${stage}/lib/libonnxruntime.so.${ORT_VERSION}"
  ln -s "libonnxruntime.so.${ORT_VERSION}" "${stage}/lib/libonnxruntime.so.1"
  ln -s "libonnxruntime.so.1" "${stage}/lib/libonnxruntime.so"
}

main() {
  [[ "$(uname -m)" == "x86_64" ]] || die "only x86_64 is supported (the npm package's linux/x64 build), this is $(uname -m)"
  need awk base64 od sha256sum sha512sum tar readelf g++ find install

  mkdir -p "${DEPS_DIR}"
  TMP="$(mktemp -d "${TMPDIR:-/tmp}/${SELF}.XXXXXX")"

  # Parallel runs (several build scripts at once) serialise here.
  exec 9>"${DEPS_DIR}/.onnxruntime.lock"
  if command -v flock >/dev/null 2>&1; then
    flock 9
  fi

  if prefix_complete; then
    log "ONNX Runtime ${ORT_VERSION} already in ${PREFIX}"
    if smoke_test "${PREFIX}" "${TMP}"; then
      log "done in $((SECONDS - START_SECONDS)) s"
      return 0
    fi
    log "the installed prefix fails its smoke test; reinstalling"
  fi

  need apt-get dpkg-deb npm
  log "installing ONNX Runtime ${ORT_VERSION} into ${PREFIX}"
  STAGE="${DEPS_DIR}/.onnxruntime.stage.$$"
  rm -rf "${STAGE}"
  mkdir -p "${STAGE}"
  # The two downloads are independent; overlapping them halves the wait.
  fetch_headers "${STAGE}" &
  HEADERS_PID=$!
  fetch_library "${STAGE}"
  local headers_status=0
  wait "${HEADERS_PID}" || headers_status=$?
  HEADERS_PID=""
  (( headers_status == 0 )) || die "fetching the headers failed (see above)"
  smoke_test "${STAGE}" "${TMP}" || die "the freshly fetched ONNX Runtime fails its smoke test"
  echo "${STAMP_TEXT}" > "${STAGE}/.installed"

  # Swap the finished prefix in whole, so nobody builds against a half-filled one.
  rm -rf "${PREFIX}"
  mv "${STAGE}" "${PREFIX}"
  STAGE=""
  prefix_complete || die "${PREFIX} incomplete after moving it into place"
  log "done in $((SECONDS - START_SECONDS)) s"
}

main "$@"

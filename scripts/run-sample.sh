#!/usr/bin/env bash
# Installs what is missing, builds, and runs one whole measurement on the
# bundled sample scene (samples/wall: a concrete wall with four steel plates,
# every device replaced by a file). Prints the events as they arrive and the
# tables of the measured plates; the library's own output goes to a file in
# the run's log folder (named on the first line), or with --verbose to the
# screen. Other arguments go to measure as well (see build/measure --help).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build_log="$root/build/sample-build.txt"
echo "run-sample: building libapi.so and measure (output in build/sample-build.txt)"
if ! ninja -C "$root/build" ${LIBAPI_JOBS:+-j "$LIBAPI_JOBS"} api measure >"$build_log" 2>&1; then
    tail -n 40 "$build_log"
    echo "run-sample: the build failed; see $build_log" >&2
    exit 1
fi
# A run writes its logs, plate images and debug images into the scene folder,
# so it works in a copy, kept until the next run for a look at those files.
scene="$root/build/sample-run"
rm -rf "$scene"
mkdir -p "$scene"
cp -r "$root/samples/wall/." "$scene/"
echo "run-sample: measuring in build/sample-run"
exec "$root/build/measure" "$@" "$scene"

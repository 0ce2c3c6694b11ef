#!/usr/bin/env bash
# Installs what is missing, builds, and runs one whole measurement on the
# bundled sample scene (samples/wall: a concrete wall with four steel plates,
# every device replaced by a file). Prints the events as they arrive and a
# table of the measured plates.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$root/build" api measure
# Run in a scratch copy: a run writes its log, plate images and debug images
# into the scene folder.
scene=$(mktemp -d)
trap 'rm -rf "$scene"' EXIT
cp -r "$root/samples/wall/." "$scene/"
"$root/build/measure" "$@" "$scene"

#!/bin/sh
# Builds and runs the window benchmark: 500 files added to the window while
# their thumbnails are made, and how late its event loop answers.
# Usage: bench/window/run.sh [FOLDER] [FILES]
#   BUILD=<tree> uses an existing build tree (with the tests and the window)
#   instead of a Release tree of its own in build-bench-window/.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${BUILD:-$root/build-bench-window}"
if [ -z "$BUILD" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j2 bench-window
"$build/bench/window/bench-window" "$@"

#!/usr/bin/env bash
# Size limits, quality targets and estimates on eight generated clips.
#
#   bench/fit/run.sh [--quality-only] [CLIP...]   (only the quality targets; only the clips named, such as still.mp4)
#
# Builds bench-fit in a Release tree (build-bench-fit/), which writes its
# clips once into the tree's bench-data/ folder, and prints the tables of
# bench/README.md.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build-bench-fit"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEVOLT_BUILD_APP=OFF \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache > /dev/null
ninja -C "$BUILD" -j2 bench-fit > /dev/null
mkdir -p "$BUILD/bench-data"
"$BUILD/bench/fit/bench-fit" "$BUILD/bench-data" "$@"

#!/usr/bin/env bash
# Times the loudness normalisation's first pass against the conversion that
# follows it, on a generated 60 s A/V clip.
#
#   bench/loudness/run.sh [RUNS]      (default 3 runs)
#
# Builds bench-loudness in a Release tree (build-bench-loudness/), which
# writes its clip once into the tree's bench-data/ folder.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build-bench-loudness"
RUNS="${1:-3}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEVOLT_BUILD_APP=OFF > /dev/null
ninja -C "$BUILD" -j2 bench-loudness > /dev/null
mkdir -p "$BUILD/bench-data"
"$BUILD/bench/loudness/bench-loudness" "$RUNS" "$BUILD/bench-data"

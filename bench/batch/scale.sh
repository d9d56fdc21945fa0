#!/usr/bin/env bash
# Builds mevolt-convert in Release and measures how its batches grow:
#
#   bench/batch/scale.sh [COUNT...]          (default 100 1000 10000)
#
# BUILD=<tree> uses another build tree (default build-bench-scale/), TOOL=<path>
# another mevolt-convert (an older build, for the figures before a change),
# JOBS=<n> another -j (default 2). The sources (tiny WAV files, about 5 KB
# each) are made once in $BUILD/bench-scale/.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD:-$ROOT/build-bench-scale}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEVOLT_BUILD_APP=OFF -DMEVOLT_BUILD_TESTS=OFF > /dev/null
ninja -C "$BUILD" -j2 mevolt-convert bench-batch-scale > /dev/null

TOOL="${TOOL:-$BUILD/src/tools/mevolt-convert}"
"$BUILD/bench/batch/bench-batch-scale" "$TOOL" "$BUILD/bench-scale" -j "${JOBS:-2}" "$@"

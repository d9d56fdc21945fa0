#!/usr/bin/env bash
# Builds and runs the batch benchmark.
#
#   bench/batch/run.sh [RUNS] [SECONDS]
#
# Uses the build tree in build-encoder/ (the heavy work is inside the codec
# libraries, which are release builds whatever the tree), makes the copy
# benchmark's 720p input once, then runs bench-batch over it.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD:-$ROOT/build-encoder}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DMEVOLT_BUILD_APP=OFF > /dev/null
ninja -C "$BUILD" -j2 bench-batch bench-copy-input > /dev/null

DATA="$BUILD/bench-data"
mkdir -p "$DATA"
INPUT="$DATA/input.mp4"
[ -f "$INPUT" ] || "$BUILD/bench/copy/bench-copy-input" "$INPUT"
"$BUILD/bench/batch/bench-batch" "$INPUT" "$@"

#!/usr/bin/env bash
# Times mevolt-convert over a stream copy of a 20 s 1280x720 H.264 + AAC MP4.
#
#   bench/run_bench.sh [RUNS]      (default 7 runs per measurement)
#
# Builds a Release tree in build-bench/, makes the input once, then runs each
# measurement RUNS times and prints minimum and median of wall time, CPU time
# (user + system) and peak memory (maximum resident set size):
#   start-up   the driver loading the libraries and opening the files, with
#              nothing to copy (-t 0): what every run pays before any work;
#   copy-mkv   the whole file copied into Matroska;
#   copy-mp4   the whole file copied into MP4;
#   copy-3x-j2 three copies at once with two tasks in parallel.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build-bench"
RUNS="${1:-7}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEVOLT_BUILD_APP=OFF > /dev/null
ninja -C "$BUILD" -j2 mevolt-convert bench-copy-input > /dev/null

DATA="$BUILD/bench-data"
mkdir -p "$DATA"
INPUT="$DATA/input.mp4"
[ -f "$INPUT" ] || "$BUILD/bench/copy/bench-copy-input" "$INPUT"
TOOL="$BUILD/src/tools/mevolt-convert"
OUT="$DATA/out"
mkdir -p "$OUT"

# shellcheck source=measure.sh
source "$(dirname "$0")/measure.sh"

echo "mevolt-convert, $RUNS runs each, min / median"
measure start-up -i "$INPUT" -O "-c copy -t 0" -o "$OUT/empty.mkv"
measure copy-mkv -i "$INPUT" -O "-c copy" -o "$OUT/copy.mkv"
measure copy-mp4 -i "$INPUT" -O "-c copy" -o "$OUT/copy.mp4"
measure copy-3x-j2 -j 2 -i "$INPUT" -O "-c copy" -o "$OUT/a.mkv" -i "$INPUT" -O "-c copy" -o "$OUT/b.mkv" \
  -i "$INPUT" -O "-c copy" -o "$OUT/c.mkv"

#!/usr/bin/env bash
# Times three conversions with mevolt-convert and measures how much of the
# processor time is the project's own code.
#
#   bench/transcode/run.sh [RUNS]      (default 3 runs per measurement)
#
# Builds a Release tree in build-bench-transcode/, writes the inputs once, then prints
# minimum / median of wall time, processor time (user + system) and peak
# resident memory of:
#   mp4-x264-mp3   20 s 1280x720 H.264 + AAC to MP4, -c:v libx264 -b:v 1000k -c:a libmp3lame -b:a 128k
#   mp4-x264-hook  the same with a video output hook that changes nothing
#   avi-mpeg4-mp2  20 s 1920x1080 to AVI, -vf scale=640:360 -c:v mpeg4 -c:a mp2
#   wav-mp3        60 s WAV to MP3 at 128k
# Then it measures the first conversion's video alone (no audio, null output)
# against bench-x264-reference, the same decoding and encoding written directly
# over the libraries: the difference of their peak memory is the engine's own.
# Then it records the first conversion with perf and prints the share of the
# samples per shared object: mevolt-convert holds all of the project's code
# (the library is linked in statically); everything else is the codec
# libraries, the system's C library and the kernel.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build-bench-transcode"
RUNS="${1:-3}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEVOLT_BUILD_APP=OFF > /dev/null
ninja -C "$BUILD" -j2 mevolt-convert bench-transcode-inputs bench-x264-reference > /dev/null

DATA="$BUILD/bench-transcode"
mkdir -p "$DATA/out"
[ -f "$DATA/tone60.wav" ] || "$BUILD/bench/transcode/bench-transcode-inputs" "$DATA"
TOOL="$BUILD/src/tools/mevolt-convert"
OUT="$DATA/out"

# shellcheck source=measure.sh
source "$(dirname "$0")/../measure.sh"

FIRST=(-i "$DATA/in720.mp4" -O "-c:v libx264 -b:v 1000k -c:a libmp3lame -b:a 128k" -o "$OUT/x264.mp4")
echo "mevolt-convert, $RUNS runs each, min / median"
measure mp4-x264-mp3 "${FIRST[@]}"
# The same with a 32-bit video output hook whose handler changes nothing
# (mevolt-convert binds no handler: every picture still goes to a bitmap).
measure mp4-x264-hook -i "$DATA/in720.mp4" -O "-c:v libx264 -b:v 1000k -c:a libmp3lame -b:a 128k -VideoOutputHook" -o "$OUT/x264.mp4"
measure avi-mpeg4-mp2 -i "$DATA/in1080.mp4" -O "-vf scale=640:360 -c:v mpeg4 -c:a mp2" -o "$OUT/scaled.avi"
measure wav-mp3 -i "$DATA/tone60.wav" -O "-b:a 128k" -o "$OUT/tone.mp3"

echo
echo "Peak memory of the first conversion's video: the engine against the libraries alone"
measure x264-engine -i "$DATA/in720.mp4" -O "-an -c:v libx264 -b:v 1000k -f null" -o "$OUT/x264.null"
TOOL="$BUILD/bench/transcode/bench-x264-reference" QUIET="" measure x264-alone "$DATA/in720.mp4"

echo
echo "Share of processor time by shared object, first conversion (perf, user and kernel samples):"
rm -f "$OUT"/*
perf record -F 499 -o "$DATA/perf.data" -- "$TOOL" -v error "${FIRST[@]}" > "$DATA/perf.log" 2>&1
perf report -i "$DATA/perf.data" --sort dso --stdio 2> /dev/null | grep -E '^ +[0-9]' | head -15

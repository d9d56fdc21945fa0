#!/usr/bin/env bash
# mevolt-convert --batch: the order of a mixed batch, the journal's cost and
# the cost of a Slurm job array per task.
#
#   bench/batch_file/run.sh [RUNS]      (default 3 runs per measurement)
#
# Builds a Release tree in build-bench-transcode/ (shared with
# bench/transcode/), writes the inputs once, then prints minimum / median of
# wall time, processor time and peak memory of:
#   mixed-longest   a mixed batch, -j 2 --batch: five 4 s 720p clips to H.264,
#                   four 10 s sounds to MP3, one 20 s 720p video to H.264 last
#                   in the file (every encoder on one thread: -threads 1)
#   mixed-in-order  the same tasks on the command line, -j 2, which starts
#                   them in the file's order
#   eight-cmdline   eight tasks (four 60 s WAV to MP3, two 1080p to 360p MPEG-4
#                   AVI, two 720p stream copies) on the command line, -j 2
#   eight-batch     the same eight as a batch file, -j 2 (journal, temporary
#                   names, the batch line)
#   eight-slurm     the same through --slurm -j 2 on a single-node cluster
#                   started here (root only; skipped otherwise)
# The floor of the mixed batch is its processor time divided by the cores.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build-bench-transcode"
RUNS="${1:-3}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEVOLT_BUILD_APP=OFF > /dev/null
ninja -C "$BUILD" -j2 mevolt-convert bench-transcode-inputs > /dev/null

IN="$BUILD/bench-transcode"
DATA="$BUILD/bench-batch-file"
OUT="$DATA/out"
TOOL="$BUILD/src/tools/mevolt-convert"
mkdir -p "$IN" "$OUT"
[ -f "$IN/tone60.wav" ] || "$BUILD/bench/transcode/bench-transcode-inputs" "$IN"
for i in 1 2 3 4 5; do
  [ -f "$DATA/clip$i.mp4" ] || "$TOOL" -v error -I "-ss $((i * 3))" -i "$IN/in720.mp4" -O "-t 4 -c copy" -o "$DATA/clip$i.mp4"
done
for i in 1 2 3 4; do
  [ -f "$DATA/sound$i.wav" ] || "$TOOL" -v error -I "-ss $((i * 10))" -i "$IN/tone60.wav" -O "-t 10" -o "$DATA/sound$i.wav"
done

# shellcheck source=measure.sh
source "$(dirname "$0")/../measure.sh"

# Writes the tasks (one per line) as a batch file and as command-line words.
MIXED=()
for i in 1 2 3 4 5; do MIXED+=("-i $DATA/clip$i.mp4 -O \"-threads 1 -c:v libx264 -b:v 1000k -c:a aac\" -o $OUT/clip$i.mp4"); done
for i in 1 2 3 4; do MIXED+=("-i $DATA/sound$i.wav -O \"-b:a 128k\" -o $OUT/sound$i.mp3"); done
MIXED+=("-i $IN/in720.mp4 -O \"-threads 1 -c:v libx264 -b:v 1000k -c:a aac\" -o $OUT/long.mp4")
EIGHT=()
for i in 1 2 3 4; do EIGHT+=("-i $IN/tone60.wav -O \"-b:a 128k\" -o $OUT/tone$i.mp3"); done
for i in 1 2; do EIGHT+=("-i $IN/in1080.mp4 -O \"-vf scale=640:360 -c:v mpeg4 -c:a mp2\" -o $OUT/scaled$i.avi"); done
for i in 1 2; do EIGHT+=("-i $IN/in720.mp4 -O \"-c copy\" -o $OUT/copy$i.mkv"); done
printf '%s\n' "${MIXED[@]}" > "$DATA/mixed.txt"
printf '%s\n' "${EIGHT[@]}" > "$DATA/eight.txt"
eval "MIXED_WORDS=($(cat "$DATA/mixed.txt"))"
eval "EIGHT_WORDS=($(cat "$DATA/eight.txt"))"

echo "mevolt-convert --batch, $RUNS runs each, min / median"
measure mixed-longest -j 2 --batch "$DATA/mixed.txt"
measure mixed-in-order -j 2 "${MIXED_WORDS[@]}"
measure eight-cmdline -j 2 "${EIGHT_WORDS[@]}"
measure eight-batch -j 2 --batch "$DATA/eight.txt"

if [ "$(id -u)" -eq 0 ] && command -v slurmctld > /dev/null; then
  CLUSTER=$(mktemp -d)
  trap 'bash "$ROOT/tests/tools/single_node_slurm.sh" stop "$CLUSTER"; rm -rf "$CLUSTER"' EXIT
  bash "$ROOT/tests/tools/single_node_slurm.sh" start "$CLUSTER"
  export SLURM_CONF="$CLUSTER/slurm.conf"
  measure eight-slurm --slurm -j 2 --batch "$DATA/eight.txt"
else
  echo "eight-slurm    skipped: the single-node cluster needs root and the packages slurmctld slurmd slurm-client munge"
fi

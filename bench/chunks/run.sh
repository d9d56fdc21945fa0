#!/usr/bin/env bash
# mevolt-convert --chunks: what cutting, the audio pass and the join cost,
# and the wall time of one long video over one, two and three cluster nodes.
#
#   bench/chunks/run.sh [RUNS]      (default 2 runs per measurement)
#
# Builds a Release tree in build-bench-transcode/ (shared with the other
# transcode benchmarks; BUILD=DIR takes another built tree), writes the input
# once (60 s of 1280x720 25 fps H.264 + AAC), then prints minimum / median of
# wall time, processor time (user + system) and peak memory of:
#   whole          the conversion in one go (libx264 veryfast + AAC to MP4)
#   chunked-10s    the same with --chunks 10, its parts one after another
#   chunked-10s-j2 the same with two parts at once
# and, when root with Slurm installed, the wall time of the chunked conversion
# as a batch on local clusters of 1, 2 and 3 nodes (one processor each)
# started here by tests/tools/local_cluster.sh and stopped by process id.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
RUNS="${1:-2}"
if [ -z "${BUILD:-}" ]; then
  BUILD="$ROOT/build-bench-transcode"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEVOLT_BUILD_APP=OFF > /dev/null
  ninja -C "$BUILD" -j2 mevolt-convert bench-chunks-input > /dev/null
fi

DATA="$BUILD/bench-chunks"
OUT="$DATA/out"
TOOL="$BUILD/src/tools/mevolt-convert"
mkdir -p "$DATA" "$OUT"
INPUT="$DATA/input.mp4"
[ -f "$INPUT" ] || "$BUILD/bench/chunks/bench-chunks-input" "$INPUT" "${SECONDS_OF_INPUT:-60}"
OPTIONS="-c:v libx264 -preset veryfast -c:a aac"

# shellcheck source=../measure.sh
source "$(dirname "$0")/../measure.sh"

echo "mevolt-convert --chunks, $RUNS runs each, min / median"
measure whole -i "$INPUT" -O "$OPTIONS" -o "$OUT/whole.mp4"
measure chunked-10s --chunks 10 -i "$INPUT" -O "$OPTIONS" -o "$OUT/chunked.mp4"
measure chunked-10s-j2 -j 2 --chunks 10 -i "$INPUT" -O "$OPTIONS" -o "$OUT/chunked.mp4"

if [ "$(id -u)" != 0 ] || ! command -v slurmd > /dev/null; then
  echo "cluster: skipped (needs root and Slurm's daemons)"
  exit 0
fi
CLUSTER_SCRIPT="$ROOT/tests/tools/local_cluster.sh"
for nodes in 1 2 3; do
  CLUSTER=$(mktemp -d)
  bash "$CLUSTER_SCRIPT" start "$CLUSTER" "$nodes"
  export SLURM_CONF="$CLUSTER/slurm.conf"
  printf -- "-i %s -O '%s' -o %s --chunks 10\n" "$INPUT" "$OPTIONS" "$OUT/cluster.mp4" > "$DATA/batch.txt"
  QUIET="-v error" measure "cluster-$nodes-node" --slurm --batch "$DATA/batch.txt" || true
  bash "$CLUSTER_SCRIPT" stop "$CLUSTER"
  unset SLURM_CONF
  rm -rf "$CLUSTER" "$DATA/batch.txt.state"
done

#!/bin/sh
# Builds and runs the decoder benchmark in its own build folder.
# Usage: bench/decoder/run.sh [FILE]   (without FILE a 1920x1080 H.264 file is generated)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench-decoder"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEVOLT_BUILD_APP=OFF >/dev/null
ninja -C "$build" -j2 decoder-bench
"$build/bench/decoder/decoder-bench" "$@"

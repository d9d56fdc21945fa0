#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build/fuzz and runs each
# for the given time, all at once, each in its own folder under
# build/fuzz/runs/<target>/: the growing corpus (started from the committed
# seeds and regression inputs), the fuzzer's log, and the inputs that crashed
# (crash-*, leak-*, timeout-*, oom-*). A crash of ours, once mended, goes into
# tests/fuzz/crashes/<target>/ to be replayed by the normal test run.
#   bash tests/fuzz/run.sh [SECONDS] [TARGET...]
# SECONDS defaults to 60; the targets are option_text, input_bytes and
# info_report (default: all three). Extra libFuzzer flags: FUZZ_FLAGS.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(option_text input_bytes info_report)
build="$root/build/fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMEVOLT_FUZZ=ON -DMEVOLT_BUILD_APP=OFF -DMEVOLT_BUILD_TESTS=OFF -DMEVOLT_BUILD_BENCH=OFF \
  ${CMAKE_EXTRA_FLAGS:-}
cmake --build "$build" -j "$(nproc)"

corpus_of() {
  case "$1" in
    option_text) echo options ;;
    *) echo media ;;
  esac
}

# Runs one target until its time is up; after a crash the fuzzer starts again
# (the crashing input is kept in artifacts/) for the time that is left.
fuzz_one() {
  local t=$1 run="$build/runs/$1"
  local program="$build/tests/fuzz/${t//_/-}-fuzzer"
  local end=$(( $(date +%s) + seconds ))
  mkdir -p "$run/corpus" "$run/artifacts"
  : >"$run/fuzz.log"
  while [ "$(date +%s)" -lt "$end" ]; do
    local dict=(-dict="$root/tests/fuzz/corpus/$(corpus_of "$t").dict")
    ( cd "$run" && exec nice -n "${FUZZ_NICE:-15}" "$program" \
        -max_total_time=$(( end - $(date +%s) )) -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -artifact_prefix="$run/artifacts/" -print_final_stats=1 "${dict[@]}" ${FUZZ_FLAGS:-} \
        "$run/corpus" "$root/tests/fuzz/corpus/$(corpus_of "$t")" "$root/tests/fuzz/crashes/$t" \
        </dev/null >>"$run/fuzz.log" 2>&1 ) || echo "== restarted after a finding at $(date -u +%T)" >>"$run/fuzz.log"
  done
}

pids=()
for t in "${targets[@]}"; do
  echo "Fuzzing $t for $seconds s; log: $build/runs/$t/fuzz.log"
  fuzz_one "$t" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${targets[@]}"; do
  echo "== $t"
  grep -E "^(stat::|Done|#[0-9]+.*DONE|== restarted)" "$build/runs/$t/fuzz.log" || true
  ls "$build/runs/$t/artifacts"
done
exit $status

# Sourced by the benchmark scripts.
# measure NAME ARGS...: RUNS runs of $TOOL with ARGS (outputs in $OUT, emptied
# before each run), then one line with the minimum / median of the wall time,
# the processor time and the peak memory. Samples are kept in $DATA.
# $QUIET comes before ARGS, "-v error" unless set (empty for a tool that is
# not mevolt-convert).
measure() {
  local name="$1"
  shift
  local samples="$DATA/$name.samples"
  : > "$samples"
  for _ in $(seq "$RUNS"); do
    rm -f "$OUT"/*
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %U %S %M" -o "$DATA/time.txt" "$TOOL" ${QUIET--v error} "$@" > /dev/null
    cat "$DATA/time.txt" >> "$samples"
  done
  python3 - "$name" "$samples" <<'PY'
import statistics, sys
name, path = sys.argv[1], sys.argv[2]
rows = [list(map(float, l.split())) for l in open(path) if l.strip()]
wall = [r[0] for r in rows]
cpu = [r[1] + r[2] for r in rows]
mem = [r[3] / 1024 for r in rows]
def mm(v, fmt):
    return (fmt % min(v)) + " / " + (fmt % statistics.median(v))
print(f"{name:<14} wall {mm(wall, '%.3f s')}   cpu {mm(cpu, '%.3f s')}   peak {mm(mem, '%.1f MB')}")
PY
}

#!/usr/bin/env bash
# Where a batch leaves the machine's two cores idle: records one run of
# mevolt-convert with `perf sched` and prints, per STEP milliseconds, how
# many of its threads wanted a core (running or waiting for one; at most
# 2), then the core time a quiet two-core machine would have left idle.
# That count depends less on other programs' load than a wall time does: a
# thread of ours waiting for a core still counts as wanting one.
#
#   bench/batch/idle.sh TOOL ARGS...      (STEP=20 by default)
#
# e.g. bench/batch/idle.sh build-bench-scale/src/tools/mevolt-convert -j 2 --batch LIST --state STATE
# Needs perf with the scheduler's trace points (root, or perf_event_paranoid -1).
set -euo pipefail
data="$(mktemp)"
trap 'rm -f "$data"' EXIT
tool="$1"
shift
perf sched record -q -o "$data" -- "$tool" "$@" > /dev/null 2>&1
name="$(basename "$tool" | cut -c1-15)"
# time [cpu] comm[tid/pid] wait delay run: a slice of a thread ended at
# "time" after "run" ms on a core and "delay" ms waiting for one. Each
# slice becomes two events, "+1" when the thread wanted a core, "-1" when
# it stopped.
perf sched timehist -i "$data" 2> /dev/null | awk -v name="$name" '
  index($3, name "[") == 1 {
    end = $1 * 1000; run = $NF; delay = $(NF - 1)
    printf "%.6f 1 %s\n%.6f -1 %s\n", end - run - delay, run, end, run
  }' | sort -n -k1,1 -k2,2 | awk -v step="${STEP:-20}" '
  NR == 1 { t0 = $1; prev = t0 }
  {
    if ($1 > prev) {
      w = k < 2 ? k : 2; a = prev
      while (a < $1) {
        b = int((a - t0) / step); stop = t0 + (b + 1) * step; if (stop > $1) stop = $1
        busy[b] += (stop - a) * w; a = stop
      }
      if (b > last) last = b
    }
    k += $2; prev = $1
    if ($2 > 0) cpu += $3
  }
  END {
    if (NR == 0) { print "no slices"; exit 1 }
    span = prev - t0
    for (b = 0; b <= last; b++) {
      total += busy[b]; bar = ""
      for (j = 0; j < int(busy[b] / step * 10 + 0.5); j++) bar = bar "#"
      printf "%6d ms %4.2f %s\n", b * step, busy[b] / step, bar
    }
    printf "span %.1f ms, processor %.1f ms, floor %.1f ms, idle core time %.1f ms (%.0f %% of two cores over the span)\n",
           span, cpu, cpu / 2, 2 * span - total, 100 * (2 * span - total) / (2 * span)
  }'

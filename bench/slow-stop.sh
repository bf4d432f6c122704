#!/usr/bin/env bash
# Ctrl-C on a slow disk: how long `quorlane-cli convert` and `quorlane-cli job` take from the
# SIGINT to their exit while every write to the output takes WRITE_MS (default 1500 ms). The slow
# disk is tests/support/FaultyDisk.c loaded with LD_PRELOAD: only writes to the output files
# (names holding ".part-" for convert, "slow-job" for job) wait, nothing else. The interrupt is
# sent once the first write has landed, in the middle of the file; the time is taken by this
# script around the process, as the user waits for the prompt.
#   RUNS=5 bench/slow-stop.sh     more runs per case (default 3)
#   WRITE_MS=500 bench/slow-stop.sh
#   BUILD=dir                     build folder (default build-bench beside bench/)
# Target: the stop ends within one write's time (the write in flight), whatever the disk.
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_setup slow-stop quorlane-cli quorlane-bench-clip quorlane_faulty_disk

WRITE_MS=${WRITE_MS:-1500}
SHIM=$BUILD/tests/bin/libfaultydisk.so
PRESET=(-s 320x240 -b 400000 -r 25 -vcodec flv -acodec libmp3lame -ab 64000 -ar 22050 -ac 1)

# stop_time NAME MATCH CMD...: starts CMD on the slow disk, interrupts it after the first output
# write and appends the seconds from the interrupt to its exit to $WORK/NAME.
stop_time() {
  local name=$1 match=$2
  shift 2
  local log=$WORK/$name.writes
  rm -f "$log"
  LD_PRELOAD=$SHIM FAULTY_DISK_MATCH=$match FAULTY_DISK_WRITE_MS=$WRITE_MS FAULTY_DISK_LOG=$log \
    "$@" >"$WORK/$name.out" 2>&1 &
  local pid=$!
  until [ -s "$log" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "$name ended before its first write" >&2; cat "$WORK/$name.out" >&2; return 1; }
    sleep 0.05
  done
  local writes start end status=0
  writes=$(wc -l <"$log")
  start=$(date +%s.%N)
  kill -INT "$pid"
  wait "$pid" || status=$?
  end=$(date +%s.%N)
  local seconds
  seconds=$(echo "$end - $start" | bc -l)
  echo "$seconds" >>"$WORK/$name"
  printf "%-8s stop %5.2f s  exit %d  writes before %d, after %d\n" "$name" "$seconds" "$status" "$writes" \
    $(($(wc -l <"$log") - writes))
}

median() { sort -n "$1" | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "== load: $(cut -d' ' -f1-3 /proc/loadavg); every output write takes $WRITE_MS ms"
for run in $(seq "$RUNS"); do
  rm -rf "$WORK/out"
  stop_time convert .part- "$BUILD/bin/quorlane-cli" convert --format FLV --jobs 1 --no-page --out "$WORK/out" -- "$CLIP"
  stop_time job slow-job "$BUILD/bin/quorlane-cli" job -i "$CLIP" "${PRESET[@]}" "$WORK/slow-job.flv"
done
echo "== medians over $RUNS runs (load now: $(cut -d' ' -f1-3 /proc/loadavg))"
for name in convert job; do
  printf "%-8s %5.2f s from Ctrl-C to exit (one write takes %.1f s)\n" "$name" "$(median "$WORK/$name")" \
    "$(echo "$WRITE_MS / 1000" | bc -l)"
done

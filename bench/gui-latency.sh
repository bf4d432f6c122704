#!/usr/bin/env bash
# The main window as a user feels it: the longest gap between 10 ms timer ticks of its event loop
# while it adds COUNT files and while it converts 4 files (goal: at most 50 ms each), and the
# window's run time for the 4 files against `quorlane-cli convert --jobs 1` on the same files
# (goal: within 3 %), and Pause and Stop from the click until they took effect (goal: 100 ms). Runs alternate so that drift of the machine hits both. The window's time
# runs from "Convert" to the run's end; quorlane-cli's is the whole process (start-up, loading the
# libraries and probing included), so short clips favour the window.
#   RUNS=3 COUNT=500 SECONDS_EACH=60 bench/gui-latency.sh
# The window runs on QT_QPA_PLATFORM (default offscreen; under Xvfb: QT_QPA_PLATFORM=xcb xvfb-run -a ...).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-3}
COUNT=${COUNT:-500}
SECONDS_EACH=${SECONDS_EACH:-60}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorlane-gui-latency-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "== building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLANE_BENCH=ON -DBUILD_TESTING=OFF \
  >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; exit 1; }
cmake --build "$BUILD" --target quorlane-cli quorlane-bench-small-clips quorlane-bench-gui-latency \
  >"$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log"; exit 1; }

# COUNT copies of a one-second clip to add, and 4 longer clips to convert.
mkdir -p "$WORK/add" "$WORK/run"
"$BUILD/bin/quorlane-bench-small-clips" "$WORK/add" 1 1
for i in $(seq 1 $((COUNT - 1))); do cp "$WORK/add/clip000.avi" "$WORK/add/copy$i.avi"; done
"$BUILD/bin/quorlane-bench-small-clips" "$WORK/run" 4 "$SECONDS_EACH"
ADD=("$WORK"/add/*.avi)
RUN=("$WORK"/run/*.avi)
echo "== $COUNT files to add, 4 files of $SECONDS_EACH s to convert (320x240), $RUNS runs, platform $QT_QPA_PLATFORM"

gui_times=() cli_times=() add_gaps=() run_gaps=()
for run in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/out-gui" "$WORK/out-cli" "$WORK/config"
  "$BUILD/bin/quorlane-bench-gui-latency" "$WORK" "${ADD[@]}" -- "${RUN[@]}" >"$WORK/gui.out" 2>"$WORK/gui.err" ||
    { cat "$WORK/gui.out" "$WORK/gui.err"; echo "the window's run failed"; exit 1; }
  start=$(date +%s.%N)
  "$BUILD/bin/quorlane-cli" convert --jobs 1 --out "$WORK/out-cli" "${RUN[@]}" >"$WORK/cli.out" 2>&1 ||
    { cat "$WORK/cli.out"; echo "quorlane-cli convert failed"; exit 1; }
  end=$(date +%s.%N)
  cli=$(echo "$end - $start" | bc -l)
  add_line=$(grep '^add' "$WORK/gui.out")
  run_line=$(grep '^run' "$WORK/gui.out")
  grep '^pause' "$WORK/gui.out" >>"$WORK/pause-stop"
  gui=$(echo "$run_line" | sed -E 's/.*: ([0-9.]+) s,.*/\1/')
  add_gaps+=("$(echo "$add_line" | sed -E 's/.*longest gap ([0-9.]+) ms.*/\1/')")
  run_gaps+=("$(echo "$run_line" | sed -E 's/.*longest gap ([0-9.]+) ms.*/\1/')")
  gui_times+=("$gui")
  cli_times+=("$cli")
  printf "run %d: %s | %s | quorlane-cli %.2f s\n" "$run" "$add_line" "$run_line" "$cli"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
g=$(median "${gui_times[@]}")
c=$(median "${cli_times[@]}")
echo "== summary (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
printf "longest gap while adding %d files: %s ms at most (goal <= 50)\n" "$COUNT" "$(maximum "${add_gaps[@]}")"
printf "longest gap while converting 4 files: %s ms at most (goal <= 50)\n" "$(maximum "${run_gaps[@]}")"
echo "pause and stop, click to effect (goal <= 100 ms): $(tr '\n' ';' <"$WORK/pause-stop")"
printf "run time, medians: window %.2f s, quorlane-cli %.2f s, ratio %.3f (goal <= 1.03)\n" "$g" "$c" "$(echo "$g / $c" | bc -l)"

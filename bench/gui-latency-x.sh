#!/usr/bin/env bash
# The main window's answer time measured from outside the program: on Xvfb, the real window on the
# xcb platform converts 4 files with JOBS at once while quorlane-bench-x-ping, a separate X client,
# sends it _NET_WM_PING every 10 ms and times each answer (which Qt gives from the GUI thread's event
# loop). Reports per run the longest and the 99th-percentile round trip while converting (goal:
# longest <= 50 ms), and how long closing the window during a run takes until the window is gone
# (goal: within a second).
#   RUNS=3 JOBS=2 SECONDS_EACH=60 bench/gui-latency-x.sh
# BUILD (default build-bench) is configured with the benchmarks; an existing build folder keeps
# its own settings (tests included).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-3}
JOBS=${JOBS:-2}
SECONDS_EACH=${SECONDS_EACH:-60}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorlane-gui-latency-x-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "== building in $BUILD"
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DQUORLANE_BENCH=ON >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; exit 1; }
else
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLANE_BENCH=ON -DBUILD_TESTING=OFF \
    >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; exit 1; }
fi
cmake --build "$BUILD" --target quorlane-bench-small-clips quorlane-bench-gui-latency quorlane-bench-x-ping \
  >"$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log"; exit 1; }

mkdir -p "$WORK/run"
"$BUILD/bin/quorlane-bench-small-clips" "$WORK/run" 4 "$SECONDS_EACH"
echo "== 4 files of $SECONDS_EACH s (320x240), $JOBS at once, $RUNS runs, $(nproc) cores"

# One session: the window, the probe beside it, the marks and the pings in two files.
cat >"$WORK/session.sh" <<'SESSION'
set -eu
out=$1 build=$2 work=$3
shift 3
export QT_QPA_PLATFORM=xcb
rm -f "$out.ready" "$out.pings"
QUORLANE_BENCH_READY_FILE="$out.ready" "$build/bin/quorlane-bench-gui-latency" "$work" -- "$@" >"$out.gui" 2>"$out.err" &
gui=$!
for _ in $(seq 1 300); do grep -q '^winid' "$out.gui" 2>/dev/null && break; sleep 0.1; done
winid=$(sed -n 's/^winid //p' "$out.gui")
[ -n "$winid" ] || { echo "the window did not show"; cat "$out.err"; kill $gui; exit 1; }
"$build/bin/quorlane-bench-x-ping" "$winid" "$out.pings" "$out.ready" &
probe=$!
status=0
wait $gui || status=$?
sleep 0.5
kill $probe 2>/dev/null || true
wait $probe 2>/dev/null || true
exit $status
SESSION

longest=() closes=()
for run in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/out-gui" "$WORK/config"
  load=$(cut -d' ' -f1 /proc/loadavg)
  QUORLANE_BENCH_JOBS=$JOBS xvfb-run -a -s "-screen 0 1280x720x24" \
    bash "$WORK/session.sh" "$WORK/r$run" "$BUILD" "$WORK" "$WORK"/run/*.avi ||
    { cat "$WORK/r$run.gui" "$WORK/r$run.err"; echo "the window's run failed"; exit 1; }
  # Round trips of the pings sent while the 4 files converted; the window's going after the close.
  start=$(sed -n 's/^mark run-start //p' "$WORK/r$run.gui")
  end=$(sed -n 's/^mark run-end //p' "$WORK/r$run.gui")
  closed=$(sed -n 's/^mark close-start //p' "$WORK/r$run.gui")
  awk -v s="$start" -v e="$end" '$1 == "ping" && $2 >= s && $2 <= e { printf "%.3f\n", $3 / 1e6 }' \
    "$WORK/r$run.pings" | sort -g >"$WORK/r$run.rtt"
  n=$(wc -l <"$WORK/r$run.rtt")
  [ "$n" -gt 0 ] || { echo "no answers while converting"; cat "$WORK/r$run.gui"; exit 1; }
  max=$(tail -n 1 "$WORK/r$run.rtt")
  p99=$(sed -n "$(( n * 99 / 100 > 0 ? n * 99 / 100 : 1 ))p" "$WORK/r$run.rtt")
  gone=$(awk -v c="$closed" '$1 == "gone" { printf "%.0f", ($2 - c) / 1e6; exit }' "$WORK/r$run.pings")
  summary="$n pings, longest $max ms, 99th percentile $p99 ms, closed after ${gone:-?} ms"
  run_line=$(grep '^run' "$WORK/r$run.gui")
  echo "run $run (load $load): $summary | $run_line"
  longest+=("$(echo "$summary" | sed -E 's/.*longest ([0-9.]+) ms.*/\1/')")
  closes+=("$(echo "$summary" | sed -E 's/.*closed after ([0-9.]+) ms.*/\1/')")
done
echo "== summary (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "longest answer while converting 4 files, $JOBS at once: ${longest[*]} ms (goal <= 50)"
echo "closing during a run until the window was gone: ${closes[*]} ms (goal <= 1000)"

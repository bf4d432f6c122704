#!/usr/bin/env bash
# A batch of small files through `quorlane-cli convert --format SWF` against the same tasks given
# straight to the engine component (quorlane-bench-component-batch), in alternating runs; prints
# the wall times, their medians and convert's extra time per file (target: at most 2 % or 20 ms
# per file more than the component alone).
#   RUNS=5 bench/batch.sh       runs per case (default 3)
#   FILES=20 CLIP_SECONDS=5 JOBS=2   the batch: file count, clip length, files at once
#   BUILD=dir                   build folder (default build-bench beside bench/)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-3}
FILES=${FILES:-20}
SECONDS_EACH=${CLIP_SECONDS:-5}
JOBS=${JOBS:-2}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorlane-batch-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "== building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLANE_BENCH=ON -DBUILD_TESTING=OFF \
  >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; exit 1; }
cmake --build "$BUILD" --target quorlane-cli quorlane-bench-small-clips quorlane-bench-component-batch \
  >"$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log"; exit 1; }

mkdir -p "$WORK/clips"
"$BUILD/bin/quorlane-bench-small-clips" "$WORK/clips" "$FILES" "$SECONDS_EACH"
CLIPS=("$WORK"/clips/*.avi)
echo "== $FILES clips of $SECONDS_EACH s (320x240 MPEG-4 + MP3), $JOBS at once, $RUNS alternating runs"

timed() {  # timed NAME RUN command...: one run, its wall time kept for the summary
  local name=$1 run=$2
  shift 2
  if ! /usr/bin/time -f "%e" -o "$WORK/time" "$@" >"$WORK/$name.log" 2>&1; then
    echo "$name run $run: FAILED"; tail -5 "$WORK/$name.log"; exit 1
  fi
  local wall
  wall=$(cat "$WORK/time")
  printf "%-10s run %d: %6.2f s\n" "$name" "$run" "$wall"
  echo "$name $wall" >>"$WORK/figures"
}

for run in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/out-c" "$WORK/out-r"; mkdir -p "$WORK/out-c" "$WORK/out-r"
  timed component "$run" "$BUILD/bin/quorlane-bench-component-batch" "$WORK/out-r" "$JOBS" "${CLIPS[@]}"
  timed convert "$run" "$BUILD/bin/quorlane-cli" convert --format SWF --preset "Web 320x240" --jobs "$JOBS" \
    --out "$WORK/out-c" "${CLIPS[@]}"
  made=$(ls "$WORK/out-c"/*.swf | wc -l)
  [ "$made" = "$FILES" ] || { echo "convert wrote $made outputs of $FILES"; exit 1; }
done

median() { grep "^$1 " "$WORK/figures" | awk '{print $2}' | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
ref=$(median component)
cli=$(median convert)
awk -v r="$ref" -v c="$cli" -v n="$FILES" 'BEGIN {
  printf "medians: component %.2f s, convert %.2f s; convert - component = %+.0f ms (%+.1f ms per file, %+.1f %%)\n",
    r, c, (c - r) * 1000, (c - r) * 1000 / n, (c / r - 1) * 100 }'

#!/usr/bin/env bash
# Running a finished batch again: `quorlane-cli convert --format FLV --if-exists skip` over COUNT
# copies of a small clip whose outputs exist already. Prints the wall time of each run and the
# time per file (target: well under a millisecond a file); every file must be reported skipped.
#   COUNT=10000 RUNS=3 bench/skip.sh
#   CLI=path/to/quorlane-cli    times that program instead of the one built here (an older build)
#   BUILD=dir                   build folder (default build-bench beside bench/)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-3}
COUNT=${COUNT:-10000}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorlane-skip-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "== building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLANE_BENCH=ON -DBUILD_TESTING=OFF \
  >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; exit 1; }
cmake --build "$BUILD" --target quorlane-cli quorlane-bench-small-clips >"$WORK/build.log" 2>&1 \
  || { tail -40 "$WORK/build.log"; exit 1; }
CLI=${CLI:-$BUILD/bin/quorlane-cli}

# Real clips, so that a program that opens every input finds each readable; the outputs of the
# earlier run are there under their final names.
mkdir -p "$WORK/in" "$WORK/out"
"$BUILD/bin/quorlane-bench-small-clips" "$WORK/in" 1 1 >/dev/null
for i in $(seq -f %05g 1 $((COUNT - 1))); do cp "$WORK/in/clip000.avi" "$WORK/in/copy$i.avi"; done
(cd "$WORK/in" && for f in *.avi; do : >"$WORK/out/${f%.avi}.flv"; done)
echo "== $COUNT inputs, all done before; $CLI; load: $(cut -d' ' -f1-3 /proc/loadavg)"

for run in $(seq 1 "$RUNS"); do
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$CLI" convert --format FLV --if-exists skip --no-page --jobs 1 \
    --out "$WORK/out" "$WORK"/in/*.avi >"$WORK/stdout" 2>"$WORK/stderr" || true
  read -r wall rss <"$WORK/time"
  skipped=$(grep -c '^skipped ' "$WORK/stdout" || true)
  per_ms=$(awk -v w="$wall" -v n="$COUNT" 'BEGIN { printf "%.3f", w * 1000 / n }')
  printf "run %d: %s s wall, %s ms a file, peak RSS %d MB, %d of %d skipped\n" "$run" "$wall" "$per_ms" \
    $((rss / 1024)) "$skipped" "$COUNT"
  [ "$skipped" = "$COUNT" ] || { echo "not every file was skipped:"; head -5 "$WORK/stderr"; exit 1; }
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# Adding many files to the input list: `quorlane-cli list` over COUNT copies of a small clip, timed
# against `quorlane-cli probe` over the same files (one probe opening each), and the opens of each
# file counted with strace when it is installed (target: every file opened once).
#   COUNT=500 RUNS=3 bench/rows.sh
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-3}
COUNT=${COUNT:-500}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorlane-rows-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "== building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLANE_BENCH=ON -DBUILD_TESTING=OFF \
  >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; exit 1; }
cmake --build "$BUILD" --target quorlane-cli quorlane-bench-small-clips >"$WORK/build.log" 2>&1 \
  || { tail -40 "$WORK/build.log"; exit 1; }

mkdir -p "$WORK/clips"
"$BUILD/bin/quorlane-bench-small-clips" "$WORK/clips" 1 1
for i in $(seq 1 $((COUNT - 1))); do cp "$WORK/clips/clip000.avi" "$WORK/clips/copy$i.avi"; done
FILES=("$WORK"/clips/*.avi)
echo "== $COUNT files, $RUNS runs each"

for run in $(seq 1 "$RUNS"); do
  /usr/bin/time -f "%e" -o "$WORK/t-list" "$BUILD/bin/quorlane-cli" list "${FILES[@]}" >"$WORK/list.out"
  /usr/bin/time -f "%e" -o "$WORK/t-probe" "$BUILD/bin/quorlane-cli" probe "${FILES[@]}" >/dev/null
  rows=$(($(wc -l <"$WORK/list.out") - 1))
  printf "run %d: list %s s (%d rows), probe %s s\n" "$run" "$(cat "$WORK/t-list")" "$rows" "$(cat "$WORK/t-probe")"
  [ "$rows" = "$COUNT" ] || { echo "list showed $rows rows of $COUNT"; exit 1; }
done

if command -v strace >/dev/null; then
  strace -f -e trace=openat -o "$WORK/trace" "$BUILD/bin/quorlane-cli" list "${FILES[@]}" >/dev/null
  grep -o "\"$WORK/clips/[^\"]*\"" "$WORK/trace" | sort | uniq -c | awk '{print $1}' | sort -n | uniq -c |
    awk '{printf "files opened %d time(s): %d\n", $2, $1}'
else
  echo "strace is not installed: opens not counted"
fi

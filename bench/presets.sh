#!/usr/bin/env bash
# Listing a large preset file: `quorlane-cli presets --dir DIR` over a generated SWFProfile.ini of
# COUNT presets (seven keys each, the editor's layout), timed per run; the listing must name every
# preset. The time should grow with COUNT, not with its square: compare COUNT=1000 and 10000.
#   COUNT=10000 RUNS=3 bench/presets.sh
#   CLI=path/to/quorlane-cli    times that program instead of the one built here (an older build)
#   BUILD=dir                   build folder (default build-bench beside bench/)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-3}
COUNT=${COUNT:-10000}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorlane-presets-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

echo "== building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLANE_BENCH=ON -DBUILD_TESTING=OFF \
  >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; exit 1; }
cmake --build "$BUILD" --target quorlane-cli >"$WORK/build.log" 2>&1 || { tail -40 "$WORK/build.log"; exit 1; }
CLI=${CLI:-$BUILD/bin/quorlane-cli}

awk -v n="$COUNT" 'BEGIN {
  for (i = 1; i <= n; i++) {
    printf "[Preset %06d]\r\nWidth=%d\r\nHeight=240\r\nVideo Bitrate=400000\r\nFrame Rate=25fps\r\n", i, 160 + i % 640
    printf "Audio Bitrate=64kbps\r\nSample Rate=22050HZ\r\nChannels=Mono\r\n\r\n"
  }
}' >"$WORK/SWFProfile.ini"
echo "== $COUNT presets ($(du -h "$WORK/SWFProfile.ini" | cut -f1)); $CLI; load: $(cut -d' ' -f1-3 /proc/loadavg)"

for run in $(seq 1 "$RUNS"); do
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$CLI" presets --dir "$WORK" >"$WORK/stdout" 2>"$WORK/stderr"
  read -r wall rss <"$WORK/time"
  listed=$(grep -c '^Preset ' "$WORK/stdout" || true)
  printf "run %d: %s s wall, peak RSS %d MB, %d of %d presets listed\n" "$run" "$wall" $((rss / 1024)) "$listed" "$COUNT"
  [ "$listed" = "$COUNT" ] || { echo "not every preset was listed"; head -5 "$WORK/stderr"; exit 1; }
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"

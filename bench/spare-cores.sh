#!/usr/bin/env bash
# Decoding on spare cores. Times the bench's 1080p clip converted alone by `quorlane-cli job` with one
# decoder thread (the process held to one core with taskset, so the engine grants no spare core) and
# with the spare cores, then four copies through `quorlane-cli convert` with --jobs 1 and --jobs 2.
# Runs alternate; the summary gives medians, wall-time ratios and peak RSS.
#   RUNS=5 bench/spare-cores.sh   more runs per case (default 3)
#   BUILD=dir                     build folder (default build-bench beside bench/)
# Targets on 2 cores: alone with spare cores at most 0.7 of one thread; four clips with --jobs 2 at
# most 0.6 of four single-threaded runs and never slower than --jobs 1; peak RSS within 30 MB.
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_setup spare-cores quorlane-cli quorlane-bench-clip

PRESET=(-s 320x240 -b 400000 -r 25 -vcodec flv -acodec libmp3lame -ab 64000 -ar 22050 -ac 1)
SETS=(--set VideoCodec=flv --set AudioCodec=libmp3lame --set FrameSize=320x240 --set VideoBitrate=400000
      --set FrameRate=25 --set AudioBitrate=64000 --set AudioSampleRate=22050 --set AudioChannels=1)

mkdir -p "$WORK/in"
INPUTS=()
for i in 1 2 3 4; do
  cp "$CLIP" "$WORK/in/clip$i.mp4"  # copies: the batch lists one file once, whatever its names
  INPUTS+=("$WORK/in/clip$i.mp4")
done

# timed NAME CMD...: runs CMD under /usr/bin/time; appends "wall rss_kb user sys" to $WORK/NAME.
timed() {
  local name=$1
  shift
  if ! /usr/bin/time -f "%e %M %U %S" -o "$WORK/time" "$@" >"$WORK/$name.log" 2>&1; then
    echo "$name FAILED" >&2
    tail -8 "$WORK/$name.log" | sed 's/^/    /' >&2
    return 1
  fi
  cat "$WORK/time" >>"$WORK/$name"
  read -r wall rss user sys <"$WORK/time"
  # CPU seconds say what the threads cost; on a loaded machine they vary less than wall time.
  printf "%-8s %6.2f s %7.1f MB  CPU %6.2f s\n" "$name" "$wall" "$(echo "$rss / 1024" | bc -l)" \
    "$(echo "$user + $sys" | bc -l)"
}

alone() {  # alone NAME [taskset prefix...]
  local name=$1
  shift
  rm -f "$WORK/alone.flv"
  timed "$name" "$@" "$BUILD/bin/quorlane-cli" job -i "$CLIP" "${PRESET[@]}" "$WORK/alone.flv"
  [ -s "$WORK/alone.flv" ] || { echo "$name wrote no output" >&2; return 1; }
}

batch() {  # batch JOBS
  local out=$WORK/out-$1
  rm -rf "$out"
  mkdir -p "$out"
  timed "jobs$1" "$BUILD/bin/quorlane-cli" convert --jobs "$1" --out "$out" --ext flv "${SETS[@]}" "${INPUTS[@]}"
  local made
  made=$(find "$out" -name '*.flv' -size +0 | wc -l)
  [ "$made" -eq 4 ] || { echo "--jobs $1 wrote $made of 4 outputs" >&2; return 1; }
}

median() {  # median FILE COLUMN
  awk -v c="$2" '{ print $c }' "$1" | sort -n |
    awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

echo "== $(nproc) cores, $RUNS alternating runs per case, $(basename "$CLIP"); load: $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq 1 "$RUNS"); do
  alone single taskset -c 0
  alone spare
  batch 1
  batch 2
done

single=$(median "$WORK/single" 1); spare=$(median "$WORK/spare" 1)
jobs1=$(median "$WORK/jobs1" 1); jobs2=$(median "$WORK/jobs2" 1)
mb() { echo "$(median "$WORK/$1" 2) / 1024" | bc -l; }
cpu() { awk '{ print $3 + $4 }' "$WORK/$1" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
echo "== medians (load now: $(cut -d' ' -f1-3 /proc/loadavg))"
printf "alone, one decoder thread: %6.2f s %6.1f MB  CPU %.2f s\n" "$single" "$(mb single)" "$(cpu single)"
printf "alone, spare cores:        %6.2f s %6.1f MB  CPU %.2f s  ratio %.2f (target at most 0.70)\n" \
  "$spare" "$(mb spare)" "$(cpu spare)" "$(echo "$spare / $single" | bc -l)"
printf "four, --jobs 1:            %6.2f s %6.1f MB  ratio to 4 x one thread %.2f\n" \
  "$jobs1" "$(mb jobs1)" "$(echo "$jobs1 / (4 * $single)" | bc -l)"
printf "four, --jobs 2:            %6.2f s %6.1f MB  ratio to 4 x one thread %.2f (target at most 0.60), to --jobs 1 %.2f (at most 1)\n" \
  "$jobs2" "$(mb jobs2)" "$(echo "$jobs2 / (4 * $single)" | bc -l)" "$(echo "$jobs2 / $jobs1" | bc -l)"
printf "peak RSS, spare cores minus one thread: %+.1f MB (target within 30 MB)\n" \
  "$(echo "($(median "$WORK/spare" 2) - $(median "$WORK/single" 2)) / 1024" | bc -l)"

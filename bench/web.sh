#!/usr/bin/env bash
# "Web 720p" MP4 (H.264 CRF 23 "medium" + AAC 128 kb/s) and WebM (VP9 CRF 32 without a bit-rate cap + Opus
# 96 kb/s at 48 kHz) from the cached 1920x1080 30 fps clip, made by `quorlane-cli job` and by Debian's ffmpeg
# program with the same settings, in alternating runs: wall time, peak RSS, output size and SSIM to the source
# (ffmpeg's ssim filter against the source scaled to 1280x720 the same way, bicubic). Then a batch of four
# 10 s copies of the clip to MP4 through `quorlane-cli convert`, --jobs 1 against --jobs 2.
#   RUNS=5 bench/web.sh          more runs per case (default 3)
#   FORMATS=mp4 bench/web.sh     only some formats (default "mp4 webm"; "" for the batch alone)
#   BATCH=0 bench/web.sh         without the batch
#   BUILD=dir                    build folder (default build-bench beside bench/)
set -euo pipefail

# Debian's ffmpeg program is the reference only here, run as a user would run it.
if ! command -v ffmpeg >/dev/null; then
  echo "== installing Debian's ffmpeg (the reference program)"
  if [ "$(id -u)" = 0 ]; then apt-get install -y ffmpeg >/dev/null; else sudo apt-get install -y ffmpeg >/dev/null; fi
fi

. "$(dirname "$0")/common.sh"
bench_setup web quorlane-bench-clip quorlane-cli
FORMATS=${FORMATS-mp4 webm}
BATCH=${BATCH:-1}
CLI=$BUILD/bin/quorlane-cli
COLOUR=(-color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv)

job_args() {
  case $1 in
    mp4) echo "-s 1280x720 -vcodec libx264 -acodec aac -ab 128000 -ac 2" ;;
    webm) echo "-s 1280x720 -vcodec libvpx-vp9 -acodec libopus -ab 96000 -ar 48000 -ac 2" ;;
  esac
}

# The job's defaults for these encoders, spelled out for the reference (threads as x264 and the job
# choose them for a lone file; VP9 one thread per core with row threads).
ref_args() {
  local cores
  cores=$(nproc)
  case $1 in
    mp4) echo "-vf scale=1280:720:flags=bicubic -c:v libx264 -preset medium -crf 23 -profile:v high -pix_fmt yuv420p" \
      "-g 60 ${COLOUR[*]} -c:a aac -b:a 128k -ac 2 -movflags +faststart" ;;
    webm) echo "-vf scale=1280:720:flags=bicubic -c:v libvpx-vp9 -crf 32 -b:v 0 -deadline good -cpu-used 2 -row-mt 1" \
      "-tile-columns 2 -threads $cores -g 60 -pix_fmt yuv420p ${COLOUR[*]} -c:a libopus -b:a 96k -ar 48000 -ac 2" ;;
  esac
}

# measure NAME FORMAT RUN OUT command...: one timed run; keeps "format name wall rss size cpu" for the summary.
measure() {
  local name=$1 format=$2 run=$3 out=$4
  shift 4
  rm -f "$out"
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  if ! /usr/bin/time -f "%e %M %U %S" -o "$WORK/time" "$@" >"$WORK/$name.log" 2>&1 || [ ! -s "$out" ]; then
    echo "$format $name run $run: FAILED"
    tail -5 "$WORK/$name.log" | sed 's/^/    /'
    return 1
  fi
  local wall rss user sys size
  read -r wall rss user sys <"$WORK/time"
  size=$(stat -c %s "$out")
  awk -v f="$format" -v n="$name" -v r="$run" -v w="$wall" -v m="$rss" -v s="$size" -v l="$load" -v c="$user $sys" \
    'BEGIN { split(c, t, " "); printf "%s %-6s run %d: %7.2f s  CPU %7.2f s  peak RSS %6.1f MB  %9d bytes  (load %s)\n", f, n, r, w, t[1] + t[2], m / 1024, s, l }'
  echo "$format $name $wall $rss $size $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >>"$WORK/figures"
}

ssim() {
  ffmpeg -nostdin -hide_banner -i "$1" -i "$CLIP" \
    -lavfi "[1:v]scale=1280:720:flags=bicubic[ref];[0:v][ref]ssim" -f null - 2>&1 |
    sed -n 's/.*SSIM .*All:\([0-9.]*\).*/\1/p' | tail -1
}

: >"$WORK/figures"
: >"$WORK/ssim"
: >"$WORK/batch"
echo "== $RUNS alternating runs per format, source $(basename "$CLIP"); $(nproc) cores; $(uptime)"
for format in $FORMATS; do
  # shellcheck disable=SC2046
  for run in $(seq 1 "$RUNS"); do
    measure ffmpeg "$format" "$run" "$WORK/ref.$format" \
      ffmpeg -nostdin -y -i "$CLIP" $(ref_args "$format") "$WORK/ref.$format" || true
    measure job "$format" "$run" "$WORK/job.$format" "$CLI" job -i "$CLIP" $(job_args "$format") "$WORK/job.$format" || true
  done
  for name in ffmpeg job; do
    out=$WORK/$([ $name = ffmpeg ] && echo ref || echo job).$format
    [ -s "$out" ] && echo "$format $name ssim $(ssim "$out")" | tee -a "$WORK/ssim"
  done
done

echo "== medians ($(uptime))"
awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  FILENAME ~ /ssim$/ { ssim[$1 " " $2] = $4; next }
  { k = $1 " " $2; wall[k] = wall[k] " " $3; rss[k] = rss[k] " " $4; size[k] = size[k] " " $5; cpu[k] = cpu[k] " " $6; formats[$1] = 1 }
  END {
    for (f in formats) {
      if (!((f " ffmpeg") in wall) || !((f " job") in wall)) continue
      rw = median(wall[f " ffmpeg"]); jw = median(wall[f " job"])
      rs = median(size[f " ffmpeg"]); js = median(size[f " job"])
      rc = median(cpu[f " ffmpeg"]); jc = median(cpu[f " job"])
      printf "%s ffmpeg: %7.2f s  CPU %7.2f s  %6.1f MB RSS  %d bytes  SSIM %s\n", f, rw, rc, median(rss[f " ffmpeg"]) / 1024, rs, ssim[f " ffmpeg"]
      printf "%s job:    %7.2f s  CPU %7.2f s  %6.1f MB RSS  %d bytes  SSIM %s  (CPU ratio %.3f)\n", f, jw, jc, median(rss[f " job"]) / 1024, js, ssim[f " job"], jc / rc
      printf "%s: time ratio %.3f (target <= 1.05: %s)  size %+.2f %% (target within 2 %%: %s)  SSIM %+.4f (target within 0.002: %s)\n",
        f, jw / rw, jw / rw <= 1.05 ? "met" : "NOT met", (js - rs) * 100 / rs, (js - rs) * 100 / rs <= 2 && (rs - js) * 100 / rs <= 2 ? "met" : "NOT met",
        ssim[f " job"] - ssim[f " ffmpeg"], (ssim[f " job"] - ssim[f " ffmpeg"])^2 <= 0.002^2 ? "met" : "NOT met"
    }
  }' "$WORK/ssim" "$WORK/figures"

[ "$BATCH" = 1 ] || exit 0
echo "== batch: four 10 s copies to MP4, --jobs 1 and --jobs 2 alternating ($(uptime))"
for n in 1 2 3 4; do ffmpeg -nostdin -loglevel error -y -t 10 -i "$CLIP" -c copy "$WORK/part$n.mp4"; done
SET=(--set Format=mp4 --set VideoCodec=libx264 --set AudioCodec=aac --set FrameSize=1280x720 --set PadTop=-1
  --set PadBottom=-1 --set PadLeft=-1 --set PadRight=-1 --set VideoBitrate=-1 --set FrameRate= --set AudioBitrate=128000
  --set AudioSampleRate=-1 --set AudioChannels=2)
for run in $(seq 1 "$RUNS"); do
  for jobs in 1 2; do
    rm -rf "$WORK/batch$jobs"
    mkdir -p "$WORK/batch$jobs"
    load=$(cut -d' ' -f1 /proc/loadavg)
    # The command line names its outputs after the Flash formats for now; the files are MP4 inside.
    if /usr/bin/time -f "%e" -o "$WORK/time" "$CLI" convert --format FLV --no-page --out "$WORK/batch$jobs" \
      --jobs $jobs "${SET[@]}" "$WORK"/part?.mp4 >"$WORK/batch.log" 2>&1 && [ "$(ls "$WORK/batch$jobs" | wc -l)" = 4 ]; then
      printf "batch --jobs %d run %d: %7.2f s  (load %s)\n" $jobs "$run" "$(cat "$WORK/time")" "$load"
      echo "$jobs $(cat "$WORK/time")" >>"$WORK/batch"
    else
      echo "batch --jobs $jobs run $run: FAILED"
      tail -5 "$WORK/batch.log" | sed 's/^/    /'
    fi
  done
done
awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { w[$1] = w[$1] " " $2 }
  END {
    if (!(1 in w) || !(2 in w)) exit
    one = median(w[1]); two = median(w[2])
    printf "batch medians: --jobs 1 %.2f s, --jobs 2 %.2f s, ratio %.3f (target <= 1: %s)\n", one, two, two / one, two <= one ? "met" : "NOT met"
  }' "$WORK/batch"

#!/usr/bin/env bash
# The player benchmark (not part of `make test`): A/V sync where the user sees and hears, seek accuracy,
# the cost of playing against a bare decode, dropped pictures and stop latency. See README.md.
#   RUNS=3 bench/player/run.sh     alternating runs of the cost comparison (default 3)
#   SYNC_SECONDS=60 SEEKS=10 STOPS=100 bench/player/run.sh
#   ONLY="sync seek" bench/player/run.sh   a part of the measurements (sync seek cost drops stop)
#   SYNC_FORMATS="22050:1 48000:2"        the sound formats of the sync runs (rate:channels)
#   DECODE_THREADS=N              decoder threads of the bare decode (default 0 = automatic, as the player)
set -euo pipefail

. "$(dirname "$0")/../common.sh"
bench_setup player quorlane-bench-clip quorlane-bench-player quorlane-bench-decode quorlane-bench-player-clips
CACHE=$ROOT/bench/cache
SYNC_SECONDS=${SYNC_SECONDS:-60}
SEEKS=${SEEKS:-10}
STOPS=${STOPS:-100}
ONLY=${ONLY:-"sync seek cost drops stop"}
BIN=$BUILD/bin

SYNC_FORMATS=${SYNC_FORMATS:-"22050:1 22050:2 44100:1 44100:2 48000:1 48000:2"}
SEEK_CLIP=$CACHE/seek-720p30-60s.mp4
if [ ! -s "$SEEK_CLIP" ]; then
  echo "== generating $SEEK_CLIP"
  "$BIN/quorlane-bench-player-clips" seek "$CACHE" >/dev/null
fi

wants() { case " $ONLY " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

if wants sync; then
  # Seen: the player's own window under Xvfb (SDL's x11 driver), read back from the X server.
  # Heard: SDL's disk driver writing into a FIFO, each write stamped as it arrives.
  for format in $SYNC_FORMATS; do
    rate=${format%:*} channels=${format#*:}
    clip=$CACHE/sync-360p25-62s-$rate-$channels.mkv
    [ -s "$clip" ] || "$BIN/quorlane-bench-player-clips" sync "$CACHE" "$rate" "$channels" >/dev/null
    echo "== A/V sync: $clip, ${SYNC_SECONDS} s, picture 640x360 on x11 under Xvfb, disk audio through a FIFO;" \
         "load $(cut -d' ' -f1-3 /proc/loadavg)"
    xvfb-run -a -s "-screen 0 1280x720x24" "$BIN/quorlane-bench-player" sync "$clip" --fps 25 --for "$SYNC_SECONDS" \
      --size 640x360 --rate "$rate" --channels "$channels" 2>"$WORK/sync.err" || { cat "$WORK/sync.err"; exit 1; }
  done
fi

if wants seek; then
  echo "== seeks: $SEEK_CLIP (1280x720, 30 fps, a keyframe every 2 s), $SEEKS random positions, picture 640x360"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    "$BIN/quorlane-bench-player" seek "$SEEK_CLIP" --fps 30 --count "$SEEKS" --size 640x360 2>"$WORK/seek.err" \
    || { cat "$WORK/seek.err"; exit 1; }
fi

if wants cost; then
  echo "== cost: $CLIP (1920x1080, 30 fps, 30 s) played at 640x360 against a bare decode kept to the pictures' times,"
  echo "   $RUNS alternating runs"
  echo "   played: SDL's dummy video driver, whose software renderer converts and scales on the CPU;"
  echo "   no rendering: the same with the texture upload and copy skipped (what a GPU renderer leaves);"
  echo "   x11: under Xvfb with the x11 driver, no rendering (the dummy driver's event wait polls every ms)"
  : >"$WORK/d"; : >"$WORK/p"; : >"$WORK/n"; : >"$WORK/x"
  play() { "$BIN/quorlane-bench-player" play "$CLIP" --no-marks --for 30 --size 640x360 "$@" 2>>"$WORK/cost.err"; }
  for run in $(seq "$RUNS"); do
    d=$("$BIN/quorlane-bench-decode" "$CLIP" --threads "${DECODE_THREADS:-0}" --paced | awk '/^pictures/ { print $6 }')
    p=$(SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy play | tee "$WORK/play.out" | awk '/^cpu/ { print $2 }')
    n=$(SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy play --skip-rendering | awk '/^cpu/ { print $2 }')
    x=$(SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1280x720x24" "$BIN/quorlane-bench-player" play "$CLIP" --no-marks \
        --for 30 --size 640x360 --skip-rendering 2>>"$WORK/cost.err" | awk '/^cpu/ { print $2 }')
    echo "run $run: CPU s: bare decode $d, played $p, no rendering $n, x11 no rendering ${x:-?} ($(head -1 "$WORK/play.out"))"
    echo "$d" >>"$WORK/d"; echo "$p" >>"$WORK/p"; echo "$n" >>"$WORK/n"; [ -n "$x" ] && echo "$x" >>"$WORK/x"
  done
  median() { sort -n "$1" | awk '{ v[NR]=$1 } END { print NR ? ((NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2) : 0 }'; }
  awk -v d="$(median "$WORK/d")" -v p="$(median "$WORK/p")" -v n="$(median "$WORK/n")" -v x="$(median "$WORK/x")" 'BEGIN {
    printf "median CPU s: bare decode %.2f; played %.2f (ratio %.3f); no rendering %.2f (ratio %.3f);", d, p, p / d, n, n / d
    printf " x11 no rendering %.2f (ratio %.3f); goal <= 1.3\n", x, x / d }'
fi

if wants drops; then
  echo "== dropped pictures: $SEEK_CLIP played 30 s at 640x360"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    "$BIN/quorlane-bench-player" play "$SEEK_CLIP" --fps 30 --for 30 --size 640x360 2>"$WORK/drops.err" \
    || { cat "$WORK/drops.err"; exit 1; }
fi

if wants stop; then
  echo "== stop latency: $STOPS open/stop cycles on $SEEK_CLIP"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    "$BIN/quorlane-bench-player" stop "$SEEK_CLIP" --count "$STOPS" --size 640x360 2>"$WORK/stop.err" \
    || { cat "$WORK/stop.err"; exit 1; }
fi
echo "== machine afterwards: load $(cut -d' ' -f1-3 /proc/loadavg)"

#!/bin/sh
# The player embedded in the real windows on xcb under Xvfb. First a test program plays generated
# clips in the preview window and the Trim page and checks from the screen that the video panel
# is not black and moves; a second one reads the numbered pictures off the screen for 20 s in
# each and checks that they keep real time (within 2 %); the end-to-end trim test runs with the
# player embedded; then the real program previews a listed file (Ctrl+P) and its window is
# checked the same way. Usage: scripts/player-shots.sh [BUILD] [FOLDER] (default build,
# build/shots). `scripts/player-shots.sh build docs` refreshes docs/preview-window.png and
# docs/trim-page.png.
set -eu
BUILD=${1:-build}
SHOTS=${2:-$BUILD/shots}
HERE=$(cd "$(dirname "$0")" && pwd)
"$HERE/install-deps.sh" imagemagick xdotool >/dev/null
cmake --build "$BUILD" --target trim_player_shots trim_player_realtime trim_conversion_test quorlane quorlane-browser-clip >/dev/null
mkdir -p "$SHOTS"
QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8 \
    timeout 180 xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD/tests/bin/trim_player_shots" "$SHOTS"
QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8 \
    timeout 300 xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD/tests/bin/trim_player_realtime" 20
# The range marked on the Trim page with the player embedded on xcb is what converts.
status=0
QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8 \
    timeout 600 xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD/tests/bin/trim_conversion_test" \
    >"$SHOTS/trim-conversion-xcb.log" 2>&1 || status=$?
grep -E "^(QINFO|FAIL|Totals)" "$SHOTS/trim-conversion-xcb.log" || true
[ "$status" -eq 0 ] || { echo "the trim test failed on xcb (see $SHOTS/trim-conversion-xcb.log)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/clips" "$WORK/home"
CLIP=$("$BUILD/tests/bin/quorlane-browser-clip" "$WORK/clips")
cat >"$WORK/session.sh" <<SESSION
set -eu
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
"$BUILD/bin/quorlane" "$CLIP" &
pid=\$!
win=\$(xdotool search --sync --onlyvisible --name '^Quorlane 2.0\$' | head -n 1)
sleep 3   # the clip is probed after the window shows
xdotool windowfocus --sync "\$win"; xdotool key ctrl+p
dlg=\$(xdotool search --sync --onlyvisible --name "\$(basename "$CLIP")" | head -n 1)
sleep 2
import -window "\$dlg" "$WORK/a.png"
sleep 0.5
import -window "\$dlg" "$SHOTS/program-preview.png"
# The program ends on SIGTERM while a preview plays (SDL must not take the signal).
kill \$pid
for i in 1 2 3 4 5 6 7 8 9 10; do kill -0 \$pid 2>/dev/null || break; sleep 1; done
if kill -0 \$pid 2>/dev/null; then echo "quorlane did not end on SIGTERM while previewing" >&2; kill -9 \$pid; exit 1; fi
SESSION
timeout 120 xvfb-run -a -s "-screen 0 1280x900x24" sh "$WORK/session.sh"
# The top half of the dialog is the video panel: not black, and different half a second later.
LEVEL=$(convert "$SHOTS/program-preview.png" -gravity north -crop 100%x50%+0+0 -colorspace Gray -format '%[fx:mean]' info:)
CHANGE=$(compare -metric RMSE "$WORK/a.png" "$SHOTS/program-preview.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
echo "program preview: panel mean level $LEVEL, change in 0.5 s $CHANGE, $SHOTS/program-preview.png"
awk -v l="$LEVEL" -v c="$CHANGE" 'BEGIN { exit !(l > 0.15 && c > 0.005) }' || { echo "the preview's picture is black or still" >&2; exit 1; }

#!/bin/sh
# Pictures of the real windows: starts quorlane on xcb under Xvfb with generated clips given as
# arguments, then saves the main window, the settings dialog (Ctrl+,) and the preset editor
# (Ctrl+E) as PNGs; with the Format list open and with MP4 and its preset editor too.
# Usage: scripts/screenshot.sh [BUILD] [FOLDER] (default build, build/shots).
# `scripts/screenshot.sh build docs` refreshes README's picture (docs/main-window.png).
set -eu
BUILD=${1:-build}
SHOTS=${2:-$BUILD/shots}
HERE=$(cd "$(dirname "$0")" && pwd)
"$HERE/install-deps.sh" imagemagick xdotool
cmake --build "$BUILD" --target quorlane quorlane-browser-clip >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$SHOTS" "$WORK/clips" "$WORK/home"
CLIP=$("$BUILD/tests/bin/quorlane-browser-clip" "$WORK/clips")
for name in holiday interview lecture; do cp "$CLIP" "$WORK/clips/$name.mp4"; done
rm -f "$CLIP"

cat >"$WORK/session.sh" <<SESSION
set -eu
export QT_QPA_PLATFORM=xcb HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
"$BUILD/bin/quorlane" "$WORK/clips/holiday.mp4" "$WORK/clips/interview.mp4" "$WORK/clips/lecture.mp4" &
pid=\$!
# The dialog whose title matches \$1, once it shows, saved as \$2; closed again with Escape.
dialog_shot() {
  dlg=\$(xdotool search --sync --onlyvisible --name "\$1" | head -n 1)
  sleep 1
  import -window "\$dlg" "\$2"
  xdotool windowfocus --sync "\$dlg"; xdotool key Escape
  sleep 1
}
win=\$(xdotool search --sync --onlyvisible --name '^Quorlane 2.0\$' | head -n 1)
sleep 3   # the clips are probed after the window shows
xdotool windowfocus --sync "\$win"
import -window "\$win" "$SHOTS/main-window.png"
# The Format list open (every format of the table), then MP4 chosen with its presets.
xdotool key alt+f alt+Down
sleep 1
eval "\$(xdotool getwindowgeometry --shell "\$win")"
import -window root -crop "\${WIDTH}x\$((HEIGHT + 80))+\$X+\$Y" +repage "$SHOTS/main-window-formats.png"
xdotool key Escape Down Down
sleep 1
import -window "\$win" "$SHOTS/main-window-mp4.png"
xdotool key ctrl+e
dialog_shot '_Edit' "$SHOTS/preset-editor-mp4.png"
xdotool windowfocus --sync "\$win"; xdotool key Up Up
sleep 1
xdotool key ctrl+comma
dialog_shot '^Settings\$' "$SHOTS/settings.png"
xdotool windowfocus --sync "\$win"; xdotool key ctrl+e
dialog_shot '_Edit' "$SHOTS/preset-editor.png"
kill \$pid
wait \$pid 2>/dev/null || true
SESSION
timeout 120 xvfb-run -a -s "-screen 0 1280x900x24" sh "$WORK/session.sh"
ls "$SHOTS"/main-window.png "$SHOTS"/main-window-formats.png "$SHOTS"/main-window-mp4.png \
  "$SHOTS"/preset-editor-mp4.png "$SHOTS"/settings.png "$SHOTS"/preset-editor.png

#!/bin/sh
# The player embedded in the real preview window and Trim page on xcb under Xvfb: plays a
# generated clip, checks from the screen that the video panel is not black, and saves the
# pictures. Usage: scripts/player-shots.sh [BUILD] [FOLDER] (default build, build/shots).
# `scripts/player-shots.sh build docs` refreshes docs/preview-window.png and docs/trim-page.png.
set -eu
BUILD=${1:-build}
SHOTS=${2:-$BUILD/shots}
HERE=$(cd "$(dirname "$0")" && pwd)
"$HERE/install-deps.sh" >/dev/null
cmake --build "$BUILD" --target trim_player_shots >/dev/null
mkdir -p "$SHOTS"
QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8 \
    timeout 180 xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD/tests/bin/trim_player_shots" "$SHOTS"

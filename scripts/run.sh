#!/bin/sh
# `make run`: starts the windows when there is a display. Without one it still shows the
# program's main job: a sample clip made by our own generator is converted to SWF and to FLV
# with the first preset of each, example pages included, and the command that shows a page is
# printed. Only what it runs is built: the program, or quorlane-cli and the clip generator.
set -eu
BUILD=${1:-build}
JOBS=${2:-$(nproc)}
BIN="$BUILD/bin"

# The windowed program is built only where its toolkit was found.
has_target() {
  cmake --build "$BUILD" --target help 2>/dev/null | grep -q "^$1:"
}

if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && has_target quorlane; then
  cmake --build "$BUILD" -j "$JOBS" --target quorlane
  exec "$BIN/quorlane"
fi

cmake --build "$BUILD" -j "$JOBS" --target quorlane-cli quorlane-browser-clip
OUT="$BUILD/run-sample"
echo "No display found: converting a sample clip with quorlane-cli into $OUT instead of opening the windows."
rm -rf "$OUT"
mkdir -p "$OUT/input"
CLIP=$("$BUILD/tests/bin/quorlane-browser-clip" "$OUT/input")
for format in SWF FLV; do
  dir="$OUT/$(echo "$format" | tr 'A-Z' 'a-z')"
  # No --preset: the first preset of the format's file.
  "$BIN/quorlane-cli" convert --format "$format" --jobs 1 --out "$dir" -- "$CLIP" >"$OUT/$format.log" 2>&1 || {
    echo "quorlane-cli convert --format $format failed:" >&2
    cat "$OUT/$format.log" >&2
    exit 1
  }
done
echo "Made:"
find "$OUT/swf" "$OUT/flv" -type f | sort | while read -r f; do
  printf '  %s (%s bytes)\n' "$f" "$(stat -c %s "$f")"
done
echo "To see a page in a browser:"
echo "  $BIN/quorlane-cli serve $OUT/swf/HowToUseFlashSWF_clip.htm"
echo "  $BIN/quorlane-cli serve $OUT/flv/HowToUseFlashFLV_clip.htm"

#!/usr/bin/env bash
# make test-browser: converts generated clips of three shapes (16:9, 4:3, portrait) with picture
# and sound through quorlane-cli, under names full of characters that need escaping, serves each
# example page with quorlane-cli serve and plays it in Debian's headless Chromium: the page must
# embed the output at the size its header states and show the picture in the source's shape.
# The same page opened as a file must show its own message. The MP4 and WebM pages must play
# both ways (play-video.mjs). Screenshots go to SHOTS.
#   tests/browser/run.sh BUILD_DIR SHOTS_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
shots="$2"
mkdir -p "$shots"
shots="$(cd "$shots" && pwd)"
cli="$build/bin/quorlane-cli"

(cd "$here" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null)

work="$(mktemp -d)"
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
result() { if [[ $1 -eq 0 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $2"; fi; }
# Runs a node check, counted under WHAT: checked WHAT SCRIPT ARGS...
checked() {
  local what=$1 status=0
  shift
  node "$@" || status=$?
  result "$status" "$what"
}
# Serves PAGE with quorlane-cli serve and sets url to its address; stop_serving ends it.
serve_page() {
  rm -f "$work/url.txt"  # the last page's address must not be taken for this one's
  "$cli" serve "$1" >"$work/url.txt" 2>"$work/serve.err" &
  server=$!
  for _ in $(seq 300); do [[ -s "$work/url.txt" ]] && break; sleep 0.1; done
  url="$(head -n 1 "$work/url.txt")"
  [[ -n "$url" ]] || { echo "quorlane-cli serve gave no address: $(cat "$work/serve.err")"; exit 1; }
}
stop_serving() {
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
}

# shape|source name|width|height|postfix: together the names hold a space, both quotes, "&",
# "#", "%", "<" and non-ASCII letters.
cases=(
  "wide|wide & 'co' #1 100%.mp4|320|180|\"cut\""
  "tv|tv 4x3.mp4|320|240|"
  "portrait|hoch <ünï> straße.mp4|180|320|"
)

mkdir -p "$work/clips"
for entry in "${cases[@]}"; do
  IFS='|' read -r shape source width height postfix <<<"$entry"
  clip="$("$build/tests/bin/quorlane-browser-clip" "$work/clips" "$source" "$width" "$height")"
  for format in SWF FLV; do
    lower="$(echo "$format" | tr A-Z a-z)"
    out="$work/$shape-$lower"
    mkdir -p "$out"
    naming=()
    [[ -n "$postfix" ]] && naming=(--postfix "$postfix")
    "$cli" convert --format "$format" --jobs 1 --out "$out" "${naming[@]}" "$clip" >/dev/null
    output="$(find "$out" -maxdepth 1 -name "*.$lower" -print -quit)"
    page="$out/HowToUseFlash${format}_$(basename "${output%.*}").htm"
    [[ -f "$page" ]] || { echo "no example page for $format $shape"; exit 1; }
    echo "== $format, $shape source ${width}x${height}: $(basename "$output")"

    checked "$format $shape page opened as a file" "$here/play.mjs" file "$page"

    serve_page "$page"
    checked "$format $shape page served" "$here/play.mjs" served "$url" "$output" "${width}x${height}" "$shots/page-$lower-$shape"
    stop_serving
  done
done
# The MP4 and WebM pages as a run writes them: each clip converted with `convert --format` and
# the "Same as source" preset (the source's size), named with the hard postfix, the page beside it.
for entry in "${cases[@]}"; do
  IFS='|' read -r shape source width height postfix <<<"$entry"
  clip="$work/clips/$source"
  for format in MP4 WebM; do
    kind="$(echo "$format" | tr A-Z a-z)"
    out="$work/$shape-$kind-run"
    mkdir -p "$out"
    "$cli" convert --format "$format" --preset "Same as source" --jobs 1 --out "$out" \
      --postfix " \"Grüße\" & co" "$clip" >/dev/null
    output="$(find "$out" -maxdepth 1 -name "*.$kind" -print -quit)"
    page="$out/HowToUseVideo${format}_$(basename "${output%.*}").htm"
    [[ -f "$page" ]] || { echo "no example page for $format $shape: $(ls "$out")"; exit 1; }
    echo "== $format by convert, $shape source ${width}x${height}: $(basename "$output")"

    checked "$format $shape page of a run opened as a file" "$here/play-video.mjs" "$page" "$output" "${width}x${height}" "${width}x${height}" "$shots/page-$kind-$shape-run-file"

    serve_page "$page"
    checked "$format $shape page of a run served" "$here/play-video.mjs" "$url" "$output" "${width}x${height}" "${width}x${height}" "$shots/page-$kind-$shape-run"
    stop_serving
  done
done
# The HTML5 pages once more, each clip made by the engine's job, in framings no preset makes, to
# MP4 (H.264 + AAC) and to WebM (VP9 + Opus) under a name with a space, "&", quotes and non-ASCII letters; the page is written as
# a run writes it, then played opened as a file and served, and once more without its video.
# The portrait clip goes into a 4:3 frame with bands, so the file's size is not the source's;
# the 4:3 clip is stored with wide pixels to be shown at 16:9, so the size a browser shows is
# not the stored one. The shape is what the picture must show on the screenshot.
declare -A frame=([portrait]="-s 136x240 -padleft 92 -padright 92 -aspect 4:3" [tv]="-aspect 16:9")
declare -A frameSize=([portrait]="320x240" [tv]="427x240")
declare -A frameShape=([tv]="16x9")
for entry in "${cases[@]}"; do
  IFS='|' read -r shape source width height postfix <<<"$entry"
  clip="$work/clips/$source"
  read -r -a framing <<<"${frame[$shape]:-}"
  size="${frameSize[$shape]:-${width}x${height}}"
  shown="${frameShape[$shape]:-${width}x${height}}"
  for kind in mp4 webm; do
    out="$work/$shape-$kind"
    mkdir -p "$out"
    output="$out/${source%.*} \"Grüße\" & co.$kind"
    if [[ $kind == mp4 ]]; then codecs=(-vcodec libx264 -vpre normal -acodec aac)
    else codecs=(-vcodec libvpx-vp9 -acodec libopus -ar 48000); fi
    "$cli" job -i "$clip" "${codecs[@]}" "${framing[@]}" -b 600000 -ab 96000 "$output" 2>"$work/job.err" ||
      { echo "the job did not make $output: $(tail -n 3 "$work/job.err")"; exit 1; }
    page="$("$build/tests/bin/quorlane-browser-page" "$build/bin/Data/Tamsvale/" "$output")"
    echo "== $kind, $shape source ${width}x${height} in $size: $(basename "$output")"

    checked "$kind $shape page opened as a file" "$here/play-video.mjs" "$page" "$output" "$size" "$shown" "$shots/page-$kind-$shape-file"

    serve_page "$page"
    checked "$kind $shape page served" "$here/play-video.mjs" "$url" "$output" "$size" "$shown" "$shots/page-$kind-$shape"
    stop_serving

    alone="$work/$shape-$kind-alone"
    mkdir -p "$alone"
    cp "$page" "$alone/"
    checked "$kind $shape page without its video" "$here/play-video.mjs" missing "$alone/$(basename "$page")" "$output"
  done
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]

#!/usr/bin/env bash
# make test-browser: converts generated clips of three shapes (16:9, 4:3, portrait) with picture
# and sound through quorlane-cli, under names full of characters that need escaping, serves each
# example page with quorlane-cli serve and plays it in Debian's headless Chromium: the page must
# embed the output at the size its header states and show the picture in the source's shape.
# The same page opened as a file must show its own message. Screenshots go to SHOTS.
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

    set +e
    node "$here/play.mjs" file "$page"
    result $? "$format $shape page opened as a file"
    set -e

    rm -f "$work/url.txt"  # the last page's address must not be taken for this one's
    "$cli" serve "$page" >"$work/url.txt" 2>"$work/serve.err" &
    server=$!
    for _ in $(seq 300); do [[ -s "$work/url.txt" ]] && break; sleep 0.1; done
    url="$(head -n 1 "$work/url.txt")"
    [[ -n "$url" ]] || { echo "quorlane-cli serve gave no address: $(cat "$work/serve.err")"; exit 1; }
    set +e
    node "$here/play.mjs" served "$url" "$output" "${width}x${height}" "$shots/page-$lower-$shape"
    result $? "$format $shape page served"
    set -e
    kill "$server"; wait "$server" 2>/dev/null || true
    server=""
  done
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]

#!/usr/bin/env bash
# make test-browser: converts a generated clip with picture and sound through quorlane-cli, serves
# the example page with quorlane-cli serve and plays it in Debian's headless Chromium; the same
# page opened as a file must show its own message. Screenshots of the playing movie go to SHOTS.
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

clip="$("$build/tests/bin/quorlane-browser-clip" "$work")"
passed=0
failed=0
result() { if [[ $1 -eq 0 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $2"; fi; }

for format in SWF FLV; do
  out="$work/$format"
  mkdir -p "$out"
  "$cli" convert --format "$format" --jobs 1 --out "$out" "$clip" >/dev/null
  page="$out/HowToUseFlash${format}_clip.htm"
  [[ -f "$page" ]] || { echo "no example page for $format"; exit 1; }

  set +e
  node "$here/play.mjs" file "file://$page"
  result $? "$format page opened as a file"
  set -e

  "$cli" serve "$page" >"$work/url.txt" 2>"$work/serve.err" &
  server=$!
  for _ in $(seq 50); do [[ -s "$work/url.txt" ]] && break; sleep 0.1; done
  url="$(head -n 1 "$work/url.txt")"
  set +e
  node "$here/play.mjs" served "$url" "$shots/page-$(echo "$format" | tr A-Z a-z)"
  result $? "$format page served"
  set -e
  kill "$server"; wait "$server" 2>/dev/null || true
  server=""
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]

#!/usr/bin/env bash
# make test-fuse: conversions into a FUSE mount without hard links and without the no-replace
# rename (tests/fuse/NoLinkFs.c, as cloud-drive and exFAT mounts behave). Every finished file
# must get its final name, a second run its "_1", a third with skip nothing, and nothing hidden
# or empty may be left. Needs /dev/fuse (root in CI).
#   tests/fuse/run.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
cli="$build/bin/quorlane-cli"
work="$(mktemp -d)"
mnt="$work/mnt"
cleanup() {
  fusermount3 -u "$mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cc -Wall -O2 -o "$work/nolinkfs" "$here/NoLinkFs.c" $(pkg-config --cflags --libs fuse3)
mkdir -p "$work/back" "$mnt"
"$work/nolinkfs" "$work/back" "$mnt" -f -s >"$work/fs.log" 2>&1 &
for _ in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.1; done
mountpoint -q "$mnt" || { echo "the test file system did not mount:"; cat "$work/fs.log"; exit 1; }

failed=0
fail() { echo "FAILED: $*"; failed=1; }

# The mount behaves as meant: no links.
echo x >"$mnt/probe"
if ln "$mnt/probe" "$mnt/probe-link" 2>/dev/null; then fail "the test file system made a hard link"; fi
rm -f "$mnt/probe"

"$build/tests/bin/quorlane-batch-clips" "$work/in" 3 1 >/dev/null
convert() { "$cli" convert --format FLV --no-page --jobs 2 --out "$mnt/out" "$@" "$work"/in/*.mp4; }
convert >"$work/first.out" 2>&1 || fail "the first run exited with $? ($(tail -3 "$work/first.out"))"
convert >"$work/second.out" 2>&1 || fail "the second run exited with $? ($(tail -3 "$work/second.out"))"
convert --if-exists skip >"$work/third.out" 2>&1 || fail "the run with skip exited with $?"
[[ $(grep -c '^skipped ' "$work/third.out") -eq 3 ]] || fail "the run with skip did not skip all three"

for i in 01 02 03; do
  for name in "clip$i.flv" "clip${i}_1.flv"; do
    duration=$("$cli" probe "$work/back/out/$name" 2>/dev/null | sed -n 's/^Duration: //p')
    [[ -n "$duration" && "$duration" -ge 900000 && "$duration" -le 1200000 ]] || fail "$name lasts '$duration' us, not 1 s"
  done
done
left=$(cd "$work/back/out" && ls -A | grep -v '^clip0[1-3]\(_1\)\?\.flv$' || true)
[[ -z "$left" ]] || fail "left in the output folder: $left"

if [[ $failed -ne 0 ]]; then exit 1; fi
echo "test-fuse: 3 files converted twice and skipped once on a file system without links"

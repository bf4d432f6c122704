#!/usr/bin/env bash
# make test-batch: the README's GNU parallel recipe on this machine, two local job slots
# (--sshlogin 2/:) over one shared output folder. The batch is started twice at once and then
# once more: every input must end with exactly one complete output under its final name,
# converted to the end by exactly one job, with nothing else left in the folder.
#   tests/batch/run.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
cli="$build/bin/quorlane-cli"
count=8

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tests/bin/quorlane-batch-clips" "$work/in" "$count" 2 >/dev/null
out="$work/out"
mkdir -p "$out"

# The recipe: one file per job, the output folder shared, existing outputs skipped.
batch() {
  parallel --will-cite --sshlogin 2/: \
    "$cli" convert --format FLV --if-exists skip --no-page --jobs 1 --json --out "$out" {} \
    ::: "$work"/in/*.mp4
}

failed=0
fail() { echo "FAILED: $*"; failed=1; }

batch >"$work/first.json" 2>"$work/first.err" & first=$!
batch >"$work/second.json" 2>"$work/second.err" & second=$!
wait "$first" || fail "the first batch exited with $? ($(cat "$work/first.err"))"
wait "$second" || fail "the second batch exited with $? ($(cat "$work/second.err"))"
batch >"$work/again.json" 2>"$work/again.err" || fail "the batch run again exited with $?"

for i in $(seq -f %02g 1 "$count"); do
  name="clip$i.flv"
  done_by=$(cat "$work"/first.json "$work"/second.json "$work"/again.json |
    grep -c "\"event\":\"finished\".*\"output\":\"$out/$name\"" || true)
  [[ "$done_by" -eq 1 ]] || fail "$name was finished $done_by times"
  grep -q "\"event\":\"skipped\",\"row\":0,\"input\":\"$work/in/clip$i.mp4\"" "$work/again.json" ||
    fail "the batch run again did not skip clip$i.mp4"
  duration=$("$cli" probe "$out/$name" | sed -n 's/^Duration: //p')  # microseconds
  [[ "$duration" -ge 1900000 && "$duration" -le 2200000 ]] || fail "$name lasts $duration us, not 2 s"
done
left=$(cd "$out" && ls -A | grep -v '^clip[0-9][0-9]\.flv$' || true)
[[ -z "$left" ]] || fail "left in the output folder: $left"
grep -h '"event":"failed"' "$work"/*.json && fail "a job failed"

if [[ $failed -ne 0 ]]; then exit 1; fi
echo "test-batch: $count files, each converted once over two batches at once and one run again"

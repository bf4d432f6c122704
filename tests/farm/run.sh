#!/usr/bin/env bash
# make test-farm: the README's batch recipes on real hosts, run as they are written there with
# /shared a folder of this run. Two test hosts render1 and render2 (network namespaces with their
# own sshd, hosts.sh) and this machine share the file system, so every path is the same on all.
#   1. GNU parallel spreads a batch of short clips to each format over the hosts and this
#      machine: every input finished exactly once, every output decodes to its end, nothing
#      hidden left; run again, every input is skipped and no output is touched. The same batch
#      on one host alone gives the time to compare with.
#   2. render2 is lost mid-batch (its link down, its processes killed): the batch ends, the
#      files it was converting are converted elsewhere, the one input that cannot be read is the
#      one failure the exit status and the job log report; once that input is whole, the same
#      command converts exactly it and touches no output; the README's find clears the
#      leftovers.
#   3. Slurm (slurm.sh): the README's array and convert.sbatch, one task cancelled mid-file (it
#      stops its file and leaves nothing); a second submission of the same array converts
#      exactly that file.
# Needs root. Every process it starts carries QUORLANE_FARM_RUN in its environment or lives in a
# test host, and is stopped on every way out, with the hosts' namespaces, links and route.
#   tests/farm/run.sh BUILD_DIR
#   FARM_PARTS="lost slurm" runs only those parts (batch, lost, slurm); FARM_KEEP=1 keeps the
#   run's folder when it fails.
set -euo pipefail
export LC_ALL=C.UTF-8
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)"

# The formats of the batch; adding one is one word here.
formats=(FLV SWF MP4)
short_clips=42     # 1 s each: the batch
long_clips=16      # the lost-host batch and the Slurm array,
long_seconds=8     # long enough for a conversion to be caught while it writes
host_count=2       # render1 and render2, as in the README

if [[ $(id -u) -ne 0 ]]; then
  echo "test-farm: needs root (network namespaces, sshd, slurmd)" >&2
  exit 2
fi
for tool in ip /usr/sbin/sshd ssh ssh-keygen parallel munged mungekey slurmctld slurmd sbatch python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-farm: $tool is missing (make test-farm installs it)" >&2
    exit 2
  fi
done
python=$(command -v /usr/bin/python3 || command -v python3)

source "$here/hosts.sh"
source "$here/slurm.sh"

work="$(mktemp -d /tmp/quorlane-farm.XXXXXX)"
chmod 755 "$work"
export QUORLANE_FARM_RUN="$work"
export PARALLEL_HOME="$work/parallel-home"

# Processes of this run outside the test hosts: everything started with the mark in its
# environment (the mark is dropped first, so the search itself is not among them).
marked_pids() {
  local p
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    if grep -qzx "QUORLANE_FARM_RUN=$work" "/proc/$p/environ" 2>/dev/null; then echo "$p"; fi
  done
}

cleanup() {
  local status=$? pids left=""
  set +e
  trap - EXIT INT TERM HUP
  unset QUORLANE_FARM_RUN
  slurm_down
  hosts_down
  pids=$(marked_pids)
  if [[ -n "$pids" ]]; then
    kill -TERM $pids 2>/dev/null
    sleep 1
    pids=$(marked_pids)
    [[ -n "$pids" ]] && kill -KILL $pids 2>/dev/null
    sleep 0.2
  fi
  pids=$(marked_pids)
  [[ -n "$pids" ]] && left+=" processes:$(echo $pids)"
  ip netns list | grep -q "^$hosts_tag-" && left+=" namespaces:$(ip netns list | grep "^$hosts_tag-" | tr '\n' ' ')"
  ip route | grep -q "^unreachable $hosts_net\." && left+=" route:unreachable $hosts_net.0/24"
  ip -br link | grep -q "^$hosts_tag" && left+=" links:$(ip -br link | grep "^$hosts_tag" | cut -d' ' -f1 | tr '\n' ' ')"
  if [[ -n "${FARM_KEEP:-}" && $status -ne 0 ]]; then
    echo "test-farm: kept $work" >&2
  else
    rm -rf "$work"
  fi
  if [[ -n "$left" ]]; then
    echo "test-farm: left behind:$left" >&2
    [[ $status -eq 0 ]] && status=1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

failed=0 parts_passed=0 parts_failed=0 part_failed=0
fail() { echo "FAILED: $*"; failed=1; part_failed=1; }
# Counts the part that ends here as passed or failed.
part_done() {
  if [[ $part_failed -eq 0 ]]; then
    parts_passed=$((parts_passed + 1))
    note "$1: passed"
  else
    parts_failed=$((parts_failed + 1))
    note "$1: FAILED"
  fi
  part_failed=0
}
note() { echo "test-farm: $*"; }

# --- The README's commands, as written there --------------------------------------------------
# The indented block of FILE whose first line starts with PREFIX, without its indent.
block_of() {
  "$python" - "$1" "$2" <<'EOF'
import sys
path, prefix = sys.argv[1], sys.argv[2]
lines = open(path, encoding="utf-8").read().split("\n")
if path.endswith(".1"):
    # The manual page: the text between .nf and .fi with troff's escapes undone.
    text, inside = [], False
    for line in lines:
        if line.startswith(".nf"): inside, text = True, []
        elif line.startswith(".fi"):
            inside = False
            body = "\n".join(text)
            for a, b in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\e", "\\"), ("\\&", "")):
                body = body.replace(a, b)
            if body.startswith(prefix):
                print(body); sys.exit(0)
        elif inside: text.append(line)
    sys.exit(1)
for i, line in enumerate(lines):
    indent = len(line) - len(line.lstrip(" "))
    if indent >= 4 and line.strip().startswith(prefix):
        block = []
        for more in lines[i:]:
            if not more.startswith(" " * indent) or not more.strip(): break
            block.append(more[indent:])
        print("\n".join(block)); sys.exit(0)
sys.exit(1)
EOF
}
readme="$source_dir/README.md"
manpage="$source_dir/packaging/quorlane-cli.1"
recipe=$(block_of "$readme" "parallel --sshlogin") || { echo "no GNU parallel recipe in README.md"; exit 1; }
clear_leftovers=$(block_of "$readme" "find /shared/out") || { echo "no find command in README.md"; exit 1; }
submit=$(block_of "$readme" "mkdir -p /shared/logs") || { echo "no sbatch lines in README.md"; exit 1; }
sbatch_script=$(block_of "$readme" "#!/bin/bash") || { echo "no convert.sbatch in README.md"; exit 1; }
# The manual page repeats two of them; a user must find the same there.
man_recipe=$(block_of "$manpage" "parallel --sshlogin") || man_recipe=""
[[ "$man_recipe" == "$recipe" ]] || {
  echo "the manual page's GNU parallel command differs from the README's:"$'\n'"$man_recipe"
  exit 1
}
man_clear=$(block_of "$manpage" "find /shared/out") || man_clear=""
[[ "$man_clear" == "$clear_leftovers" ]] || {
  echo "the manual page's find command differs from the README's: $man_clear"
  exit 1
}
grep -q -- '--format FLV' <<<"$recipe" || { echo "the README's recipe has no --format FLV"; exit 1; }

# A command of the README with /shared standing for ROOT (and FLV for FORMAT).
at() { sed -e "s|/shared|$2|g" -e "s|--format FLV|--format ${3:-FLV}|g" <<<"$1"; }

# Starts COMMAND with bash in FOLDER, bounded by SECONDS, its stderr in FOLDER/stderr;
# run_finish waits for it (in the background, so that a signal to this script is handled at
# once) and sets ran_status and ran_seconds.
run_start() {
  local folder=$1 seconds=$2 command=$3
  mkdir -p "$folder"
  (cd "$folder" && exec timeout -k 10 "$seconds" bash -c "$command" 2>>"$folder/stderr") &
  run_pid=$!
  run_t0=$SECONDS
}
run_finish() {
  ran_status=0
  wait "$run_pid" || ran_status=$?
  ran_seconds=$((SECONDS - run_t0))
}
run_in() { run_start "$@"; run_finish; }
# The same, with the hosts reachable by name and quorlane-cli on PATH, as a user has them.
batch_path="$work/bin:$build/bin:$PATH"
run_batch() { PATH="$batch_path" run_in "$@"; }

# --- Inputs and hosts ---------------------------------------------------------------------------
clips_tool="$build/tests/bin/quorlane-batch-clips"
decode="$build/tests/bin/quorlane-farm-decode"
"$clips_tool" "$work/clips/short" "$short_clips" 1 >/dev/null
"$clips_tool" "$work/clips/long" "$long_clips" "$long_seconds" >/dev/null
# Names a remote shell must get through intact.
mv "$work/clips/short/clip05.mp4" "$work/clips/short/clip05 it's.mp4"
mv "$work/clips/short/clip06.mp4" "$work/clips/short/clip06 été (2).mp4"

# /shared of one part of the test: its inputs hard links to the clips.
make_shared() {
  mkdir -p "$1/in" "$1/out"
  ln "$2"/*.mp4 "$1/in/"
}

hosts_up "$work" "$host_count" "$build/bin"
# ssh as the user has it: the README's options on the command line, the hosts in the config.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexec /usr/bin/ssh -F %s "$@"\n' "$work/ssh/config" >"$work/bin/ssh"
chmod 755 "$work/bin/ssh"
note "hosts up: $(for ((i = 1; i <= host_count; i++)); do printf 'render%d=%s ' "$i" "$(host_addr "$i")"; done)"

# Output checks -------------------------------------------------------------------------------
# The inputs of a batch, in the order parallel numbers its jobs.
inputs_of() { printf '%s\n' "$1"/in/*.mp4; }
# The file NAME.ext in OUT for each input.
expected_outputs() {
  local input name
  while IFS= read -r input; do
    name=${input##*/}
    echo "$2/${name%.*}.$3"
  done <"$1"
}
# Every expected output decodes to its end and lasts about SECONDS.
check_decodes() {
  local list=$1 seconds=$2 line state end file checked=0
  mapfile -t files <"$list"
  [[ ${#files[@]} -gt 0 ]] || return 0
  while IFS= read -r line; do
    checked=$((checked + 1))
    state=${line%% *}
    if [[ $state != ok ]]; then
      fail "$line"
      continue
    fi
    end=$(cut -d' ' -f2 <<<"$line")
    file=$(cut -d' ' -f5- <<<"$line")
    awk -v e="$end" -v s="$seconds" 'BEGIN { exit !(e >= 0.9 * s && e <= s + 0.5) }' ||
      fail "$file ends at $end s, not near $seconds s"
  done < <("$decode" "${files[@]}" || true)
  [[ $checked -eq ${#files[@]} ]] || fail "the decoder answered for $checked of ${#files[@]} files"
}
# Inode, size and checksum of every file in the folder, hidden ones included.
fingerprint() {
  (cd "$1" && find . -maxdepth 1 -type f -printf '%i %s %f\n' | sort -k3 | while read -r inode size name; do
    echo "$inode $size $(sha256sum <"$name" | cut -d' ' -f1) $name"
  done)
}
# The job log's lines (without its header) whose exit value is not 0.
joblog_failures() { awk -F'\t' 'NR > 1 && $7 != 0' "$1"; }

# --- 1. The batch over the hosts and this machine ---------------------------------------------
part_batch() {
  batch="$work/batch"
  make_shared "$batch" "$work/clips/short"
  inputs_of "$batch" >"$work/batch.inputs"
  batch_seconds=0
  for format in "${formats[@]}"; do
    ext=${format,,}
    run_batch "$batch/run-$format" 600 "$(at "$recipe" "$batch" "$format")"
    batch_seconds=$((batch_seconds + ran_seconds))
    log="$batch/run-$format"
    [[ $ran_status -eq 0 ]] || fail "the $format batch exited with $ran_status: $(tail -n 5 "$log/stderr")"
    [[ -z "$(joblog_failures "$log/batch.joblog")" ]] || fail "$format jobs failed: $(joblog_failures "$log/batch.joblog")"
    jobs=$(($(wc -l <"$log/batch.joblog") - 1))
    [[ $jobs -eq $short_clips ]] || fail "the $format job log has $jobs jobs, not $short_clips"
    for host in render1 render2 :; do
      ran=$(awk -F'\t' -v h="$host" 'NR > 1 && $2 == h' "$log/batch.joblog" | wc -l)
      [[ $ran -gt 0 ]] || fail "$host converted none of the $format batch"
    done
    "$python" "$here/events.py" "$log/batch.jsonl" --inputs "$work/batch.inputs" \
      --finished "$work/batch.inputs" --out "$batch/out" || fail "the $format batch's JSON lines"
    expected_outputs "$work/batch.inputs" "$batch/out" "$ext" >"$work/batch.$ext"
    check_decodes "$work/batch.$ext" 1
    note "$format: $short_clips files over render1, render2 and this machine in $ran_seconds s ($(
      awk -F'\t' 'NR > 1 { n[$2]++ } END { for (h in n) printf "%s %d ", h, n[h] }' "$log/batch.joblog"))"
  done
  left=$(cd "$batch/out" && ls -A | sort | comm -23 - <(for format in "${formats[@]}"; do
    sed 's|.*/||' "$work/batch.${format,,}"; done | sort) || true)
  [[ -z "$left" ]] || fail "in the batch's output folder beside the outputs: $left"
  fingerprint "$batch/out" >"$work/batch.before"

  # The same batch again: nothing to convert, nothing touched.
  for format in "${formats[@]}"; do
    run_batch "$batch/again-$format" 600 "$(at "$recipe" "$batch" "$format")"
    [[ $ran_status -eq 0 ]] || fail "the $format batch run again exited with $ran_status"
    "$python" "$here/events.py" "$batch/again-$format/batch.jsonl" --inputs "$work/batch.inputs" \
      --skipped "$work/batch.inputs" --out "$batch/out" || fail "the $format batch run again converted"
  done
  fingerprint "$batch/out" | diff "$work/batch.before" - >/dev/null ||
    fail "the batch run again changed the output folder"

  # One host alone, for the figures.
  alone="$work/alone"
  make_shared "$alone" "$work/clips/short"
  alone_seconds=0
  for format in "${formats[@]}"; do
    one_host=$(at "$recipe" "$alone" "$format" | sed 's|--sshlogin 2/render1,2/render2,2/:|--sshlogin 2/render1|')
    grep -q -- '--sshlogin 2/render1 ' <<<"$one_host" || { echo "the README's --sshlogin changed"; exit 1; }
    run_batch "$alone/run-$format" 600 "$one_host"
    alone_seconds=$((alone_seconds + ran_seconds))
    [[ $ran_status -eq 0 ]] || fail "the $format batch on render1 alone exited with $ran_status"
  done
  note "figures: $short_clips files x ${#formats[@]} formats; render1 + render2 + this machine (2 jobs each): ${batch_seconds} s; render1 alone (2 jobs): ${alone_seconds} s; load $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$alone"
  return 0
}

# The quorlane-cli processes this run started outside the test hosts.
marked_converters() {
  local pid
  for pid in $(pgrep -x quorlane-cli); do
    grep -qzx "QUORLANE_FARM_RUN=$work" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
  return 0
}

# Freezes one of the quorlane-cli processes PIDS... while it writes its output into OUT: it
# gets SIGSTOP first and is let go again unless its hidden partial file is there and its
# output is not, so the one kept stopped cannot have finished. Prints its pid and input.
freeze_writer() {
  local out=$1 pid input name
  shift
  for pid in "$@"; do
    [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == quorlane-cli ]] || continue
    kill -STOP "$pid" 2>/dev/null || continue
    input=$(last_arg "$pid")
    name=${input##*/}
    if [[ -n "$input" ]] && compgen -G "$out/.${name%.*}.part-*" >/dev/null &&
      ! compgen -G "$out/${name%.*}.*" >/dev/null; then
      echo "$pid $input"
      return 0
    fi
    kill -CONT "$pid" 2>/dev/null || true
  done
  return 1
}

# --- 2. A host lost mid-batch -------------------------------------------------------------------
part_lost() {
  lost="$work/lost"
  make_shared "$lost" "$work/clips/long"
  # One input still being copied: cut to a third, so it cannot be read yet.
  broken="$lost/in/clip$(printf %02d "$long_clips").mp4"
  rm "$broken"
  head -c $(($(stat -c %s "$work/clips/long/${broken##*/}") / 3)) "$work/clips/long/${broken##*/}" >"$broken"
  inputs_of "$lost" >"$work/lost.inputs"
  grep -vxF "$broken" "$work/lost.inputs" >"$work/lost.whole"
  format=${formats[0]}
  ext=${format,,}
  command=$(at "$recipe" "$lost" "$format")

  PATH="$batch_path" run_start "$lost/run" 240 "$command"
  # Lose render2 while it writes a file: that conversion is frozen (so it cannot end before the
  # host is gone), then render2's end of the link goes down, so no new job reaches it, and every
  # process in it is killed; the inputs of the conversions killed are noted.
  caught=""
  deadline=$((SECONDS + 120))
  looks=0
  while [[ -z "$caught" ]] && ((SECONDS < deadline)) && kill -0 "$run_pid" 2>/dev/null; do
    looks=$((looks + 1))
    caught=$(freeze_writer "$lost/out" $(host_converters 2)) || sleep 0.02
  done
  caught=${caught#* }
  : >"$work/lost.killed"
  if [[ -n "$caught" ]]; then
    lost_at=$((SECONDS - run_t0))
    host_lose 2 "$work/lost.killed"
    # What is sent to the lost host stays on this machine.
    route=$(ip route get "$(host_addr 2)" 2>&1 || true)
    grep -q -e "dev $(host_link 2) " -e unreachable <<<"$route" || {
      echo "render2's address is routed elsewhere now: $route"
      exit 1
    }
    sort -u "$work/lost.killed" -o "$work/lost.killed"
  else
    fail "render2 was not seen writing a file of the lost-host batch ($looks looks in" \
      "$((SECONDS - run_t0)) s); its jobs: $(awk -F'\t' '$2 == "render2"' "$lost/run/batch.joblog" | cut -f1,4,7 | tr '\t\n' ' ;')"
    run_finish
    return 0
  fi
  run_finish
  log="$lost/run"
  note "render2 lost ${lost_at:-?} s into the batch while converting $(sed 's|.*/||' "$work/lost.killed" | tr '\n' ' ')"
  note "the batch ended after $ran_seconds s with exit status $ran_status; job log lines not 0: $(joblog_failures "$log/batch.joblog" | cut -f2,7 | tr '\t\n' '= ')"
  grep -qxF "$caught" "$work/lost.killed" || fail "the conversion of $caught on render2 was not among those killed"
  # The one input that cannot be read fails for good; the others are converted once, the one
  # render2 was caught writing by another host.
  [[ $ran_status -eq 1 ]] || fail "the lost-host batch exited with $ran_status, not 1 (one file failed)"
  failures=$(joblog_failures "$log/batch.joblog")
  broken_seq=$(grep -nxF "$broken" "$work/lost.inputs" | cut -d: -f1)
  [[ "$(cut -f1 <<<"$failures")" == "$broken_seq" ]] ||
    fail "the job log's failures are not just the unreadable input (job $broken_seq): $failures"
  jobs=$(($(wc -l <"$log/batch.joblog") - 1))
  [[ $jobs -eq $long_clips ]] || fail "the lost-host job log has $jobs jobs, not $long_clips"
  while IFS= read -r input; do
    seq=$(grep -nxF "$input" "$work/lost.inputs" | cut -d: -f1)
    host=$(awk -F'\t' -v s="$seq" 'NR > 1 && $1 == s { print $2 }' "$log/batch.joblog")
    [[ "$host" != render2 && -n "$host" ]] || fail "${input##*/}, lost with render2, ended on '$host'"
  done <"$work/lost.killed"
  echo "$broken" >"$work/lost.broken"
  echo "$caught" >"$work/lost.caught"
  grep -vxF "$caught" "$work/lost.whole" >"$work/lost.others"
  "$python" "$here/events.py" "$log/batch.jsonl" --inputs "$work/lost.inputs" --finished "$work/lost.caught" \
    --done "$work/lost.others" --unfinished "$work/lost.broken" --out "$lost/out" ||
    fail "the lost-host batch's JSON lines"
  expected_outputs "$work/lost.whole" "$lost/out" "$ext" >"$work/lost.outputs"
  check_decodes "$work/lost.outputs" "$long_seconds"
  # Beside the outputs only render2's hidden partial files, one for each conversion it lost.
  (cd "$lost/out" && ls -A) | sort >"$work/lost.listing"
  sed 's|.*/||' "$work/lost.outputs" | sort | comm -13 - "$work/lost.listing" >"$work/lost.leftovers"
  while IFS= read -r name; do
    ok=0
    while IFS= read -r input; do
      stem=${input##*/}
      stem=${stem%.*}
      [[ "$name" == ".$stem.part-"??????".$ext" ]] && ok=1
    done <"$work/lost.killed"
    [[ $ok -eq 1 ]] || fail "left in the output folder, not a partial file of render2's: $name"
  done <"$work/lost.leftovers"
  [[ -s "$work/lost.leftovers" ]] || fail "render2 left no partial file, though it was caught writing one"
  sed 's|.*/||' "$work/lost.outputs" | sort | comm -23 - "$work/lost.listing" | grep . &&
    fail "outputs missing after the lost-host batch (above)"
  note "left by render2: $(tr '\n' ' ' <"$work/lost.leftovers")"
  fingerprint "$lost/out" >"$work/lost.before"

  # The input is whole now; the same command, render2 still gone and its leftovers still there,
  # converts exactly it and touches nothing else.
  cp "$work/clips/long/${broken##*/}" "$broken.copying"
  mv "$broken.copying" "$broken"
  run_batch "$lost/again" 600 "$command"
  log="$lost/again"
  [[ $ran_status -eq 0 ]] || fail "the lost-host batch run again exited with $ran_status: $(tail -n 5 "$log/stderr")"
  [[ -z "$(joblog_failures "$log/batch.joblog")" ]] || fail "jobs failed in the run again: $(joblog_failures "$log/batch.joblog")"
  "$python" "$here/events.py" "$log/batch.jsonl" --inputs "$work/lost.inputs" \
    --finished "$work/lost.broken" --skipped "$work/lost.whole" --out "$lost/out" ||
    fail "the lost-host batch run again"
  awk -F'\t' 'NR > 1 && $2 == "render2"' "$log/batch.joblog" | grep . && fail "jobs ended on the lost render2 (above)"
  expected_outputs "$work/lost.broken" "$lost/out" "$ext" >"$work/lost.new"
  check_decodes "$work/lost.new" "$long_seconds"
  new_name=$(sed 's|.*/||' "$work/lost.new")
  fingerprint "$lost/out" | awk -v n=" $new_name" 'substr($0, length($0) - length(n) + 1) != n' |
    diff "$work/lost.before" - ||
    fail "the run again changed files that were there (above)"
  note "run again: $(grep -c '"event":"finished"' "$log/batch.jsonl") converted, $(grep -c '"event":"skipped"' "$log/batch.jsonl") skipped in $ran_seconds s"

  # The README's way to clear the leftovers, once no batch runs.
  run_in "$lost/clear" 60 "$(at "$clear_leftovers" "$lost")"
  [[ $ran_status -eq 0 ]] || fail "the README's find exited with $ran_status"
  (cd "$lost/out" && ls -A) | sort >"$work/lost.cleared"
  cat "$work/lost.outputs" "$work/lost.new" | sed 's|.*/||' | sort | diff - "$work/lost.cleared" ||
    fail "after the README's find, the output folder is not just the outputs (above)"
  return 0
}

# --- 3. The same through Slurm --------------------------------------------------------------------
slurm_part() {
  cluster="$work/cluster"
  make_shared "$cluster" "$work/clips/long"
  inputs_of "$cluster" >"$work/cluster.inputs"
  mkdir -p "$cluster/run"
  at "$sbatch_script" "$cluster" >"$cluster/run/convert.sbatch"
  submit_at=$(at "$submit" "$cluster")

  # Submits the README's array from its folder; sets array_job.
  submit_array() {
    PATH="$build/bin:$PATH" run_in "$cluster/run" 60 "$submit_at > submitted"
    [[ $ran_status -eq 0 ]] || { fail "the README's sbatch lines exited with $ran_status: $(cat "$cluster/run/stderr")"; return 1; }
    array_job=$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' "$cluster/run/submitted")
    [[ -n "$array_job" ]] || { fail "sbatch said: $(cat "$cluster/run/submitted")"; return 1; }
  }
  # Each task's state and exit code, "TASK STATE EXIT" a line.
  task_states() {
    timeout 10 scontrol -o show job "$1" | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\) .*ExitCode=\([0-9:]*\).*/\1 \2 \3/p' | sort -n
  }
  tasks=$(wc -l <"$work/cluster.inputs")

  start=$SECONDS
  submit_array || return 0
  first_job=$array_job
  # Cancel one task while its file is being written; its conversion is frozen first, so that
  # it cannot end before Slurm's signal reaches it.
  cancelled=""
  deadline=$((SECONDS + 300))
  while [[ -z "$cancelled" ]] && ((SECONDS < deadline)); do
    if frozen=$(freeze_writer "$cluster/out" $(marked_converters)); then
      input=${frozen#* }
      task=$(($(grep -nxF "$input" "$work/cluster.inputs" | cut -d: -f1) - 1))
      # Early in its file: a stop asked for while the output is being closed lets it finish.
      percent=$(grep -o '"percent":[0-9]*' "$cluster/logs/${first_job}_$task.jsonl" 2>/dev/null |
        tail -n 1 | cut -d: -f2)
      if [[ ${percent:-0} -lt 50 ]]; then
        timeout 10 scancel "${first_job}_$task"
        cancelled=$task
      else
        kill -CONT "${frozen%% *}"
      fi
    fi
    [[ -n "$cancelled" ]] || sleep 0.05
  done
  [[ -n "$cancelled" ]] || fail "no task of the array was caught writing its file"
  slurm_wait "$first_job" 600 || fail "the first array did not end"
  first_seconds=$((SECONDS - start))
  cancelled_input=$(sed -n "$((cancelled + 1))p" "$work/cluster.inputs")
  echo "$cancelled_input" >"$work/cluster.cancelled"
  grep -vxF "$cancelled_input" "$work/cluster.inputs" >"$work/cluster.rest"
  task_states "$first_job" >"$work/cluster.states"
  note "Slurm array $first_job: $tasks tasks in $first_seconds s, task $cancelled (${cancelled_input##*/}) cancelled mid-file; states: $(cut -d' ' -f2 "$work/cluster.states" | sort | uniq -c | tr -s ' \n' ' ')"
  [[ $(wc -l <"$work/cluster.states") -eq $tasks ]] || fail "the first array has $(wc -l <"$work/cluster.states") tasks, not $tasks"
  while read -r task state code; do
    if [[ "$task" == "$cancelled" ]]; then
      [[ $state == CANCELLED ]] || fail "the cancelled task $task ended $state"
    else
      [[ $state == COMPLETED && $code == 0:0 ]] || fail "task $task ended $state $code"
    fi
  done <"$work/cluster.states"
  "$python" "$here/events.py" "$cluster/logs/${first_job}_"*.jsonl --inputs "$work/cluster.inputs" \
    --finished "$work/cluster.rest" --stopped "$work/cluster.cancelled" --out "$cluster/out" ||
    fail "the first array's JSON lines"
  expected_outputs "$work/cluster.rest" "$cluster/out" flv >"$work/cluster.outputs"
  check_decodes "$work/cluster.outputs" "$long_seconds"
  (cd "$cluster/out" && ls -A) | sort >"$work/cluster.listing"
  # Slurm's SIGTERM stops the file as Ctrl-C would: its partial output goes with it.
  sed 's|.*/||' "$work/cluster.outputs" | sort | comm -13 - "$work/cluster.listing" | grep . &&
    fail "left in the output folder after the first array (above)"
  grep -q '"exit":143' "$cluster/logs/${first_job}_$cancelled.jsonl" ||
    fail "the cancelled task's summary: $(tail -n 1 "$cluster/logs/${first_job}_$cancelled.jsonl")"
  fingerprint "$cluster/out" >"$work/cluster.before"

  # The same array again: only the cancelled file is converted.
  start=$SECONDS
  submit_array || return 0
  slurm_wait "$array_job" 600 || fail "the second array did not end"
  second_seconds=$((SECONDS - start))
  task_states "$array_job" | awk '$2 != "COMPLETED" || $3 != "0:0"' | grep . &&
    fail "tasks of the second array did not end well (above)"
  "$python" "$here/events.py" "$cluster/logs/${array_job}_"*.jsonl --inputs "$work/cluster.inputs" \
    --finished "$work/cluster.cancelled" --skipped "$work/cluster.rest" --out "$cluster/out" ||
    fail "the second array's JSON lines"
  expected_outputs "$work/cluster.cancelled" "$cluster/out" flv >"$work/cluster.new"
  check_decodes "$work/cluster.new" "$long_seconds"
  new_name=$(sed 's|.*/||' "$work/cluster.new")
  fingerprint "$cluster/out" | awk -v n=" $new_name" 'substr($0, length($0) - length(n) + 1) != n' |
    diff "$work/cluster.before" - || fail "the second array changed files that were there (above)"
  note "Slurm array $array_job (the same again): $(cat "$cluster/logs/${array_job}_"*.jsonl | grep -c '"event":"finished"') converted, $(cat "$cluster/logs/${array_job}_"*.jsonl | grep -c '"event":"skipped"') skipped in $second_seconds s"
  run_in "$cluster/clear" 60 "$(at "$clear_leftovers" "$cluster")"
  (cd "$cluster/out" && ls -A) | sort >"$work/cluster.cleared"
  cat "$work/cluster.outputs" "$work/cluster.new" | sed 's|.*/||' | sort | diff - "$work/cluster.cleared" ||
    fail "after the README's find, the cluster's output folder is not just the outputs (above)"
  return 0
}
part_slurm() {
  if slurm_up "$work"; then
    slurm_part
  else
    fail "Slurm did not start (above)"
  fi
}
# FARM_PARTS picks parts by name while working on one of them.
for part in ${FARM_PARTS:-batch lost slurm}; do
  case $part in
    batch) part_batch; part_done "the batch over render1, render2 and this machine" ;;
    lost) part_lost; part_done "render2 lost mid-batch, the batch run again" ;;
    slurm) part_slurm; part_done "the Slurm array, submitted twice" ;;
    *) echo "test-farm: no part $part (batch, lost, slurm)" >&2; exit 2 ;;
  esac
done

echo "test-farm: $parts_passed passed, $parts_failed failed"
[[ $failed -eq 0 ]]

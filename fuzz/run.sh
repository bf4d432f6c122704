#!/bin/bash
# Runs the fuzz targets one after another: fuzz/run.sh BUILD_DIR SECONDS TARGET...
# The corpus grows in BUILD_DIR/corpus/TARGET, crashes go to BUILD_DIR/findings/TARGET, and each
# target's log to BUILD_DIR/logs/TARGET.log.
set -euo pipefail
build=$(cd "$1" && pwd); seconds=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
[ -d "$build/corpus/input" ] || "$build/bin/quorlane-fuzz-seeds" "$build/corpus"
mkdir -p "$build/logs"
status=0
for target in "$@"; do
  mkdir -p "$build/findings/$target" "$build/corpus/$target"
  dict=()
  [ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")
  echo "fuzz-$target: ${seconds}s, log $build/logs/$target.log"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      nice -n 19 "$build/bin/fuzz-$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
      -max_len=262144 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$build/findings/$target/" "$build/corpus/$target" >"$build/logs/$target.log" 2>&1; then
    echo "fuzz-$target found a fault: see $build/logs/$target.log and $build/findings/$target/"
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$build/logs/$target.log" || true
done
exit $status

#!/usr/bin/env bash
# fuzz/run.sh <fuzz build folder> [seconds a target]: runs each fuzz target
# from its seed corpus for a bounded time. Fails on any crash, sanitizer
# report, leak, time-out or allocation beyond the limit; the input that
# did it is left in <build>/fuzz/artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-10}
dir=$build/fuzz
mkdir -p "$dir/artifacts"
status=0
for target in cameramp4reader lutextract cameraphoto png jpeg thumbnail skin; do
  corpus=$dir/corpus/$target
  rm -rf "$corpus"
  mkdir -p "$corpus"
  log=$dir/$target.log
  # No single allocation above 512 MiB: no file the readers take is worth it.
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
     LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$dir/fuzz_$target" "$corpus" "$dir/seeds/$target" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -malloc_limit_mb=512 -artifact_prefix="$dir/artifacts/$target-" >"$log" 2>&1; then
    echo "fuzz_$target: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1)s"
  else
    echo "fuzz_$target FAILED; the end of $log:"
    tail -40 "$log"
    status=1
  fi
done
exit $status

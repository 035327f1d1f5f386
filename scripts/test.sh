#!/usr/bin/env bash
# Builds the project and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a ThreadSanitizer
# build of the tests labelled "tsan" (the threaded modules), and a clang
# build of the fuzz targets, each run for a few seconds from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

configure_and_build() {
  local dir=$1 target=$2; shift 2
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" --target "$target"
}

echo "== normal build =="
configure_and_build build all -DULVO_WERROR=ON
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
configure_and_build build-asan all -DULVO_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE no-asan

echo "== ThreadSanitizer (threaded modules) =="
configure_and_build build-tsan tsan_tests -DULVO_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L tsan

echo "== fuzz targets (libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) =="
CC=clang-14 CXX=clang++-14 configure_and_build build-fuzz fuzz_targets -DULVO_FUZZ=ON -DULVO_SANITIZE=address,undefined
fuzz/run.sh build-fuzz 10

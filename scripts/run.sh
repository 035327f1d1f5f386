#!/usr/bin/env bash
# Builds the program and starts it from the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)"
if [ ! -x build/bin/PelkoCamera ]; then
  echo "The program itself is not built yet: only its libraries and tests exist so far."
  exit 1
fi
exec build/bin/PelkoCamera "$@"

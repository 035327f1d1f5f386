#!/usr/bin/env bash
# Builds the program and starts it from the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)"
exec build/bin/PelkoCamera "$@"

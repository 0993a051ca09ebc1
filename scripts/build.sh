#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $BUILD_DIR): every target,
# or only the targets named as arguments (and what they need).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
jobs="${JOBS:-$(nproc)}"
# Line tables are enough for the sanitizers' and crash reports' stack
# traces; full debug information makes a build folder several times larger.
cmake -S "$here" -B "$build" -G Ninja \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  ${CMAKE_ARGS:-}
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"

#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests: first the
# regular build, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (set SKIP_SANITIZE=1 to leave that out).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
# Most tests spend their time waiting for a peer, a child process or a frame,
# so twice as many run at once as there are build jobs; every test is written
# to pass beside busy loops at that count (scripts/flake-hunt.sh LOAD=busy).
test_jobs="${TEST_JOBS:-$((jobs * 2))}"
"$here/scripts/setup.sh"

build="${BUILD_DIR:-$here/build}"
BUILD_DIR="$build" "$here/scripts/build.sh"
(cd "$build" && ctest --output-on-failure -j "$test_jobs" --timeout 600)

if [ "${SKIP_SANITIZE:-0}" != "1" ]; then
  asan="${ASAN_BUILD_DIR:-$here/build-asan}"
  BUILD_DIR="$asan" CMAKE_ARGS="-DENGINE_SANITIZE=ON -DENGINE_BUILD_BENCH=OFF ${CMAKE_ARGS:-}" \
    "$here/scripts/build.sh"
  (cd "$asan" && ctest --output-on-failure -j "$test_jobs" --timeout 600)
fi

#!/usr/bin/env bash
# Installs what is missing, builds the runtime and runs it headless.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build="${BUILD_DIR:-$here/build}"
out="${OUT_DIR:-$here/out}"
mkdir -p "$out"
"$build/shell/game-runtime" "$@" 2>&1 | tee "$out/example.log"

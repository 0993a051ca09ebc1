#!/usr/bin/env bash
# Installs what is missing, builds the runtime and boots the example game in
# example/ headless: 120 frames, the last one captured to out/example.png,
# the log in out/example.log. Extra arguments go to the host and override
# these defaults (e.g. --frames 600, or --control to type commands).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
# Only the host and its web helper: the tests and benchmarks are built by
# scripts/test.sh.
"$here/scripts/build.sh" game-runtime game-runtime-webview
build="${BUILD_DIR:-$here/build}"
out="${OUT_DIR:-$here/out}"
mkdir -p "$out"
export EGL_PLATFORM="${EGL_PLATFORM:-surfaceless}"
# Sounds are mixed into nothing unless OpenAL is pointed elsewhere (a sound
# card driver, or its wave writer through ALSOFT_CONF).
if [ -z "${ALSOFT_CONF:-}" ]; then
    export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
fi
export ALSOFT_LOGLEVEL="${ALSOFT_LOGLEVEL:-0}"
"$build/shell/game-runtime" \
    --bundle "$here/example" \
    --writable "$out/example-writable" \
    --settings "$here/settings/sample-settings.json" \
    --frames 120 \
    --capture "$out/example.png" \
    "$@" 2>&1 | tee "$out/example.log"

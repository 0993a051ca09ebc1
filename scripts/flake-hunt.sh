#!/usr/bin/env bash
# Hunts flaky tests (not part of CI): builds both trees as scripts/test.sh
# does, then, while a clean rebuild of the tree runs over and over beside it
# (load above the core count), runs the whole suite of both trees RUNS times
# in a row, and every GoogleTest executable of both trees as one program
# with --gtest_repeat and --gtest_shuffle (which shows order dependence and
# state shared between tests that CTest's one process per case hides).
# Every failure is written to $OUT/summary.txt with the log it came from,
# beside the load average seen while the suite ran (sampled every 10 s);
# the exit status is 1 when anything failed.
#
#   RUNS=3 LOAD=busy scripts/flake-hunt.sh    the suite on a starved machine
#
#   RUNS=5            rounds of the whole suite (both trees each round)
#   JOBS=4            tests run at once (ctest -j, and executables at once);
#                     twice the core count with LOAD=busy
#   BUILD_JOBS=nproc  jobs for building the two trees
#   LOAD=build        what runs beside: "build" (a clean rebuild loop in a
#                     scratch folder under $OUT), "busy" (a busy loop on every
#                     CPU and a writer that writes and syncs 16 MiB to a file
#                     under $OUT over and over: a starved machine, with the
#                     suite at twice the core count; the whole-program runs
#                     are left out unless REPEAT is given) or "none" (the
#                     machine is loaded already)
#   LOAD_JOBS         jobs of the load build (default: cores + 2)
#   REPEAT=3          --gtest_repeat for the whole-program runs (0: skip them;
#                     not GTEST_REPEAT, which GoogleTest itself reads and
#                     would apply to every ctest case too)
#   CTEST_ARGS        more ctest arguments (e.g. "-R script\." to hunt in part)
#   EXECUTABLES       executables to run whole, as a regex on their names
#   SKIP_BUILD=1      use the trees as they are
#   SKIP_SANITIZE=1   leave the sanitizer tree out
#   BUILD_DIR, ASAN_BUILD_DIR  the trees (default build/ and build-asan/)
#   OUT               where logs and the summary go (default
#                     flake-hunt-<date>/ beside the trees)
#
# To reproduce a whole-program failure, run the executable with the
# --gtest_random_seed the summary names, from an empty folder.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cores="$(nproc)"
runs="${RUNS:-${1:-5}}"
load="${LOAD:-build}"
case "$load" in
  build | none) jobs="${JOBS:-4}"; repeat="${REPEAT:-3}" ;;
  busy) jobs="${JOBS:-$((2 * cores))}"; repeat="${REPEAT:-0}" ;;
  *) echo "flake-hunt: LOAD is build, busy or none, not \"$load\"" >&2; exit 2 ;;
esac
build_jobs="${BUILD_JOBS:-$cores}"
load_jobs="${LOAD_JOBS:-$((cores + 2))}"
unset GTEST_REPEAT GTEST_SHUFFLE GTEST_FILTER
build="${BUILD_DIR:-$here/build}"
asan="${ASAN_BUILD_DIR:-$here/build-asan}"
out="${OUT:-$here/flake-hunt-$(date +%Y%m%d-%H%M%S)}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
summary="$out/summary.txt"
failures="$out/failures.txt"
: > "$failures"

trees=("$build")
[ "${SKIP_SANITIZE:-0}" = "1" ] || trees+=("$asan")
name_of() { [ "$1" = "$asan" ] && echo asan || echo plain; }
note() { echo "flake-hunt: $*" | tee -a "$out/progress.txt"; }

# The same trees as scripts/test.sh builds.
if [ "${SKIP_BUILD:-0}" != "1" ]; then
  "$here/scripts/setup.sh" || exit 1
  JOBS="$build_jobs" BUILD_DIR="$build" "$here/scripts/build.sh" > "$out/build-plain.log" 2>&1 ||
    { echo "flake-hunt: the plain build failed (see $out/build-plain.log)"; exit 1; }
  if [ "${SKIP_SANITIZE:-0}" != "1" ]; then
    JOBS="$build_jobs" BUILD_DIR="$asan" CMAKE_ARGS="-DENGINE_SANITIZE=ON -DENGINE_BUILD_BENCH=OFF ${CMAKE_ARGS:-}" \
      "$here/scripts/build.sh" > "$out/build-asan.log" 2>&1 ||
      { echo "flake-hunt: the sanitizer build failed (see $out/build-asan.log)"; exit 1; }
  fi
fi

# The load: a clean rebuild of the plain tree (no ccache, no debug
# information, in a folder of its own), over and over, in its own process
# group so that it can be ended as a whole.
load_pid=""
busy_pids=()
sampler_pid=""
stop_load() {
  if [ -n "$load_pid" ]; then
    kill -TERM -- "-$load_pid" 2>/dev/null
    wait "$load_pid" 2>/dev/null
    load_pid=""
  fi
  if [ "${#busy_pids[@]}" -gt 0 ]; then
    kill -TERM "${busy_pids[@]}" 2>/dev/null
    wait "${busy_pids[@]}" 2>/dev/null
    busy_pids=()
  fi
  if [ -n "$sampler_pid" ]; then
    kill -TERM "$sampler_pid" 2>/dev/null
    wait "$sampler_pid" 2>/dev/null
    sampler_pid=""
  fi
  rm -rf "$out/load-build" "$out/load-writer.bin"
}
trap stop_load EXIT
trap 'exit 130' INT TERM
if [ "$load" = "build" ]; then
  setsid bash -c '
    here="$1"; dir="$2"; jobs="$3"
    cmake -S "$here" -B "$dir" -G Ninja -DENGINE_BUILD_BENCH=OFF \
      -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER= \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" > /dev/null || exit 1
    while true; do
      ninja -C "$dir" -t clean > /dev/null
      nice -n 5 cmake --build "$dir" -j "$jobs" > /dev/null 2>&1
    done' load "$here" "$out/load-build" "$load_jobs" > "$out/load.log" 2>&1 &
  load_pid=$!
  note "load: clean rebuilds at -j$load_jobs beside the tests (process group $load_pid)"
  sleep 30 # let the load build get going
elif [ "$load" = "busy" ]; then
  # In this script's own session, at its priority: the scheduler shares the
  # processor between the tests' threads and the loops one by one (a loop in
  # a session of its own would get one session's share, however many).
  for _ in $(seq 1 "$cores"); do
    bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
  bash -c 'while :; do dd if=/dev/zero of="$1" bs=1M count=16 conv=fsync status=none; done' \
    writer "$out/load-writer.bin" > "$out/load.log" 2>&1 &
  busy_pids+=($!)
  note "load: $cores busy loops and a writer syncing 16 MiB at a time beside the tests (pids ${busy_pids[*]})"
  sleep 10 # let the load average climb
fi

# The load average every 10 s while the tests run, for the summary.
( while true; do echo "$(date +%s) $(cut -d' ' -f1-3 /proc/loadavg)"; sleep 10; done ) > "$out/load-samples.txt" &
sampler_pid=$!

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# --- the whole suite, RUNS times -------------------------------------------------
for round in $(seq 1 "$runs"); do
  for tree in "${trees[@]}"; do
    kind="$(name_of "$tree")"
    log="$out/round-$round-$kind.log"
    note "round $round, $kind tree: ctest -j$jobs (load $(loadavg))"
    start=$(date +%s)
    # shellcheck disable=SC2086
    (cd "$tree" && ctest --output-on-failure -j "$jobs" --timeout 600 ${CTEST_ARGS:-}) > "$log" 2>&1
    status=$?
    took=$(( $(date +%s) - start ))
    failed="$tree/Testing/Temporary/LastTestsFailed.log"
    if [ "$status" -ne 0 ]; then
      if [ -s "$failed" ]; then
        while IFS=: read -r _ test; do
          echo "suite	$kind	round $round	$test	$log" >> "$failures"
        done < "$failed"
      else
        echo "suite	$kind	round $round	(ctest exited $status)	$log" >> "$failures"
      fi
    fi
    note "round $round, $kind tree: exit $status in ${took}s (load $(loadavg))"
  done
done

# --- every GoogleTest executable as one program, repeated and shuffled ----------
run_whole() {
  # $1 tree kind, $2 executable, $3 repeat, $4 log folder
  local kind="$1" exe="$2" repeat="$3" logs="$4"
  local name log scratch status seed
  name="$(basename "$exe")"
  log="$logs/$kind-$name.log"
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/flake-hunt-XXXXXX")"
  (cd "$scratch" && timeout 3600 "$exe" --gtest_repeat="$repeat" --gtest_shuffle --gtest_print_time=0) > "$log" 2>&1
  status=$?
  rm -rf "$scratch"
  seed="$(grep -o 'seed of [0-9]*' "$log" | head -1 | cut -d' ' -f3)"
  if [ "$status" -ne 0 ]; then
    local named
    named="$(grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+' "$log" | grep -v ' listed below' | awk '{print $4}' | sort | uniq -c |
             awk '{printf "%s%s (x%s)", sep, $2, $1; sep=", "}')"
    [ -n "$named" ] || named="(exit $status, no failed test named: crash, sanitizer report or time-out)"
    echo "whole	$kind	$name --gtest_random_seed=$seed	$named	$log"
  fi
}
export -f run_whole

if [ "$repeat" -gt 0 ]; then
  mkdir -p "$out/whole"
  for tree in "${trees[@]}"; do
    kind="$(name_of "$tree")"
    note "$kind tree: every test executable whole, --gtest_repeat=$repeat --gtest_shuffle, $jobs at once (load $(loadavg))"
    find "$tree/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x | sort |
      { if [ -n "${EXECUTABLES:-}" ]; then grep -E "${EXECUTABLES}"; else cat; fi; } |
      xargs -P "$jobs" -I{} bash -c 'run_whole "$@"' _ "$kind" {} "$repeat" "$out/whole" >> "$failures"
  done
fi

stop_load

# --- the summary ------------------------------------------------------------------
{
  echo "flake hunt of $(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?') on $(hostname), $cores cores"
  echo "$runs rounds of the suite ($(for t in "${trees[@]}"; do name_of "$t"; done | tr '\n' ' ')), ctest -j$jobs;" \
       "whole executables with --gtest_repeat=$repeat --gtest_shuffle; load: $load"
  awk '{ n++; s += $2; if (n == 1 || $2 < lo) lo = $2; if ($2 > hi) hi = $2 }
       END { if (n) printf "load average (1 min) over %d samples: %.1f to %.1f, mean %.1f\n", n, lo, hi, s / n }' \
      "$out/load-samples.txt"
  echo
  grep -E '^flake-hunt: (round|.*tree: every)' "$out/progress.txt" | sed 's/^flake-hunt: /  /'
  echo
  if [ ! -s "$failures" ]; then
    echo "No failure."
  else
    echo "Failures (kind, tree, where, test, log):"
    sort "$failures" | sed 's/^/  /'
    echo
    echo "Tests failing in the suite rounds, by count:"
    awk -F'\t' '$1 == "suite" { print $2 " " $4 }' "$failures" | sort | uniq -c | sort -rn | sed 's/^/  /'
  fi
} > "$summary"
cat "$summary"
[ ! -s "$failures" ]

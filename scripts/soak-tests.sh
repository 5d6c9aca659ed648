#!/usr/bin/env bash
# Shows that the test suite holds on a loaded machine: while a second build tree of the project is
# compiled over and over with every core, the whole ctest run of build/test runs three times in a
# row (or RUNS times), each run's time printed. Any failed test fails the script.
#   scripts/soak-tests.sh [RUNS]
# build/test must be built first (./test.sh, or the cmake commands at its top). The load build
# lives in a temporary folder; it is started in a process group of its own, ended by that group's
# id and removed afterwards, whatever happens to the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "soak-tests: RUNS must be a positive number, not '$runs'" >&2; exit 2; }
[[ -f build/test/CTestTestfile.cmake ]] ||
  { echo "soak-tests: build/test is not built: run ./test.sh or cmake --build build/test first" >&2; exit 2; }
command -v setsid > /dev/null || { echo "soak-tests: setsid (util-linux) is missing" >&2; exit 2; }
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d "${TMPDIR:-/tmp}/kvirt-soak.XXXXXX")
loader=""
finish() {
  if [[ -n $loader ]]; then
    # The loop, cmake and ninja share the loop's process group; ninja, ended, ends the compilers
    # it started (each in a group of its own) and waits for them before it goes.
    kill -TERM -- "-$loader" 2> /dev/null || true
    for _ in $(seq 100); do kill -0 -- "-$loader" 2> /dev/null || break; sleep 0.1; done
    kill -KILL -- "-$loader" 2> /dev/null || true
    wait "$loader" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

echo "soak-tests: configuring the load build in $work/load"
cmake -S . -B "$work/load" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "soak-tests: the load build could not be configured" >&2; exit 1; }
# Built, cleaned and built again until it is ended: every core busy compiling all along.
setsid bash -c 'while :; do cmake --build "$1" -j "$2"; cmake --build "$1" --target clean; done' \
  load "$work/load" "$jobs" > "$work/load.log" 2>&1 &
loader=$!
# setsid made the loop the leader of a group of its own: its id is the loop's.
[[ $(ps -o pgid= -p "$loader" | tr -d ' ') == "$loader" ]] ||
  { echo "soak-tests: the load build did not get a process group of its own" >&2; exit 1; }
sleep 5  # until the compilers run on every core
echo "soak-tests: load build running (process group $loader), load average $(cut -d' ' -f1 /proc/loadavg)"

failed=0
for run in $(seq "$runs"); do
  start=$(date +%s%N)
  status=0
  ctest --test-dir build/test -j "$jobs" --output-on-failure > "$work/run-$run.log" 2>&1 || status=$?
  end=$(date +%s%N)
  summary=$(grep -E "tests passed|tests failed" "$work/run-$run.log" || echo "no summary")
  tenths=$(((end - start) / 100000000))
  printf 'soak-tests: run %d of %d: %d.%d s, load average %s: %s\n' "$run" "$runs" \
    $((tenths / 10)) $((tenths % 10)) "$(cut -d' ' -f1 /proc/loadavg)" "$summary"
  if ((status != 0)); then
    failed=1
    sed -n '/The following tests FAILED/,$p' "$work/run-$run.log"
    # Each failed test's own output follows its line ("***Failed", "***Timeout", "***Exception").
    grep -A60 -E "\*\*\*[A-Z]|Not Run" "$work/run-$run.log" | head -300 || true
  fi
done
if ((failed)); then
  echo "soak-tests: FAILED: a test failed on the loaded machine" >&2
  exit 1
fi
echo "soak-tests: every test passed in all $runs runs"

#!/usr/bin/env bash
# scripts/steps.sh, the steps of test.sh: every step runs even when an earlier one failed, a step
# stops at its first failing command, a step whose input is missing says so, and the summary has
# one line a step and the total of the tests, with a status of 1 when any step did not pass.
#   steps-cases.sh PROJECT_DIR
set -uo pipefail
project=${1:?usage: steps-cases.sh PROJECT_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
problem() { echo "steps-cases: $*" >&2; failed=1; }
expect_line() {  # expect_line WHAT REGEX TEXT
  grep -qE "$2" <<< "$3" || problem "$1: no line matching /$2/ in:"$'\n'"$3"
}

# Four steps: one passes with its tests, one fails half-way, one runs after it and passes, one
# cannot run.
(
  . "$project/scripts/steps.sh"
  passing() { step_count "3 tests, 0 failed"; step_tests 3 0; }
  failing() { step_tests 2 1; false; touch "$work/after-false"; }
  after() { touch "$work/after-ran"; step_tests 1 0; }
  missing() {
    [ -f "$work/no-such-input" ] || step_not_run "its input is missing (no $work/no-such-input)"
    touch "$work/missing-ran"
  }
  run_step first passing
  run_step second failing
  run_step third after
  run_step fourth missing
  steps_summary
) > "$work/out" 2>&1
status=$?
out=$(cat "$work/out")
[ "$status" -eq 1 ] || problem "a failing step: status $status, not 1"
[ -e "$work/after-ran" ] || problem "the step after a failing one did not run"
[ ! -e "$work/after-false" ] || problem "a step went on past its failing command"
[ ! -e "$work/missing-ran" ] || problem "a step went on past step_not_run"
expect_line "the passing step" '^  first +passed +[0-9]+ s +3 tests, 0 failed$' "$out"
expect_line "the failing step" '^  second +failed +[0-9]+ s' "$out"
expect_line "the step after it" '^  third +passed +[0-9]+ s' "$out"
expect_line "the step that cannot run" "^  fourth +not run +[0-9]+ s +its input is missing \(no $work/no-such-input\)$" "$out"
expect_line "its reason told as it happens" "^fourth: not run: its input is missing" "$out"
# 3 + 2 + 1 passed; 1 failed test, and the step that could not run is one failure more.
[ "$(tail -n 1 <<< "$out")" = "total: 6 passed, 2 failed" ] ||
  problem "the total line: $(tail -n 1 <<< "$out")"
[ "$(grep -c '^  [a-z]' <<< "$out")" -eq 4 ] || problem "not one summary line a step:"$'\n'"$out"

# A step that fails without a failing test of its own (a build) still fails the total; every
# step passing gives status 0 and "0 failed".
(
  . "$project/scripts/steps.sh"
  broken_build() { step_count "12 sources"; return 2; }
  run_step build broken_build
  steps_summary
) > "$work/out" 2>&1
status=$?
[ "$status" -eq 1 ] || problem "a failing build: status $status, not 1"
[ "$(tail -n 1 "$work/out")" = "total: 0 passed, 1 failed" ] ||
  problem "a failing build's total: $(tail -n 1 "$work/out")"
(
  . "$project/scripts/steps.sh"
  fine() { step_tests 5 0; }
  run_step one fine
  run_step two fine
  steps_summary
) > "$work/out" 2>&1
status=$?
[ "$status" -eq 0 ] || problem "every step passing: status $status, not 0"
[ "$(tail -n 1 "$work/out")" = "total: 10 passed, 0 failed" ] ||
  problem "every step passing, the total: $(tail -n 1 "$work/out")"

# ctest's closing line read into the counts, with what the step adds.
cat > "$work/ctest.log" <<'LOG'
The following tests FAILED:
99% tests passed, 2 tests failed out of 676
LOG
(
  . "$project/scripts/steps.sh"
  counted() { step_ctest_counts "$work/ctest.log" "3 left out"; }
  run_step sanitizers counted
  steps_summary
) > "$work/out" 2>&1
expect_line "ctest's counts" '^  sanitizers +passed +[0-9]+ s +676 tests, 2 failed, 3 left out$' "$(cat "$work/out")"
[ "$(tail -n 1 "$work/out")" = "total: 674 passed, 2 failed" ] ||
  problem "ctest's counts in the total: $(tail -n 1 "$work/out")"

[ "$failed" -eq 0 ] && echo "steps-cases: every case as expected"
exit "$failed"

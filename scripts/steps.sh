# Steps of a script that all run, each even when an earlier one failed, and a summary at the end:
# one line a step (passed, failed or not run, what it counted, how long it took) and the total of
# the tests of every step, as "total: N passed, N failed". Sourced by test.sh:
#
#   . scripts/steps.sh
#   run_step NAME COMMAND [ARGUMENT...]   runs COMMAND in a subshell with -e, -u and pipefail
#   steps_summary                         prints the summary; its status is 1 when a step failed
#
# Inside a step's command:
#   step_count TEXT            what the step counted, for its summary line ("312 sources")
#   step_tests PASSED FAILED   the tests it ran, added to the total
#   step_not_run REASON        the step cannot run (what it needs is missing): it fails, saying so
#   step_ctest_counts LOG [MORE]
#                              step_count and step_tests from the closing line of ctest's LOG,
#                              MORE added to the count's text

steps_names=()
steps_states=()
steps_counts=()
steps_times=()
steps_passed=0
steps_failed=0

step_count() { printf 'count\t%s\n' "$*" >> "$STEP_REPORT"; }
step_tests() { printf 'tests\t%s\t%s\n' "$1" "$2" >> "$STEP_REPORT"; }
step_not_run() {
  printf 'not-run\t%s\n' "$*" >> "$STEP_REPORT"
  echo "$STEP_NAME: not run: $*" >&2
  return 1
}

# "99% tests passed, 2 tests failed out of 676" → 674 passed, 2 failed.
step_ctest_counts() {
  local line failed total more=${2:+, $2}
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1 || true)
  if [ -z "$line" ]; then
    step_count "no tests counted$more"
    return 0
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<< "$line")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<< "$line")
  step_count "$total tests, $failed failed$more"
  step_tests $((total - failed)) "$failed"
}

steps_duration() {
  local seconds=$1
  if [ "$seconds" -ge 60 ]; then
    printf '%d min %d s' $((seconds / 60)) $((seconds % 60))
  else
    printf '%d s' "$seconds"
  fi
}

run_step() {
  local name=$1 report start status state count="" kind text number step_failed=0
  shift
  report=$(mktemp)
  start=$SECONDS
  echo "==> $name"
  (
    set -euo pipefail
    STEP_NAME=$name STEP_REPORT=$report
    "$@"
  )
  status=$?
  state=passed
  [ "$status" -eq 0 ] || state=failed
  while IFS=$'\t' read -r kind text number; do
    case "$kind" in
      count) count=$text ;;
      not-run) state="not run"; count=$text ;;
      tests)
        steps_passed=$((steps_passed + text))
        step_failed=$((step_failed + number))
        ;;
    esac
  done < "$report"
  rm -f "$report"
  # A step that failed with no failed test of its own (a build, a refusal) is one failure of the
  # total, so that the total never says "0 failed" when a step did.
  [ "$state" = passed ] || [ "$step_failed" -gt 0 ] || step_failed=1
  steps_failed=$((steps_failed + step_failed))
  steps_names+=("$name")
  steps_states+=("$state")
  steps_counts+=("$count")
  steps_times+=("$(steps_duration $((SECONDS - start)))")
  echo "<== $name: $state"
  return 0
}

# The state of step NAME so far ("passed", "failed", "not run"), empty before it ran.
step_state() {
  local i
  for i in "${!steps_names[@]}"; do
    [ "${steps_names[$i]}" = "$1" ] && { echo "${steps_states[$i]}"; return 0; }
  done
  return 0
}

steps_summary() {
  local i any_failed=0
  echo
  echo "Summary:"
  for i in "${!steps_names[@]}"; do
    printf '  %-14s %-8s %-12s %s\n' "${steps_names[$i]}" "${steps_states[$i]}" \
      "${steps_times[$i]}" "${steps_counts[$i]}"
    [ "${steps_states[$i]}" = passed ] || any_failed=1
  done
  echo "total: $steps_passed passed, $steps_failed failed"
  return "$any_failed"
}

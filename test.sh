#!/usr/bin/env bash
# Installs what is missing and runs every check of the project, each step even when an earlier
# one failed, then prints one line a step and the total of the tests:
#   dependencies  scripts/install-deps.sh test
#   build         the test build (warnings are errors)
#   clang-tidy    the naming rule (.clang-tidy) on every source of the build
#   format        every C++ source as clang-format writes it (.clang-format)
#   tests         every test of the test build
#   sanitizers    every test binary built with AddressSanitizer and UndefinedBehaviorSanitizer
#                 and run with LeakSanitizer, but for those named in tests/CMakeLists.txt
#                 (KVIRT_NOT_SANITIZED, each with its reason)
#   fuzzing       the fuzz targets of tests/fuzz, built with clang and libFuzzer, 30 s each
#   package       the Debian package built, installed, used as an operator would and purged
# Its status is 0 when every step passed, 1 otherwise.
set -uo pipefail
cd "$(dirname "$0")"
. scripts/steps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# The sources of a configured build, from its compile_commands.json.
sources_of() { grep -c '"file":' "$1/compile_commands.json" 2> /dev/null || echo 0; }

needs_dependencies() {
  [ "$(step_state dependencies)" = passed ] ||
    step_not_run "the packages it needs are not installed (see the dependencies step above)"
}

dependencies() {
  scripts/install-deps.sh test
}

build() {
  needs_dependencies
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVIRT_WERROR=ON
  step_count "$(sources_of build/test) sources"
  cmake --build build/test -j "$jobs"
}

# One naming rule (.clang-tidy): every source of the build is checked, and a violation fails. A
# run that fails with no naming diagnostic failed for another reason (clang-tidy missing, a source
# it cannot parse), and says so with the end of its log.
clang_tidy() {
  needs_dependencies
  [ -f build/test/compile_commands.json ] ||
    step_not_run "the test build is not configured (no build/test/compile_commands.json)"
  local folders="app|bench|defaults|errors|qr|qrgraphics|sanitizers|settings|store|tests|text|tools"
  folders+="|ui|voucher"
  folders="$PWD/($folders)/"
  step_count "$(grep -cE "\"file\": \"$folders" build/test/compile_commands.json) sources"
  if run-clang-tidy -p build/test -quiet -j "$jobs" "$folders" > build/test/clang-tidy.log 2>&1; then
    return 0
  fi
  if grep -q '\[readability-identifier-naming' build/test/clang-tidy.log; then
    grep -E '(error|warning):.*\[readability-identifier-naming' build/test/clang-tidy.log | sort -u
    local others
    others=$(grep -E 'error:' build/test/clang-tidy.log | grep -v '\[readability-identifier-naming' |
      sort -u || true)
    [ -z "$others" ] || printf 'clang-tidy also reported:\n%s\n' "$others"
    echo "clang-tidy: naming rule violated"
  else
    tail -n 40 build/test/clang-tidy.log
    echo "clang-tidy: run-clang-tidy failed, and not on the naming rule (no naming diagnostic in" \
         "build/test/clang-tidy.log; its end is above)"
  fi
  return 1
}

# One layout of the sources (.clang-format: Google's, 100 columns, 4 spaces): every tracked C++
# source as clang-format would write it. The sources it would change are named with the first of
# their lines; `clang-format -i FILE` mends them.
format() {
  needs_dependencies
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
  step_count "${#files[@]} sources"
  clang-format --dry-run -Werror "${files[@]}"
}

# Every test passes the first time, with no second try. Each test that starts LibreOffice takes a
# slot of the "office" resource (tests/voucher/office/office-resources.json): three offices at most.
tests() {
  needs_dependencies
  [ -f build/test/CTestTestfile.cmake ] ||
    step_not_run "the test build is not configured (build/test has no tests)"
  local status=0
  ctest --test-dir build/test --output-on-failure -j "$jobs" 2>&1 | tee build/test/ctest.log ||
    status=$?
  step_ctest_counts build/test/ctest.log
  return "$status"
}

# The whole suite in a build with the sanitizers, but for the tests the build's list
# (not-sanitized.txt, from KVIRT_NOT_SANITIZED in tests/CMakeLists.txt) leaves out. Leaks fail a
# test; the suppressions, each with its reason, are sanitizers/lsan.supp.
sanitizers() {
  needs_dependencies
  local built=0 status=0 list=build/asan/not-sanitized.txt labels=() names=() kind what reason
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVIRT_WERROR=ON \
    -DKVIRT_SANITIZE=ON -DKVIRT_QR_ONLY=OFF
  cmake --build build/asan -j "$jobs" || built=$?
  [ -f "$list" ] || step_not_run "the sanitizer build is not configured (no $list)"
  while IFS=$'\t' read -r kind what reason; do
    case "$kind" in
      label) labels+=("$what") ;;
      test) names+=("$what") ;;
      *) continue ;;
    esac
    echo "not run under the sanitizers: $kind $what: $reason"
  done < "$list"
  local exclude=()
  [ ${#labels[@]} -eq 0 ] || exclude+=(-LE "^($(IFS='|'; echo "${labels[*]}"))\$")
  [ ${#names[@]} -eq 0 ] || exclude+=(-E "($(IFS='|'; echo "${names[*]}"))")
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" "${exclude[@]}" 2>&1 |
    tee build/asan/ctest.log || status=$?
  step_ctest_counts build/asan/ctest.log "$((${#labels[@]} + ${#names[@]})) entries of $list left out"
  if [ "$built" -ne 0 ]; then
    echo "sanitizers: the sanitizer build failed (its errors are above)"
    return 1
  fi
  return "$status"
}

# The fuzz targets (tests/fuzz: the workbook reader, the settings file, the QR encoder, the Jet
# reader's answer), built with clang, libFuzzer and the sanitizers and run 30 s each from their
# seeds (copies, so that the tree keeps only its own); a finding fails the step, its input kept
# in build/fuzz/findings.
fuzzing() {
  needs_dependencies
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVIRT_FUZZ=ON
  cmake --build build/fuzz -j "$jobs"
  local target corpus passed=0 failed=0
  rm -rf build/fuzz/corpora build/fuzz/findings
  mkdir -p build/fuzz/findings
  for target in workbook_view profile_file qr_payload jet_answer; do
    corpus=build/fuzz/corpora/$target
    mkdir -p "$corpus"
    cp tests/fuzz/corpus/"$target"/* "$corpus"/
    if [ "$target" = workbook_view ] && [ -f build/test/app/temp.xls ]; then
      cp build/test/app/temp.xls "$corpus"/
    fi
    if build/fuzz/tests/fuzz/fuzz_"$target" -max_total_time=30 -timeout=10 -rss_limit_mb=2048 \
         -artifact_prefix=build/fuzz/findings/"$target"- "$corpus" > build/fuzz/"$target".log 2>&1; then
      passed=$((passed + 1))
      echo "fuzz_$target: $(grep -o 'Done [0-9]* runs' build/fuzz/"$target".log | tail -n 1), nothing found"
    else
      failed=$((failed + 1))
      tail -n 40 build/fuzz/"$target".log
      echo "fuzz_$target: a finding (its input in build/fuzz/findings/$target-*)"
    fi
  done
  step_count "$((passed + failed)) fuzz targets, 30 s each"
  step_tests "$passed" "$failed"
  [ "$failed" -eq 0 ]
}

# The Debian package, built, installed, used as an operator would and purged (needs root).
package() {
  needs_dependencies
  step_count "1 package"
  scripts/test-package.sh
  step_tests 1 0
}

run_step dependencies dependencies
run_step build build
run_step clang-tidy clang_tidy
run_step format format
run_step tests tests
run_step sanitizers sanitizers
run_step fuzzing fuzzing
run_step package package
steps_summary

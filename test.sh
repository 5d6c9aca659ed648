#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test; then runs the QR library's
# tests once more in an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh test

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVIRT_WERROR=ON
cmake --build build/test -j "$jobs"
# One naming rule (.clang-tidy): every source of the build is checked, and a violation fails. A
# run that fails with no naming diagnostic failed for another reason (clang-tidy missing, a source
# it cannot parse), and says so with the end of its log.
if ! run-clang-tidy -p build/test -quiet -j "$jobs" \
    "$PWD/(app|bench|errors|qr|qrgraphics|store|tests|tools|ui|voucher)/" > build/test/clang-tidy.log 2>&1; then
  if grep -q '\[readability-identifier-naming' build/test/clang-tidy.log; then
    grep -E '(error|warning):.*\[readability-identifier-naming' build/test/clang-tidy.log | sort -u
    others=$(grep -E 'error:' build/test/clang-tidy.log | grep -v '\[readability-identifier-naming' |
      sort -u || true)
    [ -z "$others" ] || printf 'clang-tidy also reported:\n%s\n' "$others"
    echo "clang-tidy: naming rule violated"
  else
    tail -n 40 build/test/clang-tidy.log
    echo "clang-tidy: run-clang-tidy failed, and not on the naming rule (no naming diagnostic in" \
         "build/test/clang-tidy.log; its end is above)"
  fi
  exit 1
fi
# Every test passes the first time, with no second try. Each test that starts LibreOffice takes a
# slot of the "office" resource (tests/voucher/office/office-resources.json): three offices at most.
ctest --test-dir build/test --output-on-failure -j "$jobs"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVIRT_WERROR=ON \
  -DKVIRT_SANITIZE=ON -DKVIRT_QR_ONLY=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" -L qr

# The Debian package, built, installed, used as an operator would and purged (as root only).
scripts/test-package.sh

#!/usr/bin/env bash
# The run path check on programs linked here with good and bad run paths: each bad one (an empty
# entry at either end or between two, ".", a relative folder, $ORIGIN; as RUNPATH and as the old
# RPATH) must fail it, the good ones (none, absolute folders) must pass, and so must a file that
# is missing fail.
#   check-run-paths-cases.sh CHECKER CXX
set -euo pipefail
checker=${1:?usage: check-run-paths-cases.sh CHECKER CXX}
cxx=${2:?usage: check-run-paths-cases.sh CHECKER CXX}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo 'int main() { return 0; }' > "$work/main.cpp"

failed=0
# expect: pass or fail; tags: new (RUNPATH) or old (RPATH); the run path, empty for none.
while IFS='|' read -r expect tags path; do
  [ -n "$expect" ] || continue
  program=$work/program
  rm -f "$program"
  flags=()
  [ "$tags" = old ] && flags+=(-Wl,--disable-new-dtags)
  [ -n "$path" ] && flags+=("-Wl,-rpath,$path")
  "$cxx" "${flags[@]}" "$work/main.cpp" -o "$program"
  if "$checker" "$program" > "$work/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "run path \"$path\" ($tags): expected $expect, got $got:" >&2
    cat "$work/out" >&2
    failed=1
  fi
  # A bad entry is named in the message.
  if [ "$expect" = fail ] && ! grep -q 'FAILED: .*has ' "$work/out"; then
    echo "run path \"$path\" ($tags): the failure does not name the entry:" >&2
    cat "$work/out" >&2
    failed=1
  fi
done <<'CASES'
pass|new|
pass|new|/usr/lib/libreoffice/program
pass|new|/usr/lib/libreoffice/program:/opt/kvirt/lib
pass|old|/usr/lib/libreoffice/program
fail|new|/usr/lib/libreoffice/program:
fail|new|:/usr/lib/libreoffice/program
fail|new|/usr/lib/libreoffice/program::/opt/kvirt/lib
fail|old|/usr/lib/libreoffice/program:
fail|new|.
fail|new|./lib
fail|new|lib
fail|old|lib
fail|new|$ORIGIN/../lib
CASES

if "$checker" "$work/no-such-program" > "$work/out" 2>&1; then
  echo "a missing file passed the check" >&2
  failed=1
fi
if "$checker" > "$work/out" 2>&1; then
  echo "the check passed with no file to check" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "check-run-paths-cases: every case as expected"
exit "$failed"

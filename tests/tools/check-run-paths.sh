#!/usr/bin/env bash
# Reads the run paths (RPATH and RUNPATH) of ELF programs and libraries with readelf and fails on
# an entry that makes the loader look anywhere but a fixed folder of the system: an empty entry
# (the loader reads it as the current directory, and the program's current directory is the
# operator's register folder), a relative one (".", "lib", "$ORIGIN/..." alike) or none at all
# between two colons.
#   check-run-paths.sh FILE...          the files named
#   check-run-paths.sh --list LISTFILE  the files named in LISTFILE, one a line
# Prints each file's run path; exits 1 when a file has a bad entry, cannot be read, or no file is
# given at all.
set -euo pipefail

usage() { echo "usage: check-run-paths.sh FILE... | --list LISTFILE" >&2; exit 2; }
files=()
if [ "${1:-}" = --list ]; then
  [ $# -eq 2 ] || usage
  while IFS= read -r line; do
    [ -n "$line" ] && files+=("$line")
  done < "$2"
else
  files=("$@")
fi
[ ${#files[@]} -gt 0 ] || { echo "check-run-paths: FAILED: no file to check" >&2; exit 1; }
command -v readelf > /dev/null || {
  echo "check-run-paths: FAILED: readelf is not installed (package binutils)" >&2; exit 1; }

bad=0
for f in "${files[@]}"; do
  if [ ! -f "$f" ]; then
    echo "check-run-paths: FAILED: $f: no such file (not built?)" >&2
    bad=1
    continue
  fi
  if ! dynamic=$(LC_ALL=C readelf -d --wide "$f" 2>&1); then
    echo "check-run-paths: FAILED: $f: readelf: $dynamic" >&2
    bad=1
    continue
  fi
  found=
  while IFS= read -r line; do
    # " 0x...1d (RUNPATH)            Library runpath: [/a:/b]"
    kind=$(sed -E 's/.*\((RPATH|RUNPATH)\).*/\1/' <<< "$line")
    value=${line#*[}
    value=${value%]}
    found="$found $kind=[$value]"
    # Split on every colon, keeping empty fields (awk counts "a:" as two fields, the second empty).
    problems=$(awk -v value="$value" 'BEGIN {
      n = split(value, entries, ":")
      if (n == 0) print "an empty run path (the current directory)"
      for (i = 1; i <= n; i++) {
        if (entries[i] == "") print "an empty entry (the current directory)"
        else if (substr(entries[i], 1, 1) != "/") print "a relative entry \"" entries[i] "\""
      }
    }')
    if [ -n "$problems" ]; then
      while IFS= read -r problem; do
        echo "check-run-paths: FAILED: $f: $kind [$value] has $problem" >&2
      done <<< "$problems"
      bad=1
    fi
  done < <(grep -E '\((RPATH|RUNPATH)\)' <<< "$dynamic" || true)
  echo "$f:${found:- no run path}"
done
exit "$bad"

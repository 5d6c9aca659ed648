#!/usr/bin/env bash
# The build scripts refuse what they cannot do, loudly, and change nothing then:
# - scripts/install-deps.sh with an unknown profile exits 2 with its usage and installs nothing
#   (apt-get, sudo and dpkg-query here are stand-ins that note every call); run by an ordinary user
#   on a machine without sudo, it says in one line what root must install, and installs nothing;
# - scripts/make-template.sh fails when the office writes no temp.xls, an empty one or one that is
#   no Excel 97-2003 workbook, or fails itself, or the current cell's tool breaks the file; the
#   temp.xls already in OUTDIR stays as it was. A real OLE2 file passes to OUTDIR.
#   script-refusals.sh PROJECT_DIR
set -euo pipefail
project=${1:?usage: script-refusals.sh PROJECT_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
problem() { echo "script-refusals: $*" >&2; failed=1; }

# Stand-ins that note their calls.
mkdir "$work/bin"
for tool in apt-get sudo dpkg-query; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 0\n' "$tool" "$work" > "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
for args in "bogus" "Test" "run extra" "--help"; do
  rm -f "$work/calls"
  # shellcheck disable=SC2086
  if PATH=$work/bin:$PATH "$project/scripts/install-deps.sh" $args > "$work/out" 2>&1; then
    status=0
  else
    status=$?
  fi
  [ "$status" -eq 2 ] || problem "install-deps.sh $args: exit $status, not 2"
  grep -q '^usage: scripts/install-deps.sh' "$work/out" || problem "install-deps.sh $args: no usage"
  [ ! -e "$work/calls" ] || problem "install-deps.sh $args ran: $(cat "$work/calls")"
done

# An ordinary user on a machine without sudo: one line that says what root must install, and
# nothing run. As root the case is the user nobody's, on a copy of the script in a folder of the
# test's (the tree may lie where nobody cannot reach it); the PATH holds no sudo.
mkdir -p "$work/user/bin" "$work/user/scripts"
chmod 755 "$work" "$work/user" "$work/user/bin" "$work/user/scripts"
chmod 777 "$work/user"
cp "$project/scripts/install-deps.sh" "$work/user/scripts/"
for tool in bash grep id env; do ln -s "$(command -v "$tool")" "$work/user/bin/$tool"; done
for tool in apt-get dpkg-query; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 0\n' "$tool" "$work/user" > "$work/user/bin/$tool"
  chmod 755 "$work/user/bin/$tool"
done
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
if "${as_user[@]}" env -i PATH="$work/user/bin" "$work/user/scripts/install-deps.sh" run \
     > "$work/user/out" 2>&1; then
  problem "install-deps.sh without root or sudo: exit 0"
fi
[ "$(wc -l < "$work/user/out")" -eq 1 ] ||
  problem "install-deps.sh without root or sudo: not one line: $(cat "$work/user/out")"
grep -q '^install-deps: .*needs root (sudo is not installed): as root, run: apt-get update && apt-get install --no-install-recommends build-essential cmake .*libreoffice-l10n-ru$' \
  "$work/user/out" || problem "install-deps.sh without root or sudo: $(cat "$work/user/out")"
! grep -q '^apt-get' "$work/user/calls" 2> /dev/null ||
  problem "install-deps.sh without root or sudo ran apt-get: $(cat "$work/user/calls")"

# A stand-in office: writes what MODE says where --outdir says.
cat > "$work/bin/soffice" <<'OFFICE'
#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = --outdir ] && out=$2; shift; done
case "$KVIRT_FAKE_OFFICE" in
  nothing) ;;
  empty) : > "$out/temp.xls" ;;
  html) printf '<html><table><tr><td>1</td></tr></table></html>\n' > "$out/temp.xls" ;;
  fails) echo "soffice: the conversion broke" >&2; exit 1 ;;
  ole2) printf '\320\317\021\340\241\261\032\341workbook' > "$out/temp.xls" ;;
esac
exit 0
OFFICE
chmod +x "$work/bin/soffice"
printf '#!/bin/sh\nexit 0\n' > "$work/set-cell-ok"
printf '#!/bin/sh\n: > "$1"\nexit 0\n' > "$work/set-cell-truncates"
chmod +x "$work/set-cell-ok" "$work/set-cell-truncates"

out=$work/out-dir
while IFS='|' read -r mode set_cell expect; do
  rm -rf "$out"
  mkdir -p "$out"
  echo old > "$out/temp.xls"
  if KVIRT_FAKE_OFFICE=$mode PATH=$work/bin:$PATH \
       "$project/scripts/make-template.sh" "$out" "$work/$set_cell" > "$work/log" 2>&1; then
    got=pass
  else
    got=fail
  fi
  if [ "$got" != "$expect" ]; then
    problem "make-template.sh with an office writing \"$mode\", $set_cell: $got, not $expect: $(cat "$work/log")"
  elif [ "$expect" = fail ]; then
    grep -q 'make-template: FAILED' "$work/log" || problem "make-template.sh ($mode): no message"
    [ "$(cat "$out/temp.xls")" = old ] || problem "make-template.sh ($mode) changed OUTDIR/temp.xls"
  else
    [ "$(head -c 4 "$out/temp.xls" | od -An -tx1 | tr -d ' \n')" = d0cf11e0 ] ||
      problem "make-template.sh ($mode): OUTDIR/temp.xls is not the office's workbook"
  fi
done <<'CASES'
nothing|set-cell-ok|fail
empty|set-cell-ok|fail
html|set-cell-ok|fail
fails|set-cell-ok|fail
ole2|set-cell-truncates|fail
ole2|set-cell-ok|pass
CASES

[ "$failed" -eq 0 ] && echo "script-refusals: every case as expected"
exit "$failed"

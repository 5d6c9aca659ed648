#!/usr/bin/env bash
# The package tested as an administrator would: built, checked by lintian, installed with
# apt-get, its files, menu entry and manual pages checked, its programs' run paths and hardening
# read; the installed program started as an unprivileged user from a folder with a register, up
# to its window on Xvfb, the firm window opened (every showing saves firmname.ini) and the file
# found in that user's configuration folder with nothing written under /opt/kvirt; then purged,
# and nothing left.
#
# It leaves the machine as it found it: it refuses to run when a kvirt package is installed that
# it did not install (it would be replaced and purged), it ends only the processes it started, by
# their PID, and on every way out (a failure, a signal) it ends them, purges the package it
# installed and removes its folder. Needs root: run by an ordinary user, it asks sudo.
set -euo pipefail
self=$(readlink -f "$0")
cd "$(dirname "$self")/.."

fail() { echo "test-package: FAILED: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo > /dev/null || fail "installing a package needs root, and sudo is not installed"
  exec sudo -- "$self" "$@"
fi

# A kvirt package on this machine that this test did not install: installed, half-installed, or
# removed with its configuration kept. The test would replace and purge it.
refuse_foreign_package() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' kvirt 2> /dev/null || true)
  case "$status" in
    "" | ?"n "*) return 0 ;;
  esac
  echo "test-package: REFUSED: a kvirt package is on this machine (dpkg status and version:" \
       "$status), and this test did not install it. The test installs and purges a package of" \
       "its own, which would replace and then remove it. Remove it first (apt-get purge kvirt)" \
       "or run the test on another machine." >&2
  exit 1
}
refuse_foreign_package

for tool in lintian desktop-file-validate hardening-check readelf xdotool setpriv; do
  command -v "$tool" > /dev/null ||
    fail "$tool is not installed (scripts/install-deps.sh test installs what the test needs)"
done
. scripts/with-xvfb.sh

export DEBIAN_FRONTEND=noninteractive
desk=
probe_dir=
lintian_tmp=
installed=
program=
# Ends the program it started, by its PID: SIGTERM, and SIGKILL if it has not ended in 5 s.
end_program() {
  kill "$program" 2> /dev/null || true
  for _ in $(seq 1 50); do
    case "$(ps -o stat= -p "$program" 2> /dev/null || true)" in
      "" | Z*) break ;;  # ended (a zombie until it is waited for)
    esac
    sleep 0.1
  done
  kill -KILL "$program" 2> /dev/null || true
  wait "$program" 2> /dev/null || true
  program=
}
cleanup() {
  local status=$?
  set +e
  [ -n "$program" ] && end_program
  xvfb_stop
  if [ -n "$installed" ] && dpkg-query -W kvirt > /dev/null 2>&1; then
    apt-get purge -y -q kvirt > /dev/null 2>&1 ||
      echo "test-package: could not purge the package it installed (apt-get purge kvirt)" >&2
  fi
  [ -n "$desk" ] && rm -rf "$desk"
  [ -n "$probe_dir" ] && rm -rf "$probe_dir"
  [ -n "$lintian_tmp" ] && rm -rf "$lintian_tmp"
  exit "$status"
}
trap cleanup EXIT
interrupted() { echo "test-package: interrupted by SIG$1; ending what it started" >&2; exit "$2"; }
trap 'interrupted TERM 143' TERM
trap 'interrupted INT 130' INT
trap 'interrupted HUP 129' HUP

deb=$(scripts/make-package.sh | tail -n 1)
[ -f "$deb" ] || fail "no package built"

# lintian leaves a file of its own in its temporary folder: one of this test's, removed with it.
lintian_tmp=$(mktemp -d)
lintian_out=$(TMPDIR=$lintian_tmp lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
rm -rf "$lintian_tmp"
lintian_tmp=
if printf '%s\n' "$lintian_out" | grep -q '^E:'; then
  printf '%s\n' "$lintian_out" >&2
  fail "lintian reports errors"
fi

# Once more: another administrator may have installed one while the package was built.
refuse_foreign_package
installed=1
apt-get install -y -q "$deb" > /dev/null || fail "apt-get install"

programs=(/opt/kvirt/kvirt /opt/kvirt/kvirt-qr /opt/kvirt/kvirt-register /opt/kvirt/kvirt-jet-reader)
for f in "${programs[@]}" /opt/kvirt/kvirt-launcher \
         /opt/kvirt/temp.xls /usr/share/applications/kvirt.desktop \
         /usr/share/icons/hicolor/48x48/apps/kvirt.png /usr/share/man/man1/kvirt.1.gz \
         /usr/share/man/man1/kvirt-qr.1.gz /usr/share/man/man1/kvirt-register.1.gz \
         /usr/share/doc/kvirt/copyright /usr/share/doc/kvirt/changelog.gz; do
  dpkg -L kvirt | grep -qx "$f" || fail "$f is not in the package"
  [ -e "$f" ] || fail "$f is not installed"
done
for l in kvirt kvirt-qr kvirt-register; do
  [ "$(readlink "/usr/bin/$l")" = "/opt/kvirt/$l" ] || fail "/usr/bin/$l is not an absolute link"
done
desktop-file-validate /usr/share/applications/kvirt.desktop || fail "desktop entry"
for page in kvirt kvirt-qr kvirt-register; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "$page" 2>&1 > /dev/null || true)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done

# Every ELF file the package installs (the three programs and whatever else it may carry).
elf_files=()
while IFS= read -r f; do
  if [ -f "$f" ] && [ ! -L "$f" ] &&
     [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
    elf_files+=("$f")
  fi
done < <(dpkg -L kvirt)
for p in "${programs[@]}"; do
  printf '%s\n' "${elf_files[@]}" | grep -qx "$p" || fail "$p is not an ELF program"
done
# Their run paths: absolute folders only (the office's folder for the program).
tests/tools/check-run-paths.sh "${elf_files[@]}" || fail "run paths of the installed programs"
[ "$(readelf -d /opt/kvirt/kvirt | grep -c 'Library runpath: \[/usr/lib/libreoffice/program\]')" \
  -eq 1 ] || fail "/opt/kvirt/kvirt has not the office's folder as its only run path"

# Their hardening (hardening-check of devscripts): position-independent, stack protector, full
# RELRO with immediate binding, fortified functions. Two outcomes are read rather than taken:
# - "Control flow integrity": required only when this system's dpkg-buildflags has the
#   branch-protection feature (the build takes its flags from there; bookworm's has none).
# - "Fortify Source functions: no, only unprotected functions found!": hardening-check says so
#   when a program calls fortifiable functions but none through its checked variant. The
#   compiler calls the checked variant only where the size of the buffer is known at compile
#   time and the call is not already proven safe there; a C++ program whose buffers are
#   containers or fixed arrays read whole calls plain memcpy, read, poll and the like. What is
#   checked instead: every source of the release build was compiled with -D_FORTIFY_SOURCE, and
#   a probe compiled with the same hardening flags, calling read() into a fixed buffer with a
#   length known only at run time, is fortified (the flags do reach the compiler's checks).
checks=(--nofortify)
features=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --query-features hardening)
if ! grep -qx 'Feature: branch' <<< "$features"; then
  checks+=(--nocfprotection)
  echo "test-package: control flow integrity not required: dpkg-buildflags has no branch protection"
fi
commands=build/release/compile_commands.json
[ -f "$commands" ] || fail "no $commands to show how the programs were compiled"
unfortified=$(python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    if "-D_FORTIFY_SOURCE=" not in (entry.get("command") or " ".join(entry.get("arguments", []))):
        print(entry["file"])' "$commands")
[ -z "$unfortified" ] || fail "compiled without -D_FORTIFY_SOURCE: $unfortified"
probe_dir=$(mktemp -d)
cat > "$probe_dir/probe.cpp" <<'PROBE'
#include <unistd.h>
int main(int argc, char**) {
    char buffer[16];
    return int(read(0, buffer, size_t(argc) * 32));
}
PROBE
hardening_flags() {
  DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" \
    DEB_CXXFLAGS_MAINT_STRIP="-g -O2" dpkg-buildflags --get "$1"
}
# shellcheck disable=SC2046 # the flags are words
g++ $(hardening_flags CPPFLAGS) $(hardening_flags CXXFLAGS) -O2 -o "$probe_dir/probe" \
  "$probe_dir/probe.cpp" $(hardening_flags LDFLAGS) || fail "the fortification probe does not build"
probe_report=$(hardening-check --verbose "$probe_dir/probe" || true)
rm -rf "$probe_dir"
probe_dir=
grep -q 'Fortify Source functions: yes' <<< "$probe_report" ||
  { printf '%s\n' "$probe_report" >&2; fail "the hardening flags do not fortify a probe"; }
for p in "${elf_files[@]}"; do
  report=$(hardening-check "${checks[@]}" "$p") || { printf '%s\n' "$report" >&2; fail "hardening of $p"; }
  # Its status is that of every check; the lines of the fortification are read here.
  fortify=$(hardening-check --verbose "$p" |
    sed -n '/Fortify Source functions:/,/Read-only relocations:/p' || true)
  case "$(head -n 1 <<< "$fortify")" in
    *"Fortify Source functions: yes"* | *"unknown, no protectable libc functions used"*) ;;
    *"no, only unprotected functions found!"*)
      unprotected=$(grep -E '^\s+unprotected:' <<< "$fortify" | sed 's/.*unprotected: //' |
        sort -u | tr '\n' ' ' || true)
      echo "test-package: $p: fortification read: sources compiled with -D_FORTIFY_SOURCE," \
           "the probe fortified; calls the compiler left unchecked: $unprotected"
      ;;
    *) printf '%s\n' "$fortify" >&2; fail "fortified functions of $p" ;;
  esac
  printf '%s\n' "$report"
done

# The installed program, as an operator who cannot write /opt/kvirt.
desk=$(mktemp -d)
mkdir -p "$desk/home" "$desk/runtime"
chmod 700 "$desk/runtime"
chown -R nobody:nogroup "$desk"
chmod 755 "$desk"
runuser -u nobody -- env HOME="$desk/home" /usr/bin/kvirt-register create "$desk/home" > /dev/null
marker=$desk/marker
touch "$marker"
xvfb_start 1024x768x24 "$desk/Xauthority" "$desk/xvfb.log" || fail "no X display"
chown nobody:nogroup "$desk/Xauthority"
display=$XVFB_DISPLAY
export XAUTHORITY=$desk/Xauthority
# setpriv changes the user and runs the launcher in its own place, and the launcher runs the
# program in its place in turn: the PID of the background job is the program's.
setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
  env -i HOME="$desk/home" DISPLAY="$display" XAUTHORITY="$XAUTHORITY" PATH=/usr/bin:/bin \
  XDG_RUNTIME_DIR="$desk/runtime" /opt/kvirt/kvirt-launcher > "$desk/program.log" 2>&1 &
program=$!
window=
for _ in $(seq 1 100); do
  window=$(DISPLAY=$display xdotool search --class kvirt 2> /dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$program" 2> /dev/null || break
  sleep 0.2
done
[ -n "$window" ] || { cat "$desk/program.log" >&2; fail "the installed program showed no window"; }
[ "$(readlink "/proc/$program/exe")" = /opt/kvirt/kvirt ] ||
  fail "the started process $program is not /opt/kvirt/kvirt"
[ "$(stat -c %U "/proc/$program")" = nobody ] || fail "the program does not run as nobody"
sleep 1
# The menu command "Добавить фирму", the first of the menu bar of the window at 0,0.
DISPLAY=$display xdotool mousemove 40 10 click 1
ini=$desk/home/.config/kvirt/firmname.ini
for _ in $(seq 1 50); do [ -f "$ini" ] && break; sleep 0.2; done
[ -f "$ini" ] || fail "firmname.ini did not land in the user's configuration folder"
grep -q 'acc=202028100000000000001' "$ini" || fail "firmname.ini holds no account"
[ -z "$(find /opt/kvirt -newer "$marker")" ] || fail "something was written under /opt/kvirt"
end_program
xvfb_stop
# Nothing of the program's is left running in the operator's folder.
for cwd in /proc/[0-9]*/cwd; do
  case "$(readlink "$cwd" 2> /dev/null)" in
    "$desk"*) fail "a process is left in the operator's folder: ${cwd%/cwd}" ;;
  esac
done

apt-get purge -y -q kvirt > /dev/null || fail "apt-get purge"
installed=
for f in /opt/kvirt /usr/bin/kvirt /usr/share/applications/kvirt.desktop /usr/share/doc/kvirt \
         /usr/share/icons/hicolor/48x48/apps/kvirt.png; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is left after the purge"
done
echo "test-package: the package installs, runs as an operator and purges cleanly"

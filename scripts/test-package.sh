#!/usr/bin/env bash
# The package tested as an administrator would: built, checked by lintian, installed with
# apt-get, its files, menu entry and manual pages checked; the installed program started as an
# unprivileged user from a folder with a register, up to its window on Xvfb, the firm window
# opened (every showing saves firmname.ini) and the file found in that user's configuration folder
# with nothing written under /opt/kvirt; then purged, and nothing left. Needs root: otherwise it
# says so and skips.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "test-package: skipped: installing a package needs root"
  exit 0
fi
fail() { echo "test-package: FAILED: $*" >&2; exit 1; }

deb=$(scripts/make-package.sh | tail -n 1)
[ -f "$deb" ] || fail "no package built"

lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if printf '%s\n' "$lintian_out" | grep -q '^E:'; then
  printf '%s\n' "$lintian_out" >&2
  fail "lintian reports errors"
fi

export DEBIAN_FRONTEND=noninteractive
dpkg -s kvirt > /dev/null 2>&1 && apt-get purge -y -q kvirt > /dev/null
apt-get install -y -q "$deb" > /dev/null || fail "apt-get install"

for f in /opt/kvirt/kvirt /opt/kvirt/kvirt-qr /opt/kvirt/kvirt-register /opt/kvirt/kvirt-jet-reader \
         /opt/kvirt/kvirt-launcher \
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

# The installed program, as an operator who cannot write /opt/kvirt.
desk=$(mktemp -d)
trap 'kill "${xvfb:-0}" "${program:-0}" 2> /dev/null || true; rm -rf "$desk"' EXIT
mkdir -p "$desk/home" "$desk/runtime"
chmod 700 "$desk/runtime"
chown -R nobody:nogroup "$desk"
chmod 755 "$desk"
runuser -u nobody -- env HOME="$desk/home" /usr/bin/kvirt-register create "$desk/home" > /dev/null
marker=$desk/marker
touch "$marker"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -ac -nolisten tcp -screen 0 1024x768x24 > /dev/null 2>&1 &
xvfb=$!
sleep 1
runuser -u nobody -- env -i HOME="$desk/home" DISPLAY="$display" PATH=/usr/bin:/bin \
  XDG_RUNTIME_DIR="$desk/runtime" /opt/kvirt/kvirt-launcher > /dev/null 2>&1 &
program=$!
window=
for _ in $(seq 1 100); do
  window=$(DISPLAY=$display xdotool search --class kvirt 2> /dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "the installed program showed no window"
sleep 1
# The menu command "Добавить фирму", the first of the menu bar of the window at 0,0.
DISPLAY=$display xdotool mousemove 40 10 click 1
ini=$desk/home/.config/kvirt/firmname.ini
for _ in $(seq 1 50); do [ -f "$ini" ] && break; sleep 0.2; done
[ -f "$ini" ] || fail "firmname.ini did not land in the user's configuration folder"
grep -q 'acc=202028100000000000001' "$ini" || fail "firmname.ini holds no account"
[ -z "$(find /opt/kvirt -newer "$marker")" ] || fail "something was written under /opt/kvirt"
kill "$program" 2> /dev/null || true
pkill -u nobody -f /opt/kvirt/kvirt 2> /dev/null || true

apt-get purge -y -q kvirt > /dev/null || fail "apt-get purge"
for f in /opt/kvirt /usr/bin/kvirt /usr/share/applications/kvirt.desktop /usr/share/doc/kvirt \
         /usr/share/icons/hicolor/48x48/apps/kvirt.png; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is left after the purge"
done
echo "test-package: the package installs, runs as an operator and purges cleanly"

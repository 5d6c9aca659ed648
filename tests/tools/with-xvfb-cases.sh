#!/usr/bin/env bash
# scripts/with-xvfb.sh: the command runs on a display of the asked size that only holders of the
# wrapper's cookie may use, a wrapper inside another gets another display, the command's exit
# status is the wrapper's, a bad command line exits 2; and when the command ends, or the wrapper
# is ended by SIGTERM, its Xvfb is gone, as are its socket and its temporary folder, and so is the
# command.
#   with-xvfb-cases.sh PROJECT_DIR
set -euo pipefail
wrapper=${1:?usage: with-xvfb-cases.sh PROJECT_DIR}/scripts/with-xvfb.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
problem() { echo "with-xvfb-cases: $*" >&2; failed=1; }
# What a command on the display notes: DISPLAY, XAUTHORITY, the PID of the Xvfb that reads that
# Xauthority file, the geometry.
cat > "$work/note.sh" <<'NOTE'
#!/bin/sh
server=
for cmdline in /proc/[0-9]*/cmdline; do
  if { tr '\0' ' ' < "$cmdline"; } 2> /dev/null | grep -q "^Xvfb .*-auth $XAUTHORITY "; then
    server=${cmdline#/proc/}
    server=${server%/cmdline}
  fi
done
echo "display=$DISPLAY auth=$XAUTHORITY server=$server" > "$1"
xdotool getdisplaygeometry >> "$1" 2>&1
XAUTHORITY=/dev/null xdotool getdisplaygeometry > /dev/null 2>&1 && echo "open to all" >> "$1"
exit 7
NOTE
chmod +x "$work/note.sh"

# gone NOTEFILE: the server, its socket and the wrapper's folder are gone.
gone() {
  local display auth server
  read -r display auth server < "$1"
  display=${display#display=:} auth=${auth#auth=} server=${server#server=}
  [[ $server =~ ^[0-9]+$ ]] || { problem "no server PID noted: $(cat "$1")"; return; }
  [ ! -e "/proc/$server" ] || problem "Xvfb $server is still running"
  [ ! -e "/tmp/.X11-unix/X$display" ] || problem "/tmp/.X11-unix/X$display is left"
  [ ! -e "$(dirname "$auth")" ] || problem "$(dirname "$auth") is left"
}

status=0
"$wrapper" 800x600x24 -- "$work/note.sh" "$work/one" || status=$?
[ "$status" -eq 7 ] || problem "the command's exit status 7 came back as $status"
grep -qx '800 600' "$work/one" || problem "not an 800x600 screen: $(cat "$work/one")"
! grep -q 'open to all' "$work/one" || problem "a client without the cookie was let in"
gone "$work/one"

# One inside the other: two displays at once.
"$wrapper" -- sh -c 'OUTER=$DISPLAY "$0" -- sh -c "echo \$OUTER \$DISPLAY"' "$wrapper" \
  > "$work/two"
read -r outer inner < "$work/two"
[ -n "$outer" ] && [ -n "$inner" ] && [ "$outer" != "$inner" ] ||
  problem "two wrappers at once: displays \"$outer\" and \"$inner\""

# Ended by SIGTERM while its command runs.
"$wrapper" -- sh -c '"$0" "$1"; echo $$ > "$1.shell"; exec sleep 600' "$work/note.sh" \
  "$work/three" &
wrapper_pid=$!
for _ in $(seq 1 300); do [ -s "$work/three.shell" ] && break; sleep 0.1; done
[ -s "$work/three.shell" ] || problem "the command did not start"
kill -TERM "$wrapper_pid"
status=0
wait "$wrapper_pid" || status=$?
[ "$status" -eq 143 ] || problem "ended by SIGTERM, the wrapper exited $status, not 143"
command_pid=$(cat "$work/three.shell")
[ ! -e "/proc/$command_pid" ] || problem "the command $command_pid is still running"
gone "$work/three"

for args in "-- " "800x600 -- true" "800x600x24 true" ""; do
  status=0
  # shellcheck disable=SC2086
  "$wrapper" $args > /dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || problem "with-xvfb.sh $args: exit $status, not 2"
done

# One client after another: what the first left on the display is there for the next, the display
# never reset between them (a reset lets no client connect while it runs).
cat > "$work/one-after-another.sh" <<'CLIENTS'
#!/bin/sh
xprop -root -f KVIRT_MARK 8s -set KVIRT_MARK kept || exit 3
xprop -root KVIRT_MARK
CLIENTS
chmod +x "$work/one-after-another.sh"
kept=$("$wrapper" -- "$work/one-after-another.sh" 2>&1) || problem "the two clients failed: $kept"
[[ $kept == *'KVIRT_MARK(STRING) = "kept"'* ]] ||
  problem "the display was reset between two clients: $kept"

[ "$failed" -eq 0 ] && echo "with-xvfb-cases: every case as expected"
exit "$failed"

#!/usr/bin/env bash
# Runs a command on an X display of its own (Xvfb):
#   scripts/with-xvfb.sh [SCREEN] -- COMMAND [ARG...]
# SCREEN is the screen's WIDTHxHEIGHTxDEPTH (1024x768x24 when not given). Xvfb takes the first
# free display itself (-displayfd: it writes the display's number once it accepts clients), only
# clients holding the cookie of an Xauthority file of its own in a temporary folder may connect,
# and the command runs with DISPLAY and XAUTHORITY set. When the command ends, or the wrapper is
# ended by a signal, the Xvfb it started is ended by its PID and the folder removed. The exit
# status is the command's; 2 when the wrapper is used wrongly, 1 when no display could be had.
#
# Sourced (". scripts/with-xvfb.sh"), it only defines xvfb_start for a script that starts Xvfb
# itself (scripts/test-package.sh).

# xvfb_start SCREEN AUTHFILE LOG: starts Xvfb in the background with a new cookie in AUTHFILE,
# its output in LOG, and waits until it accepts clients; sets XVFB_PID and XVFB_DISPLAY (":N").
# Returns 1, saying why on the standard error, when Xvfb is missing or does not start.
xvfb_start() {
  local screen=$1 auth=$2 log=$3 fifo number
  XVFB_PID= XVFB_DISPLAY=
  if ! command -v Xvfb > /dev/null || ! command -v xauth > /dev/null; then
    echo "with-xvfb: Xvfb or xauth is not installed (packages xvfb, xauth)" >&2
    return 1
  fi
  # A cookie for any display of this machine (family "wild", no display number): the server
  # reads it at start, before its number is known, and clients find it for whatever number it took.
  rm -f "$auth"
  (umask 077 && : > "$auth" && echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" |
    xauth -q -f "$auth" nmerge -) || { echo "with-xvfb: cannot write $auth" >&2; return 1; }
  fifo=$(dirname "$auth")/displayfd.$$
  rm -f "$fifo"
  mkfifo -m 600 "$fifo" || return 1
  # -noreset: the display is not reset each time its last client leaves. A reset closes every
  # connection and lets none be made until it is done, and a program that connects at that moment
  # (the next one a script starts) cannot start: Qt aborts without its display.
  Xvfb -displayfd 3 -nolisten tcp -auth "$auth" -noreset -screen 0 "$screen" 3> "$fifo" \
    > "$log" 2>&1 &
  XVFB_PID=$!
  # Ready when it writes its number; nothing and the end of the pipe when it failed.
  if ! read -r -t 60 number < "$fifo" || ! [[ $number =~ ^[0-9]+$ ]]; then
    rm -f "$fifo"
    echo "with-xvfb: Xvfb did not start:" >&2
    cat "$log" >&2
    kill "$XVFB_PID" 2> /dev/null || true
    wait "$XVFB_PID" 2> /dev/null || true
    XVFB_PID=
    return 1
  fi
  rm -f "$fifo"
  XVFB_DISPLAY=:$number
}

# xvfb_stop: ends the Xvfb that xvfb_start started, by its PID, and waits for its end.
xvfb_stop() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2> /dev/null || true
    wait "$XVFB_PID" 2> /dev/null || true
    XVFB_PID=
  fi
}

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  return 0
fi

set -euo pipefail
usage() {
  echo "usage: scripts/with-xvfb.sh [WIDTHxHEIGHTxDEPTH] -- COMMAND [ARG...]" >&2
  exit 2
}
screen=1024x768x24
if [ $# -gt 0 ] && [ "$1" != -- ]; then
  screen=$1
  shift
fi
[[ $screen =~ ^[0-9]+x[0-9]+x[0-9]+$ ]] || usage
[ "${1:-}" = -- ] || usage
shift
[ $# -gt 0 ] || usage

work=$(mktemp -d)
command_pid=
cleanup() {
  if [ -n "$command_pid" ]; then
    kill "$command_pid" 2> /dev/null || true
    wait "$command_pid" 2> /dev/null || true
  fi
  xvfb_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

xvfb_start "$screen" "$work/Xauthority" "$work/xvfb.log" || exit 1
# In the background, so that a signal to the wrapper is handled at once; its input stays the
# wrapper's.
DISPLAY=$XVFB_DISPLAY XAUTHORITY=$work/Xauthority "$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
exit "$status"

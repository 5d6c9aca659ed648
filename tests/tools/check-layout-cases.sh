#!/usr/bin/env bash
# check-layout.py on a small tree of its own: a tree that keeps its graph passes; an include the
# graph does not allow, two units that include each other, a file in no room and a graph naming a
# room it lacks each fail, saying which.
#   check-layout-cases.sh CHECK
set -uo pipefail
check=${1:?usage: check-layout-cases.sh CHECK}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
problem() { echo "check-layout-cases: $*" >&2; failed=1; }

graph() {  # graph LINE...: the README of the tree
  { echo '# A tree'; echo '<!-- walls -->'; echo '```'; printf '%s\n' "$@"; echo '```'
    echo '<!-- /walls -->'; } > "$work/README.md"
}
source_file() {  # source_file PATH INCLUDE...
  mkdir -p "$(dirname "$work/$1")"
  { echo '#pragma once'; local include; for include in "${@:2}"; do echo "#include \"$include\""; done
  } > "$work/$1"
}
expect() {  # expect STATUS REGEX WHAT
  local out status
  out=$(python3 "$check" "$work" 2>&1); status=$?
  [ "$status" = "$1" ] || problem "$3: exit $status, not $1:"$'\n'"$out"
  grep -qE "$2" <<< "$out" || problem "$3: no line matching /$2/ in:"$'\n'"$out"
}

graph 'base' 'mid base' 'top mid base' 'top/wing mid'
source_file base/Base.h '<vector>'
source_file mid/Mid.h base/Base.h
source_file mid/Mid.cpp mid/Mid.h base/Base.h generated/NotThere.h
source_file top/Top.h mid/Mid.h
source_file top/wing/Wing.h mid/Mid.h
expect 0 'keep the layout graph' 'a tree that keeps its graph'

source_file base/Up.h mid/Mid.h
expect 1 '^base/Up.h: includes mid/Mid.h \(base -> mid\)' 'an include running up'
rm "$work/base/Up.h"

source_file top/wing/Back.h top/Top.h
expect 1 '^top/wing/Back.h: includes top/Top.h \(top/wing -> top\)' 'a wing including its room'
rm "$work/top/wing/Back.h"

# Within one room: the header of one unit and the source of the other.
source_file mid/Other.h mid/Mid.h
source_file mid/Mid.cpp mid/Mid.h mid/Other.h
expect 1 'units that include each other: mid/Mid -> mid/Other -> mid/Mid' 'two units in a ring'
rm "$work/mid/Other.h"; source_file mid/Mid.cpp mid/Mid.h

source_file loose/Loose.h
expect 1 '^loose/Loose.h: in no room' 'a file in no room'
rm -r "$work/loose"

graph 'base' 'mid base nowhere'
expect 1 'may include nowhere, which is no room' 'a graph naming a room it lacks'

exit "$failed"

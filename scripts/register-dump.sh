#!/usr/bin/env bash
# The daily dump of a branch's bag register on its PostgreSQL server, run by the systemd timer
# that scripts/register-server.sh installs (and by hand, or by the tests, the same way):
#
#   register-dump.sh [-t YYYY-MM-DD] DATABASE FOLDER [KEEP]
#
# dumps the whole database DATABASE with pg_dump --format=custom into FOLDER (made, mode 0700,
# when missing) as DATABASE-YYYY-MM-DD.dump, today's local date (or the date given with -t);
# when that file is there already (a second run on one day), as DATABASE-YYYY-MM-DD-HHMMSS.dump,
# so that no dump is ever overwritten. The dump is written under a temporary name
# (.DATABASE-….dump.partial), read back with pg_restore --list (it must hold the data of the
# table Clients), synced and renamed: a dump cut short (a kill, a full disk, a server gone) never
# carries a dump's name, and its temporary file is removed by the next run. Then only the newest
# KEEP (30 by default) of the dumps named so in FOLDER are kept, the new one always among them; no
# other file is touched, and nothing is removed when the dump failed.
#
# The connection is libpq's and pg_wrapper's environment: PGCLUSTER=VERSION/CLUSTER (the timer's),
# or PGHOST, PGPORT and PGUSER. The role must read everything in the database (the timer runs as
# the superuser postgres). Prints the new dump's path and each dump removed; exits 1, saying why,
# when anything fails.
set -euo pipefail

fail() {
  echo "register-dump.sh: $*" >&2
  exit 1
}

usage() {
  fail "usage: register-dump.sh [-t YYYY-MM-DD] DATABASE FOLDER [KEEP]"
}

stamp=
while getopts "t:" option; do
  case $option in
    t) stamp=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ] || [ $# -gt 3 ]; then usage; fi
database=$1
folder=$2
keep=${3:-30}
case "$database" in
  *[!a-z0-9_]* | "") fail "use lower-case letters, digits and _ in the database's name" ;;
esac
[[ $keep =~ ^[1-9][0-9]{0,3}$ ]] || fail "KEEP is the number of dumps kept, 1 to 9999: not $keep"
if [ -z "$stamp" ]; then
  stamp=$(date +%F)
else
  if ! [[ $stamp =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || ! date -d "$stamp" +%F > /dev/null 2>&1; then
    fail "-t takes a date YYYY-MM-DD: not $stamp"
  fi
fi
for tool in pg_dump pg_restore flock sync; do
  command -v "$tool" > /dev/null 2>&1 || fail "$tool is needed and not installed"
done

# The folder (and any folder above it) made for the job's user alone, the dumps too.
umask 077
[ -d "$folder" ] || mkdir -p -- "$folder" || fail "the folder $folder cannot be made"
if [ ! -d "$folder" ] || [ ! -w "$folder" ]; then fail "cannot write in the folder $folder"; fi

# One run at a time in the folder: the lock of the folder itself, held while this script runs.
exec 9< "$folder"
flock -n 9 || fail "another dump of $folder is running"

# The dumps of this job: DATABASE-YYYY-MM-DD.dump and DATABASE-YYYY-MM-DD-HHMMSS.dump.
own_name="^${database}-[0-9]{4}-[0-9]{2}-[0-9]{2}(-[0-9]{6})?\\.dump\$"

# A temporary file left by a run that was cut short.
for stale in "$folder/.${database}-"*.dump.partial; do
  [ -e "$stale" ] || continue
  rm -f -- "$stale"
  echo "Removed $stale, a dump cut short"
done

name=${database}-${stamp}.dump
[ ! -e "$folder/$name" ] || name=${database}-${stamp}-$(date +%H%M%S).dump
[ ! -e "$folder/$name" ] || fail "$folder/$name is there already"
partial=$folder/.$name.partial
trap 'rm -f -- "$partial"' EXIT

# Waits ten minutes at most for a lock another session holds on a table (an upgrade's).
pg_dump --format=custom --no-password --lock-wait-timeout=10min --file="$partial" \
  --dbname="$database" || fail "pg_dump of the database $database failed: no dump made"
toc=$(pg_restore --list "$partial") || fail "pg_restore cannot read the dump of $database: no dump made"
grep -Eq '^[0-9]+; [0-9]+ [0-9]+ TABLE DATA public Clients ' <<< "$toc" ||
  fail "the database $database holds no register (no data of the table Clients): no dump made"
sync -- "$partial" || fail "the dump of $database could not be written to the disk"
mv -T -- "$partial" "$folder/$name"
trap - EXIT
sync -- "$folder" || fail "the folder $folder could not be written to the disk"
echo "$folder/$name"

# The newest KEEP kept, the one just made always among them (when the clock was set back): the
# names sort by their date and time once ".dump" is taken off.
mapfile -t dumps < <(for path in "$folder"/*.dump; do
  file=${path##*/}
  [[ $file =~ $own_name ]] && [ "$file" != "$name" ] && printf '%s\n' "${file%.dump}"
done | LC_ALL=C sort)
removed=$((${#dumps[@]} - (keep - 1)))
for ((i = 0; i < removed; i++)); do
  rm -f -- "$folder/${dumps[i]}.dump"
  echo "Removed $folder/${dumps[i]}.dump, older than the newest $keep"
done

#!/usr/bin/env bash
# The guard of a branch's bag register on its PostgreSQL server, run every minute by the systemd
# timer that scripts/register-server.sh installs (and by hand, or by the tests, the same way):
#
#   register-guard.sh DATABASE DESKS [IDLE_SECONDS [TRANSACTION_SECONDS]]
#
# ends, with pg_terminate_backend, every session in DATABASE of a desk (a login role that is a
# member of the group DESKS) that has been idle in a transaction for more than IDLE_SECONDS (60
# by default) or whose transaction has been open for more than TRANSACTION_SECONDS (300): such a
# session holds its locks (a bag's row, a number's lock, a page's count) and the other desks wait
# for it. A desk may set its own timeouts back (SET is a session's own); this guard it cannot.
# Every session ended is printed, one line each, to the journal of the timer's service
# (journalctl -u kvirt-register-guard-DATABASE). Sessions of other roles (the superuser's, the
# daily dump's) are never touched. Exits 1, saying why, when psql fails.
#
# The connection is libpq's and pg_wrapper's environment, as for register-dump.sh.
set -euo pipefail

fail() {
  echo "register-guard.sh: $*" >&2
  exit 1
}

if [ $# -lt 2 ] || [ $# -gt 4 ]; then
  fail "usage: register-guard.sh DATABASE DESKS [IDLE_SECONDS [TRANSACTION_SECONDS]]"
fi
database=$1
desks=$2
idle=${3:-60}
transaction=${4:-300}
for name in "$database" "$desks"; do
  case "$name" in
    *[!a-z0-9_]* | "") fail "use lower-case letters, digits and _ in a name: not $name" ;;
  esac
done
for limit in "$idle" "$transaction"; do
  [[ $limit =~ ^[1-9][0-9]{0,5}$ ]] || fail "a limit is a number of seconds, 1 to 999999: not $limit"
done
command -v psql > /dev/null 2>&1 || fail "psql is needed and not installed"

psql -X -q -A -t -v ON_ERROR_STOP=1 -v database="$database" -v desks="$desks" \
  -v idle="$idle" -v transaction="$transaction" --dbname="$database" <<'SQL' ||
WITH desk AS (
  SELECT m.member FROM pg_catalog.pg_auth_members m
    JOIN pg_catalog.pg_roles g ON g.oid = m.roleid AND g.rolname = :'desks'
), held AS (
  SELECT a.pid, a.usename, a.client_addr,
         CASE WHEN a.state LIKE 'idle in transaction%'
                   AND pg_catalog.now() - a.state_change > pg_catalog.make_interval(secs => :idle)
              THEN pg_catalog.format('idle in a transaction for %s s',
                     pg_catalog.round(extract(epoch FROM pg_catalog.now() - a.state_change)))
              WHEN pg_catalog.now() - a.xact_start > pg_catalog.make_interval(secs => :transaction)
              THEN pg_catalog.format('a transaction open for %s s',
                     pg_catalog.round(extract(epoch FROM pg_catalog.now() - a.xact_start)))
         END AS why
    FROM pg_catalog.pg_stat_activity a
    WHERE a.datname = :'database' AND a.usesysid IN (SELECT member FROM desk)
      AND a.pid <> pg_catalog.pg_backend_pid()
), ended AS (
  SELECT h.*, pg_catalog.pg_terminate_backend(h.pid) AS done FROM held h WHERE h.why IS NOT NULL
)
SELECT pg_catalog.format('ended the session of the desk %s (process %s, from %s): %s', usename,
                         pid, coalesce(pg_catalog.host(client_addr), 'this machine'), why)
  FROM ended WHERE done ORDER BY pid;
SQL
  fail "psql could not look at the sessions of the database $database"

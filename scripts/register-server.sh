#!/usr/bin/env bash
# Sets up the bag register of a branch on this machine's PostgreSQL server: a role for the desks,
# a database, and the table Clients made by the program's own tool. Run it as root (or as a user
# who may become the postgres superuser with sudo) on the server, once.
#
#   scripts/register-server.sh [DATABASE [ROLE]]          defaults: kvirt, kvirt_desk
#
# The desks then name the server in register.ini beside their working folder:
#   [register]
#   server=host=SERVER dbname=kvirt user=kvirt_desk
# with the password in each operator's ~/.pgpass (SERVER:5432:kvirt:kvirt_desk:PASSWORD), never in
# register.ini. The script asks for the role's password once and stores it nowhere.
set -euo pipefail
cd "$(dirname "$0")/.."

database=${1:-kvirt}
role=${2:-kvirt_desk}
case "$database$role" in
  *[!a-z0-9_]*) echo "register-server.sh: use lower-case letters, digits and _ in names" >&2; exit 2 ;;
esac

as_postgres=(runuser -u postgres --)
if [ "$(id -u)" -ne 0 ]; then as_postgres=(sudo -u postgres); fi

if ! command -v pg_lsclusters > /dev/null; then
  echo "Installing the PostgreSQL server (postgresql)"
  scripts/install-deps.sh server
fi
pg_lsclusters --no-header | grep -q online || {
  cluster=$(pg_lsclusters --no-header | awk 'NR == 1 { print $1 " " $2 }')
  # shellcheck disable=SC2086
  pg_ctlcluster $cluster start
}

read -r -s -p "Password for the role $role: " password
echo
# The statements come on standard input, the password among them: nothing secret on a command
# line, where other users could read it.
quoted=${password//\'/\'\'}
"${as_postgres[@]}" psql -v ON_ERROR_STOP=1 -q <<SQL
SELECT 'CREATE ROLE $role LOGIN' WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '$role') \gexec
ALTER ROLE $role PASSWORD '$quoted';
SELECT 'CREATE DATABASE $database OWNER $role'
  WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = '$database') \gexec
SQL

tool=build/release/tools/kvirt-register
[ -x "$tool" ] || tool=$(command -v kvirt-register)
# The password reaches the tool through a password file of libpq's that only this user reads,
# removed at once.
passfile=$(mktemp)
trap 'rm -f "$passfile"' EXIT
chmod 600 "$passfile"
printf 'localhost:*:%s:%s:%s\n' "$database" "$role" "${password//:/\\:}" > "$passfile"
PGPASSFILE=$passfile "$tool" create --server "host=localhost dbname=$database user=$role"
echo "The register is ready: server=host=$(hostname) dbname=$database user=$role"

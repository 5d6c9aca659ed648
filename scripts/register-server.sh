#!/usr/bin/env bash
# Sets up the bag register of a branch on this machine's PostgreSQL server, and adds its desks.
# Run it as root (or as a user who may become the postgres superuser with sudo) on the server.
#
#   scripts/register-server.sh [-c VERSION/CLUSTER] [-d DATABASE] [-n NAME]... setup
#       the roles, the database (UTF8), the table Clients made by the program's tool, and TLS:
#       a certificate authority of the branch and a certificate of this server for its names
#       (this machine's host names, and each -n NAME: a host name or an address the desks use)
#   scripts/register-server.sh [-d DATABASE] add-desk NAME
#       a login role NAME for one desk (it asks for the desk's password)
#   scripts/register-server.sh [-d DATABASE] import FILE
#       like setup, but the table is made and filled from FILE (a Jet 4 or SQLite register)
#   scripts/register-server.sh [-c VERSION/CLUSTER] [-d DATABASE] upgrade
#       makes a register set up before the program read it page by page (no column "added", no
#       tables ClientsPaging and ClientsPages) one that is read page by page, with the program's
#       tool as the owner; its bags stay as they are. Done already, it changes nothing.
#   scripts/register-server.sh [-c VERSION/CLUSTER] [-d DATABASE] [-b FOLDER] [-k KEEP] backup-timer
#       the daily dump of the database (setup and import install it too): a systemd timer that
#       runs register-dump.sh (copied to /usr/local/lib/kvirt/) every day at 02:30 as postgres,
#       a missed day at the next boot, into FOLDER (/var/backups/kvirt/DATABASE by default),
#       the newest KEEP (30) kept. Run again, it writes the units anew with the folder given.
#
# CLUSTER: the PostgreSQL cluster (pg_lsclusters), by default the first one. DATABASE defaults to
# kvirt. The roles: DATABASE_owner owns the database and the table and
# cannot log in; DATABASE_desks, the group of the desks, may connect, and read, add, change and
# delete the register's rows (and read the counts of its pages), nothing else; each desk logs in
# as a member of that group. The statements that give these rights are in register-server.sql
# beside this script.
#
# A desk then names the server in register.ini beside its working folder:
#   [register]
#   server=host=SERVER dbname=kvirt user=NAME
# with the password in the operator's ~/.pgpass (SERVER:5432:kvirt:NAME:PASSWORD, mode 0600) and
# the branch's certificate authority in ~/.postgresql/root.crt, never in register.ini.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Where the daily dump goes on this machine: its units, its script, the user it runs as, and the
# folder that is there while systemd runs.
unit_dir=/etc/systemd/system
dump_lib=/usr/local/lib/kvirt
dump_user=postgres
systemd_run_dir=/run/systemd/system

fail() {
  echo "register-server.sh: $*" >&2
  exit 1
}

# Fails, naming it, when a tool this script needs is not installed.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null 2>&1 ||
      fail "$tool is needed and not installed (scripts/install-deps.sh server installs the server's tools)"
  done
}

# A field of a libpq password file: \ and : are escaped with a backslash.
pgpass_escape() {
  local value=${1//\\/\\\\}
  printf '%s' "${value//:/\\:}"
}

# One line of a libpq password file.
pgpass_line() {
  printf '%s:%s:%s:%s:%s\n' "$(pgpass_escape "$1")" "$(pgpass_escape "$2")" \
    "$(pgpass_escape "$3")" "$(pgpass_escape "$4")" "$(pgpass_escape "$5")"
}

# Reads a password from the terminal (or standard input), asked twice when on a terminal; the
# password as typed, spaces and backslashes included.
read_password() {
  local prompt=$1 first second
  if [ -t 0 ]; then
    IFS= read -r -s -p "$prompt: " first
    echo >&2
    IFS= read -r -s -p "The same again: " second
    echo >&2
    [ "$first" = "$second" ] || fail "the two passwords differ"
  else
    IFS= read -r first || [ -n "$first" ] || fail "no password on standard input"
  fi
  [ -n "$first" ] || fail "an empty password"
  printf '%s' "$first"
}

# The certificate authority of the branch in DIR (ca.key, ca.crt; kept when there) and a
# certificate of the server signed by it for each of NAMES (host names or addresses):
# server.key, server.crt.
make_certificates() {
  need openssl
  local dir=$1 name names=() san=() cn
  shift
  names=("$@")
  [ ${#names[@]} -gt 0 ] || fail "no name for the server's certificate"
  cn=${names[0]}
  for name in "${names[@]}"; do
    if [[ $name =~ ^[0-9.]+$ || $name == *:* ]]; then san+=("IP:$name"); else san+=("DNS:$name"); fi
  done
  mkdir -p "$dir"
  (
    umask 077
    if [ ! -s "$dir/ca.key" ] || [ ! -s "$dir/ca.crt" ]; then
      openssl req -x509 -new -newkey rsa:3072 -nodes -sha256 -days 3650 -keyout "$dir/ca.key" \
        -out "$dir/ca.crt" -subj "/CN=Kvirt branch register CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2> /dev/null
    fi
    openssl req -new -newkey rsa:3072 -nodes -sha256 -keyout "$dir/server.key" \
      -out "$dir/server.csr" -subj "/CN=$cn" 2> /dev/null
    local extensions
    extensions=$(printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
      "$(IFS=,; echo "${san[*]}")")
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
      -CAcreateserial -days 1825 -sha256 -out "$dir/server.crt" \
      -extfile <(printf '%s\n' "$extensions") 2> /dev/null
    rm -f "$dir/server.csr"
  ) || fail "openssl could not make the certificates in $dir"
  chmod 644 "$dir/ca.crt" "$dir/server.crt"
}

# The names of the server's certificate DIR/server.crt (its subjectAltName), one a line, in their
# order; nothing when there is none.
certificate_names() {
  local file=$1/server.crt
  [ -s "$file" ] || return 0
  openssl x509 -in "$file" -noout -ext subjectAltName 2> /dev/null |
    tr ',' '\n' | sed -n 's/^ *\(DNS:\|IP Address:\)\(.*\)$/\2/p'
}

# NAMES after the names DIR/server.crt has, every name once: a certificate made anew keeps every
# name it had (the desks of another database may be reaching the server by one of them).
kept_certificate_names() {
  local dir=$1
  shift
  { certificate_names "$dir"; printf '%s\n' "$@"; } | awk 'NF && !seen[$0]++'
}

# The block of DATABASE's lines in the pg_hba.conf HBA, made anew at its top, where it comes
# before every other line: the desks' group (DESKS) logs in to DATABASE over TLS only (loopback
# included) with SCRAM, and to no other database, over no plain connection and no Unix socket.
write_hba_block() {
  local hba=$1 database=$2 desks=$3 rest
  rest=$(sed "/^# kvirt register $database begin/,/^# kvirt register $database end/d" "$hba")
  {
    cat <<HBA
# kvirt register $database begin (scripts/register-server.sh): the desks over TLS only, with SCRAM
hostssl $database +$desks 0.0.0.0/0 scram-sha-256
hostssl $database +$desks ::/0 scram-sha-256
host all +$desks 0.0.0.0/0 reject
host all +$desks ::/0 reject
local all +$desks reject
# kvirt register $database end
HBA
    printf '%s\n' "$rest"
  } > "$hba.kvirt-new"
  chmod --reference="$hba" "$hba.kvirt-new"
  chown --reference="$hba" "$hba.kvirt-new"
  mv -f "$hba.kvirt-new" "$hba"
}

# The folder of the dumps, made for USER alone (mode 0700); an existing folder is taken only when
# it is that already, never taken over (its files would become the dump job's).
make_dump_folder() {
  local folder=$1 user=$2
  if [ -e "$folder" ] || [ -L "$folder" ]; then
    if [ -L "$folder" ] || [ ! -d "$folder" ] ||
       [ "$(stat -c '%U %a' "$folder")" != "$user 700" ]; then
      fail "the folder $folder is there already and is not the dumps' folder (a folder of $user's alone, mode 0700): choose another one with -b"
    fi
    return 0
  fi
  install -d -m 700 -o "$user" -g "$(id -gn "$user")" "$folder"
}

# The steps of register-server.sql as psql reads them: the variables, then the file, on standard
# input (nothing secret on a command line).
register_sql() {
  local assignment
  for assignment in "$@"; do
    printf '\\set %s %s\n' "${assignment%%=*}" "'${assignment#*=}'"
  done
  cat "$script_dir/register-server.sql"
}

main() {
  local database=kvirt names=() command chosen=
  dump_folder=
  dump_keep=30
  while getopts "b:c:d:k:n:" option; do
    case $option in
      b) dump_folder=$OPTARG ;;
      c) chosen=$OPTARG ;;
      d) database=$OPTARG ;;
      k) dump_keep=$OPTARG ;;
      n) names+=("$OPTARG") ;;
      *) fail "usage: register-server.sh [-c VERSION/CLUSTER] [-d DATABASE] [-n NAME]... [-b FOLDER] [-k KEEP] setup | add-desk NAME | import FILE | upgrade | backup-timer" ;;
    esac
  done
  shift $((OPTIND - 1))
  command=${1:-setup}
  [ $# -gt 0 ] && shift
  case "$database" in
    *[!a-z0-9_]* | "") fail "use lower-case letters, digits and _ in the database's name" ;;
  esac
  case $command in
    setup | import | add-desk | upgrade | backup-timer) ;;
    *) fail "unknown command $command (setup, add-desk NAME, import FILE, upgrade, backup-timer)" ;;
  esac
  case $command in
    upgrade | backup-timer)
      [ $# -eq 0 ] || fail "$command takes no argument: register-server.sh $command" ;;
  esac
  [ -n "$dump_folder" ] || dump_folder=/var/backups/kvirt/$database
  case "$dump_folder" in
    /*) ;;
    *) fail "-b takes the dumps' folder as an absolute path: not $dump_folder" ;;
  esac
  case "$dump_folder" in
    *[[:space:]\\%\"\'\$]*) fail "the dumps' folder is named without spaces, quotes, \\, % or \$: not $dump_folder" ;;
  esac
  [[ $dump_keep =~ ^[1-9][0-9]{0,3}$ ]] || fail "-k takes the number of dumps kept, 1 to 9999: not $dump_keep"
  owner=${database}_owner
  desks=${database}_desks
  if [ "$command" = add-desk ]; then
    [ $# -eq 1 ] || fail "add-desk needs the desk's role: register-server.sh add-desk NAME"
    case "$1" in
      *[!a-z0-9_]* | "") fail "use lower-case letters, digits and _ in the desk's name" ;;
      "$owner" | "$desks" | postgres) fail "$1 is not a name for a desk" ;;
    esac
  fi

  as_postgres=(runuser -u postgres --)
  if [ "$(id -u)" -ne 0 ]; then
    # Only a desk can be added so: setup writes the server's configuration and restarts it.
    [ "$command" = add-desk ] || fail "run $command as root (sudo $0 $command)"
    need sudo
    as_postgres=(sudo -u postgres)
  else
    need runuser
  fi
  # The program's tool runs as the user who called the script, never as root.
  tool_user=${SUDO_USER:-$(id -un)}
  [ "$tool_user" = root ] && tool_user=nobody
  as_tool_user=()
  if [ "$(id -u)" -eq 0 ]; then as_tool_user=(runuser -u "$tool_user" --); fi

  if ! command -v pg_lsclusters > /dev/null; then
    echo "Installing the PostgreSQL server (postgresql)"
    "$script_dir/install-deps.sh" server
  fi
  need psql pg_lsclusters pg_ctlcluster openssl
  # The daily dump alone needs no program of the register's.
  tool=$script_dir/../build/release/tools/kvirt-register
  [ "$command" = backup-timer ] || [ -x "$tool" ] || tool=$(command -v kvirt-register) ||
    fail "kvirt-register is needed: build the program (./run.sh) or install its package"

  read -r version cluster port status < <(pg_lsclusters --no-header |
    awk -v chosen="$chosen" 'chosen == "" || $1 "/" $2 == chosen { print $1, $2, $3, $4; exit }') ||
    fail "no PostgreSQL cluster ${chosen:-on this machine} (pg_lsclusters)"
  [ -n "${cluster:-}" ] || fail "no PostgreSQL cluster ${chosen:-on this machine} (pg_lsclusters)"
  case $status in online*) ;; *) pg_ctlcluster "$version" "$cluster" start ;; esac

  case $command in
    setup) setup "" ;;
    import)
      [ $# -eq 1 ] || fail "import needs the register file: register-server.sh import FILE"
      setup "$1"
      ;;
    add-desk)
      [ $# -eq 1 ] || fail "add-desk needs the desk's role: register-server.sh add-desk NAME"
      add_desk "$1"
      ;;
    upgrade) upgrade ;;
    backup-timer) install_dump_timer ;;
  esac
}

psql_postgres() {
  "${as_postgres[@]}" psql -X -q -v ON_ERROR_STOP=1 -p "$port" "$@"
}

# The program's tool as the calling user.
run_tool() {
  "${as_tool_user[@]}" "$tool" "$@"
}

# Sets up TLS: the certificates in the cluster's configuration folder, ssl on, the server
# listening on every address, and hostssl lines with SCRAM for the desks in pg_hba.conf.
setup_tls() {
  local conf_dir tls_dir hba names_list
  conf_dir=/etc/postgresql/$version/$cluster
  tls_dir=$conf_dir/kvirt-tls
  names_list=("${names[@]}")
  names_list+=("$(hostname -f 2> /dev/null || hostname)" "$(hostname)")
  # Every name once: the names the certificate has first, then the new ones.
  local before added
  mapfile -t before < <(certificate_names "$tls_dir")
  mapfile -t names_list < <(kept_certificate_names "$tls_dir" "${names_list[@]}")
  added=$(printf '%s\n' "${names_list[@]}" | grep -vxF -f <(printf '%s\n' "${before[@]}" "") || true)
  make_certificates "$tls_dir" "${names_list[@]}"
  chown postgres: "$tls_dir/server.key" "$tls_dir/server.crt"
  chmod 600 "$tls_dir/server.key" "$tls_dir/ca.key"
  hba=$(psql_postgres -At -c 'SHOW hba_file')
  write_hba_block "$hba" "$database" "$desks"
  psql_postgres <<SQL
ALTER SYSTEM SET ssl = on;
ALTER SYSTEM SET ssl_cert_file = '$tls_dir/server.crt';
ALTER SYSTEM SET ssl_key_file = '$tls_dir/server.key';
ALTER SYSTEM SET listen_addresses = '*';
ALTER SYSTEM SET password_encryption = 'scram-sha-256';
SQL
  pg_ctlcluster "$version" "$cluster" restart
  echo "TLS: the server's certificate is for ${names_list[*]}; a desk's register.ini names one of them."
  if [ ${#before[@]} -gt 0 ] && [ -n "$added" ]; then
    echo "TLS: the names it had are kept; added: $(echo $added)."
  elif [ ${#before[@]} -gt 0 ]; then
    echo "TLS: the names it had are kept; none added."
  fi
  echo "Give each desk the file $tls_dir/ca.crt: it goes to ~/.postgresql/root.crt of the operator"
  echo "on the desk (the program checks the server's certificate with it)."
}

# Runs the program's tool as the owner of the register: `as_owner create`, `as_owner import
# FILE` or `as_owner upgrade`. The owner may log in for these minutes only, with a password made
# here and handed to the tool through a pipe on its standard input (--password-stdin), never in a
# file or an environment variable: the tool may run as nobody, and every process of nobody could
# read a file of nobody's or another such process's environment. When the step is done, or the
# script ends any other way, the login is withdrawn and every session of the owner ended.
as_owner() {
  local command=$1 source=${2:-} verifier secret copydir=
  secret=$(openssl rand -hex 24)
  verifier=$(printf '%s\n' "$secret" | run_tool password-verifier)
  trap 'psql_postgres -d postgres < <(register_sql step=owner-nologin owner="$owner") || true; [ -z "$copydir" ] || rm -rf "$copydir"' EXIT
  psql_postgres -d postgres < <(register_sql step=owner-login owner="$owner" verifier="$verifier")
  local connection="host=localhost port=$port dbname=$database user=$owner"
  case $command in
    import)
      [ -r "$source" ] || fail "cannot read $source"
      # The file is read by this script and handed to the tool through a copy it may read.
      local copy
      copydir=$(mktemp -d)
      copy=$copydir/$(basename "$source")
      cp "$source" "$copy"
      chmod 700 "$copydir"
      [ "$(id -u)" -ne 0 ] || chown -R "$tool_user" "$copydir"
      printf '%s\n' "$secret" | run_tool import "$copy" --server "$connection" --password-stdin
      ;;
    *) printf '%s\n' "$secret" | run_tool "$command" --server "$connection" --password-stdin ;;
  esac
  psql_postgres -d postgres < <(register_sql step=owner-nologin owner="$owner")
  [ -z "$copydir" ] || rm -rf "$copydir"
  trap - EXIT
}

setup() {
  local source=$1
  psql_postgres -d postgres < <(register_sql step=database database="$database" owner="$owner" desks="$desks")
  psql_postgres -d "$database" < <(register_sql step=schema database="$database" owner="$owner" desks="$desks")
  setup_tls

  local exists
  exists=$(psql_postgres -d "$database" -At -c "SELECT to_regclass('public.\"Clients\"') IS NOT NULL")
  if [ "$exists" = t ]; then
    [ -z "$source" ] || fail "the database $database holds a register already: nothing imported"
    echo "The table Clients is there already: its bags are kept, the register is upgraded."
    psql_postgres -d "$database" < <(register_sql step=handover database="$database" owner="$owner" desks="$desks")
    as_owner upgrade
  elif [ -n "$source" ]; then
    as_owner import "$source"
  else
    as_owner create
  fi
  psql_postgres -d "$database" < <(register_sql step=table database="$database" owner="$owner" desks="$desks")
  echo "The register is ready in the database $database. Add each desk:"
  echo "  $0 -c $version/$cluster -d $database add-desk NAME"
  install_dump_timer
}

# The name of the systemd units of DATABASE's daily dump, without .service or .timer.
dump_unit_name() {
  printf 'kvirt-register-dump-%s' "$1"
}

# Writes into UNIT_DIR the service and the timer of DATABASE's daily dump: the service runs
# DUMP_SCRIPT as $dump_user (postgres) on the cluster VERSION/CLUSTER into FOLDER, KEEP dumps kept; the timer
# starts it every day at 02:30, and at the next boot when the machine was off at that time.
#   write_dump_units UNIT_DIR DATABASE FOLDER KEEP VERSION/CLUSTER DUMP_SCRIPT
write_dump_units() {
  local dir=$1 database=$2 folder=$3 keep=$4 cluster=$5 dump_script=$6 unit
  unit=$(dump_unit_name "$database")
  mkdir -p "$dir"
  cat > "$dir/$unit.service" <<UNIT
# Written by scripts/register-server.sh backup-timer: run it again to change this file.
[Unit]
Description=Daily dump of the bag register's database $database
After=postgresql.service postgresql@${cluster/\//-}.service

[Service]
Type=oneshot
User=$dump_user
Environment=PGCLUSTER=$cluster
UMask=0077
ExecStart=$dump_script $database $folder $keep
Nice=10
IOSchedulingClass=idle
NoNewPrivileges=yes
PrivateTmp=yes
ProtectSystem=full
UNIT
  cat > "$dir/$unit.timer" <<UNIT
# Written by scripts/register-server.sh backup-timer: run it again to change this file.
[Unit]
Description=Daily dump of the bag register's database $database

[Timer]
OnCalendar=*-*-* 02:30:00
Persistent=true
RandomizedDelaySec=10min

[Install]
WantedBy=timers.target
UNIT
  chmod 644 "$dir/$unit.service" "$dir/$unit.timer"
}

# The name of the systemd units of DATABASE's guard, without .service or .timer.
guard_unit_name() {
  printf 'kvirt-register-guard-%s' "$1"
}

# Writes into UNIT_DIR the service and the timer of DATABASE's guard: the service runs
# GUARD_SCRIPT as $dump_user (postgres) on the cluster VERSION/CLUSTER for the desks of DESKS;
# the timer starts it every minute.
#   write_guard_units UNIT_DIR DATABASE DESKS VERSION/CLUSTER GUARD_SCRIPT
write_guard_units() {
  local dir=$1 database=$2 desks=$3 cluster=$4 guard_script=$5 unit
  unit=$(guard_unit_name "$database")
  mkdir -p "$dir"
  cat > "$dir/$unit.service" <<UNIT
# Written by scripts/register-server.sh backup-timer: run it again to change this file.
[Unit]
Description=Guard of the bag register's database $database: a desk's session holding its transaction too long is ended
After=postgresql.service postgresql@${cluster/\//-}.service

[Service]
Type=oneshot
User=$dump_user
Environment=PGCLUSTER=$cluster
UMask=0077
ExecStart=$guard_script $database $desks
NoNewPrivileges=yes
PrivateTmp=yes
ProtectSystem=full
UNIT
  cat > "$dir/$unit.timer" <<UNIT
# Written by scripts/register-server.sh backup-timer: run it again to change this file.
[Unit]
Description=Guard of the bag register's database $database, every minute

[Timer]
OnCalendar=*-*-* *:*:00
AccuracySec=5s

[Install]
WantedBy=timers.target
UNIT
  chmod 644 "$dir/$unit.service" "$dir/$unit.timer"
}

# The daily dump of the database and its guard: register-dump.sh and register-guard.sh copied
# where the units run them, the dumps' folder made for postgres alone, the units written and the
# timers started.
install_dump_timer() {
  need pg_dump pg_restore systemctl install
  local installed=$dump_lib/register-dump.sh guard=$dump_lib/register-guard.sh unit guard_unit previous
  unit=$(dump_unit_name "$database")
  guard_unit=$(guard_unit_name "$database")
  install -D -m 755 "$script_dir/register-dump.sh" "$installed"
  install -D -m 755 "$script_dir/register-guard.sh" "$guard"
  previous=$(sed -n "s|^ExecStart=[^ ]* $database \\(.*\\) [0-9]*\$|\\1|p" \
    "$unit_dir/$unit.service" 2> /dev/null || true)
  make_dump_folder "$dump_folder" "$dump_user"
  write_dump_units "$unit_dir" "$database" "$dump_folder" "$dump_keep" "$version/$cluster" \
    "$installed"
  write_guard_units "$unit_dir" "$database" "$desks" "$version/$cluster" "$guard"
  [ -d "$systemd_run_dir" ] ||
    fail "systemd is not running on this machine: $unit.timer and $guard_unit.timer are written in $unit_dir but not started, and no daily dump is made until they are (systemctl enable --now $unit.timer $guard_unit.timer)"
  { systemctl daemon-reload && systemctl enable --now "$unit.timer" "$guard_unit.timer"; } > /dev/null 2>&1 ||
    fail "systemctl could not start $unit.timer and $guard_unit.timer (systemctl status $unit.timer $guard_unit.timer)"
  echo "The database $database is dumped every day at 02:30 (at the next boot when the machine was off)"
  echo "into $dump_folder, the newest $dump_keep dumps kept (systemctl list-timers $unit.timer)."
  echo "Every minute a desk's session idle in a transaction for over 60 s, or in a transaction for"
  echo "over 300 s, is ended and named in the journal (journalctl -u $guard_unit)."
  if [ -n "$previous" ] && [ "$previous" != "$dump_folder" ]; then
    echo "The dumps made before stay in $previous."
  fi
}

# Makes the register of DATABASE one that is read page by page: the table handed to the owner
# first (one made by another role before), the program's tool run as the owner, then the rights
# on the new tables given. Nothing of the server's configuration changes.
upgrade() {
  local exists
  exists=$(psql_postgres -d postgres -At -c "SELECT 1 FROM pg_catalog.pg_database WHERE datname = '$database'")
  [ "$exists" = 1 ] || fail "there is no database $database on this server: nothing to upgrade"
  exists=$(psql_postgres -d "$database" -At -c "SELECT to_regclass('public.\"Clients\"') IS NOT NULL")
  [ "$exists" = t ] || fail "the database $database holds no register (no table Clients): nothing to upgrade"
  psql_postgres -d postgres < <(register_sql step=database database="$database" owner="$owner" desks="$desks")
  psql_postgres -d "$database" < <(register_sql step=schema database="$database" owner="$owner" desks="$desks")
  psql_postgres -d "$database" < <(register_sql step=handover database="$database" owner="$owner" desks="$desks")
  as_owner upgrade
  psql_postgres -d "$database" < <(register_sql step=table database="$database" owner="$owner" desks="$desks")
}

add_desk() {
  local desk=$1 password verifier
  password=$(read_password "Password for the desk $desk")
  verifier=$(printf '%s\n' "$password" | run_tool password-verifier)
  psql_postgres -d postgres < <(register_sql step=desk owner="$owner" desks="$desks" desk="$desk" verifier="$verifier")
  echo "The desk $desk may work on the register. On that desk, for the operator's account:"
  echo "  register.ini in the working folder:  [register]  server=host=SERVER port=$port dbname=$database user=$desk"
  printf '%s\n' "  ~/.pgpass (mode 0600), one line:      SERVER:$port:$database:$desk:PASSWORD  (\\ and : in the password written \\\\ and \\:)"
  echo "  ~/.postgresql/root.crt:               /etc/postgresql/$version/$cluster/kvirt-tls/ca.crt of this server"
  echo "SERVER is a name of the server's certificate (setup printed them)."
}

# Sourced (by the tests) it only defines its functions.
if ! (return 0 2> /dev/null); then
  main "$@"
fi

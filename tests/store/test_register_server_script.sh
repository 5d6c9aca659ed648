#!/usr/bin/env bash
# scripts/register-server.sh's own functions, sourced: the escaping of a .pgpass line, the
# password read as typed, a missing tool named, the certificates of the branch's authority and the
# names a certificate made again keeps, the desks' lines of pg_hba.conf, the dumps' folder never
# taken over, the input it feeds psql; and the script refusing bad names, arguments and missing tools before it
# changes anything; the daily dump's installation (backup-timer) into folders of the test's with
# a stand-in for systemctl. (Its SQL and its command upgrade are run on a server of the tests'
# own by store_test_server_desk_rights, the units of the dump, checked by systemd-analyze, and the
# dump itself by store_test_server_backup; setup, import and add-desk as a whole change this
# machine's own server, its configuration and TLS, and backup-timer its systemd, so they are not
# run here.)
#   test_register_server_script.sh SCRIPT
set -uo pipefail

script=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

check_contains() {  # check_contains NAME NEEDLE HAYSTACK
  case $3 in
    *"$2"*) ;;
    *)
      printf 'FAIL %s\n  %q not in:\n%s\n' "$1" "$2" "$3"
      failures=$((failures + 1))
      ;;
  esac
}

in_script() {  # in_script FUNCTION ARGUMENTS...: the function's output, its status in $status
  bash -c '. "$0" && "$@"' "$script" "$@"
}

# A .pgpass field: \ and : escaped with a backslash, nothing else touched.
while IFS='|' read -r given expected; do
  check "pgpass_escape $given" "$expected" "$(in_script pgpass_escape "$given")"
done <<'CASES'
plain|plain
pa:ss|pa\:ss
pa\ss|pa\\ss
\:|\\\:
a::b\\c|a\:\:b\\\\c
Пароль: кассы 1 |Пароль\: кассы 1 
*|*
CASES
check "pgpass_escape empty" "" "$(in_script pgpass_escape "")"
check "pgpass_line" 'kassa-srv:5432:kvirt:desk1:p\:w\\d' \
  "$(in_script pgpass_line kassa-srv 5432 kvirt desk1 'p:w\d')"

# The password as typed: spaces at both ends and backslashes kept; an empty one refused.
typed=' spaced \n\\ pass  '
check "read_password" "$typed" "$(printf '%s\n' "$typed" | in_script read_password Password)"
check "read_password without a final line break" "last" \
  "$(printf 'last' | in_script read_password Password)"
errors=$(printf '\n' | in_script read_password Password 2>&1 > /dev/null)
check "read_password empty: status" 1 "$(printf '\n' | in_script read_password Password > /dev/null 2>&1; echo $?)"
check_contains "read_password empty: message" "an empty password" "$errors"

# A tool that is missing is named, and the script ends.
errors=$(in_script need bash no-such-tool-kvirt 2>&1)
status=$?
check "need: status" 1 "$status"
check_contains "need: message" "no-such-tool-kvirt is needed and not installed" "$errors"

# The certificates: the server's for each name, signed by the branch's authority, its key
# private; made again, the authority stays.
in_script make_certificates "$work/tls" localhost 127.0.0.1 kassa.branch.test > /dev/null 2>&1
check "make_certificates: status" 0 "$?"
check "the server's certificate is the authority's" "$work/tls/server.crt: OK" \
  "$(openssl verify -CAfile "$work/tls/ca.crt" -purpose sslserver "$work/tls/server.crt" 2>&1)"
names=$(openssl x509 -in "$work/tls/server.crt" -noout -ext subjectAltName 2>&1)
check_contains "the certificate names localhost" "DNS:localhost" "$names"
check_contains "the certificate names 127.0.0.1" "IP Address:127.0.0.1" "$names"
check_contains "the certificate names the server" "DNS:kassa.branch.test" "$names"
check "the server's key is private" 600 "$(stat -c %a "$work/tls/server.key")"
check "the authority's key is private" 600 "$(stat -c %a "$work/tls/ca.key")"
authority=$(openssl x509 -in "$work/tls/ca.crt" -noout -fingerprint -sha256)
in_script make_certificates "$work/tls" kassa-srv > /dev/null 2>&1
check "the authority is kept" "$authority" \
  "$(openssl x509 -in "$work/tls/ca.crt" -noout -fingerprint -sha256)"
check "the new certificate is the authority's" "$work/tls/server.crt: OK" \
  "$(openssl verify -CAfile "$work/tls/ca.crt" "$work/tls/server.crt" 2>&1)"

# A certificate made again for a second database's names keeps the names it had, in their order,
# and adds the new ones once.
check "certificate_names" "kassa-srv" "$(in_script certificate_names "$work/tls")"
check "kept_certificate_names" "kassa-srv"$'\n'"10.0.0.5"$'\n'"second.branch.test" \
  "$(in_script kept_certificate_names "$work/tls" 10.0.0.5 kassa-srv second.branch.test)"
check "certificate_names of no certificate" "" "$(in_script certificate_names "$work/none")"

# The desks' lines of pg_hba.conf: the register's block first (before the plain-text loopback
# lines a cluster comes with), made anew, the desks over TLS only and refused on every other
# database and the Unix socket; the other lines and the file's mode kept.
cat > "$work/pg_hba.conf" <<'HBA'
local   all             postgres                                peer
local   all             all                                     peer
host    all             all             127.0.0.1/32            scram-sha-256
# kvirt register kvirt begin (an older block)
hostssl kvirt +kvirt_desks 0.0.0.0/0 scram-sha-256
# kvirt register kvirt end
host    all             all             ::1/128                 scram-sha-256
HBA
chmod 640 "$work/pg_hba.conf"
in_script write_hba_block "$work/pg_hba.conf" kvirt kvirt_desks
check "write_hba_block: status" 0 "$?"
check "write_hba_block: the block first, the rest kept" \
  "# kvirt register kvirt begin (scripts/register-server.sh): the desks over TLS only, with SCRAM
hostssl kvirt +kvirt_desks 0.0.0.0/0 scram-sha-256
hostssl kvirt +kvirt_desks ::/0 scram-sha-256
host all +kvirt_desks 0.0.0.0/0 reject
host all +kvirt_desks ::/0 reject
local all +kvirt_desks reject
# kvirt register kvirt end
local   all             postgres                                peer
local   all             all                                     peer
host    all             all             127.0.0.1/32            scram-sha-256
host    all             all             ::1/128                 scram-sha-256" "$(cat "$work/pg_hba.conf")"
check "write_hba_block: the mode kept" 640 "$(stat -c %a "$work/pg_hba.conf")"

# The dumps' folder: made for its user alone; an existing one taken only when it is that already,
# never taken over (a folder of another mode, a file, a link refused, each left as it was).
me=$(id -un)
check "make_dump_folder: made" "700 $me" \
  "$(in_script make_dump_folder "$work/dumps-new" "$me" && stat -c '%a %U' "$work/dumps-new")"
in_script make_dump_folder "$work/dumps-new" "$me"
check "make_dump_folder: its own folder again" 0 "$?"
mkdir -m 755 "$work/shared" && touch "$work/shared/report.txt" && ln -s "$work/dumps-new" "$work/link"
touch "$work/plain-file"
for taken in shared link plain-file; do
  before=$(stat -c '%a %U %F' "$work/$taken")
  errors=$(in_script make_dump_folder "$work/$taken" "$me" 2>&1)
  check "make_dump_folder $taken: status" 1 "$?"
  check_contains "make_dump_folder $taken: message" "is there already and is not the dumps' folder" "$errors"
  check "make_dump_folder $taken: left as it was" "$before" "$(stat -c '%a %U %F' "$work/$taken")"
done

# What psql reads: the variables, then register-server.sql.
# shellcheck disable=SC2016 # the dollars are the verifier's own
input=$(in_script register_sql step=desk desk=desk1 verifier='SCRAM-SHA-256$4096:a$b:c')
check "register_sql: the variables first" \
  "\\set step 'desk'"$'\n'"\\set desk 'desk1'"$'\n'"\\set verifier 'SCRAM-SHA-256\$4096:a\$b:c'" \
  "$(printf '%s\n' "$input" | head -3)"
check "register_sql: then the file" "$(cat "$(dirname "$script")/register-server.sql")" \
  "$(printf '%s\n' "$input" | tail -n +4)"

# Refusals before anything is changed: a bad name, a missing tool.
errors=$(bash "$script" -d 'Kvirt-1' setup 2>&1)
check "a bad database name: status" 1 "$?"
check_contains "a bad database name: message" "use lower-case letters" "$errors"
errors=$(bash "$script" drop 2>&1 < /dev/null)
check "an unknown command: status" 1 "$?"
check_contains "an unknown command: message" "unknown command drop" "$errors"
check_contains "an unknown command: the commands named" "import FILE, upgrade" "$errors"
errors=$(bash "$script" upgrade now 2>&1 < /dev/null)
check "upgrade with an argument: status" 1 "$?"
check_contains "upgrade with an argument: message" "upgrade takes no argument" "$errors"
# The daily dump's folder and count: a path the unit's command line keeps as one word, 1 to 9999.
while IFS='|' read -r options expected; do
  # shellcheck disable=SC2086 # the options are words
  errors=$(bash "$script" $options backup-timer 2>&1 < /dev/null)
  check "backup-timer $options: status" 1 "$?"
  check_contains "backup-timer $options: message" "$expected" "$errors"
done <<'CASES'
-k 0|-k takes the number of dumps kept, 1 to 9999: not 0
-k 10000|not 10000
-k many|not many
-b backups|-b takes the dumps' folder as an absolute path: not backups
-b /srv/my%backups|named without spaces, quotes
-b /srv/it's|named without spaces, quotes
CASES
errors=$(bash "$script" -b '/srv/two words' backup-timer 2>&1 < /dev/null)
check "backup-timer, a folder with a space: status" 1 "$?"
check_contains "backup-timer, a folder with a space: message" "named without spaces" "$errors"
errors=$(bash "$script" backup-timer /srv 2>&1 < /dev/null)
check "backup-timer with an argument: status" 1 "$?"
check_contains "backup-timer with an argument: message" "backup-timer takes no argument" "$errors"
# The daily dump installed: into folders of the test's in place of /etc/systemd/system,
# /usr/local/lib/kvirt and /run/systemd/system, the folder the test user's, systemctl a stand-in
# that writes down what it was asked.
mkdir -p "$work/timer/bin"
printf '#!/bin/sh\necho "$*" >> "%s"\n' "$work/timer/systemctl.log" > "$work/timer/bin/systemctl"
chmod +x "$work/timer/bin/systemctl"
install_timer() {  # install_timer FOLDER KEEP: the output, the status in $?
  PATH=$work/timer/bin:$PATH bash -c '. "$0" && unit_dir=$1/units dump_lib=$1/lib \
    systemd_run_dir=$1/run dump_user=$(id -un) database=kvirt desks=kvirt_desks dump_folder=$2 dump_keep=$3 \
    version=15 cluster=main && install_dump_timer' "$script" "$work/timer" "$@"
}
errors=$(install_timer "$work/timer/dumps" 30 2>&1)
check "backup-timer without systemd: status" 1 "$?"
check_contains "backup-timer without systemd: message" \
  "systemd is not running on this machine: kvirt-register-dump-kvirt.timer and kvirt-register-guard-kvirt.timer are written in $work/timer/units but not started" "$errors"
check "backup-timer without systemd: systemctl not asked" "" "$(cat "$work/timer/systemctl.log" 2> /dev/null)"
check "backup-timer: the units written" "kvirt-register-dump-kvirt.service kvirt-register-dump-kvirt.timer kvirt-register-guard-kvirt.service kvirt-register-guard-kvirt.timer" \
  "$(cd "$work/timer/units" && echo *)"
check "backup-timer: the guard's script copied" "$(cat "$(dirname "$script")/register-guard.sh")" \
  "$(cat "$work/timer/lib/register-guard.sh")"
check "backup-timer: the guard runs the copy for the desks" \
  "ExecStart=$work/timer/lib/register-guard.sh kvirt kvirt_desks" \
  "$(grep '^ExecStart=' "$work/timer/units/kvirt-register-guard-kvirt.service")"
check "backup-timer: the guard every minute" "OnCalendar=*-*-* *:*:00" \
  "$(grep '^OnCalendar=' "$work/timer/units/kvirt-register-guard-kvirt.timer")"
check "backup-timer: the job's script copied" "$(cat "$(dirname "$script")/register-dump.sh")" \
  "$(cat "$work/timer/lib/register-dump.sh")"
check "backup-timer: the job's script runs" 755 "$(stat -c %a "$work/timer/lib/register-dump.sh")"
check "backup-timer: the folder its user's alone" "700 $(id -un)" "$(stat -c '%a %U' "$work/timer/dumps")"
check "backup-timer: the service runs the copy" \
  "ExecStart=$work/timer/lib/register-dump.sh kvirt $work/timer/dumps 30" \
  "$(grep '^ExecStart=' "$work/timer/units/kvirt-register-dump-kvirt.service")"
mkdir -p "$work/timer/run"
output=$(install_timer "$work/timer/dumps" 30 2>&1)
check "backup-timer: status" 0 "$?"
check "backup-timer: systemctl asked" "daemon-reload"$'\n'"enable --now kvirt-register-dump-kvirt.timer kvirt-register-guard-kvirt.timer" \
  "$(cat "$work/timer/systemctl.log")"
check_contains "backup-timer: the folder told" "into $work/timer/dumps, the newest 30 dumps kept" "$output"
output=$(install_timer "$work/timer/other" 12 2>&1)
check "backup-timer, another folder: status" 0 "$?"
check_contains "backup-timer, another folder: the old one told" \
  "The dumps made before stay in $work/timer/dumps." "$output"
check "backup-timer, another folder: the service" \
  "ExecStart=$work/timer/lib/register-dump.sh kvirt $work/timer/other 12" \
  "$(grep '^ExecStart=' "$work/timer/units/kvirt-register-dump-kvirt.service")"
printf '#!/bin/sh\nexit 1\n' > "$work/timer/bin/systemctl"
errors=$(install_timer "$work/timer/other" 12 2>&1)
check "backup-timer, systemctl refusing: status" 1 "$?"
check_contains "backup-timer, systemctl refusing: message" \
  "systemctl could not start kvirt-register-dump-kvirt.timer" "$errors"

for desk in 'Desk 1' kvirt_owner postgres; do
  errors=$(bash "$script" add-desk "$desk" 2>&1 < /dev/null)
  check "the desk name $desk: status" 1 "$?"
  check_contains "the desk name $desk: message" "name" "$errors"
done
# Without psql (every other tool there), the script names it and stops.
mkdir "$work/bin"
for tool in /usr/local/bin/* /usr/bin/* /bin/* /usr/sbin/* /sbin/*; do
  name=$(basename "$tool")
  [ "$name" = psql ] || [ -e "$work/bin/$name" ] || ln -s "$tool" "$work/bin/$name"
done
printf '#!/bin/sh\nexit 1\n' > "$work/bin/sudo"
chmod +x "$work/bin/sudo"
if [ "$(id -u)" -eq 0 ]; then command=setup; else command=add-desk; fi
errors=$(PATH=$work/bin bash "$script" $command desk1 2>&1 < /dev/null)
status=$?
check "psql missing: status" 1 "$status"
check_contains "psql missing: message" "psql is needed and not installed" "$errors"
# The upgrade changes the server's register: as root only, and it too stops without psql.
errors=$(PATH=$work/bin bash "$script" upgrade 2>&1 < /dev/null)
check "upgrade without psql or as a user: status" 1 "$?"
if [ "$(id -u)" -eq 0 ]; then
  check_contains "upgrade, psql missing: message" "psql is needed and not installed" "$errors"
else
  check_contains "upgrade as a user: message" "run upgrade as root" "$errors"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"

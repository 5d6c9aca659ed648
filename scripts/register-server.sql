-- The rights of a branch's bag register on its PostgreSQL server, one step at a time, fed to psql
-- as a superuser by scripts/register-server.sh (and by the program's tests, which build their
-- roles the same way). The step and the names come as psql variables set before this file:
--
--   step      database | schema | handover | table | owner-login | owner-nologin | desk
--   database  the register's database          owner     the role that owns it (no login)
--   desks     the group role of the desks      desk      a desk's login role (step desk)
--   verifier  a SCRAM-SHA-256 verifier computed on the client (steps desk and owner-login)
--
-- The owner owns the database, its schema public, the table "Clients" with its paging tables
-- "ClientsPaging" and "ClientsPages", its history "ClientsHistory", its schema version
-- "ClientsVersion" and the functions of its triggers, and never logs in (but for the few
-- minutes while the program's tool makes or upgrades the table). The desks' group holds what a desk may do: connect to the database, use the schema public, read "Clients",
-- its paging tables and its history, and add, change and delete a bag through the register's
-- functions "ClientsAdd", "ClientsChange" and "ClientsRemove" (which run as the owner; the
-- triggers of "Clients" keep the paging tables and the history) — nothing else (no INSERT,
-- UPDATE, DELETE or TRUNCATE on any table, so no COPY, no key or "added" of its own, no lock of
-- the table beyond ACCESS SHARE; no advisory lock; no ALTER or DROP, no new schema or table, no
-- temporary table, no GRANT). Each desk logs in with a role of its own, a member of the group,
-- so that the server knows which desk did what.
\set ON_ERROR_STOP 1
\set QUIET 1
SET client_min_messages = warning;

SELECT :'step' = 'database' AS step_database, :'step' = 'schema' AS step_schema,
       :'step' IN ('handover', 'table') AS step_handover, :'step' = 'table' AS step_table,
       :'step' IN ('table', 'desk') AS step_bounds, :'step' = 'owner-login' AS step_owner_login,
       :'step' = 'owner-nologin' AS step_owner_nologin, :'step' = 'desk' AS step_desk \gset

\if :step_owner_login
  \set with_verifier 1
\elif :step_desk
  \set with_verifier 1
\else
  \set with_verifier 0
\endif
\if :with_verifier
  -- Only a verifier is stored: a password itself would reach the server (and its log).
  SELECT format('DO $check$ BEGIN RAISE EXCEPTION %L; END $check$',
                'the password must come as a SCRAM-SHA-256 verifier')
    WHERE :'verifier' !~ '^SCRAM-SHA-256\$[0-9]+:[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$' \gexec
\endif

-- A failed check ends psql with an error (ON_ERROR_STOP), so that the script stops.
\if :step_database
  -- In the database postgres: the roles and the database.
  SELECT format('CREATE ROLE %I NOLOGIN', :'owner')
    WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = :'owner') \gexec
  SELECT format('CREATE ROLE %I NOLOGIN', :'desks')
    WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = :'desks') \gexec
  SELECT format('DO $check$ BEGIN RAISE EXCEPTION %L; END $check$',
                format('the role %s is a superuser or may log in: choose other names', rolname))
    FROM pg_catalog.pg_roles
    WHERE rolname IN (:'owner', :'desks') AND (rolsuper OR rolcanlogin) \gexec
  ALTER ROLE :"owner" NOLOGIN NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS PASSWORD NULL;
  ALTER ROLE :"desks" NOLOGIN NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS PASSWORD NULL;
  SELECT format('CREATE DATABASE %I OWNER %I ENCODING %L LOCALE %L TEMPLATE template0',
                :'database', :'owner', 'UTF8', 'C.UTF-8')
    WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_database WHERE datname = :'database') \gexec
  SELECT format('DO $check$ BEGIN RAISE EXCEPTION %L; END $check$',
                format('the database %s is in the encoding %s, not UTF8', datname,
                       pg_catalog.pg_encoding_to_char(encoding)))
    FROM pg_catalog.pg_database
    WHERE datname = :'database' AND pg_catalog.pg_encoding_to_char(encoding) <> 'UTF8' \gexec
  ALTER DATABASE :"database" OWNER TO :"owner";
  REVOKE ALL ON DATABASE :"database" FROM PUBLIC;
  GRANT CONNECT ON DATABASE :"database" TO :"desks";
\endif

\if :step_schema
  -- In the register's database, before the table is made: the schema public is the owner's,
  -- and nobody else may create anything in it.
  ALTER SCHEMA public OWNER TO :"owner";
  REVOKE ALL ON SCHEMA public FROM PUBLIC;
  GRANT USAGE ON SCHEMA public TO :"desks";
  -- The owner records the server's system identifier with the register, and its upgrade tells a
  -- register restored from a dump onto another server by it.
  GRANT EXECUTE ON FUNCTION pg_catalog.pg_control_system() TO :"owner";
\endif

\if :step_handover
  -- In the register's database, once the program's tool has made the table, and before its
  -- upgrade: a table made before, by another role, is handed over to the owner, with its paging
  -- tables, its history and the functions of the register, which nobody else may call.
  SELECT format('DO $check$ BEGIN RAISE EXCEPTION %L; END $check$',
                'there is no table public."Clients" in this database')
    WHERE pg_catalog.to_regclass('public."Clients"') IS NULL \gexec
  ALTER TABLE public."Clients" OWNER TO :"owner";
  SELECT format('ALTER TABLE %s OWNER TO %I', c.oid::pg_catalog.regclass, :'owner')
    FROM pg_catalog.pg_class c
    WHERE c.relnamespace = 'public'::pg_catalog.regnamespace
      AND c.relname IN ('ClientsPaging', 'ClientsPages', 'ClientsHistory', 'ClientsVersion',
                        'ClientsSent')
      AND c.relkind = 'r'
  \gexec
  SELECT format('ALTER FUNCTION %s OWNER TO %I', p.oid::pg_catalog.regprocedure, :'owner'),
         format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', p.oid::pg_catalog.regprocedure)
    FROM pg_catalog.pg_proc p
    WHERE p.pronamespace = 'public'::pg_catalog.regnamespace
      AND p.proname IN ('ClientsPagesInsert', 'ClientsPagesDelete', 'ClientsPagesTruncate',
                        'ClientsKeyKept', 'ClientsHistoryWrite', 'ClientsNumberFree',
                        'ClientsAdd', 'ClientsChange', 'ClientsRemove') \gexec
\endif

\if :step_table
  -- The desks' rights on the register, which must have its write functions (the program's
  -- tool makes them: kvirt-register create, import or upgrade).
  SELECT format('DO $check$ BEGIN RAISE EXCEPTION %L; END $check$',
                'the register has no write functions (ClientsAdd, ClientsChange, ClientsRemove): '
                'upgrade it first (scripts/register-server.sh upgrade)')
    WHERE (SELECT pg_catalog.count(*) FROM pg_catalog.pg_proc p
           WHERE p.pronamespace = 'public'::pg_catalog.regnamespace
             AND p.proname IN ('ClientsAdd', 'ClientsChange', 'ClientsRemove',
                               'ClientsNumberFree')) < 4 \gexec
  -- The desks read "Clients", its paging tables and its history, and write none of them: the
  -- triggers of "Clients" keep the paging tables and the history, and the bags are written
  -- through the three functions.
  SELECT format('REVOKE ALL ON %s FROM PUBLIC', c.oid::pg_catalog.regclass),
         format('REVOKE ALL ON %s FROM %I', c.oid::pg_catalog.regclass, :'desks'),
         format('GRANT SELECT ON %s TO %I', c.oid::pg_catalog.regclass, :'desks')
    FROM pg_catalog.pg_class c
    WHERE c.relnamespace = 'public'::pg_catalog.regnamespace
      AND c.relname IN ('Clients', 'ClientsPaging', 'ClientsPages', 'ClientsHistory',
                        'ClientsVersion', 'ClientsSent')
      AND c.relkind = 'r' \gexec
  SELECT format('GRANT EXECUTE ON FUNCTION %s TO %I', p.oid::pg_catalog.regprocedure, :'desks')
    FROM pg_catalog.pg_proc p
    WHERE p.pronamespace = 'public'::pg_catalog.regnamespace
      AND p.proname IN ('ClientsAdd', 'ClientsChange', 'ClientsRemove') \gexec
  -- No desk takes an advisory lock of its own (a desk holding thousands of them would fill the
  -- server's lock table, and every new connection to any database would fail): in this database
  -- only the owner may, whose write functions take the one lock a bag number's check needs.
  SELECT format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', p.oid::pg_catalog.regprocedure),
         format('GRANT EXECUTE ON FUNCTION %s TO %I', p.oid::pg_catalog.regprocedure, :'owner')
    FROM pg_catalog.pg_proc p
    WHERE p.pronamespace = 'pg_catalog'::pg_catalog.regnamespace
      AND p.proname LIKE 'pg\_%advisory\_%' \gexec
\endif

\if :step_owner_login
  -- For the program's tool, which makes the table as its owner: a login for ten minutes at
  -- most, taken back by the step owner-nologin.
  SELECT format('ALTER ROLE %I LOGIN PASSWORD %L VALID UNTIL %L', :'owner', :'verifier',
                pg_catalog.now() + interval '10 minutes') \gexec
\endif

\if :step_owner_nologin
  -- The login withdrawn, and every session of the owner still open ended (waited for, 10 s at
  -- most each): none outlives the step it was for.
  ALTER ROLE :"owner" NOLOGIN PASSWORD NULL VALID UNTIL 'infinity';
  SELECT pg_catalog.count(pg_catalog.pg_terminate_backend(pid, 10000)) AS owner_sessions_ended
    FROM pg_catalog.pg_stat_activity WHERE usename = :'owner' \gset
\endif

\if :step_desk
  -- A desk's login role: a member of the desks' group, with no right of its own.
  SELECT format('DO $check$ BEGIN RAISE EXCEPTION %L; END $check$',
                format('the role %s is a superuser or is the owner or the group of the desks',
                       rolname))
    FROM pg_catalog.pg_roles
    WHERE rolname = :'desk' AND (rolsuper OR rolname IN (:'owner', :'desks')) \gexec
  SELECT format('CREATE ROLE %I', :'desk')
    WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = :'desk') \gexec
  SELECT format('ALTER ROLE %I LOGIN INHERIT NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS '
                'PASSWORD %L VALID UNTIL %L', :'desk', :'verifier', 'infinity') \gexec
  GRANT :"desks" TO :"desk";
\endif

\if :step_bounds
  -- Every desk bounded, on its own login role (a group's settings do not reach its members): a
  -- few connections (the program holds one or two; a desk that runs it twice still works), no
  -- temporary file of over 64 MB (a setting only the superuser sets, so the desk cannot lift it),
  -- and the timeouts a session starts with (a desk may lift these with SET: the guard's timer,
  -- register-guard.sh, ends a session that holds its transaction too long all the same).
  SELECT pg_catalog.format('ALTER ROLE %I CONNECTION LIMIT 4', r.rolname),
         pg_catalog.format('ALTER ROLE %I SET temp_file_limit = %L', r.rolname, '64MB'),
         pg_catalog.format('ALTER ROLE %I SET statement_timeout = %L', r.rolname, '60s'),
         pg_catalog.format('ALTER ROLE %I SET lock_timeout = %L', r.rolname, '10s'),
         pg_catalog.format('ALTER ROLE %I SET idle_in_transaction_session_timeout = %L',
                           r.rolname, '60s')
    FROM pg_catalog.pg_roles r
    JOIN pg_catalog.pg_auth_members m ON m.member = r.oid
    JOIN pg_catalog.pg_roles g ON g.oid = m.roleid AND g.rolname = :'desks'
    WHERE r.rolcanlogin AND NOT r.rolsuper \gexec
\endif

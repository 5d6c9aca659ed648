-- The rights of a branch's bag register on its PostgreSQL server, one step at a time, fed to psql
-- as a superuser by scripts/register-server.sh (and by the program's tests, which build their
-- roles the same way). The step and the names come as psql variables set before this file:
--
--   step      database | schema | table | owner-login | owner-nologin | desk
--   database  the register's database          owner     the role that owns it (no login)
--   desks     the group role of the desks      desk      a desk's login role (step desk)
--   verifier  a SCRAM-SHA-256 verifier computed on the client (steps desk and owner-login)
--
-- The owner owns the database, its schema public, the table "Clients" with its paging tables
-- "ClientsPaging" and "ClientsPages", its history "ClientsHistory" and the functions of its
-- triggers, and never logs in (but
-- for the few minutes while the program's tool makes or upgrades the table). The desks' group
-- holds what a desk may do: connect to the database, use the schema public, read, add, change
-- and delete the rows of "Clients", and read the paging tables and the history (which the
-- triggers of "Clients" keep) — nothing else (no TRUNCATE, no ALTER or DROP, no new schema or
-- table, no temporary table, no GRANT, no write to the paging tables or the history). Each desk logs in with a role of its own, a
-- member of the group, so that the server knows which desk did what.
\set ON_ERROR_STOP 1
\set QUIET 1
SET client_min_messages = warning;

SELECT :'step' = 'database' AS step_database, :'step' = 'schema' AS step_schema,
       :'step' = 'table' AS step_table, :'step' = 'owner-login' AS step_owner_login,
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
\endif

\if :step_table
  -- In the register's database, once the program's tool has made the table (a table made
  -- before, by another role, is handed over to the owner, with its paging tables and the
  -- functions of its triggers).
  SELECT format('DO $check$ BEGIN RAISE EXCEPTION %L; END $check$',
                'there is no table public."Clients" in this database')
    WHERE pg_catalog.to_regclass('public."Clients"') IS NULL \gexec
  ALTER TABLE public."Clients" OWNER TO :"owner";
  REVOKE ALL ON public."Clients" FROM PUBLIC;
  GRANT SELECT, INSERT, UPDATE, DELETE ON public."Clients" TO :"desks";
  -- The paging tables and the history of every change "ClientsHistory" (one made before has
  -- none until kvirt-register upgrade): the desks read them; only the triggers of "Clients"
  -- write them, through functions that run as the owner and that nobody may call.
  SELECT format('ALTER TABLE %s OWNER TO %I', c.oid::pg_catalog.regclass, :'owner'),
         format('REVOKE ALL ON %s FROM PUBLIC', c.oid::pg_catalog.regclass),
         format('GRANT SELECT ON %s TO %I', c.oid::pg_catalog.regclass, :'desks')
    FROM pg_catalog.pg_class c
    WHERE c.relnamespace = 'public'::pg_catalog.regnamespace
      AND c.relname IN ('ClientsPaging', 'ClientsPages', 'ClientsHistory') AND c.relkind = 'r'
  \gexec
  SELECT format('ALTER FUNCTION %s OWNER TO %I', p.oid::pg_catalog.regprocedure, :'owner'),
         format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', p.oid::pg_catalog.regprocedure)
    FROM pg_catalog.pg_proc p
    WHERE p.pronamespace = 'public'::pg_catalog.regnamespace
      AND p.proname IN ('ClientsPagesInsert', 'ClientsPagesDelete', 'ClientsPagesTruncate',
                        'ClientsKeyKept', 'ClientsHistoryWrite') \gexec
\endif

\if :step_owner_login
  -- For the program's tool, which makes the table as its owner: a login for ten minutes at
  -- most, taken back by the step owner-nologin.
  SELECT format('ALTER ROLE %I LOGIN PASSWORD %L VALID UNTIL %L', :'owner', :'verifier',
                pg_catalog.now() + interval '10 minutes') \gexec
\endif

\if :step_owner_nologin
  ALTER ROLE :"owner" NOLOGIN PASSWORD NULL VALID UNTIL 'infinity';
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

#pragma once

struct pg_conn;

// The schema version of the register on `connection` (store/schema/ServerSchema.h): 0 when the
// register has no version table (made before it, or none at all) or the role may not read it.
// Throws EStoreError with the server's words when the question fails, and with
// NewerSchemaMessage when the register is newer than the program.
int ServerRegisterVersion(pg_conn* connection);
// The version the register's version table holds (it is there, and the role may read it); refused
// as ServerRegisterVersion refuses.
int StoredServerVersion(pg_conn* connection);

// ServerPagingQuery() asked on `connection`. Throws EStoreError with the server's words when
// the query fails.
bool ServerRegisterPaged(pg_conn* connection);

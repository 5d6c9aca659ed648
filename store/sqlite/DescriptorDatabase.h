#pragma once

#include <sqlite3.h>

#include <QByteArray>

// Opens an SQLite connection whose main database is the file behind the descriptor `fd`, which
// the caller keeps open (and closes after the connection): SQLite reads, writes and sizes that
// file through the descriptor only and never opens a file by its name, so the connection works
// on the very file the caller created, whatever its name comes to point at. `name` stands for the
// file in SQLite's messages.
//
// The file must be private to the caller: the connection takes no locks on it (none that closing
// another descriptor of the file could drop, either). It can have no rollback journal: set
// journal_mode to OFF before the first write. Temporary files SQLite may need (a large sort) are
// its usual unnamed ones. Returns SQLite's result code; *db is to be closed by sqlite3_close even
// when the opening failed.
int OpenDescriptorDatabase(int fd, const QByteArray& name, sqlite3** db);

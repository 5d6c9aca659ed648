#pragma once

#include <QLoggingCategory>

// What the store tells an administrator, through Qt's logging: warnings (a reconnect, a refused
// backup, a reader ended at its deadline) are on, debug lines off unless enabled the Qt way,
// e.g. QT_LOGGING_RULES="kvirt.*.debug=true". A line never holds a password nor a register's
// values: a server is named by DescribeServer, a file by its path, bags by their count.
Q_DECLARE_LOGGING_CATEGORY(LogStore)   // kvirt.store: the register file
Q_DECLARE_LOGGING_CATEGORY(LogServer)  // kvirt.server: the register on a server
Q_DECLARE_LOGGING_CATEGORY(LogImport)  // kvirt.import: a register brought over, the Jet reader
Q_DECLARE_LOGGING_CATEGORY(LogBackup)  // kvirt.backup: backups and restores

#include "store/StoreLog.h"

// Debug lines are off unless the rules enable them; information and warnings are on.
Q_LOGGING_CATEGORY(LogStore, "kvirt.store", QtInfoMsg)
Q_LOGGING_CATEGORY(LogServer, "kvirt.server", QtInfoMsg)
Q_LOGGING_CATEGORY(LogImport, "kvirt.import", QtInfoMsg)
Q_LOGGING_CATEGORY(LogBackup, "kvirt.backup", QtInfoMsg)

#pragma once

#include <QLoggingCategory>

// kvirt.window: the program's window, for an administrator: the register it opened or could not
// open (warnings on, debug lines off unless the logging rules enable them). A line never holds a
// register's values.
Q_DECLARE_LOGGING_CATEGORY(LogWindow)

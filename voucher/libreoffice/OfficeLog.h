#pragma once

#include <QLoggingCategory>

// kvirt.office: the office the vouchers are filled in, for an administrator: an office started,
// ended at its deadline or found gone and started anew (warnings on, debug lines off unless the
// logging rules enable them). A line never holds a voucher's values.
Q_DECLARE_LOGGING_CATEGORY(LogOffice)

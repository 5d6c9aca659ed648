/*
 * Defines the logging category that its header declares.
 */
#include "voucher/libreoffice/OfficeLog.h"

// QtInfoMsg lets info lines through by default too.
Q_LOGGING_CATEGORY(LogOffice, "kvirt.office", QtInfoMsg)

/*
 * Defines the window's log category, on from info level up by default.
 */
#include "app/WindowLog.h"

Q_LOGGING_CATEGORY(LogWindow, "kvirt.window", QtInfoMsg)

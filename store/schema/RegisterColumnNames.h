#pragma once

#include <QStringList>

#include "store/schema/RegisterColumns.h"

// The names of the register's columns (kRegisterColumns), in order: "Номер сумки", ...
const QStringList& RegisterColumns();

#pragma once

#include <QString>
#include <QtGlobal>

// "1 сумка", "2 сумки", "5 сумок", "21 сумка".
QString BagCount(qint64 count);

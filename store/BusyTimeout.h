#pragma once

#include <QString>

#include "store/WriteKind.h"

// How long a write waits for another program's lock on the register file, or another desk's on
// the server, before it is refused, unless set otherwise.
inline constexpr int kBusyTimeoutMilliseconds = 3000;

// A wait as the operator's messages say it, in seconds with a decimal comma: "3", "2,5".
inline QString BusySeconds(int milliseconds) {
    return QString::number(milliseconds / 1000.0, 'g', 3)
        .replace(QLatin1Char('.'), QLatin1Char(','));
}

// The operator's messages for a register held by someone else longer than the wait, in one place
// for the file and the server alike.

// The file could not be read: another program held it locked for `milliseconds`.
inline QString FileBusyOnReadMessage(const QString& path, int milliseconds) {
    return QStringLiteral(
               "База данных «%1» занята другой программой: её не удалось прочитать за "
               "%2 с.")
        .arg(path, BusySeconds(milliseconds));
}

// A write of `kind` to the file waited `milliseconds` for another program's lock.
inline QString FileBusyOnWriteMessage(const QString& path, int milliseconds, TWriteKind kind) {
    return QStringLiteral(
               "База данных занята другой программой: файл «%1» заблокирован для "
               "записи дольше %2 с. %3")
        .arg(path, BusySeconds(milliseconds), TryAgainText(kind));
}

// A write of `kind` on the server waited `milliseconds` for another desk's lock on the bag.
inline QString ServerBusyMessage(const QString& server, int milliseconds, TWriteKind kind) {
    return QStringLiteral("Реестр на сервере (%1) занят другим рабочим местом дольше %2 с. %3")
        .arg(server, BusySeconds(milliseconds), TryAgainText(kind));
}

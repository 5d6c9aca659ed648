#pragma once

#include <QString>

// How long a write waits for another program's lock on the register file, or another desk's on
// the server, before it is refused, unless set otherwise.
inline constexpr int kBusyTimeoutMilliseconds = 3000;

// A wait as the operator's messages say it, in seconds with a decimal comma: "3", "2,5".
inline QString BusySeconds(int milliseconds) {
    return QString::number(milliseconds / 1000.0, 'g', 3)
        .replace(QLatin1Char('.'), QLatin1Char(','));
}

#pragma once

#include <QtGlobal>

// How the program's log lines read on standard error, unless QT_MESSAGE_PATTERN says otherwise:
// the moment, the category (kvirt.store, kvirt.server, …), the kind and the text, so that an
// administrator reading a desk's journal knows when and from where each came.
inline void SetLogLinePattern() {
    qSetMessagePattern(
        QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{category} %{type}: %{message}"));
}

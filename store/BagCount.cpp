/*
 * Picks the Russian noun form by the count's last digits.
 */
#include "store/BagCount.h"

QString BagCount(qint64 count) {
    const qint64 lastTwo = count % 100;
    const qint64 last = count % 10;
    const char16_t* word = u"сумок";
    // 11 to 14 keep the default form: 12 gives "сумок", 22 "сумки".
    if (lastTwo < 11 || lastTwo > 14) {
        if (last == 1)
            word = u"сумка";
        else if (last >= 2 && last <= 4)
            word = u"сумки";
    }
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf16(word));
}

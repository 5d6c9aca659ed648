/*
 * Converts doubles to and from text in the default locale, omitting group separators on output and
 * rejecting them on input.
 */
#include "ui/LocaleNumbers.h"

#include <QLocale>

QString FormatLocaleNumber(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
}

double ReadLocaleNumber(const QString& text) {
    // Callers that must tell a real 0 from unreadable text need ParseLocaleNumber.
    return ParseLocaleNumber(text).value_or(0.0);
}

std::optional<double> ParseLocaleNumber(const QString& text) {
    QLocale locale;
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    if (!ok) return std::nullopt;
    return value;
}

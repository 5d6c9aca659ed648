#pragma once

#include <QString>
#include <optional>

// Numbers as the cash count writes them: the shortest text of at most 15 significant digits,
// with the system's decimal separator and no grouping.
QString FormatLocaleNumber(double value);
// Reads such a text with the system's decimal separator; anything else reads as 0.
double ReadLocaleNumber(const QString& text);
// The same reading, with nothing for a text that is no such number.
std::optional<double> ParseLocaleNumber(const QString& text);

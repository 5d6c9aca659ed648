#pragma once

#include <QString>

// What a write was meant to do; a refusal's message ends with what was not done.
enum class TWriteKind { Post, Delete };

// The end of the message of a refused write: "Запись не сохранена." or "Запись не удалена.".
inline QString NotDoneText(TWriteKind kind) {
    return kind == TWriteKind::Post ? QStringLiteral("Запись не сохранена.")
                                    : QStringLiteral("Запись не удалена.");
}

// The end of the message of a write refused because another desk or program held the register
// too long: it may be tried again.
inline QString TryAgainText(TWriteKind kind) {
    return kind == TWriteKind::Post ? QStringLiteral("Запись не сохранена, повторите сохранение.")
                                    : QStringLiteral("Запись не удалена, повторите удаление.");
}

#include "app/controls/TypedCharacter.h"

#include <QKeyEvent>

bool IsTypedCharacter(const QKeyEvent* event) {
    // Qt gives the Delete key the text U+007F; like the arrows, Home and End it edits or moves
    // and types nothing.
    const QString text = event->text();
    return !text.isEmpty() && event->key() != Qt::Key_Delete && text.front() != QChar(0x7F);
}

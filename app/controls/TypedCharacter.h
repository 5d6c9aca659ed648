#pragma once

class QKeyEvent;

// Whether a key event types a character (what the forms' key filters look at): Delete, the
// arrows, Home, End and the other editing keys do not.
bool IsTypedCharacter(const QKeyEvent* event);

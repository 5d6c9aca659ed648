/*
 * Boxes become entries through Record, which also notes the focus, and nothing waits for a user. A
 * test queues Answers before the code under test asks.
 */
#include "tests/support/RecordingMessageBoxes.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>

void TRecordingMessageBoxes::ShowMessage(const QString& text) {
    Record("message", text);
}

bool TRecordingMessageBoxes::AskOkCancel(const QString& text) {
    Record("question", text);
    // With Answers {true, false}, three questions get OK, Cancel and, from here, Cancel again.
    if (Answers.empty()) return false;
    const bool answer = Answers.front();
    Answers.erase(Answers.begin());
    return answer;
}

void TRecordingMessageBoxes::ShowError(const QString& text) {
    Record("error", text);
}

QStringList TRecordingMessageBoxes::Texts() const {
    QStringList texts;
    for (const Entry& e : Entries) texts << e.Text;
    return texts;
}

QStringList TRecordingMessageBoxes::TakeTexts() {
    const QStringList texts = Texts();
    Entries.clear();
    return texts;
}

void TRecordingMessageBoxes::Record(const char* kind, const QString& text) {
    if (PrintTexts) std::fprintf(stderr, "%s\n", qPrintable(text));
    // No focused widget gives an empty FocusAtTheTime.
    QWidget* focus = QApplication::focusWidget();
    Entries.push_back({QString::fromLatin1(kind), text, focus ? focus->objectName() : QString()});
}

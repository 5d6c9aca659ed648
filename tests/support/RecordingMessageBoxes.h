#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "ui/MessageBoxes.h"

// Records every message box instead of showing it; questions get the queued answers, and Cancel
// once none is left. A benchmark, which has no test to read the record, has the texts printed.
class TRecordingMessageBoxes : public TMessageBoxes {
public:
    struct Entry {
        QString Kind;  // "message", "question" or "error"
        QString Text;
        QString FocusAtTheTime;  // objectName of the focused widget when the box came up
    };
    void ShowMessage(const QString& text) override;
    bool AskOkCancel(const QString& text) override;
    void ShowError(const QString& text) override;

    QStringList Texts() const;
    // The texts recorded so far, which are then forgotten.
    QStringList TakeTexts();

    std::vector<Entry> Entries;
    std::vector<bool> Answers;
    // Also writes each box's text to standard error as it comes up.
    bool PrintTexts = false;

private:
    void Record(const char* kind, const QString& text);
};

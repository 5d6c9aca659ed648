#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>
#include <vector>

// The program's log lines while the object lives, from every thread: Qt's message handler is
// this one's until it is freed, then the one before again.
class TLogCapture {
public:
    struct TLine {
        QString Category;
        QtMsgType Type = QtDebugMsg;
        QString Text;
    };

    TLogCapture();
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    std::vector<TLine> Lines() const;
    // The texts of the lines of `category` of `type`.
    QStringList Texts(const QString& category, QtMsgType type) const;
    // Every line, "category type: text" each, for a message and for a search of what no line
    // may hold.
    QString All() const;

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    mutable std::mutex FMutex;
    std::vector<TLine> FLines;
    QtMessageHandler FPrevious = nullptr;
};

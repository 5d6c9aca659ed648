#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class TJournalingEngine;

// What happened to a bag, read-only: the register's history of every change of it (the file's or
// the server's ClientsHistory: when, which desk, who, what changed), followed across a change of
// its number, and this desk's journal entries for it (the writes waiting to reach the server, or
// refused by it). The history is read off the window's thread: the window says it is reading,
// and stays usable, until the text comes.

// Where the register's history is read from: the register file, or the server's connection
// string (when not empty).
struct THistorySource {
    QString File;
    QString Server;
};

// The history of bag `bag` as lines (the format of kvirt-register history), oldest first, read
// in two passes that keep only the bag's rows; the operator's message when it cannot be read.
QString BagHistoryText(const THistorySource& source, const QString& bag);
// This desk's journal entries (journal.db at `journalPath`, when it exists) for bag `bag`, or
// every entry with an empty `bag`: a line each, in the order made.
QString JournalText(const QString& journalPath, const QString& bag);

// "История сумки № …": the bag's history and this desk's journal entries for it.
class TBagHistoryWindow : public QDialog {
    Q_OBJECT
public:
    TBagHistoryWindow(const THistorySource& source, const QString& journalPath, const QString& bag,
                      QWidget* parent = nullptr);
    ~TBagHistoryWindow() override;

    // The text shown: "Читается история сумки…" until the history is read.
    QString Text() const;
    // Whether the history has been read (or its reading failed).
    bool Read() const { return FRead; }

private:
    QPlainTextEdit* FText = nullptr;
    bool FRead = false;
    class TReader;
    QPointer<QThread> FReader;
};

// "Журнал рабочего места": every entry of this desk's journal, waiting or refused. With the
// desk's journaling engine, the entries the server refused are listed for the operator's answer:
// "Отправить снова" (a change another desk's change refused is then made over it), or "Удалить
// запись…" after a question; `resolved` is called after either (the register is read again).
class TJournalWindow : public QDialog {
    Q_OBJECT
public:
    explicit TJournalWindow(const QString& journalPath, QWidget* parent = nullptr);
    TJournalWindow(const QString& journalPath, TJournalingEngine* engine,
                   std::function<void()> resolved, QWidget* parent = nullptr);
    QString Text() const;

    // The refused entries listed, and the operator's two answers to the one selected.
    QListWidget* RefusedEntries = nullptr;
    QPushButton* RetryButton = nullptr;
    QPushButton* DropButton = nullptr;
    void RetryClick();
    void DropClick();

private:
    void Fill();
    // The seq of the refused entry selected, or 0.
    qint64 Selected() const;

    QString FJournalPath;
    TJournalingEngine* FEngine = nullptr;
    std::function<void()> FResolved;
    QPlainTextEdit* FText = nullptr;
};

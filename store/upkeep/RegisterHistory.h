#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <vector>

// The history of every change of a register, as read: its table is described in
// store/schema/HistorySchema.h.

// One row of the history as read.
struct THistoryEntry {
    qint64 Id = 0;
    QString When, Desk, Who, What;
    bool HasKey = false;
    qint64 Key = 0;
    QString Source;
    qint64 Count = -1;  // -1: none
    bool HasBefore = false, HasAfter = false;
    QJsonObject Before, After;
};

// Every row of the history of the register file `path`, oldest first (none when the file has no
// history yet). The file is only read. Throws EStoreError with the operator's message.
std::vector<THistoryEntry> ReadFileHistory(const QString& path);
// The same of the register on the server of `connectionString`; refused when the register has no
// history (made before it, not upgraded yet).
std::vector<THistoryEntry> ReadServerHistory(const QString& connectionString);
// The same, each row given to `sink` as it is read, none kept: the memory they take does not
// grow with the history.
using THistorySink = std::function<void(const THistoryEntry&)>;
void ReadFileHistory(const QString& path, const THistorySink& sink);
void ReadServerHistory(const QString& connectionString, const THistorySink& sink);

// Whether the row's before or after holds bag number `bag`.
bool HoldsBag(const THistoryEntry& entry, const QString& bag);

// The rows of bag number `bag`: every row whose before or after holds that number, and every
// other row of the same keys (so that a bag followed across a change of its number keeps its
// whole story).
std::vector<THistoryEntry> BagHistory(const std::vector<THistoryEntry>& entries,
                                      const QString& bag);

// One line for each row, oldest first (the README shows the format); the line of one row, its
// line break included.
QString HistoryText(const std::vector<THistoryEntry>& entries);
QString HistoryLine(const THistoryEntry& entry);
// The rows for a spreadsheet: UTF-8 with a byte-order mark, fields separated by ";" and quoted,
// lines ended by CR LF; a column before and a column after for each of the register's columns.
// Its header (with the mark) and the line of one row.
QByteArray HistoryCsv(const std::vector<THistoryEntry>& entries);
QByteArray HistoryCsvHeader();
QByteArray HistoryCsvRow(const THistoryEntry& entry);

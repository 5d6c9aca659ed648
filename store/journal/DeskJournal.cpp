/*
 * Stores unsent writes as rows of an SQLite file and moves them through waiting, refused and gone.
 * The constructor makes the tables or checks and upgrades those it finds, so the other methods
 * take the tables for granted. Append gives an entry its place and id; Refuse, Told, Retry,
 * Rewrite and Remove then act on it by that place. A bag added here goes by a negative local key
 * until KeyGiven records the server's key in both Entries and Given, and Append consults Given for
 * later writes. KeepView and View use two tables of their own, apart from the entries. Failed
 * writes surface as EStoreError, with any open transaction rolled back first.
 */
#include "store/journal/DeskJournal.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUuid>

#include "store/StoreError.h"
#include "store/sqlite/SqliteStatement.h"
#include "store/upkeep/FolderFiles.h"

namespace {

// The first version's table as it stood: a new file runs this and then kSecondSchema, whose ALTER
// TABLE adds "told", so a column added there must not appear here too. "key" and "values" are
// quoted because they are SQL keywords.
constexpr char kSchema[] =
    "CREATE TABLE Entries (seq INTEGER PRIMARY KEY, entry TEXT NOT NULL UNIQUE, what TEXT NOT "
    "NULL CHECK (what IN ('insert', 'update', 'delete')), \"key\" INTEGER NOT NULL, local INTEGER "
    "NOT NULL, \"values\" TEXT, read TEXT, made TEXT NOT NULL, refused INTEGER NOT NULL DEFAULT 0, "
    "reason TEXT)";
// The second version's tables. The server's keys of the bags added here, kept after their adding
// left the journal: a write of such a bag made while its adding was being sent names the key it
// got. The copy of the register's rows the desk last saw, and when. The last place given, so that
// an entry's place is never given again (the window and the courier name entries by it). Whether
// a refusal was told.
constexpr char kSecondSchema[] =
    "CREATE TABLE IF NOT EXISTS Given (local INTEGER PRIMARY KEY, \"key\" INTEGER NOT NULL); "
    "CREATE TABLE IF NOT EXISTS ViewRows (\"key\" INTEGER PRIMARY KEY, \"values\" TEXT NOT "
    "NULL); CREATE TABLE IF NOT EXISTS ViewTaken (taken TEXT NOT NULL); CREATE TABLE IF NOT "
    "EXISTS LastSeq (seq INTEGER NOT NULL); ALTER TABLE Entries ADD COLUMN told INTEGER NOT NULL "
    "DEFAULT 0";

// These words are stored in the file: they must match the CHECK on Entries.what and the
// comparisons in Select.
const char* WhatName(TJournalWrite what) {
    switch (what) {
        case TJournalWrite::Insert:
            return "insert";
        case TJournalWrite::Update:
            return "update";
        case TJournalWrite::Delete:
            return "delete";
    }
    // Reached only by a value outside the enumeration.
    return "insert";
}

// The seven values as the journal keeps them: a JSON array of texts, integers and nulls; empty
// for none.
QVariant ValuesText(const std::vector<QVariant>& values) {
    // No values give a null QVariant, not "[]"; ValuesOf turns an empty text back into an empty
    // vector.
    if (values.empty()) return QVariant();
    QJsonArray array;
    for (const QVariant& value : values) {
        // A text, the number 5 and a null become ["A",5,null]. Positions carry the meaning, so a
        // null is written in its place and not skipped.
        if (!value.isValid() || value.isNull())
            array.append(QJsonValue());
        else if (value.typeId() == QMetaType::QString)
            array.append(value.toString());
        else
            array.append(QJsonValue(value.toLongLong()));
    }
    // Compact form keeps the text on one line, without indentation.
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The inverse of ValuesText. JSON numbers are read through double, so integers are exact up to
// 2^53 in magnitude; a text that is not a JSON array gives an empty vector.
std::vector<QVariant> ValuesOf(const QString& text) {
    std::vector<QVariant> values;
    if (text.isEmpty()) return values;
    for (const QJsonValue& value : QJsonDocument::fromJson(text.toUtf8()).array()) {
        if (value.isString())
            values.emplace_back(value.toString());
        else if (value.isDouble())
            values.emplace_back(qlonglong(value.toDouble()));
        else
            values.emplace_back();
    }
    return values;
}

}  // namespace

QString TDeskJournal::PathIn(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("journal.db"));
}

// The checks go from cheap to deep: kind of file, size, first bytes, then SQLite's own check, the
// application id, the version and the columns. An existing journal with content gets its first
// change of tables only after these, in the upgrade, so a new check belongs above that step.
TDeskJournal::TDeskJournal(const QString& path)
    : FPath(AbsolutePath(path)), FDatabase(std::make_unique<TSqliteDatabase>()) {
    const QFileInfo info(FPath);
    // exists() follows links and is false for a link to nothing. Asking isSymLink() as well sends
    // such a link to the other branch, where isFile() refuses it, instead of creating a file
    // through it.
    const bool made = !info.exists() && !info.isSymLink();
    if (made) {
        // Made new, never over a file: private to the desk's user, its name on the disk.
        QFile file(FPath);
        // NewOnly makes the open fail if a file has appeared since the check above, so nothing is
        // overwritten.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            Fail(QStringLiteral("файл не создан (%1)").arg(file.errorString()));
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.close();
        SyncPath(info.absolutePath());
    } else {
        if (!info.isFile()) Fail(QStringLiteral("это не файл"));
        // Exactly 256 MiB still passes; one byte more is refused before any content is read.
        if (info.size() > kLargestFile)
            Fail(QStringLiteral("файл больше %1 МиБ: это не журнал этой программы")
                     .arg(kLargestFile / (1024 * 1024)));
        QFile file(FPath);
        if (!file.open(QIODevice::ReadOnly)) Fail(file.errorString());
        // The signature is 15 characters and a zero byte, and the length 16 takes in the literal's
        // own terminator. An empty file skips the test: it may be one created earlier whose tables
        // were never committed, and it is filled below.
        if (info.size() > 0 && file.read(16) != QByteArray("SQLite format 3", 16))
            Fail(QStringLiteral("это не журнал этой программы (не база данных SQLite)"));
    }
    if (FDatabase->OpenFile(FPath, false) != SQLITE_OK) Fail(FDatabase->Error().Text.trimmed());
    // Each entry on the disk before its Append returns.
    FDatabase->Exec("PRAGMA synchronous = FULL");
    const auto number = [&](const char* sql) {
        TSqliteStatement query(FDatabase->Get(), QByteArray(sql));
        if (!query.Ok() || query.Step() != SQLITE_ROW) Fail(FDatabase->Error().Text.trimmed());
        return sqlite3_column_int(query.Get(), 0);
    };
    // An existing file is filled only if it had no bytes and SQLite finds no tables in it; if
    // tables have appeared meanwhile, it goes through the checks below like any other journal.
    if (made || (info.size() == 0 && number("SELECT count(*) FROM sqlite_master") == 0)) {
        // The application id and the version live in the database header and are written in the
        // same transaction as the tables, so a process killed halfway leaves neither behind.
        const QByteArray schema =
            QByteArray("BEGIN IMMEDIATE; ") + kSchema + "; " + kSecondSchema +
            "; PRAGMA application_id = " + QByteArray::number(kApplicationId) +
            "; PRAGMA user_version = " + QByteArray::number(kVersion) + "; COMMIT";
        if (FDatabase->Exec(schema) != SQLITE_OK) Fail(FDatabase->Error().Text.trimmed());
        return;
    }
    // The argument 1 stops the check at the first problem; a sound file answers with the single
    // row "ok".
    TSqliteStatement check(FDatabase->Get(), QByteArrayLiteral("PRAGMA quick_check(1)"));
    if (!check.Ok() || check.Step() != SQLITE_ROW || check.Text(0) != QLatin1String("ok"))
        Fail(QStringLiteral("файл повреждён (%1)").arg(FDatabase->Error().Text.trimmed()));
    // Asked before the version, because a version number means something only once the file is
    // known to be a journal.
    if (number("PRAGMA application_id") != kApplicationId)
        Fail(QStringLiteral("это не журнал этой программы (база данных другой программы)"));
    const int version = number("PRAGMA user_version");
    if (version > kVersion) {
        Fail(QStringLiteral("журнал версии %1 сделала более новая программа, эта знает версии "
                            "до %2")
                 .arg(version)
                 .arg(kVersion));
    }
    // Counts the first version's ten columns by name; a missing table gives 0, and extra columns
    // do no harm. "told" is left out because a version 1 file does not have it yet.
    if (number("SELECT count(*) FROM pragma_table_info('Entries') WHERE name IN ('seq', "
               "'entry', 'what', 'key', 'local', 'values', 'read', 'made', 'refused', "
               "'reason')") != 10)
        Fail(QStringLiteral("в файле нет таблицы записей журнала"));
    // Tables, column and version number change together, so a journal is wholly of one version or
    // the other. Entries already in it get told = 0 from the column's default.
    if (version < 2) {
        // A journal of the first version gains the second's tables and column.
        const QByteArray upgrade =
            QByteArray("BEGIN IMMEDIATE; ") + kSecondSchema + "; PRAGMA user_version = 2; COMMIT";
        if (FDatabase->Exec(upgrade) != SQLITE_OK) {
            const QString text = FDatabase->Error().Text.trimmed();
            FDatabase->Exec("ROLLBACK");
            Fail(text);
        }
    }
    // Run for upgraded journals as well as for those that already said version 2: the version
    // number alone does not prove that the tables are there.
    if (number("SELECT count(*) FROM pragma_table_info('Entries') WHERE name = 'told'") != 1 ||
        number("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('Given', "
               "'ViewRows', 'ViewTaken', 'LastSeq')") != 4)
        Fail(QStringLiteral("в файле нет таблиц журнала второй версии"));
}

// Defined here because the header only declares TSqliteDatabase, and unique_ptr needs the whole
// type to delete it.
TDeskJournal::~TDeskJournal() = default;

// For the constructor only, as the message speaks of a journal that did not open. The throw leaves
// the object unbuilt, so FDatabase is released as a member and not by ~TDeskJournal.
void TDeskJournal::Fail(const QString& what) const {
    throw EStoreError(QStringLiteral("Журнал рабочего места «%1» не открыт: %2. Файл не изменён; "
                                     "пока он не открыт, записи, которые не дошли до сервера "
                                     "реестра, сохранять негде.")
                          .arg(FPath, what));
}

// Binds values to the question marks in order, SQLite counting them from 1. It opens no
// transaction, so each call commits on its own, and it does not look at how many rows changed: a
// seq that is gone passes quietly.
void TDeskJournal::Run(const char* sql, const std::vector<QVariant>& values) const {
    TSqliteStatement statement(FDatabase->Get(), QByteArray(sql));
    bool bound = statement.Ok();
    for (size_t i = 0; bound && i < values.size(); ++i)
        bound = statement.Bind(int(i) + 1, values[i]);
    if (!bound || !statement.Run()) {
        throw EStoreError(QStringLiteral("Журнал рабочего места «%1» не записан: %2.")
                              .arg(FPath, FDatabase->Error().Text.trimmed()));
    }
}

void TDeskJournal::Append(TJournalEntry& entry) {
    // An id the caller already set is kept; the UNIQUE column refuses the same id a second time.
    if (entry.Entry.isEmpty()) entry.Entry = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!entry.Made.isValid()) entry.Made = QDateTime::currentDateTimeUtc();
    // The error text is taken before ROLLBACK, which is another call on the same connection. The
    // lambda always throws, so the code after a call to it runs only on success.
    const auto fail = [&] {
        const QString text = FDatabase->Error().Text.trimmed();
        FDatabase->Exec("ROLLBACK");
        throw EStoreError(
            QStringLiteral("Журнал рабочего места «%1» не записан: %2.").arg(FPath, text));
    };
    // The write lock is taken before the count, the local key and the place are read, so no other
    // connection can change them before the insert.
    if (FDatabase->Exec("BEGIN IMMEDIATE") != SQLITE_OK) fail();
    {
        TSqliteStatement count(FDatabase->Get(), QByteArrayLiteral("SELECT count(*) FROM Entries"));
        if (!count.Ok() || count.Step() != SQLITE_ROW) fail();
        // Refused entries count too: with 99,999 rows one more is accepted, with 100,000 none
        // until something is removed.
        if (sqlite3_column_int64(count.Get(), 0) >= kMostEntries) {
            FDatabase->Exec("ROLLBACK");
            throw EStoreError(QStringLiteral("Журнал рабочего места «%1» полон: в нём %2 записей, "
                                             "не отправленных на сервер реестра. Изменение не "
                                             "сохранено.")
                                  .arg(FPath)
                                  .arg(kMostEntries));
        }
    }
    if (entry.What == TJournalWrite::Insert && entry.Local == 0) {
        try {
            entry.Local = NextLocal();
        } catch (const EStoreError&) {
            // NextLocal throws without knowing of the transaction, so it is closed here; otherwise
            // the next BEGIN would fail.
            FDatabase->Exec("ROLLBACK");
            throw;
        }
    } else if (entry.What != TJournalWrite::Insert && entry.Local != 0 && entry.Key == 0) {
        // Its adding may have reached the server since the bag was read.
        TSqliteStatement given(FDatabase->Get(),
                               QByteArrayLiteral("SELECT \"key\" FROM Given WHERE local = ?"));
        // If Given holds local -1001 with key 57, a change made to the bag under -1001 is stored
        // with Key 57. With no row the key stays 0, and KeyGiven fills it in later.
        if (!given.Ok() || !given.BindAll({qlonglong(entry.Local)})) fail();
        if (given.Step() == SQLITE_ROW) entry.Key = sqlite3_column_int64(given.Get(), 0);
    }
    // After every place given before, those of entries gone included.
    {
        // If entries 1 to 5 were sent and removed, Entries is empty but LastSeq holds 5, so the
        // next place is 6. Each coalesce is needed because SQLite's max() of several arguments is
        // NULL when one of them is.
        TSqliteStatement next(FDatabase->Get(),
                              QByteArrayLiteral("SELECT max(coalesce((SELECT max(seq) FROM "
                                                "Entries), 0), coalesce((SELECT max(seq) FROM "
                                                "LastSeq), 0)) + 1"));
        if (!next.Ok() || next.Step() != SQLITE_ROW) fail();
        entry.Seq = sqlite3_column_int64(next.Get(), 0);
    }
    TSqliteStatement insert(
        FDatabase->Get(),
        QByteArrayLiteral("INSERT INTO Entries (seq, entry, what, \"key\", local, \"values\", "
                          "read, made) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    // The values follow the column list above. refused, reason and told are not written: a new
    // entry starts with the table's defaults, whatever the caller's structure says.
    if (!insert.Ok() ||
        !insert.BindAll({qlonglong(entry.Seq), entry.Entry,
                         QString::fromLatin1(WhatName(entry.What)), qlonglong(entry.Key),
                         qlonglong(entry.Local), ValuesText(entry.Values), ValuesText(entry.Read),
                         entry.Made.toUTC().toString(Qt::ISODateWithMs)}) ||
        !insert.Run())
        fail();
    {
        // Deleting before inserting keeps LastSeq at one row. It is in the same transaction as the
        // entry, so a place is recorded as given exactly when the entry is stored.
        TSqliteStatement last(FDatabase->Get(), QByteArrayLiteral("DELETE FROM LastSeq"));
        TSqliteStatement keep(FDatabase->Get(),
                              QByteArrayLiteral("INSERT INTO LastSeq (seq) VALUES (?)"));
        if (!last.Ok() || !last.Run() || !keep.Ok() || !keep.BindAll({qlonglong(entry.Seq)}) ||
            !keep.Run())
            fail();
    }
    if (FDatabase->Exec("COMMIT") != SQLITE_OK) fail();
}

std::vector<TJournalEntry> TDeskJournal::Entries() const {
    return Select(-1);
}

// The seq must not be negative: Select takes a negative one to mean all entries.
std::optional<TJournalEntry> TDeskJournal::EntryAt(qint64 seq) const {
    std::vector<TJournalEntry> entries = Select(seq);
    if (entries.empty()) return std::nullopt;
    return std::move(entries.front());
}

// One query serves both uses: with -1 the first condition holds for every row, with 7 only the row
// whose seq is 7 matches.
std::vector<TJournalEntry> TDeskJournal::Select(qint64 seq) const {
    std::vector<TJournalEntry> entries;
    TSqliteStatement query(FDatabase->Get(),
                           QByteArrayLiteral("SELECT seq, entry, what, \"key\", local, \"values\", "
                                             "read, made, refused, reason, told FROM Entries WHERE "
                                             "? < 0 OR seq = ? ORDER BY seq"));
    // SQLITE_ROW here only lets the loop start; a failed prepare or bind skips it and ends in the
    // throw below.
    int status =
        query.Ok() && query.BindAll({qlonglong(seq), qlonglong(seq)}) ? SQLITE_ROW : SQLITE_ERROR;
    while (status == SQLITE_ROW && (status = query.Step()) == SQLITE_ROW) {
        TJournalEntry entry;
        entry.Seq = sqlite3_column_int64(query.Get(), 0);
        entry.Entry = query.Text(1);
        const QString what = query.Text(2);
        // Anything but "update" and "delete" reads as an insert; the table's CHECK allows only the
        // three words.
        entry.What = what == QLatin1String("update")   ? TJournalWrite::Update
                     : what == QLatin1String("delete") ? TJournalWrite::Delete
                                                       : TJournalWrite::Insert;
        entry.Key = sqlite3_column_int64(query.Get(), 3);
        entry.Local = sqlite3_column_int64(query.Get(), 4);
        entry.Values = ValuesOf(query.Text(5));
        entry.Read = ValuesOf(query.Text(6));
        entry.Made = QDateTime::fromString(query.Text(7), Qt::ISODateWithMs);
        entry.Refused = sqlite3_column_int(query.Get(), 8) != 0;
        entry.Reason = query.Text(9);
        entry.Told = sqlite3_column_int(query.Get(), 10) != 0;
        entries.push_back(std::move(entry));
    }
    // The loop ends on SQLITE_DONE or on an error. Throwing on the error keeps a list cut short
    // from passing for the whole journal.
    if (status != SQLITE_DONE) {
        throw EStoreError(QStringLiteral("Журнал рабочего места «%1» не прочитан: %2.")
                              .arg(FPath, FDatabase->Error().Text.trimmed()));
    }
    return entries;
}

qint64 TDeskJournal::Waiting() const {
    TSqliteStatement count(FDatabase->Get(),
                           QByteArrayLiteral("SELECT count(*) FROM Entries WHERE refused = 0"));
    if (!count.Ok() || count.Step() != SQLITE_ROW) {
        throw EStoreError(QStringLiteral("Журнал рабочего места «%1» не прочитан: %2.")
                              .arg(FPath, FDatabase->Error().Text.trimmed()));
    }
    return sqlite3_column_int64(count.Get(), 0);
}

// told goes back to 0 because Retry and Rewrite leave it alone: an entry refused, told, sent again
// and refused again has a new refusal to tell.
void TDeskJournal::Refuse(qint64 seq, const QString& reason) {
    Run("UPDATE Entries SET refused = 1, reason = ?, told = 0 WHERE seq = ?",
        {reason, qlonglong(seq)});
}

// One commit for each entry; if one fails, those before it stay marked, and repeating the whole
// call does no harm.
void TDeskJournal::Told(const std::vector<qint64>& seqs) {
    for (const qint64 seq : seqs)
        Run("UPDATE Entries SET told = 1 WHERE seq = ?", {qlonglong(seq)});
}

void TDeskJournal::Retry(qint64 seq) {
    // A write of its own: the server recorded the refused one's answer under the old id.
    Run("UPDATE Entries SET refused = 0, reason = NULL, entry = ? WHERE seq = ?",
        {QUuid::createUuid().toString(QUuid::WithoutBraces), qlonglong(seq)});
}

// LastSeq and Given are left as they are, so the place is not given again and the bag's key can
// still be found.
void TDeskJournal::Remove(qint64 seq) {
    Run("DELETE FROM Entries WHERE seq = ?", {qlonglong(seq)});
}

// Covers writes made before and after the key arrived: the UPDATE reaches entries already in the
// journal, refused ones included, and the row in Given serves Append for those still to come. One
// transaction holds both, so no write falls between them.
void TDeskJournal::KeyGiven(qint64 local, TRowKey key) {
    const auto fail = [&] {
        const QString text = FDatabase->Error().Text.trimmed();
        FDatabase->Exec("ROLLBACK");
        throw EStoreError(
            QStringLiteral("Журнал рабочего места «%1» не записан: %2.").arg(FPath, text));
    };
    if (FDatabase->Exec("BEGIN IMMEDIATE") != SQLITE_OK) fail();
    // Both statements take the key first and the local key second, since they share one binding
    // below. A repeated call for the same local key replaces its row in Given.
    for (const char* sql : {"UPDATE Entries SET \"key\" = ? WHERE local = ?",
                            "INSERT OR REPLACE INTO Given (\"key\", local) VALUES (?, ?)"}) {
        TSqliteStatement statement(FDatabase->Get(), QByteArray(sql));
        if (!statement.Ok() || !statement.BindAll({qlonglong(key), qlonglong(local)}) ||
            !statement.Run())
            fail();
    }
    if (FDatabase->Exec("COMMIT") != SQLITE_OK) fail();
}

// Only reads and reserves nothing: two calls without an Append between them give the same key.
// Append calls it under its write lock.
qint64 TDeskJournal::NextLocal() const {
    // Below every local key the journal names.
    TSqliteStatement lowest(
        FDatabase->Get(), QByteArrayLiteral("SELECT min(coalesce((SELECT min(local) FROM Entries), "
                                            "0), coalesce((SELECT min(local) FROM Given), 0), ?)"));
    // With nothing stored this is min(0, 0, -1000) - 1 = -1001, which is kFirstLocal. With -1003
    // in Entries and -1001 in Given it is -1004. Entries of bags that came from the server have
    // local 0 and never lower the result.
    if (!lowest.Ok() || !lowest.BindAll({qlonglong(kFirstLocal + 1)}) ||
        lowest.Step() != SQLITE_ROW) {
        throw EStoreError(QStringLiteral("Журнал рабочего места «%1» не прочитан: %2.")
                              .arg(FPath, FDatabase->Error().Text.trimmed()));
    }
    return sqlite3_column_int64(lowest.Get(), 0) - 1;
}

// Looks only in Given, so it still answers after the bag's insert has been removed from Entries,
// until ForgetGivenKeys drops the row.
TRowKey TDeskJournal::GivenKey(qint64 local) const {
    TSqliteStatement given(FDatabase->Get(),
                           QByteArrayLiteral("SELECT \"key\" FROM Given WHERE local = ?"));
    if (!given.Ok() || !given.BindAll({qlonglong(local)})) {
        throw EStoreError(QStringLiteral("Журнал рабочего места «%1» не прочитан: %2.")
                              .arg(FPath, FDatabase->Error().Text.trimmed()));
    }
    return given.Step() == SQLITE_ROW ? sqlite3_column_int64(given.Get(), 0) : 0;
}

// The kind of write, the keys, the time made and the place stay, so the entry keeps its turn among
// the others.
void TDeskJournal::Rewrite(qint64 seq, const std::vector<QVariant>& values,
                           const std::vector<QVariant>& read) {
    // Sent as a write of its own, under a new id.
    Run("UPDATE Entries SET \"values\" = ?, read = ?, refused = 0, reason = NULL, entry = ? "
        "WHERE seq = ?",
        {ValuesText(values), ValuesText(read), QUuid::createUuid().toString(QUuid::WithoutBraces),
         qlonglong(seq)});
}

// The old copy is deleted and the new one written in one transaction: if anything fails, the
// rollback brings the old copy back.
void TDeskJournal::KeepView(const std::vector<TViewRow>& rows, const QDateTime& taken) {
    const auto fail = [&] {
        const QString text = FDatabase->Error().Text.trimmed();
        FDatabase->Exec("ROLLBACK");
        throw EStoreError(
            QStringLiteral("Журнал рабочего места «%1» не записан: %2.").arg(FPath, text));
    };
    if (FDatabase->Exec("BEGIN IMMEDIATE; DELETE FROM ViewRows; DELETE FROM ViewTaken") !=
        SQLITE_OK)
        fail();
    {
        // OR REPLACE lets a key that occurs twice in rows keep its later values instead of failing
        // the whole copy.
        TSqliteStatement insert(FDatabase->Get(), QByteArrayLiteral("INSERT OR REPLACE INTO "
                                                                    "ViewRows (\"key\", "
                                                                    "\"values\") VALUES (?, ?)"));
        if (!insert.Ok()) fail();
        qint64 kept = 0;
        for (const TViewRow& row : rows) {
            // Stops at row 20,001: the first 20,000 in the caller's order are kept and the rest
            // are dropped without an error.
            if (++kept > kMostViewRows) break;
            if (!insert.BindAll({qlonglong(row.Key), ValuesText(row.Values)}) || !insert.Run())
                fail();
            // SQLite refuses new bindings on a statement that has run and has not been reset.
            insert.Reset();
        }
        // Written even when rows is empty, so a copy of an empty register has a time while no copy
        // at all has none.
        TSqliteStatement when(FDatabase->Get(),
                              QByteArrayLiteral("INSERT INTO ViewTaken (taken) VALUES (?)"));
        if (!when.Ok() || !when.BindAll({taken.toUTC().toString(Qt::ISODateWithMs)}) || !when.Run())
            fail();
    }
    if (FDatabase->Exec("COMMIT") != SQLITE_OK) fail();
}

// taken must point to a QDateTime; it is cleared first, so it stays null when no copy was kept.
std::vector<TDeskJournal::TViewRow> TDeskJournal::View(QDateTime* taken) const {
    std::vector<TViewRow> rows;
    *taken = QDateTime();
    {
        TSqliteStatement when(FDatabase->Get(),
                              QByteArrayLiteral("SELECT taken FROM ViewTaken LIMIT 1"));
        if (when.Ok() && when.Step() == SQLITE_ROW)
            *taken = QDateTime::fromString(when.Text(0), Qt::ISODateWithMs);
    }
    TSqliteStatement query(FDatabase->Get(),
                           QByteArrayLiteral("SELECT \"key\", \"values\" FROM ViewRows ORDER BY "
                                             "\"key\" LIMIT ?"));
    int status =
        query.Ok() && query.BindAll({qlonglong(kMostViewRows)}) ? SQLITE_ROW : SQLITE_ERROR;
    while (status == SQLITE_ROW && (status = query.Step()) == SQLITE_ROW) {
        TViewRow row;
        row.Key = sqlite3_column_int64(query.Get(), 0);
        row.Values = ValuesOf(query.Text(1));
        rows.push_back(std::move(row));
    }
    if (status != SQLITE_DONE) {
        throw EStoreError(QStringLiteral("Журнал рабочего места «%1» не прочитан: %2.")
                              .arg(FPath, FDatabase->Error().Text.trimmed()));
    }
    return rows;
}

// A forgotten local key can be given out again: with only -1001 in Given and no entries, NextLocal
// returns -1002 before this call and -1001 after it. That is why no view may still hold the old
// key. Keys that an entry still names are kept, refused entries included.
void TDeskJournal::ForgetGivenKeys() {
    Run("DELETE FROM Given WHERE local NOT IN (SELECT local FROM Entries)", {});
}

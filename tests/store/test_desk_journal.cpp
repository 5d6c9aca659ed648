// The desk's journal of the writes that did not reach the server: every kind of entry kept with
// its values exactly and in order, on the disk when Append returns (a process killed right after
// keeps it), marked refused and sent again, removed when sent, the key a bag added here got
// passed on to the entries after it; bounded; and every file that is not its journal refused,
// left byte for byte as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "store/StoreError.h"
#include "store/journal/DeskJournal.h"
#include "support/StoreTestSupport.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;

// The seven values of a bag, of which a test picks the first and the last. The fixed ones are hard
// to keep exactly: three kinds of quotes in one text, a null, and integers between texts.
std::vector<QVariant> Seven(const QString& number, const QVariant& name) {
    return {number,
            7,
            QStringLiteral("ООО «Кавычки \"и\" 'апострофы'»"),
            QVariant(),
            QStringLiteral("7704512390"),
            2,
            name};
}

class DeskJournal : public ::testing::Test {
protected:
    // The file is not there at first: the first TDeskJournal made on this path creates it.
    QString Path() const { return TDeskJournal::PathIn(FDir.path()); }
    QTemporaryDir FDir;
};

TEST_F(DeskJournal, EveryKindOfEntryIsKeptExactlyInOrderAcrossAReopen) {
    std::vector<TJournalEntry> made(3);
    // An adding has no server key yet, so it names its bag by a negative local key and has no
    // Read.
    made[0].What = TJournalWrite::Insert;
    made[0].Local = -1;
    made[0].Values = Seven(QStringLiteral("501"), QStringLiteral("Иванов"));
    made[1].What = TJournalWrite::Update;
    made[1].Key = 42;
    made[1].Read = Seven(QStringLiteral("42"), QVariant());
    made[1].Values = Seven(QStringLiteral("42"), QStringLiteral("Петров\n\tвторая строка"));
    made[2].What = TJournalWrite::Delete;
    made[2].Key = 43;
    // A deletion holds Read alone; its last value is an empty text, checked below against turning
    // into a null.
    made[2].Read = Seven(QString(), QStringLiteral(""));
    {
        TDeskJournal journal(Path());
        // By reference, because Append fills in Seq, Entry and Made, and the comparisons below
        // need them.
        for (TJournalEntry& entry : made) journal.Append(entry);
        EXPECT_EQ(journal.Waiting(), 3);
    }
    EXPECT_LT(made[0].Seq, made[1].Seq);
    EXPECT_LT(made[1].Seq, made[2].Seq);
    EXPECT_NE(made[0].Entry, made[1].Entry);
    // A second object on the same path, made after the first was closed by its block, so the
    // entries come from the file.
    const TDeskJournal journal(Path());
    const std::vector<TJournalEntry> kept = journal.Entries();
    ASSERT_EQ(kept.size(), made.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kept[i].Seq, made[i].Seq);
        EXPECT_EQ(kept[i].Entry, made[i].Entry);
        EXPECT_EQ(kept[i].What, made[i].What);
        EXPECT_EQ(kept[i].Key, made[i].Key);
        EXPECT_EQ(kept[i].Local, made[i].Local);
        EXPECT_EQ(kept[i].Values, made[i].Values);
        EXPECT_EQ(kept[i].Read, made[i].Read);
        EXPECT_EQ(kept[i].Made, made[i].Made.toUTC());
        EXPECT_FALSE(kept[i].Refused);
    }
    // A null stays a null, an empty text an empty text.
    EXPECT_TRUE(kept[2].Read[6].isValid() && !kept[2].Read[6].isNull());
    EXPECT_TRUE(kept[2].Read[3].isNull());
    // Private to the desk's user: it holds the bags' values.
    EXPECT_EQ(QFile(Path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

TEST_F(DeskJournal, RefusedEntriesStayMarkedSentOnesGoAndAKeyGivenReachesTheLaterEntries) {
    TDeskJournal journal(Path());
    // The arguments are the kind, the server key and the local key: 0 with -5 is a bag that the
    // server has not numbered yet.
    TJournalEntry added = JournalEntry(TJournalWrite::Insert, 0, -5);
    added.Values = Seven(QStringLiteral("9"), QStringLiteral("Сидоров"));
    TJournalEntry changed = JournalEntry(TJournalWrite::Update, 0, -5);
    changed.Read = added.Values;
    changed.Values = Seven(QStringLiteral("9"), QStringLiteral("Сидорова"));
    TJournalEntry other = JournalEntry(TJournalWrite::Delete, 12, 0);
    other.Read = Seven(QStringLiteral("12"), QVariant());
    for (TJournalEntry* entry : {&added, &changed, &other}) journal.Append(*entry);

    journal.Refuse(other.Seq, QStringLiteral("сумку изменило другое рабочее место"));
    // Three entries are kept, but a refused one does not count as waiting.
    EXPECT_EQ(journal.Waiting(), 2);
    journal.Remove(added.Seq);
    // The adding is already gone; the key still has to reach the change that names -5, whose Key
    // goes from 0 to 77, while the deletion of 12 stays as it is.
    journal.KeyGiven(-5, 77);
    std::vector<TJournalEntry> kept = journal.Entries();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].Seq, changed.Seq);
    EXPECT_EQ(kept[0].Key, 77);
    EXPECT_EQ(kept[1].Key, 12);
    EXPECT_TRUE(kept[1].Refused);
    EXPECT_EQ(kept[1].Reason, QStringLiteral("сумку изменило другое рабочее место"));
    // Clears both the mark and the reason, so the count of the waiting goes from 1 back to 2.
    journal.Retry(other.Seq);
    kept = journal.Entries();
    EXPECT_FALSE(kept[1].Refused);
    EXPECT_TRUE(kept[1].Reason.isEmpty());
    EXPECT_EQ(journal.Waiting(), 2);
}

TEST_F(DeskJournal, BagsAddedHereGetKeysOfTheirOwnAndAChangeMadeAfterTheAddingWasSentNamesItsKey) {
    TDeskJournal journal(Path());
    TJournalEntry first = JournalEntry(TJournalWrite::Insert, 0, 0);
    first.Values = Seven(QStringLiteral("1"), QStringLiteral("А"));
    // Copied before the first Append, so it too still has the local key 0, which asks Append to
    // choose one.
    TJournalEntry second = first;
    journal.Append(first);
    journal.Append(second);
    EXPECT_EQ(first.Local, TDeskJournal::kFirstLocal);
    EXPECT_EQ(second.Local, TDeskJournal::kFirstLocal - 1);
    // The first adding applied on the server and gone from the journal; the operator's change of
    // that bag, made as it was being sent, takes the key it got.
    journal.KeyGiven(first.Local, 501);
    journal.Remove(first.Seq);
    // Key is 0 here; Append looks up the key given for this local one and writes 501 into the
    // entry.
    TJournalEntry changed = JournalEntry(TJournalWrite::Update, 0, first.Local);
    changed.Read = first.Values;
    changed.Values = Seven(QStringLiteral("1"), QStringLiteral("Б"));
    journal.Append(changed);
    EXPECT_EQ(changed.Key, 501);
    EXPECT_EQ(journal.GivenKey(first.Local), 501);
    EXPECT_EQ(journal.GivenKey(second.Local), 0);
    // Local keys are never given twice while a key given is kept.
    EXPECT_EQ(journal.NextLocal(), TDeskJournal::kFirstLocal - 2);

    // Refused and rewritten by the operator: new values, a new id, waiting again.
    journal.Refuse(changed.Seq, QStringLiteral("отказ"));
    const std::vector<QVariant> over = Seven(QStringLiteral("1"), QStringLiteral("В"));
    // The third argument becomes the entry's Read, as the check below shows. The entry keeps its
    // place and is still found by the same Seq, while its id is a new one.
    journal.Rewrite(changed.Seq, changed.Values, over);
    const std::optional<TJournalEntry> rewritten = journal.EntryAt(changed.Seq);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_FALSE(rewritten->Refused);
    EXPECT_NE(rewritten->Entry, changed.Entry);
    EXPECT_EQ(rewritten->Read, over);
    EXPECT_FALSE(journal.EntryAt(first.Seq).has_value());

    // A new session forgets the keys no entry names any more.
    journal.Remove(changed.Seq);
    // The Remove before it matters: while the change still named that bag, its given key would be
    // kept.
    journal.ForgetGivenKeys();
    EXPECT_EQ(journal.GivenKey(first.Local), 0);
}

TEST_F(DeskJournal, AJournalOfTheFirstVersionKeepsItsEntriesAndLearnsTheKeysGiven) {
    {
        Peer peer(Path());
        for (const char* sql :
             {"CREATE TABLE Entries (seq INTEGER PRIMARY KEY, entry TEXT NOT NULL UNIQUE, what "
              "TEXT NOT NULL, \"key\" INTEGER NOT NULL, local INTEGER NOT NULL, \"values\" TEXT, "
              "read TEXT, made TEXT NOT NULL, refused INTEGER NOT NULL DEFAULT 0, reason TEXT)",
              "INSERT INTO Entries (entry, what, \"key\", local, \"values\", made) VALUES "
              "('7d1c0a52-1111-4a7e-9c1e-000000000001', 'insert', 0, -3, '[\"5\",1,null,null,null,"
              "2,\"Ф\"]', '2027-01-04T10:00:00.000Z')",
              "PRAGMA user_version = 1"})
            peer.Exec(QString::fromUtf8(sql));
        // Without this mark the file would be refused as another program's database.
        peer.Exec(QStringLiteral("PRAGMA application_id = %1").arg(TDeskJournal::kApplicationId));
    }
    TDeskJournal journal(Path());
    const std::vector<TJournalEntry> kept = journal.Entries();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Local, -3);
    EXPECT_EQ(kept[0].Values.at(0).toString(), "5");
    journal.KeyGiven(-3, 40);
    EXPECT_EQ(journal.GivenKey(-3), 40);
    // The file was written as version 1; the journal has raised it to 2 and kept the row.
    EXPECT_EQ(Peer(Path()).Select("PRAGMA user_version"),
              std::vector<QStringList>({QStringList({"2"})}));
}

TEST_F(DeskJournal, AnEntrysPlaceIsNeverGivenAgainEvenAcrossAReopen) {
    std::vector<qint64> places;
    // Each round opens the file anew and leaves the table empty, the case in which a plain SQLite
    // integer key would start at 1 again.
    for (int round = 0; round < 2; ++round) {
        TDeskJournal journal(Path());
        TJournalEntry entry = JournalEntry(TJournalWrite::Delete, 5 + round, 0);
        entry.Read = Seven(QStringLiteral("5"), QVariant());
        journal.Append(entry);
        places.push_back(entry.Seq);
        // The last entry gone: the next is placed after it all the same.
        journal.Remove(entry.Seq);
    }
    EXPECT_LT(places[0], places[1]);
    TDeskJournal journal(Path());
    EXPECT_TRUE(journal.Entries().empty());
}

TEST_F(DeskJournal, TheCopyOfTheViewIsBoundedAndReplacedWhole) {
    TDeskJournal journal(Path());
    QDateTime taken;
    EXPECT_TRUE(journal.View(&taken).empty());
    EXPECT_FALSE(taken.isValid());
    std::vector<TDeskJournal::TViewRow> rows;
    // Five rows more than are kept, given from the highest key down, so the ascending order
    // checked below is the journal's work.
    for (qint64 key = TDeskJournal::kMostViewRows + 5; key >= 1; --key)
        rows.push_back({key, Seven(QString::number(key), QStringLiteral("Ф"))});
    const QDateTime when = QDateTime(QDate(2027, 1, 4), QTime(18, 30), Qt::UTC);
    journal.KeepView(rows, when);
    std::vector<TDeskJournal::TViewRow> kept = journal.View(&taken);
    ASSERT_EQ(qint64(kept.size()), TDeskJournal::kMostViewRows);
    EXPECT_EQ(taken, when);
    // In key order, values exact.
    EXPECT_EQ(kept.front().Values, Seven(QString::number(kept.front().Key), QStringLiteral("Ф")));
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(),
                               [](const auto& a, const auto& b) { return a.Key < b.Key; }));
    // A single row replaces the whole copy: a merge would leave earlier rows, and the size would
    // not be 1.
    journal.KeepView({{7, Seven("7", QVariant())}}, when.addDays(1));
    kept = journal.View(&taken);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Key, 7);
    EXPECT_EQ(taken, when.addDays(1));
}

// The process ends by SIGKILL right after Append returned: the entry is in the file.
TEST_F(DeskJournal, AnEntryAppendedIsThereAfterTheProcessIsKilled) {
    const QString path = Path();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child may not return into GoogleTest, nor let an exception out. 3 tells of a failed
        // write and 4 of a raise that did not end it; neither is a signal, so both fail the check
        // in the parent.
        try {
            TDeskJournal journal(path);
            TJournalEntry entry = JournalEntry(TJournalWrite::Insert, 0, -1);
            entry.Values = Seven(QStringLiteral("1"), QStringLiteral("Кошкин"));
            journal.Append(entry);
        } catch (...) {
            ::_exit(3);
        }
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    const TDeskJournal journal(path);
    const std::vector<TJournalEntry> kept = journal.Entries();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Values[6], QVariant(QStringLiteral("Кошкин")));
}

TEST_F(DeskJournal, AFileThatIsNotItsJournalIsRefusedAndLeftAsItWas) {
    const QString path = Path();
    // The Peer goes when the lambda returns, before the journal is tried on the file.
    const auto sqlite = [&](const QStringList& statements) {
        Peer peer(path);
        for (const QString& statement : statements) peer.Exec(statement);
    };
    const struct {
        const char* What;
        std::function<void()> Make;
        const char* Why;
    } cases[] = {
        {"a text file",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("[register]\nserver=host=kassa\n");
         },
         "не база данных SQLite"},
        {"another program's database", [&] { sqlite({QStringLiteral("CREATE TABLE t (x)")}); },
         "база данных другой программы"},
        {"a register file", [&] { WriteRegister(path, {Bag("1", 1)}); },
         "база данных другой программы"},
        {"a newer program's journal",
         [&] {
             // kVersion is 2 here, so this file claims version 3, the number in the expected text.
             sqlite({QStringLiteral("CREATE TABLE Entries (x)"),
                     QStringLiteral("PRAGMA application_id = %1").arg(TDeskJournal::kApplicationId),
                     QStringLiteral("PRAGMA user_version = %1").arg(TDeskJournal::kVersion + 1)});
         },
         "журнал версии 3 сделала более новая программа"},
        {"its header without its table",
         [&] {
             // The mark and the version are ones the journal accepts, so the refusal has to come
             // from the look for the Entries table.
             sqlite({QStringLiteral("CREATE TABLE Other (x)"),
                     QStringLiteral("PRAGMA application_id = %1").arg(TDeskJournal::kApplicationId),
                     QStringLiteral("PRAGMA user_version = 1")});
         },
         "нет таблицы записей журнала"},
        {"a damaged journal",
         [&] {
             {
                 // A real journal first, closed by the inner block so that the file is complete
                 // before bytes are written over it.
                 TDeskJournal journal(path);
                 for (int i = 0; i < 200; ++i) {
                     TJournalEntry entry = JournalEntry(TJournalWrite::Insert, 0, -1 - i);
                     entry.Values = Seven(QString::number(i), QStringLiteral("Ф"));
                     journal.Append(entry);
                 }
             }
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // The header of the entries' table's first page.
             file.seek(4096);
             // Covers the bytes from 4096 to 4195; those before them stay as they were, so the
             // file still carries the journal's mark.
             file.write(QByteArray(100, '\xA5'));
         },
         "файл повреждён"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(path);
        c.Make();
        // Taken after Make and before the journal is tried, so a difference below comes from the
        // attempt to open.
        const FileSnapshot before = FileSnapshot::Of(path);
        try {
            TDeskJournal journal(path);
            ADD_FAILURE() << "opened as a journal";
        } catch (const EStoreError& error) {
            EXPECT_THAT(error.Message().toStdString(), HasSubstr(c.Why));
            EXPECT_THAT(error.Message().toStdString(),
                        HasSubstr(QStringLiteral("Журнал рабочего места «%1» не открыт")
                                      .arg(path)
                                      .toStdString()));
        }
        EXPECT_TRUE(FileSnapshot::Of(path) == before);
    }
}

TEST_F(DeskJournal, AFileTooLargeIsRefusedUnreadAndAFullJournalRefusesTheNextEntry) {
    {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the bound. Only the length is set and no content is written, so the test
        // need not fill 256 MiB.
        ASSERT_TRUE(file.resize(TDeskJournal::kLargestFile + 1));
    }
    try {
        TDeskJournal journal(Path());
        ADD_FAILURE() << "opened a file too large";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("файл больше 256 МиБ"));
    }
    QFile::remove(Path());

    // Filled to its bound by another program's hand (the bound is the same for any entry).
    { TDeskJournal journal(Path()); }
    // The recursion adds rows while i is below the bound, so it ends at exactly kMostEntries: a
    // bound of 3 would give 'e1', 'e2' and 'e3'. The ids differ because entry has to be unique.
    Peer(Path()).Exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "%1) INSERT INTO Entries (entry, what, \"key\", local, made) SELECT 'e' || "
                       "i, 'delete', i, 0, '2027-01-05T09:00:00.000Z' FROM n")
            .arg(TDeskJournal::kMostEntries));
    // A full journal still opens; it is the next Append that is refused.
    TDeskJournal journal(Path());
    TJournalEntry entry = JournalEntry(TJournalWrite::Delete, 1, 0);
    try {
        journal.Append(entry);
        ADD_FAILURE() << "a full journal took one more";
    } catch (const EStoreError& error) {
        EXPECT_THAT(error.Message().toStdString(), HasSubstr("полон"));
    }
    // The refused entry was not written; the others all count as waiting, as the insert left their
    // refused mark at its default.
    EXPECT_EQ(journal.Waiting(), TDeskJournal::kMostEntries);
}

}  // namespace

// A branch's day at random, from a fixed seed: three desks on one register server add, change and
// delete bags of a small range of numbers (so that they often take one another's numbers and
// change bags another desk has changed), answer the server's refusals, and are closed and started
// again, while the server is stopped and started, or frozen for a moment. The run keeps what each
// desk was told and what each write did to the desk's journal; at the end, the server up and
// every journal sent, the register must be exactly what the server's own history says it applied,
// in its order, each write at most once and each as the desk made it; every write the desks took
// is on the server, or in its desk's journal refused with a reason that was told, or was answered
// by the operator (dropped, or made into a later write); no bag is doubled and nothing is lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "store/DataModuleUnit.h"
#include "store/StoreError.h"
#include "store/journal/DeskJournal.h"
#include "store/journal/JournalingEngine.h"
#include "store/server/PostgresEngine.h"
#include "support/StoreTestSupport.h"
#include "tests/support/PostgresServer.h"

namespace {

using namespace storetest;

constexpr std::uint32_t kSeed = 20261225;
constexpr int kDesks = 3;
constexpr int kSteps = 400;
constexpr int kNumbers = 60;  // the bags' numbers: R01 … R60

enum class TKind { Add, Change, Delete };

// A write an operator made at a desk, as the run keeps it.
struct TWrite {
    int Desk = 0;
    TKind Kind = TKind::Add;
    QString Tag;                 // the name it gave the bag, unique to it (an add, a change)
    QJsonArray Values;           // the seven it wrote (an add, a change)
    QJsonArray Read;             // the seven it was made from (a change)
    QString ReadTag;             // the name of the bag it was made from (a change, a delete)
    bool RefusedAtOnce = false;  // the desk said no as it was saved: nothing kept
    bool Withdrawn = false;      // dropped by the operator, or made into a later write
    bool MadeOver = false;       // sent over other values than it was made from
};

struct TDesk {
    QTemporaryDir Dir;
    std::unique_ptr<TForm2> Form;
    std::map<QString, int> Told;  // the refusals told, every session: by the entry's id
};

// The seven as JSON: texts, numbers (as doubles, however they were read) and nulls.
QJsonArray Json(const std::vector<QVariant>& values) {
    QJsonArray array;
    for (const QVariant& value : values) {
        if (!value.isValid() || value.isNull())
            array.append(QJsonValue());
        else if (value.typeId() == QMetaType::QString)
            array.append(value.toString());
        else
            array.append(QJsonValue(double(value.toLongLong())));
    }
    return array;
}

QJsonValue Plain(const QJsonValue& value) {
    return value.isDouble() ? QJsonValue(value.toDouble()) : value;
}

// A row of the server's history (an object keyed by the columns' names) as the seven.
QJsonArray Json(const QString& object) {
    const QJsonObject bag = QJsonDocument::fromJson(object.toUtf8()).object();
    QJsonArray array;
    for (const QString& column : Columns()) array.append(Plain(bag.value(column)));
    return array;
}

// A bag of the register as the server gives it: a JSON array of the seven.
QJsonArray JsonArray(const QString& text) {
    QJsonArray array;
    for (const QJsonValue& value : QJsonDocument::fromJson(text.toUtf8()).array())
        array.append(Plain(value));
    return array;
}

QString TagOf(const std::vector<QVariant>& values) {
    return values.size() > 6 ? values[6].toString() : QString();
}

QString TagOf(const QJsonArray& values) {
    return values.size() > 6 ? values[6].toString() : QString();
}

std::string Text(const QJsonArray& values) {
    return QJsonDocument(values).toJson(QJsonDocument::Compact).toStdString();
}

class RandomRun : public ServerRegisterTest {
protected:
    void SetUp() override {
        ServerRegisterTest::SetUp();
        for (TDesk& desk : FDesks) ASSERT_TRUE(desk.Dir.isValid());
    }
    void TearDown() override {
        // The server back first: a desk closed waits for its courier's and reader's statements.
        Server().Thaw();
        Server().Start();
        for (TDesk& desk : FDesks) desk.Form.reset();
    }

    // register.ini's string: a connection not answered in 2 s is given up.
    QString DeskConnection() const {
        return Connection().replace(QStringLiteral("connect_timeout=5"),
                                    QStringLiteral("connect_timeout=2"));
    }
    void Open(int d) {
        TDesk& desk = FDesks[size_t(d)];
        desk.Form = std::make_unique<TForm2>();
        desk.Form->SetServer(DeskConnection(), desk.Dir.filePath("register.ini"));
        ASSERT_NE(desk.Form->Journaling(), nullptr);
        // A frozen server is given up by the window within 1.5 s.
        desk.Form->Journaling()->Server().SetAnswerTimeout(1500);
        try {
            desk.Form->Load();
        } catch (const EStoreError& error) {
            // The server away at the start: the operator chooses to work without it, on the
            // copy of the register the desk saw last.
            ASSERT_TRUE(desk.Form->Journaling()->CanWorkWithoutServer())
                << error.Message().toStdString();
            desk.Form->Journaling()->SetWorkWithoutServer(true);
            desk.Form->Load();
            ASSERT_TRUE(desk.Form->Journaling()->State().WithoutServer);
            ++FStartsWithoutServer;
        }
    }
    // A desk that worked without the server and has taken it up reads its view from it (as the
    // window does, between the operator's bags).
    void ServersBack() {
        for (int d = 0; d < kDesks; ++d) {
            if (!FDesks[size_t(d)].Form || !Engine(d).TakeServerBack()) continue;
            ++FServersTakenUp;
            Refresh(d);
        }
    }
    TADOTable& Table(int d) { return *FDesks[size_t(d)].Form->ADOTable1; }
    TJournalingEngine& Engine(int d) { return *FDesks[size_t(d)].Form->Journaling(); }
    std::vector<TJournalEntry> Entries(int d) const {
        return TDeskJournal(TDeskJournal::PathIn(FDesks[size_t(d)].Dir.path())).Entries();
    }
    qint64 FileWaiting(int d) const {
        return TDeskJournal(TDeskJournal::PathIn(FDesks[size_t(d)].Dir.path())).Waiting();
    }

    // The event loop once (the couriers' reports), and the refusals each desk tells.
    void Pump() {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (TDesk& desk : FDesks) {
            if (!desk.Form) continue;
            for (const TJournalEntry& told : desk.Form->Journaling()->TakeRefusals()) {
                EXPECT_TRUE(told.Refused);
                EXPECT_FALSE(told.Reason.isEmpty());
                ++desk.Told[told.Entry];
                ++FToldCount;
            }
        }
    }
    bool WaitFor(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 30000) return false;
            Pump();
            QThread::msleep(5);
        }
        return true;
    }
    void Drain(int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds) {
            Pump();
            QThread::msleep(5);
        }
    }
    // Everything of desk `d` sent that the server takes (the server up), and its reports in.
    void Settle(int d) {
        Engine(d).SendNow();
        ASSERT_TRUE(WaitFor([&] {
            const TJournalState state = Engine(d).State();
            return !state.Away && state.Waiting == 0 && FileWaiting(d) == 0;
        })) << "desk "
            << d << " still waiting: " << FileWaiting(d);
        Drain(300);
    }
    // The operator closes the program at desk `d` and starts it again: with the server up once
    // the desk has sent what it could (so that no refusal is left untold in a report on its
    // way), with the server stopped once the courier's last try is over.
    void Restart(int d, bool serverUp) {
        if (serverUp)
            Settle(d);
        else
            Drain(300);
        FDesks[size_t(d)].Form.reset();
        Open(d);
        ++FRestarts;
    }

    // The rows desk `d` shows (those it has read), with their marks.
    struct TShown {
        int Row;
        QString Number, Tag;
        TRowMark Mark;
    };
    // The pages asked for come through the event loop; while the server is away (a page that
    // could not be read, or none come in 3 s) the rows read before are what the operator sees.
    std::vector<TShown> Shown(int d) {
        TADOTable& table = Table(d);
        bool failed = false;
        const QMetaObject::Connection watch =
            QObject::connect(&table, &TADOTable::PageFailed, [&failed] { failed = true; });
        try {
            table.FetchRows(0, table.RecordCount());
        } catch (const EStoreError&) {
            failed = true;
        }
        const auto allRead = [&table] {
            for (int row = 0; row < table.RecordCount(); ++row)
                if (!table.RowRead(row)) return false;
            return true;
        };
        QElapsedTimer clock;
        clock.start();
        while (!failed && !allRead() && clock.elapsed() < 3000) {
            Pump();
            QThread::msleep(2);
        }
        QObject::disconnect(watch);
        if (!allRead()) ++FViewsNotRead;
        std::vector<TShown> shown;
        for (int row = 0; row < table.RecordCount(); ++row) {
            const QString number = table.DisplayText(row, 0);
            if (number.isEmpty()) continue;
            shown.push_back({row, number, table.DisplayText(row, 6), table.RowMark(row)});
        }
        return shown;
    }

    QString Number() {
        return QStringLiteral("R%1").arg(int(FPick() % kNumbers) + 1, 2, 10, QChar('0'));
    }
    QString NewTag(int d) { return QStringLiteral("место%1-%2").arg(d + 1).arg(++FTags); }
    // Saves the record being edited; false when the desk refused it (the edit dropped).
    bool Post(int d) {
        try {
            Table(d).Post();
            return true;
        } catch (const EStoreError&) {
            Table(d).Cancel();
            return false;
        }
    }

    void Withdraw(const QString& tag) {
        const auto found = FByTag.find(tag);
        ASSERT_NE(found, FByTag.end()) << "an entry of no write: " << tag.toStdString();
        TWrite& write = FWrites[found->second];
        EXPECT_FALSE(write.Withdrawn) << tag.toStdString();
        write.Withdrawn = true;
    }
    // The write an entry of desk `d` holds, answered by the operator.
    void Withdraw(int d, const TJournalEntry& entry) {
        if (entry.What != TJournalWrite::Delete) {
            Withdraw(TagOf(entry.Values));
            return;
        }
        for (TWrite& write : FWrites) {
            if (write.Desk == d && write.Kind == TKind::Delete && !write.Withdrawn &&
                !write.RefusedAtOnce && write.ReadTag == TagOf(entry.Read)) {
                write.Withdrawn = true;
                return;
            }
        }
        ADD_FAILURE() << "a deletion of no write: " << TagOf(entry.Read).toStdString();
    }
    void Keep(TWrite write) {
        if (!write.Tag.isEmpty()) FByTag[write.Tag] = FWrites.size();
        FWrites.push_back(std::move(write));
    }

    // What the write did to the desk's journal, told apart from what the courier did meanwhile
    // (it removes the entries the server applied and marks those it refused, and never touches
    // an entry refused before, nor adds one).
    void Observe(int d, const std::vector<TJournalEntry>& before,
                 const std::vector<TJournalEntry>& after, TWrite& write, bool accepted) {
        std::map<qint64, const TJournalEntry*> now;
        for (const TJournalEntry& entry : after) now[entry.Seq] = &entry;
        const qint64 last = before.empty() ? 0 : before.back().Seq;
        std::vector<const TJournalEntry*> appended, gone, rewritten;
        for (const TJournalEntry& entry : after)
            if (entry.Seq > last) appended.push_back(&entry);
        for (const TJournalEntry& entry : before) {
            const auto there = now.find(entry.Seq);
            if (!entry.Refused) continue;
            if (there == now.end())
                gone.push_back(&entry);
            else if (TagOf(there->second->Values) != TagOf(entry.Values))
                rewritten.push_back(&entry);
        }
        if (!accepted) {
            write.RefusedAtOnce = true;
            ++FRefusedAtOnce;
            EXPECT_TRUE(appended.empty() && gone.empty() && rewritten.empty())
                << "a write refused at once changed the journal";
            return;
        }
        if (!appended.empty()) ++FKept;
        EXPECT_LE(appended.size(), 1u);
        switch (write.Kind) {
            case TKind::Add:
                EXPECT_TRUE(gone.empty() && rewritten.empty());
                if (!appended.empty()) {
                    EXPECT_EQ(appended[0]->What, TJournalWrite::Insert);
                    EXPECT_EQ(Text(Json(appended[0]->Values)), Text(write.Values));
                }
                break;
            case TKind::Change: {
                // A bag whose write the server refused: its first refused write is made into
                // this one (and may be sent at once, gone then), and what the desk wrote of the
                // bag after it goes, its values in this one now. The courier applies none of
                // those meanwhile: each follows a write of the same bag that the server refused.
                std::vector<const TJournalEntry*> over(rewritten);
                over.insert(over.end(), gone.begin(), gone.end());
                std::sort(over.begin(), over.end(),
                          [](const auto* a, const auto* b) { return a->Seq < b->Seq; });
                EXPECT_LE(rewritten.size(), 1u);
                EXPECT_LE(appended.size() + (over.empty() ? 0u : 1u), 1u);
                if (!over.empty()) {
                    const TJournalEntry* first = over.front();
                    if (now.count(first->Seq) != 0) {
                        EXPECT_EQ(TagOf(now[first->Seq]->Values), write.Tag);
                    }
                    Withdraw(TagOf(first->Values));
                    const auto sameBag = [first](const TJournalEntry& other) {
                        return (first->Local != 0 && other.Local == first->Local) ||
                               (first->Key > 0 && other.Key == first->Key);
                    };
                    for (const TJournalEntry& later : before)
                        if (later.Seq > first->Seq && sameBag(later) && now.count(later.Seq) == 0)
                            Withdraw(d, later);
                    write.MadeOver = true;
                    ++FRewritten;
                }
                if (!appended.empty()) {
                    EXPECT_EQ(appended[0]->What, TJournalWrite::Update);
                    EXPECT_EQ(Text(Json(appended[0]->Values)), Text(write.Values));
                }
                break;
            }
            case TKind::Delete: {
                EXPECT_TRUE(rewritten.empty());
                const auto adding = std::find_if(gone.begin(), gone.end(), [](const auto* e) {
                    return e->What == TJournalWrite::Insert;
                });
                if (adding != gone.end()) {
                    // A bag added here whose adding was refused: its entries go, nothing is
                    // sent.
                    const qint64 local = (*adding)->Local;
                    EXPECT_NE(local, 0);
                    EXPECT_TRUE(appended.empty());
                    for (const TJournalEntry& entry : before)
                        if (entry.Local == local && now.count(entry.Seq) == 0) Withdraw(d, entry);
                    write.Withdrawn = true;
                    break;
                }
                // Its refused changes are dropped; it deletes the bag as the server last held it.
                for (const auto* entry : gone) Withdraw(d, *entry);
                if (!appended.empty()) {
                    EXPECT_EQ(appended[0]->What, TJournalWrite::Delete);
                    write.ReadTag = TagOf(appended[0]->Read);
                } else if (!gone.empty() && !gone[0]->Read.empty()) {
                    write.ReadTag = TagOf(gone[0]->Read);
                }
                break;
            }
        }
    }

    void Add(int d) {
        TADOTable& table = Table(d);
        TForm2& form = *FDesks[size_t(d)].Form;
        TWrite write;
        write.Desk = d;
        write.Kind = TKind::Add;
        write.Tag = NewTag(d);
        const std::vector<TJournalEntry> before = Entries(d);
        table.Insert();
        form.ADOTable1WideStringField->SetAsString(Number());
        form.ADOTable1IntegerField2->SetAsString("1");
        form.ADOTable1IntegerField->SetAsString("2");
        form.ADOTable1WideStringField5->SetAsString(write.Tag);
        write.Values = Json(CurrentValues(table));
        const bool accepted = Post(d);
        Observe(d, before, Entries(d), write, accepted);
        Keep(std::move(write));
    }
    // Makes a random row of desk `d` current; its values, or false when it shows none.
    bool PickRow(int d, std::vector<QVariant>* read) {
        const std::vector<TShown> shown = Shown(d);
        if (shown.empty()) return false;
        const TShown& row = shown[FPick() % shown.size()];
        try {
            Table(d).MoveTo(row.Row);
        } catch (const EStoreError&) {
            return false;
        }
        *read = CurrentValues(Table(d));
        return TagOf(*read) == row.Tag;
    }
    void Change(int d) {
        std::vector<QVariant> read;
        if (!PickRow(d, &read)) return;
        TForm2& form = *FDesks[size_t(d)].Form;
        TWrite write;
        write.Desk = d;
        write.Kind = TKind::Change;
        write.Tag = NewTag(d);
        write.Read = Json(read);
        write.ReadTag = TagOf(read);
        const std::vector<TJournalEntry> before = Entries(d);
        if (FPick() % 4 == 0) form.ADOTable1WideStringField->SetAsString(Number());
        form.ADOTable1WideStringField5->SetAsString(write.Tag);
        write.Values = Json(CurrentValues(Table(d)));
        const bool accepted = Post(d);
        Observe(d, before, Entries(d), write, accepted);
        Keep(std::move(write));
    }
    void Delete(int d) {
        std::vector<QVariant> read;
        if (!PickRow(d, &read)) return;
        TWrite write;
        write.Desk = d;
        write.Kind = TKind::Delete;
        write.ReadTag = TagOf(read);
        const std::vector<TJournalEntry> before = Entries(d);
        bool accepted = true;
        try {
            Table(d).Delete();
        } catch (const EStoreError&) {
            accepted = false;
        }
        Observe(d, before, Entries(d), write, accepted);
        Keep(std::move(write));
    }
    // The operator answers a refusal in the desk's journal window: sends it again or drops it.
    void Answer(int d) {
        const std::vector<TJournalEntry> before = Entries(d);
        std::vector<const TJournalEntry*> refused;
        for (const TJournalEntry& entry : before)
            if (entry.Refused) refused.push_back(&entry);
        if (refused.empty()) return;
        const TJournalEntry entry = *refused[FPick() % refused.size()];
        // A deletion is dropped; another write sent again or dropped.
        if (entry.What != TJournalWrite::Delete && FPick() % 2 == 0) {
            const auto made = FByTag.find(TagOf(entry.Values));
            ASSERT_NE(made, FByTag.end()) << "an entry of no write";
            if (entry.What == TJournalWrite::Update) FWrites[made->second].MadeOver = true;
            try {
                Engine(d).RetryEntry(entry.Seq);
                ++FRetried;
            } catch (const EStoreError&) {
                // The bag is gone, or its adding not sent: the entry stays as it was.
            }
            const std::vector<TJournalEntry> after = Entries(d);
            for (const TJournalEntry& kept : after) {
                if (kept.Seq == entry.Seq) {
                    EXPECT_EQ(TagOf(kept.Values), TagOf(entry.Values));
                }
            }
            return;
        }
        Engine(d).DropEntry(entry.Seq);
        ++FDropped;
        std::set<qint64> now;
        for (const TJournalEntry& kept : Entries(d)) now.insert(kept.Seq);
        EXPECT_EQ(now.count(entry.Seq), 0u);
        for (const TJournalEntry& other : before) {
            const bool its =
                other.Seq == entry.Seq || (entry.What == TJournalWrite::Insert &&
                                           entry.Local != 0 && other.Local == entry.Local);
            if (its && now.count(other.Seq) == 0) Withdraw(d, other);
        }
    }
    void Refresh(int d) {
        try {
            Table(d).Refresh();
        } catch (const EStoreError&) {
            ++FRefreshesAway;
        }
    }

    // The final check: the register against the server's history and the desks' writes.
    void Check();

    std::array<TDesk, kDesks> FDesks;
    std::mt19937 FPlan{kSeed};      // the outages and restarts: the same every run
    std::mt19937 FPick{kSeed + 1};  // the operators' choices
    std::vector<TWrite> FWrites;
    std::map<QString, size_t> FByTag;
    int FTags = 0;
    int FStops = 0, FFreezes = 0, FRestarts = 0, FKept = 0, FRefusedAtOnce = 0, FRewritten = 0;
    int FRetried = 0, FDropped = 0, FRefreshesAway = 0, FToldCount = 0, FViewsNotRead = 0;
    int FStartsWithoutServer = 0, FServersTakenUp = 0;
};

void RandomRun::Check() {
    // The server's history replayed in its order: each row a write of a desk, as it made it.
    std::map<qint64, QJsonArray> replayed;
    std::map<QString, int> applied;        // by tag: inserts and updates
    std::map<QString, int> deletedAsRead;  // by the tag of the values deleted
    const QStringList history =
        Sql("SELECT id, what, \"key\", COALESCE(before::text, ''), COALESCE(after::text, '') FROM "
            "\"ClientsHistory\" WHERE what IN ('insert', 'update', 'delete') ORDER BY id");
    ASSERT_FALSE(!history.isEmpty() && history[0].startsWith("ERROR")) << history[0].toStdString();
    for (const QString& line : history) {
        const QStringList row = line.split('\t');
        ASSERT_EQ(row.size(), 5) << line.toStdString();
        const QString what = row[1];
        const qint64 key = row[2].toLongLong();
        const QJsonArray before = row[3].isEmpty() ? QJsonArray() : Json(row[3]);
        const QJsonArray after = row[4].isEmpty() ? QJsonArray() : Json(row[4]);
        if (what == "insert") {
            EXPECT_EQ(replayed.count(key), 0u) << key;
            replayed[key] = after;
        } else {
            ASSERT_EQ(replayed.count(key), 1u) << what.toStdString() << " of no bag " << key;
            EXPECT_EQ(Text(replayed[key]), Text(before)) << "changed over other values: " << key;
            if (what == "update")
                replayed[key] = after;
            else
                replayed.erase(key);
        }
        if (what == "delete") {
            ++deletedAsRead[TagOf(before)];
            continue;
        }
        const QString tag = TagOf(after);
        ++applied[tag];
        const auto found = FByTag.find(tag);
        ASSERT_NE(found, FByTag.end())
            << "the server applied a write no desk made: " << Text(after);
        const TWrite& write = FWrites[found->second];
        EXPECT_EQ(Text(write.Values), Text(after)) << tag.toStdString();
        EXPECT_FALSE(write.RefusedAtOnce)
            << "applied, though refused at once: " << tag.toStdString();
        EXPECT_FALSE(write.Withdrawn) << "applied, though answered: " << tag.toStdString();
        if (what == "update" && !write.MadeOver && write.Kind == TKind::Change) {
            EXPECT_EQ(Text(write.Read), Text(before))
                << "applied over other values: " << tag.toStdString();
        }
    }
    // The register is what the history says, and no bag is doubled.
    std::map<qint64, QJsonArray> stored;
    for (const QString& line :
         Sql("SELECT id, pg_catalog.json_build_array(\"Номер сумки\", \"Номер пакета\", "
             "\"Получатель\", \"Счет\", \"Инн\", \"Символ\", \"ФИО\")::text FROM \"Clients\" "
             "ORDER BY id")) {
        const QStringList row = line.split('\t');
        ASSERT_EQ(row.size(), 2) << line.toStdString();
        stored[row[0].toLongLong()] = JsonArray(row[1]);
    }
    for (const auto& [key, bag] : replayed) {
        const auto there = stored.find(key);
        EXPECT_TRUE(there != stored.end() && there->second == bag)
            << "the history's bag " << key << " " << Text(bag) << " is stored as "
            << (there == stored.end() ? std::string("nothing") : Text(there->second));
    }
    for (const auto& [key, bag] : stored)
        EXPECT_EQ(replayed.count(key), 1u) << "stored, in no history: " << key << " " << Text(bag);
    std::set<QString> numbers, tags;
    for (const auto& [key, bag] : stored) {
        EXPECT_TRUE(numbers.insert(bag[0].toString()).second) << "doubled: " << Text(bag);
        EXPECT_TRUE(tags.insert(TagOf(bag)).second) << "doubled: " << Text(bag);
    }

    // What is left in the journals: refused, with the reason told.
    std::map<QString, int> refusedEntries;    // by tag: adds and changes
    std::map<QString, int> refusedDeletions;  // by desk and the tag of the values read
    std::set<QString> told;
    for (int d = 0; d < kDesks; ++d) {
        for (const auto& [id, times] : FDesks[size_t(d)].Told) {
            EXPECT_EQ(times, 1) << "told " << times << " times: " << id.toStdString();
            told.insert(id);
        }
        for (const TJournalEntry& entry : Entries(d)) {
            EXPECT_TRUE(entry.Refused) << "still waiting at desk " << d;
            EXPECT_FALSE(entry.Reason.isEmpty());
            EXPECT_EQ(FDesks[size_t(d)].Told.count(entry.Entry), 1u)
                << "refused, never told: desk " << d << ", " << entry.Reason.toStdString() << ", "
                << TagOf(entry.Values).toStdString();
            if (entry.What == TJournalWrite::Delete)
                ++refusedDeletions[QString::number(d) + '/' + TagOf(entry.Read)];
            else
                ++refusedEntries[TagOf(entry.Values)];
        }
    }
    // A refusal told was not applied under its id.
    for (const QString& id : told)
        EXPECT_EQ(Sql(QStringLiteral("SELECT count(*) FROM \"ClientsSent\" WHERE entry = '%1' "
                                     "AND done")
                          .arg(id)),
                  QStringList({"0"}))
            << id.toStdString();

    // Every write the desks took has one end: applied once, refused in its journal, or
    // answered by its operator.
    std::map<QString, int> deletions;         // by desk and the tag read
    std::map<QString, int> deletionsApplied;  // by the tag read: made, not refused at once
    int onServer = 0, inJournal = 0, answered = 0;
    for (const TWrite& write : FWrites) {
        if (write.Kind == TKind::Delete) {
            if (!write.RefusedAtOnce && !write.Withdrawn) {
                ++deletions[QString::number(write.Desk) + '/' + write.ReadTag];
                ++deletionsApplied[write.ReadTag];
            }
            answered += write.Withdrawn;
            continue;
        }
        const int there = applied.count(write.Tag) ? applied[write.Tag] : 0;
        const int kept = refusedEntries.count(write.Tag) ? refusedEntries[write.Tag] : 0;
        EXPECT_LE(there, 1) << "applied " << there << " times: " << write.Tag.toStdString();
        if (write.RefusedAtOnce) {
            EXPECT_EQ(there + kept, 0) << write.Tag.toStdString();
            continue;
        }
        EXPECT_EQ(there + kept + (write.Withdrawn ? 1 : 0), 1)
            << "lost or doubled: " << write.Tag.toStdString() << " applied " << there
            << ", refused " << kept << ", answered " << write.Withdrawn;
        onServer += there;
        inJournal += kept;
        answered += write.Withdrawn;
    }
    // The deletions made from a bag's values (several desks may delete one bag): one applied
    // at most, the others refused and kept in their journals.
    std::set<QString> readTags;
    for (const auto& [tag, count] : deletedAsRead) {
        EXPECT_EQ(count, 1) << "deleted " << count << " times: " << tag.toStdString();
        readTags.insert(tag);
    }
    std::map<QString, int> refusedOf;  // by the tag read
    for (const auto& [deskTag, count] : refusedDeletions) {
        EXPECT_LE(count, deletions[deskTag]) << "refused, never made: " << deskTag.toStdString();
        refusedOf[deskTag.section('/', 1)] += count;
        readTags.insert(deskTag.section('/', 1));
    }
    for (const auto& [tag, count] : deletionsApplied) readTags.insert(tag);
    for (const QString& tag : readTags) {
        const int made = deletionsApplied.count(tag) ? deletionsApplied[tag] : 0;
        const int there = deletedAsRead.count(tag) ? deletedAsRead[tag] : 0;
        const int kept = refusedOf.count(tag) ? refusedOf[tag] : 0;
        EXPECT_EQ(made, there + kept) << "the deletions of " << tag.toStdString() << ": " << made
                                      << " made, " << there << " applied, " << kept << " refused";
        onServer += there;
        inJournal += kept;
    }

    // Each desk's view read again: the server's bags, but for those its refused entries name.
    for (int d = 0; d < kDesks; ++d) {
        std::set<qint64> shadowed;
        for (const TJournalEntry& entry : Entries(d))
            if (entry.Key > 0) shadowed.insert(entry.Key);
        Table(d).Refresh();
        std::multiset<QString> unmarked;
        for (const TShown& row : Shown(d)) {
            if (row.Mark == TRowMark::None)
                unmarked.insert(row.Number + '\t' + row.Tag);
            else
                EXPECT_EQ(row.Mark, TRowMark::Refused) << row.Tag.toStdString();
        }
        std::multiset<QString> expected;
        for (const auto& [key, bag] : stored)
            if (shadowed.count(key) == 0) expected.insert(bag[0].toString() + '\t' + TagOf(bag));
        EXPECT_EQ(unmarked, expected) << "desk " << d;
    }

    std::printf(
        "random run, seed %u: %zu writes: %d on the server, %d refused in a journal, %d answered "
        "by the operator, %d refused at once; %d kept in a journal, %d refusals told, %d "
        "rewritten, %d sent again, %d dropped; %d stops, %d freezes, %d restarts (%d without the "
        "server, %d servers taken up), %d views read again and %d read in part while away; %zu "
        "bags at the end\n",
        kSeed, FWrites.size(), onServer, inJournal, answered, FRefusedAtOnce, FKept, FToldCount,
        FRewritten, FRetried, FDropped, FStops, FFreezes, FRestarts, FStartsWithoutServer,
        FServersTakenUp, FRefreshesAway, FViewsNotRead, stored.size());
    // Not a run that proved nothing: the outages, the journals and the refusals were there.
    EXPECT_GE(FStops, 2);
    EXPECT_GE(FFreezes, 1);
    EXPECT_GE(FRestarts, 2);
    EXPECT_GE(FStartsWithoutServer, 1);
    EXPECT_GE(FServersTakenUp, 1);
    EXPECT_GT(FKept, 20);
    EXPECT_GT(FToldCount, 0);
    EXPECT_GT(FRefusedAtOnce, 0);
    EXPECT_GT(onServer, 50);
    EXPECT_GT(inJournal + FDropped + FRewritten, 0);
    EXPECT_FALSE(deletedAsRead.empty());
}

TEST_F(RandomRun, ThreeDesksThroughOutagesAndRestartsEachWriteEndsOnceAndNothingIsLost) {
    std::printf("random run: seed %u\n", kSeed);
    RecordProperty("seed", std::to_string(kSeed));
    for (int d = 0; d < kDesks; ++d) Open(d);

    int stopLeft = 0;
    for (int step = 0; step < kSteps; ++step) {
        Pump();
        ServersBack();
        const std::uint32_t plan = FPlan() % 1000;
        if (stopLeft > 0 && --stopLeft == 0) Server().Start();
        if (stopLeft > 0 && plan < 25) {
            // Closed and started again while the server is stopped.
            Restart(int(FPlan() % kDesks), false);
            if (HasFatalFailure()) return;
            continue;
        }
        if (stopLeft == 0) {
            if (plan < 30) {
                // The server stopped for the next few steps.
                Server().Stop();
                ++FStops;
                stopLeft = 4 + int(FPlan() % 11);
            } else if (plan < 40) {
                // Frozen: its machine answers, the server does not. One desk works on.
                Server().Freeze();
                ++FFreezes;
                const int d = int(FPlan() % kDesks);
                Add(d);
                Add(d);
                Change(d);
                Server().Thaw();
                continue;
            } else if (plan < 55) {
                Restart(int(FPlan() % kDesks), true);
                if (HasFatalFailure()) return;
                continue;
            }
        }
        const int d = int(FPick() % kDesks);
        const std::uint32_t what = FPick() % 100;
        if (what < 40)
            Add(d);
        else if (what < 68)
            Change(d);
        else if (what < 83)
            Delete(d);
        else if (what < 93)
            Refresh(d);
        else
            Answer(d);
        if (HasFatalFailure()) return;
    }
    if (stopLeft > 0) Server().Start();
    for (int d = 0; d < kDesks; ++d) Settle(d);
    ServersBack();
    // The last reports of every desk in, and nothing sent meanwhile.
    Drain(300);
    for (int d = 0; d < kDesks; ++d) {
        EXPECT_EQ(FileWaiting(d), 0);
        EXPECT_EQ(Engine(d).State().Waiting, 0);
        // A desk that started without the server took it up once it answered.
        EXPECT_FALSE(Engine(d).State().WithoutServer) << "desk " << d;
    }
    Check();
}

// Two cases the run's model let through as "refused, in the journal", and which an operator
// meets: a bag added here while the server was away, changed, and refused for its number; and a
// refusal that comes as the program is being closed.
class DeskRefusals : public RandomRun {
protected:
    void Add(const QString& number, const QString& name) {
        TForm2& form = *FDesks[0].Form;
        Table(0).Insert();
        form.ADOTable1WideStringField->SetAsString(number);
        form.ADOTable1IntegerField2->SetAsString("1");
        form.ADOTable1IntegerField->SetAsString("2");
        form.ADOTable1WideStringField5->SetAsString(name);
        Table(0).Post();
    }
    QStringList Bags() const {
        return Sql("SELECT \"Номер сумки\", \"ФИО\" FROM \"Clients\" ORDER BY id");
    }
};

// A bag added and changed while away, both refused for the number another desk took: the
// operator's renumbering is the adding sent again, with the change in it, and goes through once.
TEST_F(DeskRefusals, ABagAddedAndChangedWhileAwayRefusedForItsNumberGoesThroughOnceRenumbered) {
    Open(0);
    Server().Stop();
    Add("500", "мой");
    FDesks[0].Form->ADOTable1WideStringField5->SetAsString("мой, изменён");
    Table(0).Post();
    Server().Start();
    // Another desk, on the server all along, took the number meanwhile.
    Done("INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") VALUES ('500', 'чужой')");
    Engine(0).SendNow();
    ASSERT_TRUE(WaitFor([&] { return Engine(0).State().Refused == 2; }));
    Table(0).Refresh();
    const std::vector<TShown> shown = Shown(0);
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_EQ(shown[1].Tag, "мой, изменён");
    ASSERT_EQ(shown[1].Mark, TRowMark::Refused);

    // The operator gives the bag a number of its own and saves it.
    Table(0).MoveTo(shown[1].Row);
    FDesks[0].Form->ADOTable1WideStringField->SetAsString("501");
    Table(0).Post();
    Engine(0).SendNow();
    ASSERT_TRUE(WaitFor([&] { return Engine(0).State().Waiting == 0; }));
    EXPECT_EQ(Engine(0).State().Refused, 0);
    EXPECT_EQ(Bags(), QStringList({"500\tчужой", "501\tмой, изменён"}));
    EXPECT_TRUE(Entries(0).empty());
}

// A refusal the courier reports while the program is being closed is not told by that session;
// the journal keeps that it was not, and the next session tells it, once.
TEST_F(DeskRefusals, ARefusalReportedAsTheProgramClosesIsToldByItsNextSession) {
    Open(0);
    Server().Stop();
    Add("600", "мой");
    Server().Start();
    Done("INSERT INTO \"Clients\" (\"Номер сумки\", \"ФИО\") VALUES ('600', 'чужой')");
    Engine(0).SendNow();
    // The courier refuses the entry; its report is on its way to the window, which is closed
    // before its event loop runs again.
    QElapsedTimer clock;
    clock.start();
    std::vector<TJournalEntry> entries;
    while (clock.elapsed() < 30000) {
        entries = Entries(0);
        if (entries.size() == 1 && entries[0].Refused) break;
        QThread::msleep(5);
    }
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].Refused);
    const QString id = entries[0].Entry;
    int told = int(Engine(0).TakeRefusals().size());
    FDesks[0].Form.reset();

    // The next session tells it (its event loop pumped, the refusals taken as the window takes
    // them), and the one after does not tell it again.
    for (int session = 0; session < 2; ++session) {
        FDesks[0].Told.clear();
        Open(0);
        Drain(2000);
        told += FDesks[0].Told[id];
        EXPECT_EQ(Engine(0).State().Refused, 1);
        FDesks[0].Form.reset();
    }
    EXPECT_EQ(told, 1) << "the refusal was told " << told << " times";
}

}  // namespace

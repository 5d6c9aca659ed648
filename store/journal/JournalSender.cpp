/*
 * Replays the journal on the server one entry at a time, each in its own write and under its own
 * hold of the lock. An entry leaves the loop sent and removed, refused and marked, or still
 * waiting because the sending stopped. Two collections carry results forward: keys given to new
 * bags, and local keys of bags whose adding was refused, so that later entries of the same bag get
 * the key or the refusal.
 */
#include "store/journal/JournalSender.h"

#include <QHash>
#include <QSet>
#include <mutex>
#include <optional>

#include "store/RegisterEngine.h"
#include "store/StoreError.h"
#include "store/journal/DeskJournal.h"
#include "store/server/PostgresEngine.h"

namespace {

QString BagOf(const TJournalEntry& entry) {
    // A delete carries no new values, so the bag is named from the first column of what was read.
    const std::vector<QVariant>& bag = entry.Values.empty() ? entry.Read : entry.Values;
    return bag.empty() ? QString() : bag[0].toString();
}

}  // namespace

TJournalSending SendJournal(TDeskJournal& journal, TPostgresEngine& engine, std::mutex* entryLock) {
    TJournalSending sending;
    // Checked before any entry is touched: all stay waiting, and the text in Stopped tells the
    // caller why.
    if (!engine.SentOnce()) {
        sending.Stopped = QStringLiteral(
            "реестр на сервере не принимает записи по их номерам: "
            "его надо обновить (scripts/register-server.sh upgrade)");
        return sending;
    }
    // The bags added here whose adding was refused: what follows of them is refused with it.
    QSet<qint64> refusedLocals;
    // The keys the bags added here got during this sending.
    QHash<qint64, TRowKey> given;
    for (const TJournalEntry& listed : journal.Entries()) {
        // Each entry sent as it is when its turn comes, the desk's own writes kept out meanwhile:
        // the operator may have changed or dropped it since the list was read.
        std::unique_lock<std::mutex> hold;
        // Released at the end of each pass, so that the desk can write between two entries.
        if (entryLock != nullptr) hold = std::unique_lock<std::mutex>(*entryLock);
        std::optional<TJournalEntry> now =
            entryLock != nullptr ? journal.EntryAt(listed.Seq) : std::optional(listed);
        if (!now) continue;
        TJournalEntry& entry = *now;
        if (entry.Refused) {
            // An adding refused in an earlier sending counts as well, so that the entries after it
            // are refused for the same reason.
            if (entry.What == TJournalWrite::Insert && entry.Local != 0)
                refusedLocals.insert(entry.Local);
            continue;
        }
        const auto refuse = [&](const QString& reason) {
            journal.Refuse(entry.Seq, reason);
            ++sending.Refused;
            entry.Refused = true;
            entry.Reason = reason;
            sending.Refusals.push_back(entry);
            if (entry.What == TJournalWrite::Insert && entry.Local != 0)
                refusedLocals.insert(entry.Local);
        };
        // The entry may have been read before its bag had a key: if the adding just got key 57, a
        // later update with Key 0 and the same Local is sent for 57.
        if (entry.What != TJournalWrite::Insert && entry.Key == 0 && given.contains(entry.Local))
            entry.Key = given.value(entry.Local);
        if (entry.What != TJournalWrite::Insert && entry.Key == 0) {
            refuse(refusedLocals.contains(entry.Local)
                       ? QStringLiteral("добавление этой сумки сервер не принял")
                       : QStringLiteral("сумка не найдена на сервере"));
            continue;
        }
        try {
            const auto write = engine.BeginWrite(
                entry.What == TJournalWrite::Delete ? TWriteKind::Delete : TWriteKind::Post);
            bool applied = true;
            TRowKey key = 0;
            switch (entry.What) {
                case TJournalWrite::Insert:
                    key = engine.InsertOnce(entry.Entry, entry.Values);
                    break;
                case TJournalWrite::Update:
                    applied = engine.UpdateOnce(entry.Entry, entry.Key, entry.Read, entry.Values);
                    break;
                case TJournalWrite::Delete:
                    applied = engine.DeleteOnce(entry.Entry, entry.Key, entry.Read);
                    break;
            }
            // The journal changes only after this succeeds; if it throws EStoreError, the entry
            // stays and is sent again under the same id.
            write->Commit();
            if (!applied) {
                refuse(QStringLiteral("сумку «%1» изменило или удалило другое рабочее место")
                           .arg(BagOf(entry)));
                continue;
            }
            if (entry.What == TJournalWrite::Insert && entry.Local != 0) {
                // Recorded before the entry is removed: the other order could leave the adding
                // gone and its key unknown to later entries.
                journal.KeyGiven(entry.Local, key);
                given.insert(entry.Local, key);
            }
            journal.Remove(entry.Seq);
            ++sending.Sent;
        } catch (const EValueTaken&) {
            // Concerns this entry alone, so the loop goes on. The write was destroyed uncommitted
            // on leaving the try block.
            refuse(QStringLiteral("сумка с номером «%1» уже есть в реестре").arg(BagOf(entry)));
        } catch (const EStoreError& error) {
            // The server away, or busy: this entry and those after it wait for the next sending.
            sending.Stopped = error.Message();
            // Going on could send a later entry of the same bag ahead of this one.
            break;
        }
    }
    return sending;
}

#include "store/journal/JournalingEngine.h"

#include <QMetaObject>
#include <QUuid>
#include <algorithm>
#include <optional>

#include "store/PackedRow.h"
#include "store/StoreError.h"
#include "store/StoreLog.h"
#include "store/journal/JournalCourier.h"
#include "store/server/PageReader.h"
#include "store/server/PostgresEngine.h"

namespace {

QString NewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// An entry of the journal: the write `what` of the bag of server key `key` (0: none yet) or
// local key `local`, under id `id` (empty: one made when it is kept).
TJournalEntry EntryOf(TJournalWrite what, const QString& id, TRowKey key, qint64 local,
                      const std::vector<QVariant>& read, const std::vector<QVariant>& values) {
    TJournalEntry entry;
    entry.Entry = id;
    entry.What = what;
    entry.Key = key > 0 ? key : 0;
    entry.Local = local;
    entry.Read = read;
    entry.Values = values;
    return entry;
}

QString TextOf(const QVariant& value) {
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

const char kNotOnce[] =
    "реестр на сервере не принимает записи по их номерам, и записи журнала этого рабочего места "
    "не отправляются: реестр надо обновить (scripts/register-server.sh upgrade)";

}  // namespace

// A write of the desk: made on the server while it answers and nothing of this desk waits
// before it, kept in the journal otherwise. The entries' lock is held from its start to its end,
// so that the courier sends nothing meanwhile.
class TJournalingWrite final : public TRegisterWrite {
public:
    TJournalingWrite(TJournalingEngine& engine) : FEngine(engine), FHold(engine.FEntryLock) {}
    ~TJournalingWrite() override {
        if (FEngine.FWrite == this) FEngine.FWrite = nullptr;
    }

    void Commit() override;

    // The server's write; none when the write is kept in the journal.
    std::unique_ptr<TRegisterWrite> Live;
    // What the live write sent (with its id), kept in the journal if its answer is lost.
    std::optional<TJournalEntry> Sent;
    TRowKey SentKey = 0;
    // What the kept write does to the journal.
    std::function<void(TDeskJournal&)> Keep;
    // The values the bag added here as `ShownLocal` shows after the write.
    qint64 ShownLocal = 0;
    std::vector<QVariant> Shown;

private:
    TJournalingEngine& FEngine;
    std::unique_lock<std::mutex> FHold;
};

void TJournalingWrite::Commit() {
    TJournalingEngine& engine = FEngine;
    if (Live) {
        try {
            Live->Commit();
        } catch (const EStoreError&) {
            if (engine.FServer->Connected() || !engine.Journaling() || !Sent) throw;
            // The answer lost: the server may have applied it. Kept under the same id, which the
            // server recognises if it did.
            TJournalEntry entry = *Sent;
            if (entry.What == TJournalWrite::Insert) {
                entry.Local = engine.FJournal->NextLocal();
                engine.FAliases[SentKey] = entry.Local;
            }
            engine.FJournal->Append(entry);
            engine.FoundAway();
            engine.ReadJournal();
            engine.Changed();
            return;
        }
        if (ShownLocal != 0) engine.FLocalValues[ShownLocal] = Shown;
        return;
    }
    if (Keep) Keep(*engine.FJournal);
    engine.ReadJournal();
    if (ShownLocal != 0 && engine.FLocalValues.count(ShownLocal) == 0)
        engine.FLocalValues[ShownLocal] = Shown;
    engine.Changed();
    if (engine.FCourier) engine.FCourier->Wake();
}

// ---------------------------------------------------------------------------------------------

TJournalingEngine::TJournalingEngine(
    std::unique_ptr<TPostgresEngine> server,
    std::function<std::unique_ptr<TPostgresEngine>()> courierServer, QString journalPath)
    : FServer(std::move(server)),
      FCourierServer(std::move(courierServer)),
      FJournalPath(std::move(journalPath)),
      FReceiver(std::make_unique<QObject>()) {}

TJournalingEngine::~TJournalingEngine() {
    KeepView(true);
    // The courier and the reader first: their last words are dropped with the receiver.
    FCourier.reset();
    FReader.reset();
    FReceiver.reset();
}

TJournalState TJournalingEngine::State() const {
    TJournalState state;
    state.Away = FAway;
    state.WithoutServer = FWithoutServer;
    state.ViewTaken = FViewTaken;
    state.Waiting = FWaiting;
    state.Refused = FRefused;
    if (!FJournalProblem.isEmpty())
        state.Problem = FJournalProblem;
    else if (FJournal != nullptr && !FSentOnce && !FEntries.empty())
        state.Problem = QString::fromUtf8(kNotOnce);
    else
        state.Problem = FSendProblem;
    return state;
}

std::vector<TJournalEntry> TJournalingEngine::TakeRefusals() {
    std::vector<TJournalEntry> untold;
    untold.swap(FUntold);
    // Told now: a refusal the window never took (the program ended first) is told by the next
    // session.
    if (FJournal != nullptr && !untold.empty()) {
        std::vector<qint64> seqs;
        for (const TJournalEntry& entry : untold) seqs.push_back(entry.Seq);
        try {
            FJournal->Told(seqs);
        } catch (const EStoreError& error) {
            qCWarning(LogServer).noquote() << error.Message();
        }
    }
    return untold;
}

void TJournalingEngine::SendNow() {
    if (FCourier) FCourier->Wake();
}

void TJournalingEngine::Open(const TEngineTable& table) {
    FTable = table;
    if (FJournal == nullptr && FJournalProblem.isEmpty()) {
        try {
            FJournal = std::make_unique<TDeskJournal>(FJournalPath);
            FJournal->ForgetGivenKeys();
        } catch (const EStoreError& error) {
            // The desk works on with the server alone; the window says why.
            FJournal.reset();
            FJournalProblem = error.Message();
            qCWarning(LogServer).noquote() << FJournalProblem;
        }
    }
    try {
        FServer->Open(table);
        FSentOnce = FServer->SentOnce();
        FWithoutServer = false;
    } catch (const EStoreError&) {
        if (!FWithoutServerAllowed || !CanWorkWithoutServer()) throw;
        // The desk works on the copy of the view it saw last; its writes wait in the journal
        // for a server that takes each once (SendJournal checks that the server does).
        FWithoutServer = true;
        FAway = true;
        FSentOnce = true;
        FCopy = FJournal->View(&FViewTaken);
        qCWarning(LogServer).noquote()
            << QStringLiteral("Реестр открыт без сервера (%1): показана копия на %2, сумок: %3")
                   .arg(FServer->ServerName(), FViewTaken.isValid()
                                                   ? FViewTaken.toString(Qt::ISODate)
                                                   : QStringLiteral("—"))
                   .arg(FCopy.size());
    }
    if (FJournal != nullptr) {
        ReadJournal();
        // The refusals of an earlier session it did not tell.
        if (!FCourier)
            for (const TJournalEntry& entry : FEntries)
                if (entry.Refused && !entry.Told) FUntold.push_back(entry);
    }
    if (!FWithoutServer) StartReader();
    if (Journaling() && !FCourier) {
        QObject* receiver = FReceiver.get();
        FCourier = std::make_unique<TJournalCourier>(
            FCourierServer(), FJournalPath, table, FEntryLock,
            [this, receiver](const TCourierReport& report) {
                QMetaObject::invokeMethod(
                    receiver, [this, report] { Report(report); }, Qt::QueuedConnection);
            });
    }
}

void TJournalingEngine::StartReader() {
    if (!FServer->Paged() || FReader) return;
    QObject* receiver = FReceiver.get();
    FReader = std::make_unique<TPageReader>(
        FCourierServer(), FTable, [this, receiver](const TPageRows& page) {
            QMetaObject::invokeMethod(
                receiver, [this, page] { PageArrived(page); }, Qt::QueuedConnection);
        });
}

bool TJournalingEngine::CanWorkWithoutServer() const {
    return FJournal != nullptr && !FServer->Opened() && FServer->Unanswered();
}

bool TJournalingEngine::TakeServerBack() {
    const bool back = FServerBack;
    FServerBack = false;
    return back;
}

void TJournalingEngine::Remember(TRowKey key, std::string_view packed) {
    if (key <= 0) return;
    auto& kept = FSeen[key];
    if (kept.isEmpty()) FSeenOrder.push_back(key);
    kept = QByteArray(packed.data(), qsizetype(packed.size()));
    FSeenChanged = true;
    // The oldest read go first beyond the bound.
    while (qint64(FSeenOrder.size()) > TDeskJournal::kMostViewRows) {
        FSeen.erase(FSeenOrder.front());
        FSeenOrder.pop_front();
    }
}

void TJournalingEngine::KeepView(bool now) {
    if (FJournal == nullptr || FWithoutServer || !FSeenChanged) return;
    std::vector<TDeskJournal::TViewRow> rows;
    rows.reserve(FSeen.size());
    for (const auto& [key, packed] : FSeen) {
        TDeskJournal::TViewRow row;
        row.Key = key;
        row.Values = UnpackValues(packed, FTable.Columns.size());
        rows.push_back(std::move(row));
    }
    FSeenChanged = false;
    if (!now && FCourier) {
        FCourier->KeepView(std::move(rows), QDateTime::currentDateTimeUtc());
        return;
    }
    try {
        FJournal->KeepView(rows, QDateTime::currentDateTimeUtc());
    } catch (const EStoreError& error) {
        // The copy is for a start without the server; the journal's entries are not touched.
        qCWarning(LogServer).noquote() << error.Message();
    }
}

bool TJournalingEngine::Opened() const {
    return FWithoutServer || FServer->Opened();
}

bool TJournalingEngine::Connected() const {
    return !FAway && FServer->Connected();
}

bool TJournalingEngine::Paged() const {
    return !FWithoutServer && FServer->Paged();
}

void TJournalingEngine::Report(const TCourierReport& report) {
    if (FWithoutServer && report.Reached) {
        // The server answers: taken up, and the view read from it at the window's F5.
        try {
            FServer->Open(FTable);
            FSentOnce = FServer->SentOnce();
            FWithoutServer = false;
            FServerBack = true;
            FCopy.clear();
            StartReader();
        } catch (const EStoreError& error) {
            qCWarning(LogServer).noquote() << error.Message();
        }
    }
    FAway = !report.Reached || FWithoutServer;
    FSendProblem = report.Reached ? report.Sending.Stopped : QString();
    FUntold.insert(FUntold.end(), report.Sending.Refusals.begin(), report.Sending.Refusals.end());
    // Delivered through the event loop, where nothing may be thrown: a journal that cannot be
    // read now is said, and read again at the next report.
    try {
        if (FJournal != nullptr) ReadJournal();
    } catch (const EStoreError& error) {
        FSendProblem = error.Message();
        qCWarning(LogServer).noquote() << error.Message();
    }
    if (FOnChange) FOnChange();
}

void TJournalingEngine::Changed() {
    QMetaObject::invokeMethod(
        FReceiver.get(),
        [this] {
            if (FOnChange) FOnChange();
        },
        Qt::QueuedConnection);
}

void TJournalingEngine::FoundAway() {
    if (!FAway) {
        FAway = true;
        // What the desk saw, for a start while the server is away.
        KeepView(false);
        qCWarning(LogServer).noquote()
            << QStringLiteral(
                   "Сервер реестра (%1) не отвечает: записи сохраняются в журнале "
                   "рабочего места")
                   .arg(FServer->ServerName());
        Changed();
    }
    if (FCourier) FCourier->Wake();
}

void TJournalingEngine::ReadJournal() {
    FEntries = FJournal->Entries();
    FMarks.clear();
    FChanged.clear();
    FDeleted.clear();
    FLocals.clear();
    std::unordered_map<qint64, std::vector<QVariant>> locals;
    FWaiting = FRefused = 0;
    for (const TJournalEntry& entry : FEntries) {
        ++(entry.Refused ? FRefused : FWaiting);
        const TRowMark mark = entry.Refused ? TRowMark::Refused : TRowMark::Waiting;
        for (const TRowKey key : {entry.Key, TRowKey(entry.Local)}) {
            if (key == 0) continue;
            TRowMark& marked = FMarks[key];
            if (marked != TRowMark::Refused) marked = mark;
        }
        const bool unsent = entry.Local != 0 && locals.count(entry.Local) != 0;
        switch (entry.What) {
            case TJournalWrite::Insert:
                FLocals.push_back(entry.Local);
                locals[entry.Local] = entry.Values;
                break;
            case TJournalWrite::Update:
                if (unsent)
                    locals[entry.Local] = entry.Values;
                else if (entry.Key != 0)
                    FChanged[entry.Key] = entry.Values;
                break;
            case TJournalWrite::Delete:
                if (unsent) {
                    locals.erase(entry.Local);
                    FLocals.erase(std::remove(FLocals.begin(), FLocals.end(), entry.Local),
                                  FLocals.end());
                } else if (entry.Key != 0) {
                    FChanged.erase(entry.Key);
                    FDeleted.insert(entry.Key);
                }
                break;
        }
    }
    for (auto& [local, values] : locals) FLocalValues[local] = std::move(values);
    for (const auto& [alias, local] : FAliases) {
        const auto mark = FMarks.find(local);
        if (mark != FMarks.end()) FMarks[alias] = mark->second;
    }
}

qint64 TJournalingEngine::LocalKey(TRowKey key) const {
    const auto alias = FAliases.find(key);
    if (alias != FAliases.end()) return alias->second;
    return key <= TDeskJournal::kFirstLocal ? key : 0;
}

TRowKey TJournalingEngine::ServerKey(TRowKey key) const {
    const qint64 local = LocalKey(key);
    if (local == 0) return key;
    return FJournal != nullptr ? FJournal->GivenKey(local) : 0;
}

std::vector<TJournalEntry> TJournalingEngine::EntriesOf(TRowKey key, qint64 local) const {
    std::vector<TJournalEntry> entries;
    for (const TJournalEntry& entry : FEntries)
        if ((key > 0 && entry.Key == key) || (local != 0 && entry.Local == local))
            entries.push_back(entry);
    return entries;
}

TRowKey TJournalingEngine::KeyNow(TRowKey key) const {
    if (LocalKey(key) == 0) return key;
    // Still waiting here: its local key; sent: the server's.
    const TRowKey server = ServerKey(key);
    return server > 0 ? server : key;
}

TRowMark TJournalingEngine::Mark(TRowKey key) const {
    const auto mark = FMarks.find(key);
    return mark == FMarks.end() ? TRowMark::None : mark->second;
}

// ---------------------------------------------------------------------------------------------
// Reading: the server's rows with the journal laid over them

namespace {

class TOverlaySink final : public TRowSink {
public:
    TOverlaySink(TRowSink& out, const std::unordered_map<TRowKey, std::vector<QVariant>>& changed,
                 const std::set<TRowKey>& deleted, const std::set<TRowKey>& viewDeleted,
                 std::function<void(TRowKey, std::string_view)> seen)
        : FOut(out),
          FChanged(changed),
          FDeleted(deleted),
          FViewDeleted(viewDeleted),
          FSeen(std::move(seen)) {}
    void Reserve(size_t rows) override { FOut.Reserve(rows); }
    void Add(TRowKey key, std::string_view packed) override {
        if (FSeen) FSeen(key, packed);
        if (FDeleted.count(key) != 0 || FViewDeleted.count(key) != 0) return;
        const auto changed = FChanged.find(key);
        if (changed == FChanged.end()) {
            FOut.Add(key, packed);
            return;
        }
        const QByteArray values = PackValues(changed->second);
        FOut.Add(key, std::string_view(values.constData(), size_t(values.size())));
    }

private:
    TRowSink& FOut;
    const std::unordered_map<TRowKey, std::vector<QVariant>>& FChanged;
    const std::set<TRowKey>& FDeleted;
    const std::set<TRowKey>& FViewDeleted;
    std::function<void(TRowKey, std::string_view)> FSeen;
};

}  // namespace

void TJournalingEngine::ReadRows(TRowSink& sink) {
    const std::lock_guard<std::mutex> hold(FEntryLock);
    if (FJournal != nullptr) ReadJournal();
    FViewDeleted = FDeleted;
    FViewLocals = FLocals;
    TOverlaySink overlay(sink, FChanged, FDeleted, FViewDeleted,
                         [this](TRowKey key, std::string_view packed) { Remember(key, packed); });
    if (FWithoutServer) {
        // The copy of the view the desk saw last, in key order.
        for (const TDeskJournal::TViewRow& row : FCopy) {
            if (row.Values.size() != FTable.Columns.size()) continue;
            const QByteArray packed = PackValues(row.Values);
            overlay.Add(row.Key, std::string_view(packed.constData(), size_t(packed.size())));
        }
    } else {
        try {
            FServer->ReadRows(overlay);
        } catch (const EStoreError&) {
            if (!FServer->Connected()) FoundAway();
            throw;
        }
    }
    for (const qint64 local : FViewLocals) {
        const QByteArray values = PackValues(FLocalValues[local]);
        sink.Add(local, std::string_view(values.constData(), size_t(values.size())));
    }
    SendNow();
}

TViewLayout TJournalingEngine::OpenView() {
    const std::lock_guard<std::mutex> hold(FEntryLock);
    TViewLayout layout;
    try {
        layout = FServer->OpenView();
    } catch (const EStoreError&) {
        if (!FServer->Connected()) FoundAway();
        throw;
    }
    if (FJournal != nullptr) ReadJournal();
    FViewDeleted.clear();
    FViewLocals = FLocals;
    FLocalPage = -1;
    layout.View = ++FView;
    if (!FDeleted.empty() && layout.Width > 0) {
        // The bags deleted here that the view holds leave their pages' counts, so that they
        // take no place in it.
        try {
            for (const TRowKey key :
                 FServer->InView(std::vector<TRowKey>(FDeleted.begin(), FDeleted.end()))) {
                const auto page =
                    std::find_if(layout.Pages.begin(), layout.Pages.end(),
                                 [&](const TViewPage& p) { return p.Page == key / layout.Width; });
                if (page == layout.Pages.end() || page->Rows <= 0) continue;
                --page->Rows;
                FViewDeleted.insert(key);
            }
        } catch (const EStoreError&) {
            if (!FServer->Connected()) FoundAway();
            throw;
        }
    }
    if (!FViewLocals.empty()) {
        // The bags added here follow the server's, on a page after its last.
        FLocalPage = layout.Pages.empty() ? 0 : layout.Pages.back().Page + 1;
        layout.Pages.push_back(TViewPage{FLocalPage, qint64(FViewLocals.size())});
        if (layout.Width <= 0) layout.Width = 1;
    }
    SendNow();
    return layout;
}

void TJournalingEngine::RequestPages(const std::vector<qint64>& pages) {
    if (!FReader) return;
    std::vector<qint64> server;
    for (const qint64 page : pages) {
        if (page != FLocalPage) {
            server.push_back(page);
            continue;
        }
        // Held here: it comes at once, through the event loop as a page read does.
        QMetaObject::invokeMethod(
            FReceiver.get(), [this, local = LocalPage()] { PageArrived(local); },
            Qt::QueuedConnection);
    }
    FReader->Want(FView, FServer->ViewSnapshot(), FServer->PageWidth(), std::move(server));
}

TPageRows TJournalingEngine::LocalPage() const {
    TPageRows page;
    page.View = FView;
    page.Page = FLocalPage;
    for (const qint64 local : FViewLocals) {
        const auto values = FLocalValues.find(local);
        page.Rows.emplace_back(local,
                               PackValues(values != FLocalValues.end()
                                              ? values->second
                                              : std::vector<QVariant>(FTable.Columns.size())));
    }
    return page;
}

void TJournalingEngine::PageArrived(TPageRows page) {
    if (page.View != FView || !FPageHandler) return;
    if (!page.Error.isEmpty()) {
        if (page.Unreached) FoundAway();
    } else if (page.Page != FLocalPage) {
        // The journal laid over the server's rows, as a page read here is (the overlay is the
        // window thread's own: the courier never touches it).
        std::vector<std::pair<TRowKey, QByteArray>> rows;
        rows.reserve(page.Rows.size());
        for (auto& [key, values] : page.Rows) {
            Remember(key, std::string_view(values.constData(), size_t(values.size())));
            if (FDeleted.count(key) != 0 || FViewDeleted.count(key) != 0) continue;
            const auto changed = FChanged.find(key);
            rows.emplace_back(
                key, changed == FChanged.end() ? std::move(values) : PackValues(changed->second));
        }
        page.Rows.swap(rows);
    }
    FPageHandler(page);
}

void TJournalingEngine::ReadPage(qint64 page, TRowSink& sink) {
    if (page == FLocalPage) {
        sink.Reserve(FViewLocals.size());
        for (const qint64 local : FViewLocals) {
            const QByteArray values = PackValues(FLocalValues[local]);
            sink.Add(local, std::string_view(values.constData(), size_t(values.size())));
        }
        return;
    }
    TOverlaySink overlay(sink, FChanged, FDeleted, FViewDeleted,
                         [this](TRowKey key, std::string_view packed) { Remember(key, packed); });
    try {
        FServer->ReadPage(page, overlay);
    } catch (const EStoreError&) {
        if (!FServer->Connected()) FoundAway();
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

bool TJournalingEngine::SentLive(TJournalingWrite& write, const std::function<void()>& send) {
    try {
        send();
        return true;
    } catch (const EStoreError&) {
        // A refusal of the server's own (a number taken, a register read-only) is the write's;
        // a connection lost in it makes it one the journal keeps.
        if (FServer->Connected() || !Journaling()) throw;
        write.Live.reset();
        FoundAway();
        return false;
    }
}

TJournalingWrite& TJournalingEngine::Current() {
    if (FWrite == nullptr) throw EStoreError(QStringLiteral("Запись реестра не начата."));
    return *FWrite;
}

std::unique_ptr<TRegisterWrite> TJournalingEngine::BeginWrite(TWriteKind kind) {
    auto write = std::make_unique<TJournalingWrite>(*this);
    // This desk's earlier writes go first: while any wait, the new ones wait behind them. Only
    // this thread adds entries, so none wait when none did at the journal's last reading; when
    // some did, the courier may have sent them since, and the file says.
    const bool kept = Journaling() && (FAway || (FWaiting > 0 && FJournal->Waiting() > 0));
    if (!kept) {
        try {
            write->Live = FServer->BeginWrite(kind);
        } catch (const EStoreError&) {
            if (FServer->Connected() || !Journaling()) throw;
            // A connection lost since the last statement (the server restarted) is made anew
            // once before the write is kept; a server that did not answer in time is not waited
            // for twice.
            if (FServer->GaveUp()) {
                FoundAway();
            } else {
                try {
                    write->Live = FServer->BeginWrite(kind);
                } catch (const EStoreError&) {
                    if (FServer->Connected()) throw;
                    FoundAway();
                }
            }
        }
    }
    FWrite = write.get();
    return write;
}

bool TJournalingEngine::ValueTaken(int column, const QString& value, TRowKey own) {
    TJournalingWrite& write = Current();
    bool taken = false;
    if (write.Live &&
        SentLive(write, [&] { taken = FServer->ValueTaken(column, value, ServerKey(own)); }) &&
        taken)
        return true;
    // The bags of the journal hold their numbers too.
    const qint64 ownLocal = LocalKey(own);
    const TRowKey ownKey = ServerKey(own);
    for (const qint64 local : FLocals) {
        const auto values = FLocalValues.find(local);
        if (local != ownLocal && values != FLocalValues.end() &&
            size_t(column) < values->second.size() &&
            TextOf(values->second[size_t(column)]) == value)
            return true;
    }
    for (const auto& [key, values] : FChanged)
        if (key != ownKey && size_t(column) < values.size() &&
            TextOf(values[size_t(column)]) == value)
            return true;
    // Without the server, the bags of the copy the desk works on.
    for (const TDeskJournal::TViewRow& row : FCopy) {
        if (row.Key == ownKey || FChanged.count(row.Key) != 0 || FDeleted.count(row.Key) != 0)
            continue;
        if (size_t(column) < row.Values.size() && TextOf(row.Values[size_t(column)]) == value)
            return true;
    }
    return false;
}

TRowKey TJournalingEngine::Insert(const std::vector<QVariant>& values) {
    TJournalingWrite& write = Current();
    if (write.Live) {
        const QString id = NewId();
        TRowKey key = 0;
        if (SentLive(write, [&] {
                key = FSentOnce ? FServer->InsertOnce(id, values) : FServer->Insert(values);
            })) {
            write.Sent = EntryOf(TJournalWrite::Insert, id, 0, 0, {}, values);
            write.SentKey = key;
            return key;
        }
    }
    TJournalEntry entry =
        EntryOf(TJournalWrite::Insert, QString(), 0, FJournal->NextLocal(), {}, values);
    write.Keep = [entry](TDeskJournal& journal) mutable { journal.Append(entry); };
    write.ShownLocal = entry.Local;
    write.Shown = values;
    return entry.Local;
}

bool TJournalingEngine::Update(TRowKey key, const std::vector<QVariant>& read,
                               const std::vector<QVariant>& values) {
    TJournalingWrite& write = Current();
    const qint64 local = LocalKey(key);
    const TRowKey server = ServerKey(key);
    write.ShownLocal = local;
    write.Shown = values;
    // A bag whose write the server refused: the operator's change is that write sent again, its
    // first refused one (the adding of a bag added here); what the desk wrote of the bag after
    // it is in the operator's values now, and goes.
    const std::vector<TJournalEntry> entries = EntriesOf(server, local);
    const auto refused = std::find_if(entries.begin(), entries.end(), [](const TJournalEntry& e) {
        return e.Refused && e.What != TJournalWrite::Delete;
    });
    if (refused != entries.end()) {
        write.Live.reset();
        std::vector<qint64> folded;
        for (auto later = refused + 1; later != entries.end(); ++later)
            folded.push_back(later->Seq);
        std::vector<QVariant> over = refused->Read;
        if (refused->What == TJournalWrite::Update && server > 0 && !FAway) {
            // Made over what the server holds now: the operator saw why it was refused.
            try {
                if (const auto now = FServer->RowValues(server)) over = *now;
            } catch (const EStoreError&) {
                if (!FServer->Connected()) FoundAway();
            }
        }
        const qint64 seq = refused->Seq;
        write.Keep = [seq, values, over, folded](TDeskJournal& journal) {
            for (const qint64 later : folded) journal.Remove(later);
            journal.Rewrite(seq, values, over);
        };
        return true;
    }
    if (write.Live && server > 0) {
        const QString id = NewId();
        bool applied = false;
        if (SentLive(write, [&] {
                applied = FSentOnce ? FServer->UpdateOnce(id, server, read, values)
                                    : FServer->Update(server, read, values);
            })) {
            write.Sent = EntryOf(TJournalWrite::Update, id, server, local, read, values);
            return applied;
        }
    }
    if (!Journaling()) throw EStoreError(QStringLiteral("Сумка ещё не добавлена в реестр."));
    write.Live.reset();
    TJournalEntry entry = EntryOf(TJournalWrite::Update, QString(), server, local, read, values);
    write.Keep = [entry](TDeskJournal& journal) mutable { journal.Append(entry); };
    return true;
}

bool TJournalingEngine::Delete(TRowKey key, const std::vector<QVariant>& read) {
    TJournalingWrite& write = Current();
    const qint64 local = LocalKey(key);
    const TRowKey server = ServerKey(key);
    const std::vector<TJournalEntry> entries = EntriesOf(server, local);
    // A bag added here whose adding the server refused never reached it: its entries go.
    const bool refusedAdding =
        local != 0 && std::any_of(entries.begin(), entries.end(), [](const TJournalEntry& e) {
            return e.What == TJournalWrite::Insert && e.Refused;
        });
    if (refusedAdding) {
        write.Live.reset();
        std::vector<qint64> seqs;
        for (const TJournalEntry& entry : entries) seqs.push_back(entry.Seq);
        write.Keep = [seqs](TDeskJournal& journal) {
            for (const qint64 seq : seqs) journal.Remove(seq);
        };
        return true;
    }
    // A refused change of it is dropped: the bag is deleted as the server last held it.
    std::vector<QVariant> held = read;
    std::vector<qint64> dropped;
    for (const TJournalEntry& entry : entries) {
        if (!entry.Refused) continue;
        if (dropped.empty() && !entry.Read.empty()) held = entry.Read;
        dropped.push_back(entry.Seq);
    }
    if (!dropped.empty()) write.Live.reset();
    if (write.Live && server > 0) {
        const QString id = NewId();
        bool applied = false;
        if (SentLive(write, [&] {
                applied = FSentOnce ? FServer->DeleteOnce(id, server, held)
                                    : FServer->Delete(server, held);
            })) {
            write.Sent = EntryOf(TJournalWrite::Delete, id, server, local, held, {});
            return applied;
        }
    }
    if (!Journaling()) throw EStoreError(QStringLiteral("Сумка ещё не добавлена в реестр."));
    write.Live.reset();
    TJournalEntry entry = EntryOf(TJournalWrite::Delete, QString(), server, local, held, {});
    write.Keep = [entry, dropped](TDeskJournal& journal) mutable {
        for (const qint64 seq : dropped) journal.Remove(seq);
        journal.Append(entry);
    };
    return true;
}

bool TJournalingEngine::RowExists(TRowKey key, TWriteKind kind) {
    return FServer->RowExists(ServerKey(key), kind);
}

// ---------------------------------------------------------------------------------------------
// The operator's answers to a refusal

void TJournalingEngine::RetryEntry(qint64 seq) {
    if (FJournal == nullptr) return;
    const std::lock_guard<std::mutex> hold(FEntryLock);
    const std::optional<TJournalEntry> entry = FJournal->EntryAt(seq);
    if (!entry || !entry->Refused) return;
    if (entry->What == TJournalWrite::Insert) {
        FJournal->Retry(seq);
    } else {
        if (entry->Key <= 0) {
            throw EStoreError(
                QStringLiteral("Сумку ещё не добавили в реестр на сервере: сначала "
                               "отправьте снова или удалите её добавление."));
        }
        std::optional<std::vector<QVariant>> now;
        try {
            now = FServer->RowValues(entry->Key);
        } catch (const EStoreError& error) {
            if (!FServer->Connected()) FoundAway();
            throw EStoreError(
                QStringLiteral("Запись журнала не отправлена снова: %1").arg(error.Message()));
        }
        if (!now && entry->What == TJournalWrite::Delete) {
            // Deleted on the server already: what the operator wanted is done.
            FJournal->Remove(seq);
        } else if (!now) {
            throw EStoreError(
                QStringLiteral("Сумку удалило другое рабочее место: изменение "
                               "отправить некуда. Удалите запись журнала или "
                               "добавьте сумку заново."));
        } else {
            FJournal->Rewrite(seq, entry->Values, *now);
        }
    }
    ReadJournal();
    Changed();
    SendNow();
}

void TJournalingEngine::DropEntry(qint64 seq) {
    if (FJournal == nullptr) return;
    const std::lock_guard<std::mutex> hold(FEntryLock);
    const std::optional<TJournalEntry> entry = FJournal->EntryAt(seq);
    if (!entry) return;
    if (entry->What == TJournalWrite::Insert && entry->Local != 0) {
        // What follows of a bag whose adding is dropped has nothing to apply to.
        for (const TJournalEntry& other : FJournal->Entries())
            if (other.Local == entry->Local) FJournal->Remove(other.Seq);
    } else {
        FJournal->Remove(seq);
    }
    ReadJournal();
    Changed();
}

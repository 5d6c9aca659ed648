#include "store/server/ServerUpgrade.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <iterator>

#include "store/StoreError.h"
#include "store/schema/HistorySchema.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/SchemaVersion.h"
#include "store/schema/ServerSentOnce.h"
#include "store/schema/ServerWrites.h"
#include "store/schema/SqlQuoting.h"
#include "store/server/ServerSession.h"
#include "store/server/ServerStates.h"

namespace {

// What an upgrade works on: the session of its transaction, the server as the messages name it,
// the width of a paging it adds, its report, and the register's names.
struct TUpgradeWork {
    const TSchemaSession& Session;
    QString Server;
    int PageWidth;
    TServerUpgrade& Report;
    QString Clients = QuotedServerTable(RegisterTableName());
    QString Added = QuotedIdentifier(QString::fromLatin1(kServerAddedColumn));
    QString Paging = QuotedServerTable(QString::fromLatin1(kServerPagingTable));
    QString Pages = QuotedServerTable(QString::fromLatin1(kServerPagesTable));
    QString SystemColumn = QString::fromLatin1(kServerSystemColumn);

    int Count(const QString& sql) const { return std::atoi(Session.Value(sql).constData()); }
    bool Holds(const QString& sql) const { return Session.Value(sql) == "t"; }
};

bool HasSystemColumn(const TUpgradeWork& work) {
    return work.Holds(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute WHERE "
                                     "attrelid = pg_catalog.to_regclass(%1) AND attname = %2 AND "
                                     "NOT attisdropped)")
                          .arg(SqlLiteral(work.Paging), SqlLiteral(work.SystemColumn)));
}

bool HasKeyConstraint(const TUpgradeWork& work) {
    return work.Holds(
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint WHERE "
                       "conrelid = %1::pg_catalog.regclass AND conname = %2)")
            .arg(SqlLiteral(work.Clients), SqlLiteral(QString::fromLatin1(kServerKeyConstraint))));
}

// Version 2: read page by page. The bags there get transaction 0, which every snapshot sees: a
// constant default, so the table is not written anew; the bags stored from now on get their own
// transaction. The pages are counted under the upgrade's lock, so no bag is stored or deleted
// between the count and the triggers.
void AddPaging(const TUpgradeWork& work) {
    const TSchemaSession& session = work.Session;
    session.Exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 pg_catalog.xid8 NOT NULL DEFAULT "
                                "'0'")
                     .arg(work.Clients, work.Added));
    session.Exec(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DEFAULT "
                                "pg_catalog.pg_current_xact_id()")
                     .arg(work.Clients, work.Added));
    for (const QString& statement : ServerPagingStatements(work.PageWidth)) session.Exec(statement);
    session.Exec(QStringLiteral("INSERT INTO %1 (page, bags) SELECT id / %3, pg_catalog.count(*) "
                                "FROM %2 GROUP BY 1")
                     .arg(work.Pages, work.Clients)
                     .arg(work.PageWidth));
    const TServerResult counted = session.Exec(
        QStringLiteral("SELECT COALESCE(pg_catalog.sum(bags), 0), pg_catalog.count(*) FROM %1")
            .arg(work.Pages));
    work.Report.PagingAdded = true;
    work.Report.Bags = std::strtoll(counted.Value(0, 0), nullptr, 10);
    work.Report.Pages = std::strtoll(counted.Value(0, 1), nullptr, 10);
}

// Version 3: the history of every change. It starts now: the bags there have none before it.
void AddHistory(const TUpgradeWork& work) {
    for (const QString& statement : ServerHistoryStatements()) work.Session.Exec(statement);
    work.Session.Exec(ServerHistoryTriggerStatement());
    work.Report.HistoryAdded = true;
}

// Version 4: the paging table records the server whose transactions stored the bags (a paging
// made at version 2 by this program has the column already).
void AddServerRecord(const TUpgradeWork& work) {
    work.Session.Exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 pg_catalog.text")
                          .arg(work.Paging, work.SystemColumn));
}

// Version 5: the desks write through the register's functions, and every key is the
// identity's, positive. A key below 1 is no key the table gives: it is left to the
// administrator.
void AddWrites(const TUpgradeWork& work) {
    const TSchemaSession& session = work.Session;
    if (work.Count(ServerWriteFunctionsQuery()) != kServerWriteFunctions) {
        for (const QString& statement : ServerWriteFunctionStatements()) session.Exec(statement);
        work.Report.WritesAdded = true;
    }
    if (HasKeyConstraint(work)) return;
    const QByteArray outside = session.Value(
        QStringLiteral("SELECT pg_catalog.count(*) FROM %1 WHERE id < 1").arg(work.Clients));
    if (outside != "0") {
        session.Fail(QStringLiteral("в таблице Clients есть сумки с ключом (id) меньше 1 (%1): "
                                    "такой ключ таблица не выдаёт, их записала не программа; их "
                                    "надо проверить вручную")
                         .arg(QString::fromUtf8(outside)));
    }
    session.Exec(ServerKeyConstraintStatement());
}

// Version 6: the writes sent once by an id of the desk's. The ids start now.
void AddSentOnce(const TUpgradeWork& work) {
    for (const QString& statement : ServerSentOnceStatements()) work.Session.Exec(statement);
}

using TUpgradeStep = void (*)(const TUpgradeWork&);
// The step that takes a register of version N to N + 1 is kUpgradeSteps[N - 1].
constexpr TUpgradeStep kUpgradeSteps[] = {AddPaging, AddHistory, AddServerRecord, AddWrites,
                                          AddSentOnce};
static_assert(std::size(kUpgradeSteps) == kServerRegisterVersion - 1);

// The register's version: the one it stores, or, in a register made before the version table,
// the one told from what it holds. Refused when a part is there only in part, when a stored
// version's parts are not all there, and when the register is newer than the program.
int RegisterVersion(const TUpgradeWork& work, bool* stored) {
    const TSchemaSession& session = work.Session;
    const int paging = work.Count(ServerPagingPartsQuery());
    const int history = work.Count(ServerHistoryPartsQuery());
    if (paging != 0 && paging != kServerPagingParts) {
        session.Fail(QStringLiteral("в таблице Clients есть лишь часть постраничного чтения "
                                    "(%1 из %2: столбец added, таблицы ClientsPaging и "
                                    "ClientsPages, триггеры); её надо проверить вручную")
                         .arg(paging)
                         .arg(kServerPagingParts));
    }
    if (history != 0 && history != kServerHistoryParts) {
        session.Fail(QStringLiteral("у таблицы Clients есть лишь часть истории изменений "
                                    "(%1 из %2: таблица ClientsHistory, функция и триггер "
                                    "ClientsHistoryWrite); её надо проверить вручную")
                         .arg(history)
                         .arg(kServerHistoryParts));
    }
    // What each version holds beyond the one before.
    const bool holds[] = {
        paging == kServerPagingParts,
        history == kServerHistoryParts,
        paging == kServerPagingParts && HasSystemColumn(work),
        work.Count(ServerWriteFunctionsQuery()) == kServerWriteFunctions && HasKeyConstraint(work),
        work.Count(ServerSentOncePartsQuery()) == kServerSentOnceParts,
    };
    *stored = work.Holds(ServerVersionTableQuery());
    if (!*stored) {
        int version = 1;
        while (version < kServerRegisterVersion && holds[version - 1]) ++version;
        return version;
    }
    const int version = work.Count(ServerVersionQuery());
    if (version > kServerRegisterVersion) {
        throw EStoreError(
            NewerSchemaMessage(QStringLiteral("Реестр на сервере (%1)").arg(work.Server), version,
                               kServerRegisterVersion) +
            QStringLiteral(" Реестр не обновлён, ничего не изменено."));
    }
    for (int step = 1; step < version; ++step) {
        if (!holds[step - 1]) {
            session.Fail(QStringLiteral("реестр версии %1 не держит всего, что есть в версии %2 "
                                        "(таблица ClientsVersion); его надо проверить вручную")
                             .arg(version)
                             .arg(step + 1));
        }
    }
    return version;
}

// What is checked at every upgrade, after the steps: the bags of a dump of another server and the
// server recorded as the register's.
class TRegisterRecord {
public:
    explicit TRegisterRecord(const TUpgradeWork& work)
        : FWork(work), FCurrent(CurrentServerSystem(work.Session)) {}

    // The server whose transactions stored the bags, as the paging table records it (empty in a
    // register made before it was recorded, or without the paging).
    QString Recorded() const {
        if (!HasSystemColumn(FWork)) return QString();
        return QString::fromUtf8(FWork.Session.Value(
            QStringLiteral("SELECT %1 FROM %2").arg(FWork.SystemColumn, FWork.Paging)));
    }
    // The bags can only lie in this server's future when they were stored by another server's
    // transactions: looked for only when the register's server is not this one (or is not
    // known). (A scan of the table: an administrator's command.)
    bool Restored() const {
        const QString recorded = Recorded();
        if (!recorded.isEmpty() && !FCurrent.isEmpty() && recorded == FCurrent) return false;
        return FWork.Holds(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE %2)")
                               .arg(FWork.Clients, Future()));
    }
    // This server recorded as the register's, when the role may know it.
    bool SystemRecorded() const { return FCurrent.isEmpty() || Recorded() == FCurrent; }
    // Marks the restored bags as stored by transaction 0, before every view: not a change of any
    // bag (no history row of its own) nor of its key, but one row of the history for the marking.
    void MarkRestored() const {
        const TSchemaSession& session = FWork.Session;
        const QString recorded = Recorded();
        const QString triggers[] = {QStringLiteral("ClientsKeyKept"),
                                    QString::fromLatin1(kServerHistoryTrigger)};
        for (const QString& trigger : triggers)
            session.Exec(QStringLiteral("ALTER TABLE %1 DISABLE TRIGGER %2")
                             .arg(FWork.Clients, QuotedIdentifier(trigger)));
        const TServerResult marked = session.Exec(QStringLiteral("UPDATE %1 SET %2 = '0' WHERE %3")
                                                      .arg(FWork.Clients, FWork.Added, Future()));
        FWork.Report.Marked = std::strtoll(PQcmdTuples(marked.Get()), nullptr, 10);
        for (const QString& trigger : triggers)
            session.Exec(QStringLiteral("ALTER TABLE %1 ENABLE TRIGGER %2")
                             .arg(FWork.Clients, QuotedIdentifier(trigger)));
        session.Exec(ServerRestoreHistoryStatement(),
                     {recorded.isEmpty() ? QStringLiteral("копия реестра другого сервера")
                                         : QStringLiteral("копия реестра сервера %1").arg(recorded),
                      QString::number(FWork.Report.Marked)});
    }
    void RecordThisServer() const { RecordServerSystem(FWork.Session, FCurrent); }

private:
    // Bags whose "added" no transaction of this server has reached yet: restored from a dump of
    // another server, they would stay out of every view until this server's transactions passed
    // them.
    QString Future() const {
        return QStringLiteral("%1 >= pg_catalog.pg_snapshot_xmax(pg_catalog.pg_current_snapshot())")
            .arg(FWork.Added);
    }

    const TUpgradeWork& FWork;
    QString FCurrent;
};

// Whether the register needs nothing: its version stored and the program's, nothing restored
// to mark, this server recorded.
bool UpToDate(const TUpgradeWork& work, int* version) {
    bool stored = false;
    *version = RegisterVersion(work, &stored);
    if (!stored || *version != kServerRegisterVersion) return false;
    const TRegisterRecord record(work);
    return !record.Restored() && record.SystemRecorded();
}

int PageWidthOf(const TUpgradeWork& work) {
    const TServerResult width =
        work.Session.Exec(QStringLiteral("SELECT width FROM %1").arg(work.Paging));
    return width.Rows() == 1 ? std::atoi(width.Value(0, 0)) : 0;
}

}  // namespace

TServerUpgrade UpgradeServerRegister(const QString& connectionString, int pageWidth) {
    const QString server = DescribeServer(connectionString);
    pg_conn* connection = ConnectToServer(connectionString, server);
    const TSchemaSession session(connection, [&](const QString& text, const QByteArray& state) {
        QString why = text;
        if (state == kUndefinedTable) {
            why = QStringLiteral(
                "таблицы Clients там нет (её создаёт команда kvirt-register "
                "create --server)");
        } else if (state == kLockNotAvailable) {
            why = QStringLiteral(
                "таблицей Clients дольше 30 с занято другое рабочее место; "
                "повторите позже");
        } else if (state == kInsufficientPrivilege) {
            why = QStringLiteral(
                      "%1 (обновляет реестр владелец таблицы Clients: "
                      "scripts/register-server.sh upgrade)")
                      .arg(text);
        }
        return QStringLiteral("Реестр на сервере (%1) не обновлён, ничего не изменено: %2")
            .arg(server, why);
    });
    TServerUpgrade upgrade;
    const TUpgradeWork work{session, server, pageWidth, upgrade};
    // Looked at first without holding up a desk.
    int version = 0;
    session.Exec(QStringLiteral("BEGIN"));
    if (UpToDate(work, &version)) {
        upgrade.FromVersion = upgrade.ToVersion = version;
        upgrade.PageWidth = PageWidthOf(work);
        session.Exec(QStringLiteral("ROLLBACK"));
        return upgrade;
    }
    session.Exec(QStringLiteral("ROLLBACK"));
    session.Begin();
    // Every desk waits while the register is upgraded. A desk's transaction in progress is
    // waited for, a while.
    session.Exec(QStringLiteral("SET LOCAL lock_timeout = '30s'"));
    session.Exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(work.Clients));
    // Looked at again under the lock: another upgrade may have been done meanwhile.
    const bool upToDate = UpToDate(work, &version);
    upgrade.FromVersion = version;
    if (!upToDate) {
        upgrade.Upgraded = true;
        for (; version < kServerRegisterVersion; ++version) kUpgradeSteps[version - 1](work);
        const TRegisterRecord record(work);
        if (record.Restored()) record.MarkRestored();
        if (!record.SystemRecorded()) record.RecordThisServer();
        for (const QString& statement : ServerVersionStatements(version)) session.Exec(statement);
    }
    upgrade.ToVersion = version;
    upgrade.PageWidth = PageWidthOf(work);
    session.Exec(upToDate ? QStringLiteral("ROLLBACK") : QStringLiteral("COMMIT"));
    return upgrade;
}

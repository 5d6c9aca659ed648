/*
 * Opens a register file through SQLite and lets it be used only after checking what it holds. Open
 * looks at the file on disk, opens it, then runs CheckRegister; from the SQLite opening on,
 * refusals go through Refuse, which closes the connection before it throws. Statements prepared on
 * the connection are kept in FPrepared until Close drops them. ReadOnlyMessage and
 * WriteErrorMessage put failed writes into words, using the path and busy timeout of this
 * connection.
 */
#include "store/sqlite/SqliteConnection.h"

#include <sqlite3.h>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "store/StoreError.h"
#include "store/StoreLog.h"
#include "store/schema/FileVersion.h"
#include "store/schema/RegisterSchema.h"
#include "store/schema/SchemaVersion.h"
#include "store/sqlite/RegisterFile.h"

namespace {

// The text is set into the middle of sentences, where stray spaces or a line break at its ends
// would show.
QString ErrorText(const TSqliteError& error) {
    return error.Text.trimmed();
}

}  // namespace

TADOConnection::TADOConnection(QObject* parent) : QObject(parent) {}

TADOConnection::~TADOConnection() {
    Close();
}

// A relative name is taken from the current folder at the time of the call: with /srv current,
// "data/../db.mdb" gives /srv/db.mdb. Open stores the result in FPath, so later messages name the
// same file even if the current folder changes.
QString TADOConnection::ResolvedPath() const {
    return QDir::cleanPath(QDir::current().absoluteFilePath(FFileName));
}

void TADOConnection::Open() {
    // An open connection stays as it is: the file is not checked again, and a changed FFileName
    // takes effect only after Close.
    if (Connected()) return;
    FPath = ResolvedPath();
    const QFileInfo info(FPath);
    if (!info.exists()) {
        throw EStoreError(QStringLiteral("Не найден файл базы данных: %1").arg(FPath));
    }
    // isFile() follows symbolic links, so a link to an ordinary file is accepted.
    if (!info.isFile()) {
        throw EStoreError(
            info.isDir()
                ? QStringLiteral("«%1» — не файл базы данных, а папка: реестр сумок не открыт.")
                      .arg(FPath)
                : QStringLiteral("«%1» — не обычный файл базы данных (устройство, канал или "
                                 "сокет): реестр сумок не открыт.")
                      .arg(FPath));
    }
    // SQLite takes a file of zero bytes for a valid empty database and would open it, so it is
    // caught here, with a message of its own.
    if (info.size() == 0) {
        throw EStoreError(
            QStringLiteral("Файл базы данных «%1» пуст: это не реестр сумок. Файл не изменён.")
                .arg(FPath));
    }
    // Without write access to the file (or to its folder, where SQLite keeps its journal) every
    // write would fail; open read-only so that the refusal is clear.
    FOpenedReadOnly =
        FReadOnly || !info.isWritable() || !QFileInfo(info.absolutePath()).isWritable();

    if (FDatabase.OpenFile(FPath, FOpenedReadOnly, FBusyTimeout) != SQLITE_OK) {
        // Copied first, because Refuse closes the connection that the error comes from.
        const TSqliteError error = FDatabase.Error();
        // The file may have gone between the check above and the opening; the message is then the
        // same as for a file that was never there.
        if (!QFileInfo::exists(FPath)) {
            Refuse(QStringLiteral("Не найден файл базы данных: %1").arg(FPath));
        }
        Refuse(QStringLiteral("Не удалось открыть файл базы данных «%1»: %2")
                   .arg(FPath, ErrorText(error)));
    }
    // Counts openings by SQLite, including those that CheckRegister goes on to refuse.
    ++FOpening;
    CheckRegister();
}

// Runs the first query on the tables. SQLite can open a file without reading it, so a file that is
// no database may show itself only here. The order matters: the register's table is looked for
// first, then foreign objects, then the version. On return the connection is open and accepted;
// otherwise it has been closed and EStoreError thrown.
void TADOConnection::CheckRegister() {
    QString type;
    TSqliteStatement query(FDatabase.Get(),
                           QByteArrayLiteral("SELECT type FROM sqlite_master WHERE name = ? "
                                             "COLLATE NOCASE"));
    const bool ok = query.Ok() && query.BindAll({RegisterTableName()});
    // When preparing or binding failed there is nothing to step, and the connection's error code
    // takes the place of the step's result, leading to the same error branch.
    const int status = ok ? query.Step() : FDatabase.Error().Code;
    if (status == SQLITE_ROW) {
        type = query.Text(0);
    } else if (status != SQLITE_DONE) {
        const TSqliteError error = FDatabase.Error();
        // Refuse does not return, so no case runs on into the next one.
        switch (error.Primary()) {
            case SQLITE_NOTADB:
            case SQLITE_CORRUPT:
                Refuse(QStringLiteral(
                           "Файл «%1» не является реестром сумок: это не база данных SQLite "
                           "(возможно, база другой программы или повреждённый файл). Файл не "
                           "изменён.")
                           .arg(FPath));
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
                Refuse(FileBusyOnReadMessage(FPath, FBusyTimeout));
            default:
                Refuse(QStringLiteral("Не удалось прочитать файл базы данных «%1»: %2")
                           .arg(FPath, ErrorText(error)));
        }
    }
    // `type` is still empty when nothing has the name, and is, for example, "view" when a view has
    // it; both are refused.
    if (type != QLatin1String("table")) {
        Refuse(QStringLiteral("В файле базы данных «%1» нет таблицы Clients: это не реестр сумок. "
                              "Файл не изменён.")
                   .arg(FPath));
    }
    // Nothing of the file's own that SQLite would run at the program's reads and writes.
    QString foreign;
    // ForeignSchemaObject throws without closing anything. Catching its error here sends it
    // through Refuse, which closes the connection, and adds the path to the message.
    try {
        foreign = ForeignSchemaObject(FDatabase.Get());
    } catch (const EStoreError& error) {
        Refuse(QStringLiteral("Не удалось прочитать файл базы данных «%1»: %2")
                   .arg(FPath, error.Message()));
    }
    if (!foreign.isEmpty()) Refuse(ForeignSchemaMessage(FPath, foreign));
    // A file a newer program made or upgraded: this one would not know what its tables hold.
    const int version = FileSchemaVersion(FDatabase.Get());
    // Equal and older versions pass, and so does a file with no recorded version, which counts as
    // 0.
    if (version > kRegisterFileVersion) {
        qCWarning(LogStore).noquote()
            << QStringLiteral("Реестр «%1» версии %2 не открыт: программа знает версии до %3")
                   .arg(FPath)
                   .arg(version)
                   .arg(kRegisterFileVersion);
        Refuse(NewerSchemaMessage(QStringLiteral("Реестр «%1»").arg(FPath), version,
                                  kRegisterFileVersion) +
               QStringLiteral(" Реестр не открыт, файл не изменён."));
    }
    qCDebug(LogStore).noquote() << QStringLiteral("Реестр «%1» открыт%2, версия схемы %3")
                                       .arg(FPath, FOpenedReadOnly
                                                       ? QStringLiteral(" только для чтения")
                                                       : QString())
                                       .arg(version);
}

// Always throws. Callers rely on this and have no return after it. A refused file is thus not left
// open behind the error.
void TADOConnection::Refuse(const QString& message) {
    Close();
    throw EStoreError(message);
}

// The statements go first: SQLite does not fully close a connection that still has unfinished
// statements. Pointers handed out by Prepared are invalid from here on.
void TADOConnection::Close() {
    FPrepared.clear();
    FDatabase.Close();
}

// Returns the statement kept for exactly this SQL text, preparing it at first use; texts that
// differ by one space are two entries. FPrepared owns the statement, so the caller must not delete
// it. A repeated call returns the same object as its last user left it, since nothing is reset
// here. If preparing fails the result is null and nothing is stored, so the next call tries again.
TSqliteStatement* TADOConnection::Prepared(const QByteArray& sql) {
    auto found = FPrepared.find(sql);
    if (found != FPrepared.end()) return found->second.get();
    auto statement = std::make_unique<TSqliteStatement>(FDatabase.Get(), sql);
    if (!statement->Ok()) return nullptr;
    return FPrepared.emplace(sql, std::move(statement)).first->second.get();
}

// `kind` selects the closing sentence, which says what was not done.
QString TADOConnection::ReadOnlyMessage(TWriteKind kind) const {
    return QStringLiteral(
               "Файл базы данных «%1» открыт только для чтения: изменения в нём "
               "невозможны. %2")
        .arg(FPath, NotDoneText(kind));
}

// Chooses by the primary code. SQLITE_READONLY gets the text of ReadOnlyMessage, so a refusal by
// SQLite reads the same as one made from that method directly. Codes without a case of their own
// are given in SQLite's words.
QString TADOConnection::WriteErrorMessage(const TSqliteError& error, TWriteKind kind) const {
    switch (error.Primary()) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return FileBusyOnWriteMessage(FPath, FBusyTimeout, kind);
        case SQLITE_READONLY:
            return ReadOnlyMessage(kind);
        case SQLITE_FULL:
            return QStringLiteral("Нет места на диске для файла базы данных «%1». %2")
                .arg(FPath, NotDoneText(kind));
        default:
            return QStringLiteral("База данных «%1» отказала в записи: %2. %3")
                .arg(FPath, ErrorText(error), NotDoneText(kind));
    }
}

/*
 * Gives the store's tests their registers and independent ways to look at them. SQLite registers
 * are written and read back through a separate connection, so a fault in the store cannot hide
 * itself; server registers get a fresh database for each test. Other helpers turn the data
 * module's records into plain values and texts for comparison, and run the register tool under a
 * time limit. Failures of the separate connection are thrown as exceptions, while those of the
 * server fixture are test assertions.
 */
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <stdexcept>

#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterColumns.h"
#include "store/schema/SqlQuoting.h"
#include "store/server/ServerCreate.h"
#include "tests/support/PostgresServer.h"

namespace storetest {

const QStringList& Columns() {
    return RegisterColumns();
}

Values Bag(const QVariant& number, const QVariant& package, const QVariant& recipient,
           const QVariant& account, const QVariant& inn, const QVariant& symbol,
           const QVariant& name) {
    return {number, package, recipient, account, inn, symbol, name};
}

void WriteRegister(const QString& path, const std::vector<Values>& rows, bool uniqueIndex) {
    Peer peer(path);
    QStringList columns;
    for (const TRegisterColumn& column : kRegisterColumns) {
        columns << QStringLiteral("\"%1\" %2")
                       .arg(QString::fromUtf8(column.Name),
                            column.Kind == TFieldKind::Integer
                                ? QStringLiteral("integer")
                                : QStringLiteral("text(%1)").arg(column.Size));
    }
    peer.Exec(QStringLiteral("CREATE TABLE Clients (%1)").arg(columns.join(", ")));
    // The index leaves out empty and NULL numbers, so several bags may lack one. It is made before
    // the rows go in, so a repeated number in `rows` makes its INSERT throw.
    if (uniqueIndex) {
        peer.Exec(
            QStringLiteral("CREATE UNIQUE INDEX BagNumber ON Clients (\"%1\") WHERE \"%1\" <> ''")
                .arg(Columns()[kBagNumberColumn]));
    }
    // One mark for each column, "?, ?, …", so every row must bring a value, if only a null one,
    // for each of them.
    const QStringList marks(qsizetype(kRegisterColumnCount), QStringLiteral("?"));
    for (const Values& row : rows) {
        peer.Exec(QStringLiteral("INSERT INTO Clients VALUES (%1)").arg(marks.join(", ")),
                  QVariantList(row.begin(), row.end()));
    }
}

Peer::Peer(const QString& path) {
    // Qt keeps connections by name, and adding a name again replaces the earlier one. The counter
    // gives each peer its own, so several can be open at once.
    static std::atomic<int> counter{0};
    FName = QStringLiteral("store-test-peer-%1").arg(++counter);
    FDatabase = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
    FDatabase.setDatabaseName(path);
    // No waiting on a lock: a statement that meets one held by the desk fails at once, and the
    // test sees it.
    FDatabase.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (!FDatabase.open())
        throw std::runtime_error("peer: " + FDatabase.lastError().text().toStdString());
}

Peer::~Peer() {
    FDatabase.close();
    // The handle is let go before the name is removed, as Qt warns of a connection still in use
    // otherwise.
    FDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(FName);
}

void Peer::Exec(const QString& sql, const QVariantList& values) {
    QSqlQuery query(FDatabase);
    bool ok = query.prepare(sql);
    if (ok) {
        // Values are bound only once the statement is prepared; after a failed prepare the error
        // reported below is that of the prepare.
        for (const QVariant& value : values) query.addBindValue(value);
        ok = query.exec();
    }
    if (!ok) {
        throw std::runtime_error("peer: " + sql.toStdString() + ": " +
                                 query.lastError().text().toStdString());
    }
}

std::vector<Values> Peer::Rows() {
    std::vector<Values> rows;
    QSqlQuery query(FDatabase);
    QString select = QStringLiteral("SELECT ");
    for (const QString& column : Columns()) select += QLatin1Char('"') + column + "\", ";
    // The rowid closes the list after the last column's comma; the loop below stops at the
    // register's columns, so it is not among the values returned.
    select += QStringLiteral("rowid FROM Clients ORDER BY rowid");
    if (!query.exec(select)) throw std::runtime_error(query.lastError().text().toStdString());
    while (query.next()) {
        Values row;
        // Qt gives a NULL as a null of some type; it is turned into an invalid QVariant, the form
        // in which the tests write NULL.
        for (int i = 0; i < Columns().size(); ++i)
            row.push_back(query.isNull(i) ? QVariant() : query.value(i));
        rows.push_back(row);
    }
    return rows;
}

// The same order as Rows(), so equal positions mean the same row as long as nothing is written in
// between.
std::vector<qint64> Peer::RowIds() {
    std::vector<qint64> ids;
    QSqlQuery query(FDatabase);
    if (!query.exec(QStringLiteral("SELECT rowid FROM Clients ORDER BY rowid")))
        throw std::runtime_error(query.lastError().text().toStdString());
    while (query.next()) ids.push_back(query.value(0).toLongLong());
    return ids;
}

std::vector<QStringList> Peer::Select(const QString& sql) {
    std::vector<QStringList> rows;
    QSqlQuery query(FDatabase);
    if (!query.exec(sql)) throw std::runtime_error(query.lastError().text().toStdString());
    while (query.next()) {
        QStringList row;
        for (int i = 0; i < query.record().count(); ++i) row << query.value(i).toString();
        rows.push_back(row);
    }
    return rows;
}

FileSnapshot FileSnapshot::Of(const QString& path) {
    QFile file(path);
    FileSnapshot snapshot;
    // A file that cannot be opened leaves the bytes empty, and a missing one has an invalid time,
    // so two snapshots of a missing file are equal.
    if (file.open(QIODevice::ReadOnly)) snapshot.Bytes = file.readAll();
    snapshot.Modified = QFileInfo(path).lastModified();
    return snapshot;
}

Values CurrentValues(const TADOTable& table) {
    Values values;
    for (const auto& field : table.Fields()) values.push_back(field->Value());
    return values;
}

QStringList CurrentTexts(const TADOTable& table) {
    QStringList texts;
    for (const auto& field : table.Fields()) texts << field->AsString();
    return texts;
}

void ServerRegisterTest::SetUp() {
    // A fatal failure here keeps the test's body from running, so no test goes on without a
    // server.
    ASSERT_TRUE(Server().Ok()) << Server().Problem().toStdString();
    FDatabase = Server().NewDatabase();
    CreateServerRegister(Connection());
}

QString ServerRegisterTest::Connection() const {
    return Server().SocketConnection(FDatabase);
}

QStringList ServerRegisterTest::Sql(const QString& sql) const {
    return Server().Sql(FDatabase, sql);
}

void ServerRegisterTest::Done(const QString& sql) const {
    const QStringList out = Sql(sql);
    // Only the first line of output is looked at; no output at all counts as done, as for a
    // statement that returns no rows.
    ASSERT_FALSE(!out.isEmpty() && out.first().startsWith("ERROR")) << sql.toStdString() << '\n'
                                                                    << out.join('\n').toStdString();
}

TJournalEntry JournalEntry(TJournalWrite what, TRowKey key, qint64 local) {
    TJournalEntry entry;
    entry.What = what;
    entry.Key = key;
    entry.Local = local;
    return entry;
}

QString Literal(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("NULL");
    // Only texts are quoted; any other value goes in as its bare text, so the number 5 becomes 5
    // and the text "5" a quoted literal.
    if (value.typeId() == QMetaType::QString) return SqlLiteral(value.toString());
    return value.toString();
}

std::vector<QStringList> GridTexts(TADOTable& table) {
    // Read as the grid reads them: fetched first (a table read page by page), then shown.
    table.FetchRows(0, table.RecordCount());
    std::vector<QStringList> rows;
    for (int row = 0; row < table.RecordCount(); ++row) {
        QStringList texts;
        for (int field = 0; field < int(table.Fields().size()); ++field)
            texts << table.DisplayText(row, field);
        rows.push_back(texts);
    }
    return rows;
}

TForm2& StoreTest::Load(const std::vector<Values>& rows, bool readOnly, int busyTimeout) {
    WriteRegister(Path(), rows);
    return LoadExisting(readOnly, busyTimeout);
}

TForm2& StoreTest::LoadExisting(bool readOnly, int busyTimeout) {
    // Replaces the data module of an earlier call, so references and field pointers taken from
    // that one must not be used any more.
    FForm = std::make_unique<TForm2>();
    FForm->ADOConnection1->SetDatabaseFile(Path());
    // The mode and timeout are set before Load(), so that they are in place when the register is
    // loaded.
    FForm->ADOConnection1->SetReadOnly(readOnly);
    FForm->ADOConnection1->SetBusyTimeout(busyTimeout);
    FForm->Load();
    return *FForm;
}

std::vector<Values> StoreTest::Stored() {
    // The connection lasts for this statement only and holds no lock on the file afterwards.
    return Peer(Path()).Rows();
}

QString ToolPath() {
#ifdef KVIRT_REGISTER_TOOL
    // A path fixed at build time wins; otherwise the environment variable of the same name is
    // read, which gives an empty path when unset.
    return QStringLiteral(KVIRT_REGISTER_TOOL);
#else
    return qEnvironmentVariable("KVIRT_REGISTER_TOOL");
#endif
}

ToolRun RunTool(const QStringList& args, const QString& workingDirectory) {
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(ToolPath(), args);
    return FinishRun(process);
}

ToolRun FinishRun(QProcess& process) {
    ToolRun run;
    // This also fails at once for a process that never started, so a missing tool gives -1 like a
    // timeout.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the kill to take effect, so that the caller does not destroy a QProcess still
        // running. The output read so far is dropped: `out` and `err` stay empty.
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() has no meaning, so -1 stands in its place.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

std::map<QString, QByteArray> Contents(const QString& folder) {
    std::map<QString, QByteArray> contents;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QFile file(dir.filePath(name));
        // A folder cannot be opened as a file, which is how it gets its mark; its own contents are
        // not listed.
        contents[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<dir>");
    }
    return contents;
}

}  // namespace storetest

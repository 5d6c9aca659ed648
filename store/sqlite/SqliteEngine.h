#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "store/RegisterEngine.h"
#include "store/sqlite/SqliteConnection.h"

// The register in an SQLite file, through the connection's database: rows keyed by rowid and
// read in rowid order. Every row is read at open; every statement binds its values.
class TSqliteEngine final : public TRegisterEngine {
public:
    // The connection outlives the engine.
    explicit TSqliteEngine(TADOConnection& connection);

    void Open(const TEngineTable& table) override;
    bool Opened() const override { return FConnection.Connected(); }
    bool Connected() const override { return FConnection.Connected(); }
    void ReadRows(TRowSink& sink) override;

    std::unique_ptr<TRegisterWrite> BeginWrite(TWriteKind kind) override;
    bool ValueTaken(int column, const QString& value, TRowKey own) override;
    TRowKey Insert(const std::vector<QVariant>& values) override;
    bool Update(TRowKey key, const std::vector<QVariant>& read,
                const std::vector<QVariant>& values) override;
    bool Delete(TRowKey key, const std::vector<QVariant>& read) override;
    bool RowExists(TRowKey key, TWriteKind kind) override;

private:
    void CheckColumns();
    // Defines kvirt_as_read on the connection, once on each opening of it.
    void DefineAsReadOnce();
    // Raises the database's refusal of an insert or update: EValueTaken for the unique index.
    [[noreturn]] void RefusePost(const TSqliteError& error) const;

    TADOConnection& FConnection;
    TEngineTable FTable;
    // The statements of the table opened, with its quoted names.
    QString FQuotedTable;
    QString FSelectSql;
    QString FInsertSql;
    QString FUpdateSql;
    QString FDeleteSql;
    // The history: the connection's triggers that write it.
    QStringList FHistoryTriggers;
    // The opening of the connection on which the history's triggers were made, its table seen
    // and the file's version found the program's: all stay for that connection's life, and need
    // not be looked for again.
    quint64 FHistoryReadyOn = 0;
    // The opening of the file on which kvirt_as_read was defined (0: none yet).
    quint64 FAsReadOn = 0;
};

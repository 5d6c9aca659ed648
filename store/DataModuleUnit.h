#pragma once

#include <QObject>

#include "store/DataSet.h"
#include "store/sqlite/SqliteConnection.h"

// The data module: the connection to `db.mdb`, the table `Clients` with its seven fields and the
// data source every data-aware control of the main window is bound to. Loading it opens the
// connection and then the table on its first record.
class TForm2 : public QObject {
    Q_OBJECT
public:
    explicit TForm2(QObject* parent = nullptr);
    ~TForm2() override;

    // Opens the connection, then the table. Throws EStoreError when the register cannot be
    // opened.
    void Load();

    // The register on the PostgreSQL server that `connectionString` names (libpq's form), in
    // place of the file db.mdb; before Load. `settingsFile`: the file the string was read from
    // (register.ini), empty for one given on the command line.
    void SetServer(const QString& connectionString, const QString& settingsFile = QString());
    const QString& Server() const { return FServer; }

    TADOConnection* ADOConnection1;
    TADOTable* ADOTable1;
    TDataSource* DataSource1;

    TField* ADOTable1WideStringField;   // "Номер сумки"
    TField* ADOTable1IntegerField2;     // "Номер пакета"
    TField* ADOTable1WideStringField2;  // "Получатель"
    TField* ADOTable1WideStringField3;  // "Счет"
    TField* ADOTable1WideStringField4;  // "Инн"
    TField* ADOTable1IntegerField;      // "Символ"
    TField* ADOTable1WideStringField5;  // "ФИО"

private:
    QString FServer;
};

extern TForm2* Form2;

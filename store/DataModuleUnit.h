#pragma once

#include <QObject>

#include "store/DataSet.h"
#include "store/sqlite/SqliteConnection.h"

class TJournalingEngine;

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
    // (register.ini), empty for one given on the command line. A desk's server (named by its
    // settings) has the desk's journal in front of it, beside the settings file: the writes that
    // cannot reach the server are kept there and sent when it answers (JournalingEngine.h).
    void SetServer(const QString& connectionString, const QString& settingsFile = QString());
    const QString& Server() const { return FServer; }
    // The register on the server with the desk's journal in front of it; null for a file.
    TJournalingEngine* Journaling() const { return FJournaling; }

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
    TJournalingEngine* FJournaling = nullptr;
};

extern TForm2* Form2;

#include "store/DataModuleUnit.h"

#include <QFileInfo>
#include <iterator>
#include <vector>

#include "store/journal/DeskJournal.h"
#include "store/journal/JournalingEngine.h"
#include "store/schema/RegisterColumns.h"
#include "store/schema/RegisterSchema.h"
#include "store/server/PostgresEngine.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QObject* parent)
    : QObject(parent),
      ADOConnection1(new TADOConnection(this)),
      ADOTable1(new TADOTable(this)),
      DataSource1(new TDataSource(this)) {
    setObjectName(QStringLiteral("Form2"));
    ADOConnection1->setObjectName(QStringLiteral("ADOConnection1"));
    ADOTable1->setObjectName(QStringLiteral("ADOTable1"));
    DataSource1->setObjectName(QStringLiteral("DataSource1"));

    ADOConnection1->SetDatabaseFile(QStringLiteral("db.mdb"));
    ADOTable1->SetConnection(ADOConnection1);
    ADOTable1->SetTableName(RegisterTableName());

    std::vector<TField*> fields;
    for (const TRegisterColumn& column : kRegisterColumns) {
        const Qt::Alignment alignment =
            (column.Alignment == TColumnAlignment::Right ? Qt::AlignRight : Qt::AlignLeft) |
            Qt::AlignVCenter;
        fields.push_back(&ADOTable1->AddField(QString::fromUtf8(column.Name), column.Kind,
                                              column.Size, column.DisplayWidth, alignment));
    }
    // The fields by the names the form's controls know them by, in the table's order.
    TField** const named[] = {&ADOTable1WideStringField,  &ADOTable1IntegerField2,
                              &ADOTable1WideStringField2, &ADOTable1WideStringField3,
                              &ADOTable1WideStringField4, &ADOTable1IntegerField,
                              &ADOTable1WideStringField5};
    static_assert(std::size(named) == kRegisterColumnCount);
    for (size_t i = 0; i < kRegisterColumnCount; ++i) *named[i] = fields[i];
    ADOTable1->SetUniqueField(
        fields[kBagNumberColumn]->Index(),
        QStringLiteral("Сумка с номером «%1» уже есть в реестре: номер сумки должен быть "
                       "уникальным. Запись не сохранена."));

    DataSource1->SetDataSet(ADOTable1);
    DataSource1->SetAutoEdit(true);
}

TForm2::~TForm2() {
    // The controls may be gone already: unbind them before the table drops a record being
    // edited, then close the connection while the table still exists.
    DataSource1->SetDataSet(nullptr);
    ADOTable1->Close();
    ADOConnection1->Close();
}

void TForm2::SetServer(const QString& connectionString, const QString& settingsFile) {
    FServer = connectionString;
    const int busy = ADOConnection1->BusyTimeout();
    const auto server = [connectionString, busy, settingsFile] {
        return std::make_unique<TPostgresEngine>(connectionString, busy, settingsFile);
    };
    if (settingsFile.isEmpty()) {
        // A server named outside a desk's settings: its writes reach it or are refused.
        FJournaling = nullptr;
        ADOTable1->SetEngine(server());
        return;
    }
    // The desk's journal beside the settings that name the server.
    auto engine = std::make_unique<TJournalingEngine>(
        server(), server, TDeskJournal::PathIn(QFileInfo(settingsFile).absolutePath()));
    FJournaling = engine.get();
    ADOTable1->SetEngine(std::move(engine));
}

void TForm2::Load() {
    if (!FServer.isEmpty()) {
        ADOTable1->Open();
        return;
    }
    ADOConnection1->Open();
    // A table that fails to open must not leave the file open, so that Load can be tried again
    // from the start.
    try {
        ADOTable1->Open();
    } catch (...) {
        ADOConnection1->Close();
        throw;
    }
}

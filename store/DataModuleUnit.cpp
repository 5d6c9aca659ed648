#include "store/DataModuleUnit.h"

#include "store/PostgresEngine.h"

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
    ADOTable1->SetTableName(QStringLiteral("Clients"));

    constexpr Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    constexpr Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    ADOTable1WideStringField =
        &ADOTable1->AddField(QStringLiteral("Номер сумки"), TFieldKind::WideString, 50, 13, left);
    ADOTable1IntegerField2 =
        &ADOTable1->AddField(QStringLiteral("Номер пакета"), TFieldKind::Integer, 0, 10, left);
    ADOTable1WideStringField2 =
        &ADOTable1->AddField(QStringLiteral("Получатель"), TFieldKind::WideString, 255, 28, left);
    ADOTable1WideStringField3 =
        &ADOTable1->AddField(QStringLiteral("Счет"), TFieldKind::WideString, 255, 29, left);
    ADOTable1WideStringField4 =
        &ADOTable1->AddField(QStringLiteral("Инн"), TFieldKind::WideString, 255, 21, left);
    ADOTable1IntegerField =
        &ADOTable1->AddField(QStringLiteral("Символ"), TFieldKind::Integer, 0, 9, right);
    ADOTable1WideStringField5 =
        &ADOTable1->AddField(QStringLiteral("ФИО"), TFieldKind::WideString, 100, 23, left);
    ADOTable1->SetUniqueField(
        ADOTable1WideStringField->Index(),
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
    ADOTable1->SetEngine(std::make_unique<TPostgresEngine>(
        connectionString, ADOConnection1->BusyTimeout(), settingsFile));
}

void TForm2::Load() {
    if (!FServer.isEmpty()) {
        ADOTable1->Open();
        return;
    }
    ADOConnection1->Open();
    try {
        ADOTable1->Open();
    } catch (...) {
        ADOConnection1->Close();
        throw;
    }
}

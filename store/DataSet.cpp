#include "store/DataSet.h"

#include <sqlite3.h>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "store/Connection.h"

namespace {

QString Quoted(const QString& identifier) {
    QString name = identifier;
    name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// "+5", "-0" and "0012" read as integers; a sign alone, spaces or any other character do not.
bool ParseInt32(const QString& text, int* value) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size()) return false;
    const qint64 limit = negative ? -qint64(std::numeric_limits<int>::min())
                                  : qint64(std::numeric_limits<int>::max());
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return false;
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > limit) return false;
    }
    *value = int(negative ? -magnitude : magnitude);
    return true;
}

// A row's values packed one after another: a kind byte, then for an integer its 4 or 8 bytes,
// for a real its 8 bytes, for a text or a blob a 7-bit-group length and the UTF-8 bytes or the
// bytes. One allocation per row instead of a QVariant array and a string per field.
enum class Packed : char { Null, Int32, Int64, Real, Text, Blob };

template <typename Bytes>
void PackLength(Bytes& out, quint32 length) {
    while (length >= 0x80) {
        out.push_back(char(0x80 | (length & 0x7f)));
        length >>= 7;
    }
    out.push_back(char(length));
}

template <typename Bytes, typename T>
void PackRaw(Bytes& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PackValue(QByteArray& out, const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        out.append(char(Packed::Null));
        return;
    }
    switch (value.typeId()) {
        case QMetaType::Int:
            out.append(char(Packed::Int32));
            PackRaw(out, qint32(value.toInt()));
            return;
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::UInt:
            out.append(char(Packed::Int64));
            PackRaw(out, qint64(value.toLongLong()));
            return;
        case QMetaType::Double:
            out.append(char(Packed::Real));
            PackRaw(out, value.toDouble());
            return;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            out.append(char(Packed::Blob));
            PackLength(out, quint32(bytes.size()));
            out.append(bytes);
            return;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            out.append(char(Packed::Text));
            PackLength(out, quint32(text.size()));
            out.append(text);
            return;
        }
    }
}

QByteArray PackValues(const std::vector<QVariant>& values) {
    thread_local QByteArray scratch;
    scratch.clear();
    for (const QVariant& value : values) PackValue(scratch, value);
    return QByteArray(scratch.constData(), scratch.size());  // exactly the size needed
}

class PackedReader {
public:
    explicit PackedReader(const QByteArray& packed) : FData(packed.constData()) {}

    QVariant Next() {
        switch (Packed(*FData++)) {
            case Packed::Null:
                return QVariant();
            case Packed::Int32:
                return QVariant(int(Raw<qint32>()));
            case Packed::Int64:
                return QVariant(qlonglong(Raw<qint64>()));
            case Packed::Real:
                return QVariant(Raw<double>());
            case Packed::Text: {
                const quint32 length = Length();
                const QString text = QString::fromUtf8(FData, qsizetype(length));
                FData += length;
                return QVariant(text);
            }
            case Packed::Blob: {
                const quint32 length = Length();
                QByteArray bytes(FData, qsizetype(length));
                FData += length;
                return QVariant(bytes);
            }
        }
        return QVariant();
    }

    void Skip() {
        switch (Packed(*FData++)) {
            case Packed::Null:
                return;
            case Packed::Int32:
                FData += 4;
                return;
            case Packed::Int64:
            case Packed::Real:
                FData += 8;
                return;
            case Packed::Text:
                FData += Length();
                return;
            case Packed::Blob:
                FData += Length();
                return;
        }
    }

private:
    template <typename T>
    T Raw() {
        T value;
        std::memcpy(&value, FData, sizeof value);
        FData += sizeof value;
        return value;
    }
    quint32 Length() {
        quint32 length = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = quint8(*FData++);
            length |= quint32(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return length;
        }
    }

    const char* FData;
};

std::vector<QVariant> UnpackValues(const QByteArray& packed, size_t count) {
    if (packed.isEmpty()) return std::vector<QVariant>(count);
    std::vector<QVariant> values;
    values.reserve(count);
    PackedReader reader(packed);
    for (size_t i = 0; i < count; ++i) values.push_back(reader.Next());
    return values;
}

// A column of the current result row, packed as PackValue packs the same value read as a
// QVariant; a stored integer that fits 32 bits in an integer field is kept as an int, as typed
// values are, and anything else a foreign register holds is kept as read.
void PackColumn(std::string& out, sqlite3_stmt* statement, int column, TFieldKind kind) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_NULL:
            out.push_back(char(Packed::Null));
            return;
        case SQLITE_INTEGER: {
            const qint64 number = sqlite3_column_int64(statement, column);
            if (kind == TFieldKind::Integer && number >= std::numeric_limits<int>::min() &&
                number <= std::numeric_limits<int>::max()) {
                out.push_back(char(Packed::Int32));
                PackRaw(out, qint32(number));
            } else {
                out.push_back(char(Packed::Int64));
                PackRaw(out, number);
            }
            return;
        }
        case SQLITE_FLOAT:
            out.push_back(char(Packed::Real));
            PackRaw(out, sqlite3_column_double(statement, column));
            return;
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
            const int size = sqlite3_column_bytes(statement, column);
            out.push_back(char(Packed::Blob));
            PackLength(out, quint32(size));
            out.append(bytes, size);
            return;
        }
        default: {
            // SQLite keeps text as UTF-8, the packed form too: the bytes are copied as they are.
            const auto* bytes =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            const int size = sqlite3_column_bytes(statement, column);
            out.push_back(char(Packed::Text));
            PackLength(out, quint32(size));
            out.append(bytes, size);
            return;
        }
    }
}

// The SQLite handle under a Qt connection.
sqlite3* SqliteHandle(QSqlDatabase& database) {
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// A prepared statement, finalised on every path.
class Statement {
public:
    Statement(sqlite3* handle, const QString& sql) {
        const QByteArray text = sql.toUtf8();
        FOk = sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &FStatement,
                                 nullptr) == SQLITE_OK;
    }
    ~Statement() { sqlite3_finalize(FStatement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return FOk; }
    sqlite3_stmt* Get() const { return FStatement; }

private:
    sqlite3_stmt* FStatement = nullptr;
    bool FOk = false;
};

QVariant UnpackValue(const QByteArray& packed, int field) {
    if (packed.isEmpty()) return QVariant();
    PackedReader reader(packed);
    for (int i = 0; i < field; ++i) reader.Skip();
    return reader.Next();
}

// Runs the statements of one write between BEGIN IMMEDIATE and COMMIT: the write lock is taken
// first, so that a check made inside (a unique bag number, an unchanged row) still holds when the
// row is written. Rolled back unless committed.
class WriteTransaction {
public:
    WriteTransaction(TADOConnection& connection, TADOConnection::WriteKind kind)
        : FConnection(connection), FKind(kind) {
        QSqlQuery query(FConnection.Database());
        if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            throw EStoreError(FConnection.WriteErrorMessage(query.lastError(), FKind));
        FOpen = true;
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction() {
        if (!FOpen) return;
        QSqlQuery query(FConnection.Database());
        query.exec(QStringLiteral("ROLLBACK"));
    }

    void Commit() {
        QSqlQuery query(FConnection.Database());
        if (!query.exec(QStringLiteral("COMMIT")))
            throw EStoreError(FConnection.WriteErrorMessage(query.lastError(), FKind));
        FOpen = false;
    }

private:
    TADOConnection& FConnection;
    TADOConnection::WriteKind FKind;
    bool FOpen = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TADOTable& dataSet, int index, QString fieldName, TFieldKind kind, int size,
               int displayWidth, Qt::Alignment alignment)
    : FDataSet(dataSet),
      FIndex(index),
      FFieldName(std::move(fieldName)),
      FKind(kind),
      FSize(kind == TFieldKind::Integer ? 0 : size),
      FDisplayWidth(displayWidth),
      FAlignment(alignment) {}

QVariant TField::Value() const {
    return FDataSet.CurrentValue(FIndex);
}

QString TField::AsString() const {
    return DisplayText(Value());
}

QString TField::DisplayText(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QString();
    if (value.typeId() == QMetaType::QByteArray) return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

void TField::SetAsString(const QString& text) {
    QVariant value;
    if (FKind == TFieldKind::Integer) {
        int number = 0;
        if (!text.isEmpty()) {
            if (!ParseInt32(text, &number)) {
                throw EConvertError(
                    QStringLiteral("«%1» не является допустимым целым значением (поле «%2»)")
                        .arg(text, FFieldName));
            }
            value = number;
        }
    } else if (!text.isEmpty()) {
        if (text.size() > FSize) {
            throw EConvertError(
                QStringLiteral(
                    "Текст «%1» не помещается в поле «%2»: в нём %3 знаков, допустимо не более %4")
                    .arg(text, FFieldName)
                    .arg(text.size())
                    .arg(FSize));
        }
        value = text;
    }
    FDataSet.SetCurrentValue(FIndex, value);
}

void TField::Clear() {
    FDataSet.SetCurrentValue(FIndex, QVariant());
}

bool TField::IsValidChar(QChar c) const {
    if (FKind == TFieldKind::Integer) {
        return c == QLatin1Char('+') || c == QLatin1Char('-') ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(QObject* parent) : QObject(parent) {}

TDataSource::~TDataSource() {
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TADOTable* dataSet) {
    if (dataSet == FDataSet) return;
    if (FDataSet) FDataSet->DetachSource(this);
    FDataSet = dataSet;
    if (FDataSet) FDataSet->AttachSource(this);
}

void TDataSource::AddLink(TDataLink* link) {
    if (link && std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end())
        FLinks.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) {
    FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
}

// ---------------------------------------------------------------------------------------------
// TADOTable

TADOTable::TADOTable(QObject* parent) : QObject(parent) {}

TADOTable::~TADOTable() {
    const std::vector<TDataSource*> sources = FSources;
    for (TDataSource* source : sources) source->SetDataSet(nullptr);
}

TField& TADOTable::AddField(const QString& name, TFieldKind kind, int size, int displayWidth,
                            Qt::Alignment alignment) {
    FFields.push_back(std::make_unique<TField>(*this, int(FFields.size()), name, kind, size,
                                               displayWidth, alignment));
    return *FFields.back();
}

void TADOTable::SetUniqueField(int fieldIndex, const QString& messageTemplate) {
    FUniqueField = fieldIndex;
    FUniqueMessage = messageTemplate;
}

TField* TADOTable::FieldByName(const QString& name) const {
    for (const auto& field : FFields)
        if (field->FieldName() == name) return field.get();
    return nullptr;
}

QString TADOTable::QuotedTable() const {
    return Quoted(FTableName);
}

void TADOTable::RequireActive() const {
    if (!Active()) throw EStoreError(QStringLiteral("Таблица %1 не открыта.").arg(FTableName));
}

TADOConnection& TADOTable::RequireConnection() const {
    if (!FConnection || !FConnection->Connected())
        throw EStoreError(
            QStringLiteral("Таблица %1 не связана с открытой базой данных.").arg(FTableName));
    return *FConnection;
}

void TADOTable::Open() {
    if (Active()) return;
    if (!FConnection)
        throw EStoreError(QStringLiteral("Таблица %1 не связана с базой данных.").arg(FTableName));
    if (!FConnection->Connected()) FConnection->Open();
    CheckColumns();
    ReadRows();
    FCurrent = FRows.empty() ? -1 : 0;
    FBuffer.clear();
    FModified = false;
    emit RowsReset();
    SetState(TDataSetState::Browse);
    NotifyRecordChanged();
}

void TADOTable::CheckColumns() {
    TADOConnection& connection = RequireConnection();
    QStringList columns;
    QSqlError error;
    {
        QSqlQuery query(connection.Database());
        query.setForwardOnly(true);
        bool ok = query.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
        if (ok) {
            query.addBindValue(FTableName);
            ok = query.exec();
        }
        if (!ok) error = query.lastError();
        while (ok && query.next()) columns << query.value(0).toString();
        query.finish();
    }
    if (error.isValid()) {
        throw EStoreError(QStringLiteral("Не удалось прочитать таблицу %1 файла «%2»: %3")
                              .arg(FTableName, connection.FilePath(), error.text()));
    }
    if (columns.isEmpty()) {
        throw EStoreError(
            QStringLiteral("В файле базы данных «%1» нет таблицы %2: это не реестр сумок.")
                .arg(connection.FilePath(), FTableName));
    }
    QStringList missing;
    for (const auto& field : FFields)
        if (!columns.contains(field->FieldName()))
            missing << QStringLiteral("«%1»").arg(field->FieldName());
    if (!missing.isEmpty()) {
        throw EStoreError(
            QStringLiteral("В таблице %1 файла базы данных «%2» не хватает столбцов: "
                           "%3. Это не реестр сумок. Файл не изменён.")
                .arg(FTableName, connection.FilePath(), missing.join(QStringLiteral(", "))));
    }
}

void TADOTable::ReadRows() {
    TADOConnection& connection = RequireConnection();
    const auto fail = [&](const QString& error) {
        FRows.clear();
        throw EStoreError(QStringLiteral("Не удалось прочитать таблицу %1 файла «%2»: %3")
                              .arg(FTableName, connection.FilePath(), error));
    };
    // Every row is read at open, so this loop is the start-up's cost with a large register: it
    // runs on the SQLite handle itself and packs each value straight from the column.
    sqlite3* handle = SqliteHandle(connection.Database());
    if (handle == nullptr) fail(QStringLiteral("нет соединения с базой данных"));

    QString select = QStringLiteral("SELECT rowid");
    for (const auto& field : FFields) select += QStringLiteral(", ") + Quoted(field->FieldName());
    select += QStringLiteral(" FROM ") + QuotedTable() + QStringLiteral(" ORDER BY rowid");
    Statement count(handle, QStringLiteral("SELECT count(*) FROM ") + QuotedTable());
    Statement rows(handle, select);
    if (!count.Ok() || !rows.Ok()) fail(QString::fromUtf8(sqlite3_errmsg(handle)));

    FRows.clear();
    FReadBlocks.clear();
    if (sqlite3_step(count.Get()) == SQLITE_ROW)
        FRows.reserve(size_t(sqlite3_column_int64(count.Get(), 0)));
    const int fieldCount = int(FFields.size());
    constexpr qsizetype kBlockSize = 1 << 20;
    char* block = nullptr;
    qsizetype blockFree = 0;
    std::string packed;
    int status;
    while ((status = sqlite3_step(rows.Get())) == SQLITE_ROW) {
        packed.clear();
        for (int i = 0; i < fieldCount; ++i)
            PackColumn(packed, rows.Get(), i + 1, FFields[size_t(i)]->Kind());
        const auto packedSize = qsizetype(packed.size());
        if (packedSize > blockFree) {
            const qsizetype size = std::max(kBlockSize, packedSize);
            FReadBlocks.push_back(std::make_unique<char[]>(size_t(size)));
            block = FReadBlocks.back().get();
            blockFree = size;
        }
        std::memcpy(block, packed.data(), packed.size());
        Row& row = FRows.emplace_back();
        row.RowId = sqlite3_column_int64(rows.Get(), 0);
        row.Values = QByteArray::fromRawData(block, packedSize);
        block += packedSize;
        blockFree -= packedSize;
    }
    if (status != SQLITE_DONE) fail(QString::fromUtf8(sqlite3_errmsg(handle)));
}

void TADOTable::Close() {
    if (!Active()) return;
    FBuffer.clear();
    FModified = false;
    FRows.clear();
    FRows.shrink_to_fit();
    FReadBlocks.clear();
    FCurrent = -1;
    emit RowsReset();
    SetState(TDataSetState::Inactive);
    NotifyRecordChanged();
}

bool TADOTable::Modified() const {
    if (!Active()) return false;
    if (FModified) return true;
    for (const TDataSource* source : FSources)
        for (const TDataLink* link : source->Links())
            if (link->PendingChange()) return true;
    return false;
}

int TADOTable::RecordCount() const {
    return int(FRows.size());
}

void TADOTable::SetState(TDataSetState state) {
    if (state == FState) return;
    FState = state;
    emit StateChanged();
}

void TADOTable::NotifyRecordChanged() {
    emit DataChanged();
    const std::vector<TDataSource*> sources = FSources;
    for (TDataSource* source : sources) {
        const std::vector<TDataLink*> links = source->Links();
        for (TDataLink* link : links) link->RecordChanged();
    }
}

void TADOTable::UpdateRecord() {
    const std::vector<TDataSource*> sources = FSources;
    for (TDataSource* source : sources) {
        const std::vector<TDataLink*> links = source->Links();
        for (TDataLink* link : links)
            if (link->PendingChange()) link->UpdateData();
    }
}

void TADOTable::AttachSource(TDataSource* source) {
    if (std::find(FSources.begin(), FSources.end(), source) == FSources.end())
        FSources.push_back(source);
}

void TADOTable::DetachSource(TDataSource* source) {
    FSources.erase(std::remove(FSources.begin(), FSources.end(), source), FSources.end());
}

QVariant TADOTable::CurrentValue(int field) const {
    if (field < 0 || field >= int(FFields.size())) return QVariant();
    if (Editing()) return FBuffer[size_t(field)];
    if (FCurrent < 0 || FCurrent >= RecordCount()) return QVariant();
    return UnpackValue(FRows[size_t(FCurrent)].Values, field);
}

QString TADOTable::DisplayText(int row, int field) const {
    if (row < 0 || row >= RecordCount() || field < 0 || field >= int(FFields.size()))
        return QString();
    if (row == FCurrent && Editing()) return TField::DisplayText(FBuffer[size_t(field)]);
    return TField::DisplayText(UnpackValue(FRows[size_t(row)].Values, field));
}

void TADOTable::SetCurrentValue(int field, const QVariant& value) {
    RequireActive();
    if (field < 0 || field >= int(FFields.size())) return;
    if (!Editing()) Edit();
    FBuffer[size_t(field)] = value;
    FModified = true;
    emit FieldChanged(field);
    emit RowChanged(FCurrent);
    const std::vector<TDataSource*> sources = FSources;
    for (TDataSource* source : sources) {
        const std::vector<TDataLink*> links = source->Links();
        for (TDataLink* link : links) link->FieldChanged(field);
    }
}

void TADOTable::Edit() {
    RequireActive();
    if (Editing()) return;
    if (IsEmpty()) {
        Insert();
        return;
    }
    FBuffer = UnpackValues(FRows[size_t(FCurrent)].Values, FFields.size());
    FModified = false;
    SetState(TDataSetState::Edit);
}

int TADOTable::LeaveRecord() {
    if (!Editing()) return -1;
    UpdateRecord();
    int dropped = -1;
    if (FModified) {
        WriteCurrent();
    } else if (FState == TDataSetState::Insert) {
        dropped = FCurrent;
        FRows.erase(FRows.begin() + FCurrent);
    }
    FBuffer.clear();
    FModified = false;
    FState = TDataSetState::Browse;  // StateChanged is emitted by the caller, once
    return dropped;
}

void TADOTable::MoveTo(int index) {
    RequireActive();
    if (IsEmpty()) return;
    index = std::clamp(index, 0, RecordCount() - 1);
    if (index == FCurrent) return;
    const int previous = FCurrent;
    const bool wasEditing = Editing();
    const int dropped = LeaveRecord();
    if (dropped >= 0 && index > dropped) --index;
    FCurrent = index;
    if (dropped >= 0) {
        emit RowsReset();
    } else {
        emit RowChanged(previous);
        emit RowChanged(FCurrent);
    }
    if (wasEditing) emit StateChanged();
    NotifyRecordChanged();
}

void TADOTable::Insert() {
    RequireActive();
    if (Editing()) {
        const int dropped = LeaveRecord();
        // A dropped new record gives its place to the record that was after it.
        if (dropped >= 0) FCurrent = dropped;
    }
    const int position = FCurrent < 0 ? 0 : std::min(FCurrent, RecordCount());
    FRows.insert(FRows.begin() + position, Row{});
    FCurrent = position;
    FBuffer.assign(FFields.size(), QVariant());
    FModified = false;
    emit RowsReset();
    SetState(TDataSetState::Insert);
    NotifyRecordChanged();
}

void TADOTable::Post() {
    RequireActive();
    UpdateRecord();
    if (!Editing()) return;
    if (!FModified) {
        // Nothing was given a value: there is nothing to write, and an untouched new record is
        // dropped, as leaving it would.
        Cancel();
        return;
    }
    WriteCurrent();
    FBuffer.clear();
    FModified = false;
    SetState(TDataSetState::Browse);
    emit RowChanged(FCurrent);
    NotifyRecordChanged();
}

void TADOTable::Cancel() {
    RequireActive();
    if (FState == TDataSetState::Edit) {
        FBuffer.clear();
        FModified = false;
        SetState(TDataSetState::Browse);
        emit RowChanged(FCurrent);
        NotifyRecordChanged();
    } else if (FState == TDataSetState::Insert) {
        RemoveCurrentRow();
    }
}

void TADOTable::RemoveCurrentRow() {
    FRows.erase(FRows.begin() + FCurrent);
    if (FCurrent >= RecordCount()) FCurrent = RecordCount() - 1;
    FBuffer.clear();
    FModified = false;
    emit RowsReset();
    SetState(TDataSetState::Browse);
    NotifyRecordChanged();
}

void TADOTable::Delete() {
    RequireActive();
    if (FState == TDataSetState::Insert) {
        Cancel();
        return;
    }
    if (IsEmpty()) {
        throw EStoreError(QStringLiteral("Нельзя удалить запись: в реестре нет ни одной записи."));
    }
    WriteDelete(FRows[size_t(FCurrent)]);
    RemoveCurrentRow();
}

// ---------------------------------------------------------------------------------------------
// Writing

void TADOTable::WriteCurrent() {
    TADOConnection& connection = RequireConnection();
    if (connection.ReadOnly())
        throw EStoreError(connection.ReadOnlyMessage(TADOConnection::WriteKind::Post));
    Row& row = FRows[size_t(FCurrent)];
    WriteTransaction transaction(connection, TADOConnection::WriteKind::Post);
    if (FUniqueField >= 0) {
        // An old register may hold duplicates already: a record is checked when it is new or
        // its number was changed, not when another of its fields was.
        const QString value = TField::DisplayText(FBuffer[size_t(FUniqueField)]);
        const bool changed =
            row.RowId < 0 || value != TField::DisplayText(UnpackValue(row.Values, FUniqueField));
        if (!value.isEmpty() && changed) CheckUnique(row.RowId);
    }
    qint64 rowId = row.RowId;
    if (rowId < 0) {
        rowId = WriteInsert();
    } else {
        WriteUpdate(row);
    }
    transaction.Commit();
    row.RowId = rowId;
    row.Values = PackValues(FBuffer);
}

void TADOTable::CheckUnique(qint64 ownRowId) {
    TADOConnection& connection = *FConnection;
    const QString value = TField::DisplayText(FBuffer[size_t(FUniqueField)]);
    const QString column = Quoted(FFields[size_t(FUniqueField)]->FieldName());
    // The term "<> ''" repeats the condition of the register's partial unique index, so that
    // SQLite looks the number up in it.
    QSqlQuery query(connection.Database());
    query.setForwardOnly(true);
    bool ok = query.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND %2 <> '' AND rowid "
                                           "IS NOT ? LIMIT 1")
                                .arg(QuotedTable(), column));
    if (ok) {
        query.addBindValue(value);
        query.addBindValue(ownRowId < 0 ? QVariant() : QVariant(ownRowId));
        ok = query.exec();
    }
    if (!ok) {
        throw EStoreError(
            connection.WriteErrorMessage(query.lastError(), TADOConnection::WriteKind::Post));
    }
    const bool taken = query.next();
    query.finish();
    if (taken) throw EStoreError(FUniqueMessage.arg(value));
}

qint64 TADOTable::WriteInsert() {
    TADOConnection& connection = *FConnection;
    QStringList columns;
    QStringList marks;
    for (const auto& field : FFields) {
        columns << Quoted(field->FieldName());
        marks << QStringLiteral("?");
    }
    QSqlQuery query(connection.Database());
    bool ok = query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(QuotedTable(), columns.join(QStringLiteral(", ")),
                                     marks.join(QStringLiteral(", "))));
    if (ok) {
        for (const QVariant& value : FBuffer) query.addBindValue(value);
        ok = query.exec();
    }
    if (!ok) RefusePost(query.lastError());
    return query.lastInsertId().toLongLong();
}

void TADOTable::RefusePost(const QSqlError& error) const {
    // SQLITE_CONSTRAINT_UNIQUE: the register's unique index on the bag number.
    if (FUniqueField >= 0 && error.nativeErrorCode() == QLatin1String("2067"))
        throw EStoreError(FUniqueMessage.arg(TField::DisplayText(FBuffer[size_t(FUniqueField)])));
    throw EStoreError(FConnection->WriteErrorMessage(error, TADOConnection::WriteKind::Post));
}

void TADOTable::WriteUpdate(const Row& row) {
    TADOConnection& connection = *FConnection;
    QStringList assignments;
    QString where = QStringLiteral("rowid = ?");
    for (const auto& field : FFields) {
        const QString column = Quoted(field->FieldName());
        assignments << column + QStringLiteral(" = ?");
        where += QStringLiteral(" AND ") + column + QStringLiteral(" IS ?");
    }
    QSqlQuery query(connection.Database());
    bool ok = query.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                .arg(QuotedTable(), assignments.join(QStringLiteral(", ")), where));
    if (ok) {
        for (const QVariant& value : FBuffer) query.addBindValue(value);
        query.addBindValue(row.RowId);
        for (const QVariant& value : UnpackValues(row.Values, FFields.size()))
            query.addBindValue(value);
        ok = query.exec();
    }
    if (!ok) RefusePost(query.lastError());
    if (query.numRowsAffected() == 0) RefuseConflict(row.RowId, false);
}

void TADOTable::WriteDelete(const Row& row) {
    TADOConnection& connection = RequireConnection();
    if (connection.ReadOnly())
        throw EStoreError(connection.ReadOnlyMessage(TADOConnection::WriteKind::Delete));
    WriteTransaction transaction(connection, TADOConnection::WriteKind::Delete);
    QString where = QStringLiteral("rowid = ?");
    for (const auto& field : FFields)
        where += QStringLiteral(" AND ") + Quoted(field->FieldName()) + QStringLiteral(" IS ?");
    {
        QSqlQuery query(connection.Database());
        bool ok =
            query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2").arg(QuotedTable(), where));
        if (ok) {
            query.addBindValue(row.RowId);
            for (const QVariant& value : UnpackValues(row.Values, FFields.size()))
                query.addBindValue(value);
            ok = query.exec();
        }
        if (!ok) {
            throw EStoreError(
                connection.WriteErrorMessage(query.lastError(), TADOConnection::WriteKind::Delete));
        }
        if (query.numRowsAffected() == 0) RefuseConflict(row.RowId, true);
    }
    transaction.Commit();
}

void TADOTable::RefuseConflict(qint64 rowId, bool deleting) {
    bool exists = true;
    {
        QSqlQuery query(FConnection->Database());
        query.setForwardOnly(true);
        if (query.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE rowid = ?").arg(QuotedTable()))) {
            query.addBindValue(rowId);
            if (query.exec()) exists = query.next();
        }
        query.finish();
    }
    const QString restart = QStringLiteral("Перезапустите программу, чтобы увидеть изменения.");
    if (deleting) {
        throw EStoreError(
            (exists ? QStringLiteral("Запись изменена другим пользователем после того, как была "
                                     "прочитана, и не удалена. ")
                    : QStringLiteral("Запись уже удалена другим пользователем после того, как "
                                     "была прочитана. ")) +
            restart);
    }
    throw EStoreError(
        (exists ? QStringLiteral("Запись изменена другим пользователем после того, как была "
                                 "прочитана; ")
                : QStringLiteral("Запись удалена другим пользователем после того, как была "
                                 "прочитана; ")) +
        QStringLiteral("ваши значения не сохранены в базе, но остались в форме. ") + restart);
}

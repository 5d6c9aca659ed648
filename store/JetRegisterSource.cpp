// The table `Clients` of a Jet 4 database, read with mdbtools' libmdb. The library finds the
// pages, rows and columns; the values are decoded here from the row's bytes, since the library's
// text conversion turns every character outside the Basic Multilingual Plane into "??".
// mdbtools.h includes glib.h inside its extern "C" block, where glib's C++ parts do not compile:
// glib comes first, and its include guard keeps it out of that block.
#include <glib.h>
#include <mdbtools.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QtEndian>
#include <cstdio>
#include <cstring>
#include <memory>

#include "store/RegisterFile.h"
#include "store/RegisterSource.h"
#include "store/StoreError.h"

namespace {

QString JetTypeName(int type) {
    switch (type) {
        case MDB_BOOL:
            return QStringLiteral("логический (Да/Нет)");
        case MDB_BYTE:
            return QStringLiteral("числовой (байт)");
        case MDB_INT:
            return QStringLiteral("числовой (целое)");
        case MDB_LONGINT:
            return QStringLiteral("числовой (длинное целое)");
        case MDB_MONEY:
            return QStringLiteral("денежный");
        case MDB_FLOAT:
            return QStringLiteral("числовой (одинарное с плавающей точкой)");
        case MDB_DOUBLE:
            return QStringLiteral("числовой (двойное с плавающей точкой)");
        case MDB_DATETIME:
            return QStringLiteral("дата/время");
        case MDB_BINARY:
            return QStringLiteral("двоичный");
        case MDB_TEXT:
            return QStringLiteral("текстовый");
        case MDB_OLE:
            return QStringLiteral("поле объекта OLE");
        case MDB_MEMO:
            return QStringLiteral("поле MEMO");
        case MDB_REPID:
            return QStringLiteral("код репликации");
        case MDB_NUMERIC:
            return QStringLiteral("числовой (действительное)");
        case MDB_COMPLEX:
            return QStringLiteral("составной");
        default:
            return QStringLiteral("неизвестный (код %1)").arg(type);
    }
}

bool IsIntegerType(int type) {
    return type == MDB_LONGINT || type == MDB_INT || type == MDB_BYTE;
}

// A Jet 4 text is UTF-16LE. With Unicode compression it starts with FF FE, then runs of
// one-byte characters (the high byte zero) and of two-byte characters follow, a zero byte
// switching from one kind of run to the other; it starts with a one-byte run.
QString DecodeJet4Text(const unsigned char* data, int size) {
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        QString text;
        text.reserve(size);
        bool oneByte = true;
        int i = 2;
        while (i < size) {
            if (data[i] == 0) {
                oneByte = !oneByte;
                ++i;
            } else if (oneByte) {
                text.append(QChar(char16_t(data[i])));
                ++i;
            } else if (i + 1 < size) {
                text.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
                i += 2;
            } else {
                break;  // half a character at the end holds none
            }
        }
        return text;
    }
    QString text(size / 2, Qt::Uninitialized);
    for (int i = 0; i < size / 2; ++i) text[i] = QChar(qFromLittleEndian<quint16>(data + 2 * i));
    return text;
}

// The library reports what it cannot read on the standard error stream, in English; the
// operator gets the program's own message instead.
class TQuietStandardError {
public:
    TQuietStandardError() {
        std::fflush(stderr);
        FSaved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (FSaved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~TQuietStandardError() {
        std::fflush(stderr);
        if (FSaved < 0) return;
        ::dup2(FSaved, STDERR_FILENO);
        ::close(FSaved);
    }
    TQuietStandardError(const TQuietStandardError&) = delete;
    TQuietStandardError& operator=(const TQuietStandardError&) = delete;

private:
    int FSaved = -1;
};

struct MdbCloser {
    void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct TableFreer {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};

class TJetRegisterSource final : public TRegisterSource {
public:
    explicit TJetRegisterSource(const QString& path) : FPath(path) {
        FMdb.reset(mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS));
        if (!FMdb) Damaged(QStringLiteral("не читается заголовок базы"));
        if (mdb_read_catalog(FMdb.get(), MDB_TABLE) == nullptr)
            Damaged(QStringLiteral("не читается каталог её объектов"));
        MdbCatalogEntry* clients = nullptr;
        for (unsigned i = 0; i < FMdb->num_catalog && clients == nullptr; ++i) {
            auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(FMdb->catalog, i));
            // Jet's names are case-insensitive, as the Windows program's queries were.
            if (entry->object_type == MDB_TABLE &&
                QString::fromUtf8(entry->object_name)
                        .compare(QLatin1String("Clients"), Qt::CaseInsensitive) == 0)
                clients = entry;
        }
        if (clients == nullptr) {
            throw EStoreError(QStringLiteral("В базе данных Jet «%1» нет таблицы Clients: это не "
                                             "реестр сумок. %2")
                                  .arg(FPath, NotBroughtOver()));
        }
        FTable.reset(mdb_read_table(clients));
        if (!FTable || mdb_read_columns(FTable.get()) == nullptr)
            Damaged(QStringLiteral("не читается описание таблицы Clients"));
        FindColumns();
        mdb_rewind_table(FTable.get());
    }

    qint64 RowCount() const override { return FTable->num_rows; }

    QString FormatName() const override {
        return FMdb->f->jet_version == MDB_VER_JET4
                   ? QStringLiteral("база данных Jet 4 (Microsoft Access 2000)")
                   : QStringLiteral("база данных Microsoft Access (ACE)");
    }

    bool Next(TImportRow& row) override {
        if (!mdb_fetch_row(FTable.get())) {
            // The library ends a scan at a page it cannot read as it ends it after the last row:
            // the table's own row count tells one from the other.
            if (FRead != qint64(FTable->num_rows)) {
                Damaged(QStringLiteral("в таблице Clients %1 строк, прочитано %2")
                            .arg(FTable->num_rows)
                            .arg(FRead));
            }
            return false;
        }
        ++FRead;
        const int pageSize = int(FMdb->fmt->pg_size);
        for (size_t i = 0; i < FColumns.size(); ++i) {
            const MdbColumn& column = *FColumns[i];
            const int start = column.cur_value_start;
            const int size = column.cur_value_len;
            if (size == 0) {  // null, or an empty text
                row[i].SetNull();
                continue;
            }
            if (start < 0 || size < 0 || start > pageSize - size)
                Damaged(QStringLiteral("строка %1 таблицы Clients выходит за свою страницу")
                            .arg(FRead));
            const unsigned char* data = FMdb->pg_buf + start;
            switch (column.col_type) {
                case MDB_TEXT:
                    row[i].SetText(DecodeJet4Text(data, size).toUtf8());
                    break;
                case MDB_LONGINT:
                    row[i].SetInteger(qFromLittleEndian<qint32>(data));
                    break;
                case MDB_INT:
                    row[i].SetInteger(qFromLittleEndian<qint16>(data));
                    break;
                default:  // MDB_BYTE
                    row[i].SetInteger(data[0]);
                    break;
            }
        }
        return true;
    }

private:
    [[noreturn]] void Damaged(const QString& detail) const {
        throw EStoreError(
            QStringLiteral("Файл «%1» — повреждённая база данных Jet (Microsoft Access): %2. %3")
                .arg(FPath, detail, NotBroughtOver()));
    }

    void FindColumns() {
        const QStringList& names = RegisterColumns();
        for (qsizetype i = 0; i < names.size(); ++i) {
            MdbColumn* found = nullptr;
            for (unsigned c = 0; c < FTable->num_cols && found == nullptr; ++c) {
                auto* column = static_cast<MdbColumn*>(g_ptr_array_index(FTable->columns, c));
                if (QString::fromUtf8(column->name).compare(names[i], Qt::CaseInsensitive) == 0)
                    found = column;
            }
            if (found == nullptr) {
                throw EStoreError(QStringLiteral("В таблице Clients базы данных Jet «%1» нет "
                                                 "столбца «%2»: это не реестр сумок. %3")
                                      .arg(FPath, names[i], NotBroughtOver()));
            }
            // "Номер пакета" and "Символ" are integers, the other five texts.
            const bool integer = i == 1 || i == 5;
            const int type = found->col_type;
            const int expectedSize = type == MDB_LONGINT ? 4 : type == MDB_INT ? 2 : 1;
            const bool usable =
                integer ? IsIntegerType(type) && found->col_size == expectedSize : type == MDB_TEXT;
            if (!usable) {
                throw EStoreError(
                    QStringLiteral("Столбец «%1» таблицы Clients базы данных Jet «%2» — %3, а "
                                   "нужен %4. %5")
                        .arg(names[i], FPath, JetTypeName(type),
                             integer ? QStringLiteral("числовой (длинное целое)")
                                     : QStringLiteral("текстовый"),
                             NotBroughtOver()));
            }
            FColumns[size_t(i)] = found;
        }
    }

    QString FPath;
    // Quiet while the library reads: made first, gone last.
    TQuietStandardError FQuiet;
    // The table goes before the database it was read from.
    std::unique_ptr<MdbHandle, MdbCloser> FMdb;
    std::unique_ptr<MdbTableDef, TableFreer> FTable;
    std::array<MdbColumn*, 7> FColumns{};
    qint64 FRead = 0;
};

}  // namespace

std::unique_ptr<TRegisterSource> OpenJetRegisterSource(const QString& path) {
    return std::make_unique<TJetRegisterSource>(path);
}

// Reading the table `Clients` of a Jet 4 database with mdbtools' libmdb into the Jet reader's
// answer (store/upkeep/JetReaderProtocol.h). The library finds the pages, rows and columns; the
// values are decoded here from the row's bytes, since the library's text conversion turns every
// character outside the Basic Multilingual Plane into "??".
// mdbtools.h includes glib.h inside its extern "C" block, where glib's C++ parts do not compile:
// glib comes first, and its include guard keeps it out of that block.
#include <glib.h>
#include <mdbtools.h>

#include <unistd.h>

#include <QString>
#include <QtEndian>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "store/upkeep/JetReaderProtocol.h"
#include "tools/JetReader.h"

namespace {

using namespace jetreader;

// A refusal of the file, sent in place of the rest of the answer.
struct TRefused {
    TRefusal Kind;
    TDamage Detail = TDamage::None;
    std::int64_t First = 0;
    std::int64_t Second = 0;
};

[[noreturn]] void Damaged(TDamage detail, std::int64_t first = 0, std::int64_t second = 0) {
    throw TRefused{TRefusal::Damaged, detail, first, second};
}

// The answer, written to the pipe in pieces of about 64 KiB.
class TAnswer {
public:
    // The answer goes to `pipe`.
    explicit TAnswer(int pipe) : FPipe(pipe) {}
    ~TAnswer() { Flush(); }
    TAnswer(const TAnswer&) = delete;
    TAnswer& operator=(const TAnswer&) = delete;

    void Header(TFormat format, std::int64_t rows) {
        std::string payload(kMagic, sizeof(kMagic));
        Put(payload, kVersion);
        payload.push_back(char(format));
        Put(payload, rows);
        Frame(TFrame::Header, payload);
    }
    void Row(const std::string& values) { Frame(TFrame::Row, values); }
    void End(std::int64_t rows) {
        std::string payload;
        Put(payload, rows);
        Frame(TFrame::End, payload);
    }
    void Refusal(const TRefused& refused) {
        std::string payload;
        payload.push_back(char(refused.Kind));
        payload.push_back(char(refused.Detail));
        Put(payload, refused.First);
        Put(payload, refused.Second);
        Frame(TFrame::Refusal, payload);
    }

    void Flush() {
        size_t done = 0;
        while (done < FBuffer.size()) {
            const ssize_t written = ::write(FPipe, FBuffer.data() + done, FBuffer.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) std::_Exit(4);
            done += size_t(written);
        }
        FBuffer.clear();
    }

    template <typename T>
    static void Put(std::string& to, T value) {
        const T little = qToLittleEndian(value);
        to.append(reinterpret_cast<const char*>(&little), sizeof(little));
    }

private:
    void Frame(TFrame type, const std::string& payload) {
        FBuffer.push_back(char(type));
        Put(FBuffer, std::uint32_t(payload.size()));
        FBuffer += payload;
        if (FBuffer.size() >= 64 * 1024) Flush();
    }

    int FPipe;
    std::string FBuffer;
};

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

struct TMdbCloser {
    void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct TTableFreer {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};

class TClientsReader {
public:
    explicit TClientsReader(const char* path) {
        FMdb.reset(mdb_open(path, MDB_NOFLAGS));
        if (!FMdb) Damaged(TDamage::Header);
        if (mdb_read_catalog(FMdb.get(), MDB_TABLE) == nullptr) Damaged(TDamage::Catalogue);
        CheckCatalogue();
        MdbCatalogEntry* clients = nullptr;
        for (unsigned i = 0; i < FMdb->num_catalog && clients == nullptr; ++i) {
            auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(FMdb->catalog, i));
            // Jet's names are case-insensitive, as the Windows program's queries were.
            if (entry->object_type == MDB_TABLE &&
                QString::fromUtf8(entry->object_name)
                        .compare(QLatin1String(kRegisterTable), Qt::CaseInsensitive) == 0)
                clients = entry;
        }
        if (clients == nullptr) throw TRefused{TRefusal::NoClientsTable};
        FTable.reset(mdb_read_table(clients));
        if (!FTable || mdb_read_columns(FTable.get()) == nullptr) Damaged(TDamage::TableDefinition);
        FindColumns();
        mdb_rewind_table(FTable.get());
    }

    std::int64_t RowCount() const { return FTable->num_rows; }

    TFormat Format() const {
        return FMdb->f->jet_version == MDB_VER_JET4 ? TFormat::Jet4 : TFormat::Ace;
    }

    // The next row's values in the answer's form; false after the last.
    bool Next(std::string& values) {
        const std::int64_t stated = RowCount();
        if (!mdb_fetch_row(FTable.get())) {
            // The library ends a scan at a page it cannot read as it ends it after the last row:
            // the table's own row count tells one from the other.
            if (FRead != stated) Damaged(TDamage::RowsMissing, stated, FRead);
            return false;
        }
        ++FRead;
        if (FRead > stated) Damaged(TDamage::RowsMissing, stated, FRead);
        values.clear();
        const int pageSize = int(FMdb->fmt->pg_size);
        for (const MdbColumn* columnPointer : FColumns) {
            const MdbColumn& column = *columnPointer;
            const int start = column.cur_value_start;
            const int size = column.cur_value_len;
            if (size == 0) {  // null, or an empty text
                values.push_back(char(TValueKind::Null));
                continue;
            }
            if (start < 0 || size < 0 || start > pageSize - size)
                Damaged(TDamage::RowOutsidePage, FRead);
            const unsigned char* data = FMdb->pg_buf + start;
            std::int64_t integer = 0;
            switch (column.col_type) {
                case MDB_TEXT: {
                    const QByteArray text = DecodeJet4Text(data, size).toUtf8();
                    values.push_back(char(TValueKind::Text));
                    TAnswer::Put(values, std::uint32_t(text.size()));
                    values.append(text.constData(), size_t(text.size()));
                    continue;
                }
                case MDB_LONGINT:
                    if (size < 4) Damaged(TDamage::RowOutsidePage, FRead);
                    integer = qFromLittleEndian<qint32>(data);
                    break;
                case MDB_INT:
                    if (size < 2) Damaged(TDamage::RowOutsidePage, FRead);
                    integer = qFromLittleEndian<qint16>(data);
                    break;
                default:  // MDB_BYTE
                    integer = data[0];
                    break;
            }
            values.push_back(char(TValueKind::Integer));
            TAnswer::Put(values, integer);
        }
        return true;
    }

private:
    // The library ends the catalogue at a page it cannot read as it ends it after its last
    // object: the catalogue table's (MSysObjects, defined on page 2) own row count tells one
    // from the other.
    void CheckCatalogue() {
        MdbCatalogEntry catalogue{};
        catalogue.mdb = FMdb.get();
        std::strncpy(catalogue.object_name, "MSysObjects", sizeof(catalogue.object_name) - 1);
        catalogue.object_type = MDB_TABLE;
        catalogue.table_pg = 2;
        const std::unique_ptr<MdbTableDef, TTableFreer> table(mdb_read_table(&catalogue));
        if (!table || mdb_read_columns(table.get()) == nullptr) Damaged(TDamage::Catalogue);
        mdb_rewind_table(table.get());
        std::uint64_t rows = 0;
        while (rows <= table->num_rows && mdb_fetch_row(table.get())) ++rows;
        if (rows != table->num_rows) Damaged(TDamage::Catalogue);
    }

    void FindColumns() {
        for (size_t i = 0; i < kColumns; ++i) {
            const QString name = QString::fromUtf8(kRegisterColumns[i].Name);
            MdbColumn* found = nullptr;
            for (unsigned c = 0; c < FTable->num_cols && found == nullptr; ++c) {
                auto* column = static_cast<MdbColumn*>(g_ptr_array_index(FTable->columns, c));
                if (QString::fromUtf8(column->name).compare(name, Qt::CaseInsensitive) == 0)
                    found = column;
            }
            if (found == nullptr) throw TRefused{TRefusal::MissingColumn, TDamage::None, qint64(i)};
            const int type = found->col_type;
            const int expectedSize = type == MDB_LONGINT ? 4 : type == MDB_INT ? 2 : 1;
            const bool usable = IsIntegerColumn(i)
                                    ? IsIntegerType(type) && found->col_size == expectedSize
                                    : type == MDB_TEXT;
            if (!usable) throw TRefused{TRefusal::WrongColumnKind, TDamage::None, qint64(i), type};
            FColumns[i] = found;
        }
    }

    // The table goes before the database it was read from.
    std::unique_ptr<MdbHandle, TMdbCloser> FMdb;
    std::unique_ptr<MdbTableDef, TTableFreer> FTable;
    std::array<MdbColumn*, kColumns> FColumns{};
    std::int64_t FRead = 0;
};

}  // namespace

void WriteJetAnswer(const char* path, int pipe) {
    TAnswer answer(pipe);
    try {
        TClientsReader reader(path);
        answer.Header(reader.Format(), reader.RowCount());
        std::string values;
        std::int64_t rows = 0;
        while (reader.Next(values)) {
            answer.Row(values);
            ++rows;
        }
        answer.End(rows);
    } catch (const TRefused& refused) {
        answer.Refusal(refused);
    }
    answer.Flush();
}

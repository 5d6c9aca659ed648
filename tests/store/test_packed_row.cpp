// The packed form a record's values are kept in: every kind of value reads back as it was packed
// (type and value), each value is found by its place among values of every width, the typed
// appenders an engine packs its columns with give the bytes packing the value itself gives, and
// rows kept in blocks stay intact as the blocks fill.
#include <gtest/gtest.h>

#include <QString>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "store/PackedRow.h"
#include "support/StoreTestSupport.h"

namespace {

struct Case {
    const char* what;
    QVariant value;  // as a reader gives it back
};

QString Repeated(const QString& piece, qsizetype times) {
    return piece.repeated(times);
}

QByteArray BlobOf(int size) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) bytes.append(char((i * 37 + 128) & 0xff));
    return bytes;
}

// Values of every kind, with texts and blobs on both sides of each change in the number of
// length bytes (128 and 16384 bytes).
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"null", QVariant()},
        {"zero", QVariant(0)},
        {"INT_MIN", QVariant(std::numeric_limits<int>::min())},
        {"INT_MAX", QVariant(std::numeric_limits<int>::max())},
        {"-1", QVariant(-1)},
        {"2^40", QVariant(qlonglong(1) << 40)},
        {"-2^40", QVariant(-(qlonglong(1) << 40))},
        {"int64 min", QVariant(std::numeric_limits<qlonglong>::min())},
        {"int64 max", QVariant(std::numeric_limits<qlonglong>::max())},
        {"small int64", QVariant(qlonglong(7))},
        {"real", QVariant(3.25)},
        {"tiny negative real", QVariant(-1e-300)},
        {"negative zero", QVariant(-0.0)},
        {"infinity", QVariant(std::numeric_limits<double>::infinity())},
        {"empty text", QVariant(QString(""))},
        {"Latin text", QVariant(QStringLiteral("105"))},
        {"Cyrillic text", QVariant(QStringLiteral("ООО «Ромашка», ёлка"))},
        {"text with a NUL", QVariant(QString::fromUtf8(QByteArray("a\0b", 3)))},
        {"text outside the BMP", QVariant(QString::fromUtf8("\xF0\x9F\x91\x9C сумка"))},
        {"text of 127 bytes", QVariant(Repeated(QStringLiteral("x"), 127))},
        {"text of 128 bytes", QVariant(Repeated(QStringLiteral("x"), 128))},
        // 100 characters, 200 bytes: the length counts bytes, not characters.
        {"Cyrillic text of 200 bytes", QVariant(Repeated(QStringLiteral("ж"), 100))},
        {"text of 16383 bytes", QVariant(Repeated(QStringLiteral("y"), 16383))},
        {"text of 16384 bytes", QVariant(Repeated(QStringLiteral("y"), 16384))},
        {"empty blob", QVariant(QByteArray(""))},
        {"blob", QVariant(QByteArray("\x00\xff\x80\x7f", 4))},
        {"blob of 300 bytes", QVariant(BlobOf(300))},
        {"blob of 20000 bytes", QVariant(BlobOf(20000))},
    };
    return cases;
}

std::vector<QVariant> AllValues() {
    std::vector<QVariant> values;
    for (const Case& c : Cases()) values.push_back(c.value);
    return values;
}

void ExpectSameValue(const QVariant& actual, const QVariant& expected) {
    EXPECT_EQ(actual.typeId(), expected.typeId())
        << "read as " << (actual.isValid() ? actual.typeName() : "null") << ", packed as "
        << (expected.isValid() ? expected.typeName() : "null");
    EXPECT_EQ(actual, expected);
    if (expected.typeId() == QMetaType::Double) {
        EXPECT_EQ(std::signbit(actual.toDouble()), std::signbit(expected.toDouble()));
    }
}

TEST(PackedRowTest, EachValueAloneReadsBackWithItsTypeAndValue) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const QByteArray packed = PackValues({c.value});
        const std::vector<QVariant> read = UnpackValues(packed, 1);
        ASSERT_EQ(read.size(), 1u);
        ExpectSameValue(read[0], c.value);
        ExpectSameValue(UnpackValue(packed, 0), c.value);
        // Nothing is left over or missing: the read value packs to the same bytes.
        EXPECT_EQ(PackValues(read), packed);
    }
}

TEST(PackedRowTest, EveryValueOfARowIsFoundAtItsPlace) {
    const std::vector<QVariant> values = AllValues();
    // Forwards and backwards, so that each kind is skipped before and after each other kind.
    for (const bool reversed : {false, true}) {
        std::vector<QVariant> row = values;
        if (reversed) std::reverse(row.begin(), row.end());
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        const QByteArray packed = PackValues(row);
        const std::vector<QVariant> read = UnpackValues(packed, row.size());
        ASSERT_EQ(read.size(), row.size());
        for (size_t i = 0; i < row.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectSameValue(read[i], row[i]);
            ExpectSameValue(UnpackValue(packed, int(i)), row[i]);
        }
        EXPECT_EQ(PackValues(read), packed);
        // The first values of a row are read without the rest.
        const std::vector<QVariant> firstThree = UnpackValues(packed, 3);
        ASSERT_EQ(firstThree.size(), 3u);
        for (size_t i = 0; i < 3; ++i) ExpectSameValue(firstThree[i], row[i]);
    }
}

TEST(PackedRowTest, AnEmptyPackingIsARowOfNulls) {
    const std::vector<QVariant> read = UnpackValues(QByteArray(), 7);
    ASSERT_EQ(read.size(), 7u);
    for (const QVariant& value : read) EXPECT_FALSE(value.isValid());
    EXPECT_FALSE(UnpackValue(QByteArray(), 4).isValid());
}

TEST(PackedRowTest, OtherIntegerTypesReadBackAsSixtyFourBitIntegers) {
    const struct {
        const char* what;
        QVariant given;
        QVariant read;
    } cases[] = {
        {"unsigned above INT_MAX", QVariant(4000000000u), QVariant(qlonglong(4000000000))},
        {"unsigned zero", QVariant(0u), QVariant(qlonglong(0))},
        {"long", QVariant::fromValue(long(-5)), QVariant(qlonglong(-5))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectSameValue(UnpackValues(PackValues({c.given}), 1)[0], c.read);
    }
}

// The SQLite engine packs each column with the typed appenders, straight from the column; the
// data set compares and repacks those rows as QVariants, so both must give the same bytes.
TEST(PackedRowTest, TheTypedAppendersPackAsTheValueItselfPacks) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::string typed;
        TPackedWriter writer(typed);
        switch (c.value.typeId()) {
            case QMetaType::UnknownType:
                writer.Null();
                break;
            case QMetaType::Int:
                writer.Int32(c.value.toInt());
                break;
            case QMetaType::LongLong:
                writer.Int64(c.value.toLongLong());
                break;
            case QMetaType::Double:
                writer.Real(c.value.toDouble());
                break;
            case QMetaType::QString: {
                const QByteArray utf8 = c.value.toString().toUtf8();
                writer.Text(utf8.constData(), utf8.size());
                break;
            }
            case QMetaType::QByteArray: {
                const QByteArray bytes = c.value.toByteArray();
                writer.Blob(bytes.constData(), bytes.size());
                break;
            }
            default:
                FAIL() << "no appender for " << c.value.typeName();
        }
        EXPECT_EQ(QByteArray(typed.data(), qsizetype(typed.size())), PackValues({c.value}));
    }
}

TEST(PackedRowTest, RowsKeptInBlocksStayIntactAsTheBlocksFill) {
    // Enough rows to fill several blocks, and one row larger than a block.
    const auto rowValues = [](int i) {
        if (i == 500) return std::vector<QVariant>{QVariant(QString(3 << 20, QLatin1Char('z')))};
        return std::vector<QVariant>{QVariant(QString::number(100000 + i)), QVariant(i),
                                     QVariant(QStringLiteral("ООО Предприятие № %1").arg(i)),
                                     QVariant(), QVariant(BlobOf(i % 257))};
    };
    constexpr int kRows = 20000;
    TPackedBlocks blocks;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first fill" : "after Clear");
        std::vector<QByteArray> kept;
        for (int i = 0; i < kRows; ++i) {
            const QByteArray packed = PackValues(rowValues(i));
            kept.push_back(
                blocks.Keep(std::string_view(packed.constData(), size_t(packed.size()))));
        }
        for (int i = 0; i < kRows; ++i) {
            const std::vector<QVariant> expected = rowValues(i);
            const std::vector<QVariant> read = UnpackValues(kept[size_t(i)], expected.size());
            ASSERT_EQ(read, expected) << "row " << i;
        }
        kept.clear();
        blocks.Clear();
    }
    EXPECT_TRUE(blocks.Keep(std::string_view()).isEmpty());
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>

#include "TestSupport.h"
#include "errors/OperatorError.h"
#include "voucher/WorkbookView.h"

namespace {

TEST(ParseCellAddress, ReadsA1AddressesOfAnXlsSheet) {
    const struct {
        const char* Text;
        std::optional<TCellPosition> Cell;
    } cases[] = {
        {"A1", TCellPosition{0, 0}},
        {"DV12", TCellPosition{125, 11}},
        {"Z9", TCellPosition{25, 8}},
        {"AA10", TCellPosition{26, 9}},
        {"IV65536", TCellPosition{255, 65535}},
        {"IW1", std::nullopt},  // past the last column of an .xls sheet
        {"A65537", std::nullopt},
        {"A0", std::nullopt},
        {"a1", std::nullopt},
        {"", std::nullopt},
        {"12", std::nullopt},
        {"DV", std::nullopt},
        {"ABC1", std::nullopt},
        {"A1 ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCellAddress(c.Text), c.Cell) << c.Text;
}

// ---- Workbooks made here: a compound file of 512-byte sectors around a Workbook stream ----

void Put16(QByteArray& to, qsizetype at, std::uint16_t value) {
    to[at] = char(value & 0xff);
    to[at + 1] = char(value >> 8);
}
void Put32(QByteArray& to, qsizetype at, std::uint32_t value) {
    Put16(to, at, std::uint16_t(value & 0xffff));
    Put16(to, at + 2, std::uint16_t(value >> 16));
}

QByteArray Record(std::uint16_t type, const QByteArray& data) {
    QByteArray record(4, '\0');
    Put16(record, 0, type);
    Put16(record, 2, std::uint16_t(data.size()));
    return record + data;
}

// A sheet's substream: BOF, WINDOW2 (the grid shown), SELECTION of one cell, EOF.
QByteArray SheetSubstream() {
    QByteArray window(18, '\0');
    Put16(window, 0, 0x02B6);
    QByteArray selection(15, '\0');
    selection[0] = 3;        // the pane
    Put16(selection, 7, 1);  // one range
    return Record(0x0809, QByteArray(16, '\0')) + Record(0x023E, window) +
           Record(0x001D, selection) + Record(0x000A, {});
}

// A Workbook stream whose globals name `sheets` sheets, all at the one substream after them.
QByteArray WorkbookStream(int sheets) {
    QByteArray globals = Record(0x0809, QByteArray(16, '\0'));
    const qsizetype boundSheet = 4 + 9;
    const qsizetype start = globals.size() + sheets * boundSheet + 4;
    for (int i = 0; i < sheets; ++i) {
        QByteArray data(9, '\0');
        Put32(data, 0, std::uint32_t(start));
        data[6] = 1;
        data[8] = 'A';
        globals += Record(0x0085, data);
    }
    globals += Record(0x000A, {});
    QByteArray stream = globals + SheetSubstream();
    if (stream.size() < 4096) stream += QByteArray(4096 - stream.size(), '\0');
    return stream;
}

// The compound file: the header, its allocation table, the directory (`roots` root entries, then
// the Workbook stream's entry) and the stream.
QByteArray CompoundFile(const QByteArray& stream, int roots = 1) {
    const qsizetype sector = 512;
    const qsizetype streamSectors = (stream.size() + sector - 1) / sector;
    const qsizetype directorySectors = ((roots + 1) * 128 + sector - 1) / sector;
    qsizetype fatSectors = 1;
    while (fatSectors * (sector / 4) < fatSectors + directorySectors + streamSectors) ++fatSectors;
    QByteArray header(512, '\0');
    header.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    Put16(header, 0x18, 0x3E);
    Put16(header, 0x1A, 3);
    Put16(header, 0x1C, 0xFFFE);
    Put16(header, 0x1E, 9);
    Put16(header, 0x20, 6);
    Put32(header, 0x2C, std::uint32_t(fatSectors));
    Put32(header, 0x30, std::uint32_t(fatSectors));
    Put32(header, 0x38, 4096);
    Put32(header, 0x3C, 0xFFFFFFFE);
    Put32(header, 0x44, 0xFFFFFFFE);
    for (int i = 0; i < 109; ++i)
        Put32(header, 0x4C + 4 * i, i < fatSectors ? std::uint32_t(i) : 0xFFFFFFFF);
    QByteArray fat(fatSectors * sector, '\xff');
    qsizetype next = 0;
    for (qsizetype i = 0; i < fatSectors; ++i) Put32(fat, 4 * next++, 0xFFFFFFFD);
    for (const qsizetype count : {directorySectors, streamSectors})
        for (qsizetype i = 0; i < count; ++i, ++next)
            Put32(fat, 4 * next, i + 1 < count ? std::uint32_t(next + 1) : 0xFFFFFFFE);
    QByteArray directory(directorySectors * sector, '\0');
    const auto entry = [&](int index, const QString& name, int type, std::uint32_t start,
                           std::uint32_t size) {
        const qsizetype at = qsizetype(index) * 128;
        for (qsizetype i = 0; i < name.size(); ++i) Put16(directory, at + 2 * i, name[i].unicode());
        Put16(directory, at + 64, std::uint16_t(2 * (name.size() + 1)));
        directory[at + 66] = char(type);
        Put32(directory, at + 68, 0xFFFFFFFF);
        Put32(directory, at + 72, 0xFFFFFFFF);
        Put32(directory, at + 76, 0xFFFFFFFF);
        Put32(directory, at + 116, start);
        Put32(directory, at + 120, size);
    };
    for (int i = 0; i < roots; ++i) entry(i, QStringLiteral("Root Entry"), 5, 0xFFFFFFFE, 0);
    entry(roots, QStringLiteral("Workbook"), 2, std::uint32_t(fatSectors + directorySectors),
          std::uint32_t(stream.size()));
    QByteArray data = stream;
    data += QByteArray(streamSectors * sector - stream.size(), '\0');
    return header + fat + directory + data;
}

// A workbook made here reads as one: the generator makes what the reader takes.
TEST(MadeWorkbook, AWellMadeWorkbookIsRead) {
    QTemporaryDir dir;
    const QString path = dir.filePath("made.xls");
    WriteBytes(path, CompoundFile(WorkbookStream(1)));
    const std::optional<TWorkbookView> view = ReadWorkbookView(path);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->CurrentCells, std::vector<TCellPosition>{TCellPosition{}});
    EXPECT_EQ(view->GridLines, std::vector<bool>{true});
}

// The reader is bounded by the file: an allocation table larger than the file's sectors (which
// would take gigabytes), a second root entry, sheets whose substreams overlap (100 000 at one
// offset), a file larger than 4 MiB: each gives no view, at once, and a write refuses it and
// leaves it as it was.
TEST(MadeWorkbook, WhatTheFileCannotHoldIsRefusedAtOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("made.xls");
    QByteArray hugeTable = CompoundFile(WorkbookStream(1));
    Put16(hugeTable, 0x1E, 16);      // sectors of 64 KiB
    Put32(hugeTable, 0x2C, 100000);  // as many table sectors
    Put32(hugeTable, 0x44, 0);       // the further list a loop
    hugeTable += QByteArray(3 * 65536 - hugeTable.size(), '\0');
    const struct {
        const char* What;
        QByteArray File;
    } cases[] = {
        {"a table of more sectors than the file", hugeTable},
        {"two root entries", CompoundFile(WorkbookStream(1), 2)},
        {"100 000 sheets at one offset", CompoundFile(WorkbookStream(100000))},
        {"over 4 MiB", CompoundFile(WorkbookStream(1) + QByteArray(5 * 1024 * 1024, '\0'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        WriteBytes(path, c.File);
        EXPECT_FALSE(ReadWorkbookView(path).has_value());
        EXPECT_THROW(WriteWorkbookView(path, TSheetCell{0, {1, 1}}, false), EOperatorError);
        EXPECT_EQ(ReadBytes(path), c.File);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"made.xls"});
    }
}

// A write replaces the file whole: a new file in its place with the old one's mode, nothing left
// beside it, the cell and the grid lines changed in one replacement.
TEST(MadeWorkbook, AWriteReplacesTheFileWholeWithItsMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath("made.xls");
    WriteBytes(path, CompoundFile(WorkbookStream(1)));
    ASSERT_TRUE(QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    WriteWorkbookView(path, TSheetCell{0, {3, 40}}, false);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    const std::optional<TWorkbookView> view = ReadWorkbookView(path);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->CurrentCells, std::vector<TCellPosition>{(TCellPosition{3, 40})});
    EXPECT_EQ(view->GridLines, std::vector<bool>{false});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"made.xls"});
}

#ifdef KVIRT_TEMPLATE

// The voucher template as the build makes it: an .xls that LibreOffice wrote.
class TemplateView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::copy(KVIRT_TEMPLATE, FPath));
        FBytes = ReadBytes(FPath);
        ASSERT_GT(FBytes.size(), 4096);
    }
    QTemporaryDir FDir;
    QString FPath = FDir.filePath("temp.xls");
    QByteArray FBytes;
};

TEST_F(TemplateView, HoldsTheCurrentCellOfEachSheet) {
    const std::optional<TWorkbookView> view = ReadWorkbookView(FPath);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->ActiveSheet, 0);
    const std::vector<TCellPosition> expected = {{0, 0}, {0, 0}, {121, 16}, {0, 0}};  // DR17
    EXPECT_EQ(view->CurrentCells, expected);
    // The vouchers show on the screen as they print, without the grid between the cells.
    EXPECT_EQ(view->GridLines, std::vector<bool>(4, false));
}

TEST_F(TemplateView, ShowsOrHidesTheGridLinesInPlace) {
    WriteGridLines(FPath, true);
    const QByteArray after = ReadBytes(FPath);
    ASSERT_EQ(after.size(), FBytes.size());
    int changed = 0;
    for (qsizetype i = 0; i < after.size(); ++i) changed += after[i] != FBytes[i];
    EXPECT_EQ(changed, 4);  // one bit of each sheet's window record
    std::optional<TWorkbookView> view = ReadWorkbookView(FPath);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->GridLines, std::vector<bool>(4, true));
    EXPECT_EQ(view->CurrentCells[2], (TCellPosition{121, 16}));  // DR17
    WriteGridLines(FPath, false);
    EXPECT_EQ(ReadBytes(FPath), FBytes);
}

TEST_F(TemplateView, WritesACurrentCellInPlace) {
    WriteCurrentCell(FPath, 1, {3, 40});  // D41 on sheet 2
    WriteCurrentCell(FPath, 2, {0, 0});   // sheet 3 back to A1
    const QByteArray after = ReadBytes(FPath);
    ASSERT_EQ(after.size(), FBytes.size());
    int changed = 0;
    for (qsizetype i = 0; i < after.size(); ++i) changed += after[i] != FBytes[i];
    EXPECT_GT(changed, 0);
    EXPECT_LE(changed, 2 * 14);  // only the two selection records
    const std::optional<TWorkbookView> view = ReadWorkbookView(FPath);
    ASSERT_TRUE(view.has_value());
    const std::vector<TCellPosition> expected = {{0, 0}, {3, 40}, {0, 0}, {0, 0}};
    EXPECT_EQ(view->CurrentCells, expected);
}

TEST_F(TemplateView, RefusesWhatItCannotWrite) {
    const struct {
        int Sheet;
        TCellPosition Cell;
        const char* Reason;
    } cases[] = {
        {4, {0, 0}, "has no sheet 5"},
        {-1, {0, 0}, "has no sheet 0"},
        {0, {256, 0}, "outside"},
        {0, {0, 65536}, "outside"},
    };
    for (const auto& c : cases) {
        try {
            WriteCurrentCell(FPath, c.Sheet, c.Cell);
            ADD_FAILURE() << "wrote sheet " << c.Sheet;
        } catch (const EOperatorError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Reason))) << e.what();
        }
    }
    EXPECT_EQ(ReadBytes(FPath), FBytes);
}

// A damaged or foreign file gives no view (or, cut only after its workbook stream, the same
// view), and a refused write leaves it as it was: every truncation of the template, bytes
// flipped through the compound file's header and sector lists, and files that are no workbook.
TEST_F(TemplateView, DamagedFilesGiveNoViewAndStayUntouched) {
    const std::optional<TWorkbookView> intact = ReadWorkbookView(FPath);
    ASSERT_TRUE(intact.has_value());
    const QString damaged = FDir.filePath("damaged.xls");
    const auto sameAsIntact = [&](const std::optional<TWorkbookView>& view) {
        return !view || (view->ActiveSheet == intact->ActiveSheet &&
                         view->CurrentCells == intact->CurrentCells);
    };
    for (const QByteArray& foreign :
         {QByteArray(), QByteArray("not a workbook"), QByteArray(512, '\0'),
          FBytes.left(8) + QByteArray(600, 'x')}) {
        WriteBytes(damaged, foreign);
        EXPECT_FALSE(ReadWorkbookView(damaged).has_value()) << foreign.size();
        EXPECT_THROW(WriteCurrentCell(damaged, 2, {1, 1}), EOperatorError);
        EXPECT_THROW(WriteGridLines(damaged, true), EOperatorError);
        EXPECT_EQ(ReadBytes(damaged), foreign);
    }
    int truncatedWithoutView = 0;
    for (qsizetype size = 0; size < FBytes.size(); size += 509) {
        WriteBytes(damaged, FBytes.left(size));
        const std::optional<TWorkbookView> view = ReadWorkbookView(damaged);
        EXPECT_TRUE(sameAsIntact(view)) << "cut at " << size;
        truncatedWithoutView += !view;
    }
    EXPECT_GT(truncatedWithoutView, 10);
    for (qsizetype at = 0x2C; at < 0x200; at += 4) {
        QByteArray flipped = FBytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
        flipped[at + 3] = static_cast<char>(0x7F);
        WriteBytes(damaged, flipped);
        ReadWorkbookView(damaged);  // must neither crash nor read outside the file
        try {
            WriteCurrentCell(damaged, 2, {1, 1});
        } catch (const EOperatorError&) {
            EXPECT_EQ(ReadBytes(damaged), flipped) << "flipped at " << at;
        }
        WriteBytes(damaged, flipped);
        try {
            WriteGridLines(damaged, true);
        } catch (const EOperatorError&) {
            EXPECT_EQ(ReadBytes(damaged), flipped) << "flipped at " << at;
        }
    }
    EXPECT_FALSE(ReadWorkbookView(FDir.filePath("missing.xls")).has_value());
}

#endif

}  // namespace

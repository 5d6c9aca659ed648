// The archive of the exported vouchers: where register.ini puts it, the names of its files, a
// PDF written under a temporary name and given its own without ever replacing a file, what a
// failure leaves (nothing), and the listing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "errors/OperatorError.h"
#include "tests/support/TestText.h"
#include "tests/support/UnprivilegedRun.h"
#include "voucher/VoucherArchive.h"

namespace {

const QByteArray kPdf = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

// Every file and folder under `folder`, hidden ones too, relative to it.
QStringList Tree(const QString& folder) {
    QStringList found;
    const QDir root(folder);
    for (const QFileInfo& info :
         root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        found << info.fileName();
        if (info.isDir())
            for (const QString& inner : Tree(info.filePath()))
                found << info.fileName() + '/' + inner;
    }
    found.sort();
    return found;
}

std::function<void(const QString&)> Writes(const QByteArray& bytes) {
    return [bytes](const QString& path) { WriteBytes(path, bytes); };
}

class VoucherArchive : public ::testing::Test {
protected:
    QString Archive() const { return FDir.filePath("архив"); }
    QTemporaryDir FDir;
    const QDateTime FAt{QDate(2027, 1, 5), QTime(9, 4, 7)};
};

}  // namespace

TEST_F(VoucherArchive, TheFolderIsRegisterIniArchiveFolderOrVouchersBesideTheRegister) {
    const QString ini = FDir.filePath("register.ini");
    EXPECT_EQ(VoucherArchiveFolder(FDir.path()), FDir.filePath("vouchers"));  // no register.ini
    const struct {
        const char* Ini;
        QString Folder;
    } cases[] = {
        {"[register]\nserver=\n", FDir.filePath("vouchers")},
        {"[archive]\nfolder=бланки/2027\n", FDir.filePath("бланки/2027")},
        {"[archive]\nfolder=/srv/archive/../vouchers\n", "/srv/vouchers"},
        {"[archive]\nfolder=\n", QString()},  // no archive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ini);
        WriteBytes(ini, c.Ini);
        EXPECT_EQ(VoucherArchiveFolder(FDir.path()), c.Folder);
    }
}

TEST(ArchiveBagName, KeepsLettersDigitsAndDashesOnly) {
    const struct {
        QString Bag, Name;
    } cases[] = {
        {"105", "105"},     {"А-12_б", "А-12_б"},
        {"12/3", "12_3"},   {"../../etc", "______etc"},
        {" 7 8 ", "_7_8_"}, {"a\nb\tc", "a_b_c"},
        {"", "_"},          {QString(60, u'9'), QString(50, u'9')},
    };
    for (const auto& c : cases) EXPECT_EQ(ArchiveBagName(c.Bag), c.Name) << c.Bag.toStdString();
}

// The first export of a bag in a second takes the plain name, the next ones "-2", "-3": a file
// already there (another desk's, an old copy) is never written over. Nothing but the PDFs is
// left.
TEST_F(VoucherArchive, APdfTakesItsNameInTheMonthsFolderAndReplacesNoFile) {
    const QString first = ArchivePdf(Archive(), "105/А", FAt, Writes(kPdf));
    EXPECT_EQ(first, Archive() + "/2027/01/bag-105_А-2027-01-05-090407.pdf");
    EXPECT_EQ(ReadBytes(first), kPdf);
    const QString taken = Archive() + "/2027/01/bag-105_А-2027-01-05-090407-2.pdf";
    WriteBytes(taken, "another desk's file");
    const QString third = ArchivePdf(Archive(), "105/А", FAt, Writes(kPdf + "\n"));
    EXPECT_EQ(third, Archive() + "/2027/01/bag-105_А-2027-01-05-090407-3.pdf");
    EXPECT_EQ(ReadBytes(taken), "another desk's file");
    EXPECT_EQ(ReadBytes(first), kPdf);
    EXPECT_EQ(Tree(Archive()),
              QStringList({"2027", "2027/01", "2027/01/bag-105_А-2027-01-05-090407-2.pdf",
                           "2027/01/bag-105_А-2027-01-05-090407-3.pdf",
                           "2027/01/bag-105_А-2027-01-05-090407.pdf"}));
}

// A PDF not written, written in part (a full disk cuts it short) or the office's refusal: an
// error that says so, and no file left behind, not even the temporary one.
TEST_F(VoucherArchive, AFailedWriteLeavesNothingAndSaysWhy) {
    const struct {
        const char* Case;
        std::function<void(const QString&)> Write;
        const char* Says;
    } cases[] = {
        {"nothing written", [](const QString&) {}, "записан не полностью"},
        {"cut short", Writes(kPdf.left(30)), "записан не полностью"},
        {"not a PDF", Writes("<html>" + kPdf), "записан не полностью"},
        {"refused",
         [](const QString&) { throw EOperatorError("PDF-файл не записан: офис не ответил"); },
         "офис не ответил"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        try {
            ArchivePdf(Archive(), "105", FAt, c.Write);
            ADD_FAILURE() << "no error";
        } catch (const EOperatorError& error) {
            EXPECT_TRUE(error.Message().contains(QString::fromUtf8(c.Says)))
                << error.Message().toStdString();
        }
        EXPECT_EQ(Tree(Archive()), QStringList({"2027", "2027/01"}));
    }
}

// A folder the operator may not write: told, with the folder, and nothing written.
TEST_F(VoucherArchive, AFolderWithoutWriteRightsIsTold) {
    if (RanAsUnprivilegedUser()) return;
    QTemporaryDir own;
    ASSERT_TRUE(QDir(own.path()).mkpath("архив/2027/01"));
    const QString archive = QDir(own.path()).filePath("архив");
    for (const QString& folder : {archive + "/2027/01", archive + "/2027", archive})
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    bool written = false;
    for (const QDateTime& at : {FAt, QDateTime(QDate(2027, 2, 1), QTime(8, 0))}) {
        try {
            ArchivePdf(archive, "105", at, [&](const QString&) { written = true; });
            ADD_FAILURE() << "no error";
        } catch (const EOperatorError& error) {
            EXPECT_TRUE(error.Message().contains("нет прав на запись"))
                << error.Message().toStdString();
            EXPECT_TRUE(error.Message().contains(archive)) << error.Message().toStdString();
        }
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(Tree(archive), QStringList({"2027", "2027/01"}));
    for (const QString& folder : {archive + "/2027/01", archive + "/2027", archive})
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(VoucherArchive, ListsThePdfsOldestFirstAndOneBagsOnRequest) {
    ArchivePdf(Archive(), "105", FAt, Writes(kPdf));
    ArchivePdf(Archive(), "105", FAt, Writes(kPdf));
    ArchivePdf(Archive(), "7", FAt.addDays(-40), Writes(kPdf));
    ArchivePdf(Archive(), "105", FAt.addSecs(-1), Writes(kPdf));
    // Not the archive's: other names, a hidden temporary file, a folder of another shape.
    WriteBytes(Archive() + "/2027/01/notes.txt", "x");
    WriteBytes(Archive() + "/2027/01/.bag-1-2027-01-05-090407.pdf.0000abcd.part", "x");
    ASSERT_TRUE(QDir(Archive()).mkpath("копии"));
    WriteBytes(Archive() + "/копии/bag-1-2027-01-05-090407.pdf", kPdf);
    WriteBytes(Archive() + "/2027/01/bag-1-2027-13-05-090407.pdf", kPdf);

    QStringList all;
    for (const TArchivedVoucher& pdf : ListVoucherArchive(Archive()))
        all << pdf.At.toString("yyyy-MM-dd HH:mm:ss") + " " + pdf.Bag + " " +
                   QFileInfo(pdf.Path).fileName();
    EXPECT_EQ(all, QStringList({"2026-11-26 09:04:07 7 bag-7-2026-11-26-090407.pdf",
                                "2027-01-05 09:04:06 105 bag-105-2027-01-05-090406.pdf",
                                "2027-01-05 09:04:07 105 bag-105-2027-01-05-090407.pdf",
                                "2027-01-05 09:04:07 105 bag-105-2027-01-05-090407-2.pdf"}));
    EXPECT_EQ(ListVoucherArchive(Archive(), "105").size(), 3u);
    EXPECT_EQ(ListVoucherArchive(Archive(), "7").size(), 1u);
    EXPECT_TRUE(ListVoucherArchive(Archive(), "10").empty());
    EXPECT_THROW(ListVoucherArchive(FDir.filePath("нет такой")), EOperatorError);
}

#ifdef KVIRT_REGISTER_TOOL
// kvirt-register archive FOLDER [BAG]: a line a PDF, oldest first (the moment, the bag, the
// file); an empty archive or bag says so and is no failure; a missing folder is one.
TEST_F(VoucherArchive, KvirtRegisterListsTheArchive) {
    const auto run = [&](const QStringList& args, int* code, QString* errors = nullptr) {
        QProcess tool;
        tool.setWorkingDirectory(FDir.path());
        tool.start(QStringLiteral(KVIRT_REGISTER_TOOL), QStringList{"archive"} + args);
        EXPECT_TRUE(tool.waitForFinished(60000));
        *code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        if (errors) *errors = QString::fromUtf8(tool.readAllStandardError());
        return QString::fromUtf8(tool.readAllStandardOutput());
    };
    ArchivePdf(Archive(), "105", FAt, Writes(kPdf));
    ArchivePdf(Archive(), "7/1", FAt.addSecs(-60), Writes(kPdf));
    int code = 0;
    EXPECT_EQ(run({"архив"}, &code), "2027-01-05 09:03:07\t7_1\t" + Archive() +
                                         "/2027/01/bag-7_1-2027-01-05-090307.pdf\n" +
                                         "2027-01-05 09:04:07\t105\t" + Archive() +
                                         "/2027/01/bag-105-2027-01-05-090407.pdf\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run({Archive(), "7/1"}, &code), "2027-01-05 09:03:07\t7_1\t" + Archive() +
                                                  "/2027/01/bag-7_1-2027-01-05-090307.pdf\n");
    QString errors;
    EXPECT_EQ(run({Archive(), "8"}, &code, &errors), "");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(errors.contains("бланков сумки «8» нет")) << errors.toStdString();
    EXPECT_EQ(run({"нет такой"}, &code, &errors), "");
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(errors.contains("не найдена")) << errors.toStdString();
    run({}, &code);
    EXPECT_EQ(code, 2);
    run({Archive(), "1", "2"}, &code);
    EXPECT_EQ(code, 2);
}
#endif

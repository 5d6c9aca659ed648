// A register of the Windows program (a Jet 4 db.mdb) met at start-up: the operator is asked
// whether to bring it over, and the program then starts on it as usual, or ends with the file as
// it was.
#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>

#include "store/upkeep/RegisterSource.h"

#include "AppFixture.h"

namespace {

using ::testing::ElementsAre;

QString Fixture(const char* name) {
    return QStringLiteral(KVIRT_JET_FIXTURES "/") + QString::fromLatin1(name);
}

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class JetStartup : public AppFixture {
protected:
    // db.mdb in the current folder becomes a copy of the Jet fixture `name`.
    void PutJetRegister(const char* name) {
        const QString path = DbPath();
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(Fixture(name), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        FOriginal = Bytes(path);
    }
    QString DbPath() const { return QDir(FDir.path()).filePath(QStringLiteral("db.mdb")); }
    QString KeptPath() const { return QDir(FDir.path()).filePath(QStringLiteral("db-jet4.mdb")); }
    QStringList Names() const {
        return QDir(FDir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QString Question() const {
        return QStringLiteral(
                   "Файл «%1» — реестр сумок в формате Jet (Microsoft Access) программы для "
                   "Windows.\n\nПеренести его в формат этой программы? Все сумки будут "
                   "перенесены в новый файл «db.mdb», а исходный файл останется в той же папке "
                   "под именем «db-jet4.mdb».")
            .arg(DbPath());
    }

    QByteArray FOriginal;
};

TEST_F(JetStartup, OkBringsTheRegisterOverAndStartsOnItsFirstBag) {
    PutJetRegister("jet4-register.mdb");
    FBoxes.Answers = {true};
    Start();

    ASSERT_EQ(FBoxes.Entries.size(), 2u) << FBoxes.Texts().join(" | ").toStdString();
    EXPECT_EQ(FBoxes.Entries[0].Kind, "question");
    EXPECT_EQ(FBoxes.Entries[0].Text, Question());
    EXPECT_EQ(FBoxes.Entries[1].Kind, "message");
    EXPECT_EQ(FBoxes.Entries[1].Text,
              QStringLiteral("Перенесено 7 сумок из «%1» в «%2»\nНомера сумок, которые "
                             "встречаются больше одного раза: 105 (2)")
                  .arg(KeptPath(), DbPath()));

    // The first bag is current and its code is built, as at every start.
    EXPECT_EQ(FW->DBEdit1->text(), QStringLiteral("105"));
    EXPECT_EQ(FW->DBEdit2->text(), QStringLiteral("ООО «Ромашка»"));
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 7);
    EXPECT_TRUE(QString::fromStdU16String(FW->QRCode().Text())
                    .startsWith(QStringLiteral("№ сумки:105;\r\n№ пакета:77;\r\n")));
    EXPECT_GT(FW->QRCode().RowCount(), 0);

    // The register brought over has its first backup; the Jet original is not copied.
    EXPECT_THAT(Names(), ElementsAre("backup", "db-jet4.mdb", "db.mdb"));
    EXPECT_EQ(
        QDir(QDir(FDir.path()).filePath(QStringLiteral("backup"))).entryList(QDir::Files),
        QStringList{QStringLiteral("db-%1.mdb").arg(QDate::currentDate().toString(Qt::ISODate))});
    EXPECT_EQ(Bytes(KeptPath()), FOriginal);
    EXPECT_TRUE(Bytes(DbPath()).startsWith("SQLite format 3"));
    EXPECT_EQ(StoredRows().size(), 7u);
}

TEST_F(JetStartup, CancelEndsTheStartupWithTheFileUntouched) {
    PutJetRegister("jet4-register.mdb");
    FBoxes.Answers = {false};
    FProgram = std::make_unique<TProgram>();
    FProgram->FirmFolder = FDir.path();
    EXPECT_FALSE(FProgram->Start());

    ASSERT_EQ(FBoxes.Entries.size(), 2u) << FBoxes.Texts().join(" | ").toStdString();
    EXPECT_EQ(FBoxes.Entries[0].Text, Question());
    EXPECT_EQ(FBoxes.Entries[1].Kind, "error");
    EXPECT_EQ(FBoxes.Entries[1].Text,
              QStringLiteral("Реестр сумок «%1» не открыт: файл в формате Jet оставлен без "
                             "изменений. Перенести его можно и командой kvirt-register import.")
                  .arg(DbPath()));
    EXPECT_FALSE(Form1 != nullptr && Form1->isVisible());
    EXPECT_THAT(Names(), ElementsAre("db.mdb"));
    EXPECT_EQ(Bytes(DbPath()), FOriginal);
}

TEST_F(JetStartup, AFailedMoveIsShownAndLeavesNoTrace) {
    PutJetRegister("jet4-missing-column.mdb");
    FBoxes.Answers = {true};
    FProgram = std::make_unique<TProgram>();
    FProgram->FirmFolder = FDir.path();
    EXPECT_FALSE(FProgram->Start());

    ASSERT_EQ(FBoxes.Entries.size(), 2u) << FBoxes.Texts().join(" | ").toStdString();
    EXPECT_EQ(FBoxes.Entries[1].Kind, "error");
    EXPECT_EQ(FBoxes.Entries[1].Text,
              QStringLiteral("В таблице Clients базы данных Jet «%1» нет столбца «ФИО»: это не "
                             "реестр сумок. Реестр не перенесён.")
                  .arg(DbPath()));
    EXPECT_THAT(Names(), ElementsAre("db.mdb"));
    EXPECT_EQ(Bytes(DbPath()), FOriginal);
}

// A file on which the library loops: the move runs off the window's thread while a progress box
// is shown, the event loop going on all the while, and ends at the Jet reader's deadline in the
// damaged-file refusal, with the file as it was.
TEST_F(JetStartup, ADamagedFileIsRefusedAtTheDeadlineWhileTheWindowGoesOn) {
    PutJetRegister("jet4-properties-loop.mdb");
    FBoxes.Answers = {true};
    FProgram = std::make_unique<TProgram>();
    FProgram->FirmFolder = FDir.path();
    struct Seen {
        QString Title;
        QString Label;
        bool Cancel = true;
        bool Modal = false;
    };
    std::vector<Seen> seen;
    int ticks = 0;
    bool escaped = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (progress == nullptr || !progress->isVisible()) return;
        seen.push_back({progress->windowTitle(), progress->labelText(),
                        progress->findChild<QPushButton*>() != nullptr,
                        progress->windowModality() == Qt::ApplicationModal});
        // Neither Escape nor closing ends the box while the move runs.
        if (!escaped) {
            escaped = true;
            QTest::keyClick(progress, Qt::Key_Escape);
            progress->close();
        }
    });
    ticker.start(50);
    const qint64 deadline = JetReadDeadline(qint64(FOriginal.size())).count();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(FProgram->Start());
    const qint64 elapsed = clock.elapsed();
    ticker.stop();

    EXPECT_LT(elapsed, deadline + 2000);
    // The timer fired all through the move, not once at its end.
    EXPECT_GE(ticks, int(deadline / 50 / 2)) << elapsed << " ms";
    ASSERT_GE(seen.size(), 10u);
    EXPECT_EQ(seen.front().Title, ApplicationTitle());
    EXPECT_EQ(seen.front().Label, QStringLiteral("Перенос реестра сумок…"));
    EXPECT_FALSE(seen.front().Cancel);
    EXPECT_TRUE(seen.front().Modal);
    EXPECT_EQ(seen.back().Label, QStringLiteral("Перенос реестра сумок…"));

    ASSERT_EQ(FBoxes.Entries.size(), 2u) << FBoxes.Texts().join(" | ").toStdString();
    EXPECT_EQ(FBoxes.Entries[0].Text, Question());
    EXPECT_EQ(FBoxes.Entries[1].Kind, "error");
    EXPECT_EQ(FBoxes.Entries[1].Text,
              QStringLiteral("Файл «%1» — повреждённая база данных Jet (Microsoft Access): её "
                             "чтение не закончилось за отведённое время (3 с). Реестр не "
                             "перенесён.")
                  .arg(DbPath()));
    EXPECT_FALSE(Form1 != nullptr && Form1->isVisible());
    EXPECT_THAT(Names(), ElementsAre("db.mdb"));
    EXPECT_EQ(Bytes(DbPath()), FOriginal);
}

// Damaged copies of the fixtures as db.mdb: a cut at a page border, a flip on which the library
// crashes, one on which it loops. OK on the question, and each ends in the damaged-file refusal
// within the reader's deadline, the file as it was.
TEST_F(JetStartup, DamagedCopiesAreRefusedWithinTheDeadlineAndLeftAsTheyWere) {
    struct Case {
        const char* Name;
        const char* Fixture;
        int CutPages;    // 0: not cut
        int FlipOffset;  // -1: nothing flipped
        const char* Detail;
    };
    const Case cases[] = {
        {"cut before the definition of Clients", "jet4-register.mdb", 20, -1,
         "не читается описание таблицы Clients"},
        {"cut before the rows", "jet4-unicode.mdb", 26, -1,
         "в таблице Clients 6 строк, прочитано 0"},
        {"the catalogue's page type flipped", "jet4-register.mdb", 0, 57344,
         "не читается каталог её объектов"},
        {"the definition of Clients flipped: the library crashes", "jet4-register.mdb", 0, 98359,
         "программа чтения базы аварийно завершилась (сигнал 11)"},
        {"a column's property block flipped: the library loops", "jet4-properties.mdb", 0, 108546,
         "её чтение не закончилось за отведённое время (3 с)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray bytes = Bytes(Fixture(c.Fixture));
        if (c.CutPages > 0) bytes.truncate(c.CutPages * 4096);
        if (c.FlipOffset >= 0) bytes[c.FlipOffset] = char(bytes[c.FlipOffset] ^ 0xFF);
        QFile file(DbPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        FBoxes.Entries.clear();
        FBoxes.Answers = {true};
        FProgram = std::make_unique<TProgram>();
        FProgram->FirmFolder = FDir.path();
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(FProgram->Start());
        EXPECT_LT(clock.elapsed(), JetReadDeadline(bytes.size()).count() + 2000);
        FProgram.reset();

        ASSERT_EQ(FBoxes.Entries.size(), 2u) << FBoxes.Texts().join(" | ").toStdString();
        EXPECT_EQ(FBoxes.Entries[0].Kind, "question");
        EXPECT_EQ(FBoxes.Entries[1].Kind, "error");
        EXPECT_EQ(FBoxes.Entries[1].Text,
                  QStringLiteral("Файл «%1» — повреждённая база данных Jet (Microsoft Access): %2. "
                                 "Реестр не перенесён.")
                      .arg(DbPath(), QString::fromUtf8(c.Detail)));
        EXPECT_THAT(Names(), ElementsAre("db.mdb"));
        EXPECT_EQ(Bytes(DbPath()), bytes);
    }
}

// The register with Access's properties on every object is brought over at start-up, its progress
// box gone once the report is shown.
TEST_F(JetStartup, ARegisterWithAccessPropertiesIsBroughtOver) {
    PutJetRegister("jet4-properties.mdb");
    FBoxes.Answers = {true};
    Start();
    ASSERT_EQ(FBoxes.Entries.size(), 2u) << FBoxes.Texts().join(" | ").toStdString();
    EXPECT_EQ(FBoxes.Entries[1].Text,
              QStringLiteral("Перенесено 40 сумок из «%1» в «%2»").arg(KeptPath(), DbPath()));
    EXPECT_EQ(FW->DBGrid1->model()->rowCount(), 40);
    EXPECT_EQ(FW->DBEdit1->text(), QStringLiteral("200"));
    EXPECT_EQ(Bytes(KeptPath()), FOriginal);
    for (const QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<const QProgressDialog*>(widget), nullptr);
}

TEST_F(JetStartup, AnSqliteRegisterIsOpenedWithoutAQuestion) {
    Start();
    EXPECT_TRUE(FBoxes.Entries.empty()) << FBoxes.Texts().join(" | ").toStdString();
}

// The question as the operator sees it: a modal box with the application title and the two
// buttons; OK is pressed on it, then on the report.
TEST_F(JetStartup, TheQuestionIsAModalBoxWithOkAndCancel) {
    PutJetRegister("jet4-unicode.mdb");
    SetMessageBoxes(nullptr);
    struct Seen {
        QString Title;
        QString Text;
        QMessageBox::StandardButtons Buttons;
    };
    std::vector<Seen> seen;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        seen.push_back({box->windowTitle(), box->text(), box->standardButtons()});
        box->button(QMessageBox::Ok)->click();
    });
    presser.start(20);
    Start();
    presser.stop();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Title, ApplicationTitle());
    EXPECT_EQ(seen[0].Text, Question());
    EXPECT_EQ(seen[0].Buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(seen[1].Title, ApplicationTitle());
    EXPECT_EQ(seen[1].Text,
              QStringLiteral("Перенесено 6 сумок из «%1» в «%2»").arg(KeptPath(), DbPath()));
    EXPECT_EQ(FW->DBEdit1->text(), QStringLiteral("201"));
    EXPECT_EQ(FW->DBEdit2->text(), QStringLiteral("ООО «Смайл \U0001F600»"));
    EXPECT_EQ(FW->DBEdit5->text(), QStringLiteral("Гусев \U0001D50A Игорь"));
}

}  // namespace

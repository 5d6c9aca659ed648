// A register of the Windows program (a Jet 4 db.mdb) met at start-up: the operator is asked
// whether to bring it over, and the program then starts on it as usual, or ends with the file as
// it was.
#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <map>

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

    EXPECT_THAT(Names(), ElementsAre("db-jet4.mdb", "db.mdb"));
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

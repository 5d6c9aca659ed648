// The firm details window: its layout, loading at creation, saving at every showing and on the
// button, and what a refused save does.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/BottomLineBevel.h"
#include "app/Reg.h"
#include "settings/ProfileFile.h"

namespace {

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

const char kDefaultAccount[] = "202028100000000000001";
const char kHint[] =
    "указывается полное (сокращенное) наименование юридического лица, фамилия, имя и отчество "
    "(при наличии) индивидуального предпринимателя, физического лица";

class FirmWindowTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    void TearDown() override { EXPECT_EQ(TakeReportedErrors(), QStringList()); }

    QString IniPath() const { return FDir.filePath(U("firmname.ini")); }
    std::unique_ptr<TForm4> MakeForm() { return std::make_unique<TForm4>(FDir.path()); }

    QTemporaryDir FDir;
};

// --- layout ----------------------------------------------------------------------------------

TEST_F(FirmWindowTest, LayoutCaptionsAndFonts) {
    const auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), U("Фирма"));
    // 465 x 216 with its frame: 449 x 177 inside.
    EXPECT_EQ(form->size(), QSize(449, 177));
    EXPECT_EQ(form->minimumSize(), QSize(449, 177));
    EXPECT_EQ(form->maximumSize(), QSize(449, 177));
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(215, 228, 242));
    EXPECT_TRUE(form->autoFillBackground());
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(QFontInfo(form->font()).family(), U("Tahoma"));
    EXPECT_FALSE(form->isVisible());

    struct Control {
        QWidget* member;
        const char* name;
        QRect geometry;
        const char* text;
        int pixelSize;
    };
    const std::vector<Control> controls = {
        {form->Label1, "Label1", {16, 24, 186, 19}, "Введите название фирмы", 16},
        {form->Label2, "Label2", {96, 64, 106, 19}, "Кассовый счет", 16},
        {form->Bevel1, "Bevel1", {8, 8, 433, 121}, nullptr, 11},
        {form->Edit1, "Edit1", {216, 24, 185, 21}, "", 11},
        {form->Button1, "Button1", {160, 136, 129, 33}, "Закрыть и сохранить", 11},
        {form->Edit2, "Edit2", {216, 64, 185, 21}, kDefaultAccount, 11},
    };
    for (const Control& c : controls) {
        EXPECT_EQ(form->findChild<QWidget*>(U(c.name)), c.member) << c.name;
        // A label is at least its caption's width, as the window toolkit sizes labels.
        QRect expected = c.geometry;
        if (auto* label = qobject_cast<QLabel*>(c.member))
            expected.setWidth(std::max(
                expected.width(), QFontMetrics(label->font()).horizontalAdvance(label->text())));
        EXPECT_EQ(c.member->geometry(), expected) << c.name;
        EXPECT_EQ(c.member->font().pixelSize(), c.pixelSize) << c.name;
        EXPECT_EQ(QFontInfo(c.member->font()).family(), U("Tahoma")) << c.name;
        if (!c.text) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(c.member)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(c.member)) text = edit->text();
        if (auto* button = qobject_cast<QPushButton*>(c.member)) text = button->text();
        EXPECT_EQ(text, U(c.text)) << c.name;
    }
    EXPECT_TRUE(form->Edit1->isEnabled());
    EXPECT_FALSE(form->Edit2->isEnabled());
    EXPECT_EQ(form->Edit1->toolTip(), U(kHint));
    EXPECT_EQ(form->Edit2->toolTip(), U(kHint));
}

TEST_F(FirmWindowTest, BevelDrawsOnlyItsBottomLine) {
    const auto form = MakeForm();
    const QImage image = form->grab().toImage();
    const QColor background(215, 228, 242);
    const QRect bevel = form->Bevel1->geometry();
    // A column and rows of the bevel that no other control covers.
    const int x = 420;
    for (int y = bevel.top(); y <= bevel.bottom() - 2; ++y)
        ASSERT_EQ(image.pixelColor(x, y), background) << "y " << y;
    for (int y : {bevel.top() + 1, bevel.top() + 60, bevel.bottom() - 10}) {
        EXPECT_EQ(image.pixelColor(bevel.left(), y), background) << "left edge, y " << y;
        EXPECT_EQ(image.pixelColor(bevel.right(), y), background) << "right edge, y " << y;
    }
    for (int px : {bevel.left(), x, bevel.right()}) {
        const QColor shadow = image.pixelColor(px, bevel.bottom() - 1);
        const QColor highlight = image.pixelColor(px, bevel.bottom());
        EXPECT_NE(shadow, background) << "x " << px;
        EXPECT_NE(highlight, background) << "x " << px;
        EXPECT_LT(shadow.lightness(), highlight.lightness()) << "lowered, x " << px;
    }
    EXPECT_EQ(image.pixelColor(x, bevel.bottom() + 1), background);
}

TEST_F(FirmWindowTest, TabOrderIsNameButtonAccount) {
    const auto form = MakeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_Tab);
    EXPECT_TRUE(form->Button1->hasFocus());
    // The account is disabled and so skipped...
    QTest::keyClick(form->Button1, Qt::Key_Tab);
    EXPECT_TRUE(form->Edit1->hasFocus());
    // ...but its place is after the button.
    form->Edit2->setEnabled(true);
    form->Button1->setFocus();
    QTest::keyClick(form->Button1, Qt::Key_Tab);
    EXPECT_TRUE(form->Edit2->hasFocus());
}

// --- loading and saving ----------------------------------------------------------------------

// An installed program's folder is read-only: the operator's own file in his configuration
// folder is read and written, the administrator's file beside the program giving the first
// values and never changed. For an ordinary user the folder is one without write permission; for
// root, who may write there all the same, it is made read-only by a bind mount in a mount
// namespace of the test's own, so that nothing outside the test ever sees the mount.
TEST_F(FirmWindowTest, BesideAReadOnlyProgramTheOperatorsOwnFileIsUsed) {
    const QString program = FDir.filePath(U("opt"));
    QDir().mkpath(program);
    // The administrator's file, Windows-1251 with a comment, as the Windows program left it.
    const QByteArray admin(
        "; \xEC\xE0\xF1\xF2\xE5\xF0\r\n[user]\r\nname=\xCE\xCE\xCE\r\nacc=1\r\n");
    WriteBytes(program + U("/firmname.ini"), admin);
    const QByteArray path = QFile::encodeName(program);
    // Undone at the end of the test, however it ends.
    struct TReadOnly {
        QByteArray Path;
        bool Mounted = false;
        ~TReadOnly() {
            if (Mounted)
                ::umount(Path.constData());
            else
                ::chmod(Path.constData(), 0755);
        }
    } readOnly{path};
    const auto failure = [] { return std::string(std::strerror(errno)); };
    if (::geteuid() == 0) {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0)
            << "no mount namespace of the test's own: " << failure();
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
            << "the test's mounts would be seen outside it: " << failure();
        ASSERT_EQ(::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr), 0)
            << "no bind mount of " << path.constData() << ": " << failure();
        readOnly.Mounted = true;
        ASSERT_EQ(
            ::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
            0)
            << "the bind mount was not made read-only: " << failure();
    } else {
        ASSERT_EQ(::chmod(path.constData(), 0555), 0) << failure();
    }
    ASSERT_NE(::access(path.constData(), W_OK), 0) << "the program folder is still writable";
    const QString config = FDir.filePath(U("config"));
    const TEnvironmentVariable configHome("XDG_CONFIG_HOME", config.toUtf8());
    const QString user = config + U("/kvirt/firmname.ini");
    {
        TForm4 firm(program);
        EXPECT_EQ(firm.Edit1->text(), U("ООО"));
        EXPECT_EQ(firm.SettingsFileName(), program + U("/firmname.ini"));
        firm.Edit1->setText(U("ИП Петров"));
        firm.Button1Click();
        EXPECT_EQ(firm.SettingsFileName(), user);
    }
    EXPECT_EQ(ReadBytes(program + U("/firmname.ini")), admin);
    EXPECT_EQ(ReadBytes(user), QByteArray("; \xEC\xE0\xF1\xF2\xE5\xF0\r\n[user]\r\nname=\xC8\xCF "
                                          "\xCF\xE5\xF2\xF0\xEE\xE2\r\nacc=1\r\n"));
    // From then on the operator's file is the one read.
    EXPECT_EQ(TForm4(program).Edit1->text(), U("ИП Петров"));
}

TEST_F(FirmWindowTest, SettingsFileIsBesideTheProgramUnlessAFolderIsGiven) {
    // The test binary's folder stands for a program folder the operator may write.
    const QByteArray binaryFolder = QFile::encodeName(QCoreApplication::applicationDirPath());
    ASSERT_EQ(::access(binaryFolder.constData(), W_OK), 0)
        << "the test binary's folder " << binaryFolder.constData()
        << " is not writable by the user running the tests";
    EXPECT_EQ(TForm4().SettingsFileName(),
              QDir(QCoreApplication::applicationDirPath()).filePath(U("firmname.ini")));
    EXPECT_EQ(MakeForm()->SettingsFileName(), IniPath());
}

TEST_F(FirmWindowTest, FirstStartWithoutTheFile) {
    const auto form = MakeForm();
    EXPECT_EQ(form->Edit1->text(), U(""));
    EXPECT_EQ(form->Edit2->text(), U(kDefaultAccount));
    EXPECT_FALSE(QFile::exists(IniPath()));  // loading creates nothing

    const QSignalSpy finished(form.get(), &QDialog::finished);
    form->show();  // the showing saves and the window stays open
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->result(), 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(ReadBytes(IniPath()), QByteArray("[user]\r\nname=\r\nacc=202028100000000000001\r\n"));
}

TEST_F(FirmWindowTest, ModalRunSavesOnShowingAndEndsWithTheButton) {
    const auto form = MakeForm();
    QByteArray atShowing;
    bool visibleInRun = false;
    bool closedByButton = false;
    QTimer::singleShot(0, form.get(), [&] {
        visibleInRun = form->isVisible();
        atShowing = ReadBytes(IniPath());
        QTest::keyClicks(form->Edit1, U("Romashka LLC"));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        closedByButton = !form->isVisible();
        form->done(form->result());  // ends the run whatever happened, keeping its result
    });
    EXPECT_EQ(form->exec(), QDialog::Accepted);
    EXPECT_TRUE(visibleInRun);
    EXPECT_TRUE(closedByButton);
    EXPECT_EQ(atShowing, QByteArray("[user]\r\nname=\r\nacc=202028100000000000001\r\n"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ReadBytes(IniPath()),
              QByteArray("[user]\r\nname=Romashka LLC\r\nacc=202028100000000000001\r\n"));
    EXPECT_EQ(form->Edit1->text(), U("Romashka LLC"));  // kept while hidden
}

TEST_F(FirmWindowTest, CloseBoxWritesNothingButTheShowingHasSaved) {
    const auto form = MakeForm();
    form->show();
    form->Edit1->setText(U("ИП Иванов"));
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_EQ(ReadBytes(IniPath()), QByteArray("[user]\r\nname=\r\nacc=202028100000000000001\r\n"));

    // The typed name is still the firm's name, and the next showing writes it.
    EXPECT_EQ(form->Edit1->text(), U("ИП Иванов"));
    form->show();
    EXPECT_EQ(ReadBytes(IniPath()),
              QByteArray("[user]\r\nname=ИП Иванов\r\nacc=202028100000000000001\r\n"));
}

TEST_F(FirmWindowTest, AFileWrittenByHandOrByTheWindowsProgramIsLoadedAndKept) {
    struct Case {
        const char* what;
        const char* file;
        const char* name;
        const char* account;
        const char* afterSave;  // nullptr: the file as it was
    };
    const std::vector<Case> cases = {
        {"account put in by hand", "[user]\r\nacc=40702810900000001234\r\n", "",
         "40702810900000001234", "[user]\r\nacc=40702810900000001234\r\nname=\r\n"},
        {"account present but empty", "[user]\r\nname=x\r\nacc=\r\n", "x", "", nullptr},
        // Windows-1251, with a comment and another section: ООО «Ромашка»; настройки.
        {"Windows-1251 file with more in it",
         "; \xED\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8\r\n[print]\r\ncopies=2\r\n\r\n[user]\r\n"
         "name=\xCE\xCE\xCE \xAB\xD0\xEE\xEC\xE0\xF8\xEA\xE0\xBB\r\nacc=40702810900000001234\r\n"
         "\r\n[last]\r\nk=v\r\n",
         "ООО «Ромашка»", "40702810900000001234", nullptr},
    };
    for (const Case& c : cases) {
        WriteBytes(IniPath(), c.file);
        const auto form = MakeForm();
        EXPECT_EQ(form->Edit1->text(), U(c.name)) << c.what;
        EXPECT_EQ(form->Edit2->text(), U(c.account)) << c.what;
        form->show();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        EXPECT_FALSE(form->isVisible()) << c.what;
        EXPECT_EQ(ReadBytes(IniPath()), QByteArray(c.afterSave ? c.afterSave : c.file)) << c.what;
    }
}

TEST_F(FirmWindowTest, EnterAndEscapeDoNotCloseTheWindow) {
    const auto form = MakeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_FALSE(form->Button1->isDefault());
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    QTest::keyClick(form->Edit1, Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());

    form->Edit1->setText(U("x"));
    form->Button1->setFocus();
    QTest::keyClick(form->Button1, Qt::Key_Return);  // pressing the focused button
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ProfileFile(IniPath()).ReadString(U("user"), U("name"), U("")), U("x"));
}

// --- refused writes --------------------------------------------------------------------------

TEST_F(FirmWindowTest, ARefusedSaveIsReportedAndTheWindowStaysOpen) {
    // firmname.ini is a folder: the file cannot be written there, root included.
    ASSERT_TRUE(QDir(FDir.path()).mkdir(U("firmname.ini")));
    const QString message = U("Unable to write to ") + IniPath();
    const auto form = MakeForm();
    EXPECT_EQ(form->Edit2->text(), U(kDefaultAccount));

    form->show();  // the showing's save fails: reported, and the window is shown all the same
    EXPECT_EQ(TakeReportedErrors(), QStringList{message});
    EXPECT_TRUE(form->isVisible());

    // A press of the button: reported the same way, and the window stays open.
    form->Button1->click();
    EXPECT_EQ(TakeReportedErrors(), QStringList{message});
    EXPECT_TRUE(form->isVisible());

    // The handler itself raises the settings file's error.
    try {
        form->Button1Click();
        ADD_FAILURE() << "no exception";
    } catch (const EIniFileException& error) {
        EXPECT_EQ(U(error.what()), message);
    }
    EXPECT_TRUE(form->isVisible());
}

TEST_F(FirmWindowTest, TheAccountIsNotWrittenWhenTheNameFailed) {
    const QByteArray before("[user]\r\nname=old\r\nacc=old\r\n");
    WriteBytes(IniPath(), before);
    const auto form = MakeForm();
    form->show();
    ASSERT_EQ(ReadBytes(IniPath()), before);

    // A name too long for the file size allowed; the new account alone would fit.
    form->Edit1->setText(QString(300, u'x'));
    form->Edit2->setText(U("999"));
    bool refused = false;
    {
        const FileSizeLimit limit(before.size() + 16);  // no test output while it holds
        try {
            form->Button1Click();
        } catch (const EIniFileException&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(ReadBytes(IniPath()), before);
    EXPECT_TRUE(form->isVisible());

    form->Edit1->setText(U("new"));
    form->Button1Click();  // and once the file can be written again, both are
    EXPECT_EQ(ReadBytes(IniPath()), QByteArray("[user]\r\nname=new\r\nacc=999\r\n"));
    EXPECT_FALSE(form->isVisible());
}

}  // namespace

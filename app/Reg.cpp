#include "app/Reg.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QShowEvent>
#include <QStandardPaths>
#include <algorithm>

#include "app/BottomLineBevel.h"
#include "settings/FirmSettings.h"
#include "ui/MessageBoxes.h"
#include "ui/TahomaFont.h"

TForm4* Form4 = nullptr;

namespace {

const QString kFirmHint = QStringLiteral(
    "указывается полное (сокращенное) наименование юридического лица, фамилия, имя и отчество (при "
    "наличии) индивидуального предпринимателя, физического лица");

}  // namespace

TForm4::TForm4(const QString& settingsFolder, QWidget* parent)
    : QDialog(parent), FSettingsFolder(settingsFolder) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Фирма"));
    // 465 x 216 is the window with its frame (8-pixel borders and a 23-pixel caption), as the
    // main window's size is around its client area: the inside is 449 x 177.
    setFixedSize(449, 177);
    move(0, 0);
    setFont(TahomaFont(11));
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(215, 228, 242));  // clGradientInactiveCaption
    setPalette(background);
    setAutoFillBackground(true);

    Bevel1 = new BottomLineBevel(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(8, 8, 433, 121);

    Label1 = new QLabel(QStringLiteral("Введите название фирмы"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(16, 24, 186, 19);
    Label1->setFont(TahomaFont(16));
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Label2 = new QLabel(QStringLiteral("Кассовый счет"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(96, 64, 106, 19);
    Label2->setFont(TahomaFont(16));
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A label sizes itself to its caption, as the window's labels do: the caption may be
    // drawn a few pixels wider here than the width it was laid out with.
    for (QLabel* label : {Label1, Label2})
        label->resize(
            std::max(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text())),
            label->height());

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(216, 24, 185, 21);
    Edit1->setToolTip(kFirmHint);

    Button1 = new QPushButton(QStringLiteral("Закрыть и сохранить"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(160, 136, 129, 33);
    // Not a default button: Enter in the name field closes nothing (see keyPressEvent).
    Button1->setAutoDefault(false);

    Edit2 = new QLineEdit(TFirmSettings::DefaultAccount(), this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(216, 64, 185, 21);
    Edit2->setEnabled(false);
    Edit2->setToolTip(kFirmHint);

    QWidget::setTabOrder(Edit1, Button1);
    QWidget::setTabOrder(Button1, Edit2);

    // A refused save is shown by the default error report; the window then stays open.
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunHandler([this] { Button1Click(); }); });
    FormCreate();
}

QString TForm4::ProgramFile() const {
    const QString folder =
        FSettingsFolder.isEmpty() ? QCoreApplication::applicationDirPath() : FSettingsFolder;
    return QDir(folder).absoluteFilePath(QStringLiteral("firmname.ini"));
}

QString TForm4::UserFile() const {
    // $XDG_CONFIG_HOME/kvirt (~/.config/kvirt), whatever the running program's name.
    const QString folder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("kvirt"));
    return QDir(folder).absoluteFilePath(QStringLiteral("firmname.ini"));
}

bool TForm4::ProgramFolderWritable() const {
    const QString folder = QFileInfo(ProgramFile()).absolutePath();
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

QString TForm4::SettingsFileName() const {
    if (ProgramFolderWritable()) return ProgramFile();
    const QString user = UserFile();
    return QFileInfo::exists(user) || !QFileInfo::exists(ProgramFile()) ? user : ProgramFile();
}

QString TForm4::SettingsFileToWrite() const {
    if (ProgramFolderWritable()) return ProgramFile();
    const QString user = UserFile();
    if (!QFileInfo::exists(user)) {
        QDir().mkpath(QFileInfo(user).absolutePath());
        // The administrator's values and comments are the operator's first file.
        if (QFileInfo::exists(ProgramFile())) QFile::copy(ProgramFile(), user);
        QFile::setPermissions(user, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return user;
}

void TForm4::FormCreate() {
    const TFirmSettings ini(SettingsFileName());
    Edit1->setText(ini.Name(Edit1->text()));
    Edit2->setText(ini.Account(Edit2->text()));
}

QString TForm4::RecipientBank() const {
    return TFirmSettings(SettingsFileName()).RecipientBank();
}

QString TForm4::RecipientBik() const {
    return TFirmSettings(SettingsFileName()).RecipientBik();
}

void TForm4::Button1Click() {
    TFirmSettings(SettingsFileToWrite()).Write(Edit1->text(), Edit2->text());
    accept();
}

void TForm4::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the showing asked for by the program; the window system's show events (say, after a
    // minimize) are not a showing. A failed save is shown by the default error report, and the
    // window is shown all the same.
    if (event->spontaneous()) return;
    const QScopedValueRollback<bool> showing(FShowing, true);
    RunHandler([this] { Button1Click(); });
}

void TForm4::done(int result) {
    // The modal run starts with no result after the window has been shown, so a close request
    // made while it is being shown has no effect and the window stays open.
    if (FShowing) return;
    QDialog::done(result);
}

void TForm4::keyPressEvent(QKeyEvent* event) {
    // A window with neither a default nor a cancel button: Enter presses the button only when
    // it has the focus, and Escape does not close the window.
    switch (event->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
            if (Button1->hasFocus()) Button1->click();
            return;
        case Qt::Key_Escape:
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

#pragma once

#include <QDialog>
#include <QString>

class BottomLineBevel;
class QLabel;
class QLineEdit;
class QPushButton;

// The firm details window: the depositor firm's name (Edit1) and cash account (Edit2), the firm
// details of the running program, with their persistent copy in firmname.ini, section "user",
// keys "name" and "acc". Created once, hidden, shown modally; every showing saves.
class TForm4 : public QDialog {
    Q_OBJECT

public:
    // settingsFolder is where firmname.ini lives; empty means the folder of the program.
    explicit TForm4(const QString& settingsFolder = QString(), QWidget* parent = nullptr);

    // firmname.ini lives in the program's folder (or settingsFolder) while that folder can be
    // written, as in a portable copy. An installed program's folder cannot: then the operator's
    // own file in his configuration folder is read and written ($XDG_CONFIG_HOME/kvirt), and an
    // administrator's file in the program's folder gives the first values. It is copied to the
    // configuration folder at the first save and never changed itself.
    // The full path of the firmname.ini read now.
    QString SettingsFileName() const;
    // The full path of the firmname.ini a save writes; an administrator's file is copied there
    // first when the operator has none yet.
    QString SettingsFileToWrite() const;

    // The recipient's bank and its БИК for the vouchers, keys "bank" and "bik" of the section
    // "user" of the firmname.ini read now: optional, empty when absent, never written here.
    QString RecipientBank() const;
    QString RecipientBik() const;

    // Loads the name and the account; the texts the fields hold are the defaults.
    void FormCreate();
    // Writes the name, then the account, then asks the window to close. A refused write throws
    // EIniFileException: what follows it does not run.
    void Button1Click();

    // Ignored while the window is being shown (see showEvent).
    void done(int result) override;

    QLabel* Label1;
    QLabel* Label2;
    BottomLineBevel* Bevel1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QLineEdit* Edit2;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString ProgramFile() const;
    QString UserFile() const;
    bool ProgramFolderWritable() const;

    QString FSettingsFolder;
    bool FShowing = false;
};

extern TForm4* Form4;

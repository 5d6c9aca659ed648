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

    // The full path of firmname.ini.
    QString SettingsFileName() const;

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
    QString FSettingsFolder;
    bool FShowing = false;
};

extern TForm4* Form4;

#pragma once

#include <QApplication>

// The application object: an exception that escapes an event handler is shown by the default
// error report, and the program goes on.
class TKvirtApplication : public QApplication {
    Q_OBJECT
public:
    TKvirtApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

#include <memory>

class QObject;
class TBackgroundBackup;
class TForm1;
class TForm2;
class TForm4;

// The program's three long-lived objects, made in the start-up order and reachable through the
// globals Form1, Form4 and Form2.
class TProgram {
public:
    TProgram();
    ~TProgram();
    // The folder of firmname.ini; empty: beside the program.
    QString FirmFolder;
    // Creates the main window, then the hidden firm details window, then the data module, which
    // opens the register and binds the window's data-aware controls; then shows the main window.
    // An error is shown by the default error report and gives false, with no window shown.
    // Once the window is shown, the day's backup of a register file that this desk writes is
    // made in the background when it is due; a failure is told in a message.
    bool Start();
    // Waits for the start-up's backup, when one runs, to end (its message is then on its way).
    void WaitForBackup();

private:
    void StartBackup(const QString& settingsFile);

    // The backup's thread, and the object on the window's thread its message is sent to; both
    // go before the windows.
    std::unique_ptr<QObject> FBackupReceiver;
    std::unique_ptr<TBackgroundBackup> FBackup;
    // Declared so that the window goes first and the data module it is bound to last.
    std::unique_ptr<TForm2> FForm2;
    std::unique_ptr<TForm4> FForm4;
    std::unique_ptr<TForm1> FForm1;
};

// The program: the application object with its title, the start-up, then the message loop
// until the main window is closed. An error during start-up ends it with status 1.
int RunKvirt(int argc, char** argv);

#pragma once

#include <QApplication>
#include <QString>
#include <functional>

// The application object of every Qt test binary, made by the shared main(). A folder's own
// set-up goes in a testing::Environment registered from a source file that each of its test
// binaries links in full (an object library): the environment's SetUp runs once the application
// exists and before the first test.
class TTestApplication : public QApplication {
public:
    using QApplication::QApplication;

    static TTestApplication& Instance();

    // With a report set, an exception that escapes an event handler goes to it and the event
    // loop goes on, as in the program's own application object; without one it reaches the test.
    void SetEscapedErrorReport(std::function<void(const QString&)> report);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::function<void(const QString&)> FEscapedErrorReport;
};

// From now on a Qt warning (or critical message) fails the running test; debug and info
// messages go on to Qt's own output.
void FailTestsOnQtWarnings();

#include <gtest/gtest.h>

#include <QApplication>
#include <exception>

#include "TestSupport.h"
#include "ui/MessageBoxes.h"

namespace {

QStringList reportedErrors;

// Stands in for the program's application object, which shows the text of an exception that
// escapes an event handler and goes on; handlers that report their own errors go to the
// recording message boxes below.
class ErrorRecordingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            reportedErrors << QString::fromUtf8(error.what());
            return false;
        }
    }
};

// The program's default error report, recording instead of showing.
class RecordingBoxes : public TMessageBoxes {
public:
    void ShowMessage(const QString& text) override { reportedErrors << text; }
    bool AskOkCancel(const QString& text) override {
        reportedErrors << text;
        return false;
    }
    void ShowError(const QString& text) override { reportedErrors << text; }
};

}  // namespace

QStringList TakeReportedErrors() {
    QStringList errors;
    errors.swap(reportedErrors);
    return errors;
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ErrorRecordingApplication app(argc, argv);
    RecordingBoxes boxes;
    SetMessageBoxes(&boxes);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

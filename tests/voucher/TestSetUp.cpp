// The set-up of the voucher tests around the shared main(): recording message boxes stand in for
// the program's default error report, and an exception that escapes an event handler goes to it,
// as in the program's own application object.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "tests/support/RecordingMessageBoxes.h"
#include "tests/support/TestApplication.h"

namespace {

TRecordingMessageBoxes boxes;

class ReportedErrors : public ::testing::Environment {
public:
    void SetUp() override {
        SetMessageBoxes(&boxes);
        TTestApplication::Instance().SetEscapedErrorReport(
            [](const QString& text) { MessageBoxes().ShowError(text); });
    }
    void TearDown() override {
        TTestApplication::Instance().SetEscapedErrorReport({});
        SetMessageBoxes(nullptr);
    }
};

[[maybe_unused]] ::testing::Environment* const reported =
    ::testing::AddGlobalTestEnvironment(new ReportedErrors);

}  // namespace

QStringList TakeReportedErrors() {
    return boxes.TakeTexts();
}

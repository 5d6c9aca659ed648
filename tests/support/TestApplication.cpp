#include "tests/support/TestApplication.h"

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <string>
#include <utility>

TTestApplication& TTestApplication::Instance() {
    return *static_cast<TTestApplication*>(QCoreApplication::instance());
}

void TTestApplication::SetEscapedErrorReport(std::function<void(const QString&)> report) {
    FEscapedErrorReport = std::move(report);
}

bool TTestApplication::notify(QObject* receiver, QEvent* event) {
    if (!FEscapedErrorReport) return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        FEscapedErrorReport(QString::fromUtf8(error.what()));
        return false;
    }
}

namespace {

QtMessageHandler qtOutput = nullptr;

// Messages of the platform rather than of the code under test.
bool IsPlatformMessage(const QString& message) {
    // The offscreen platform has no window manager to pass a window's size hints to.
    return message == QLatin1String("This plugin does not support propagateSizeHints()");
}

// The program's own log for the administrator (kvirt.store, kvirt.office, …): its warnings are
// what the program is to say, which the tests of them catch.
bool IsProgramLog(const QMessageLogContext& context) {
    return context.category != nullptr && std::strncmp(context.category, "kvirt.", 6) == 0;
}

// A Qt warning (a database connection removed while in use, a painter on a null image) is a fault
// of the code under test or of the test, even when every expectation holds.
void FailOnWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg || IsPlatformMessage(message) ||
        IsProgramLog(context)) {
        if (qtOutput) qtOutput(type, context, message);
        return;
    }
    const std::string category = context.category ? context.category : "";
    const std::string text =
        "Qt warning" +
        (category.empty() || category == "default" ? std::string() : " (" + category + ")") + ": " +
        message.toStdString();
    // Where the message came from, when the build records it.
    if (context.file)
        ADD_FAILURE_AT(context.file, context.line) << text;
    else
        ADD_FAILURE() << text;
}

}  // namespace

void FailTestsOnQtWarnings() {
    qtOutput = qInstallMessageHandler(FailOnWarning);
}

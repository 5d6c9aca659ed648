/*
 * Gathers Qt log messages in a list while a capture object lives. Qt calls a static function,
 * which finds the object through one global pointer, so one capture at a time is served; a mutex
 * guards the list, and readers work on a copy.
 */
#include "tests/support/LogCapture.h"

#include <atomic>

namespace {

std::atomic<TLogCapture*> GCapture{nullptr};

}  // namespace

TLogCapture::TLogCapture() {
    // Set before the handler is installed, so that the first message already finds its capture.
    GCapture = this;
    FPrevious = qInstallMessageHandler(&TLogCapture::Handle);
}

TLogCapture::~TLogCapture() {
    qInstallMessageHandler(FPrevious);
    GCapture = nullptr;
}

void TLogCapture::Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    TLogCapture* capture = GCapture.load();
    if (capture == nullptr) return;
    const std::lock_guard<std::mutex> lock(capture->FMutex);
    capture->FLines.push_back(
        {QString::fromLatin1(context.category != nullptr ? context.category : "default"), type,
         text});
}

std::vector<TLogCapture::TLine> TLogCapture::Lines() const {
    const std::lock_guard<std::mutex> lock(FMutex);
    return FLines;
}

QStringList TLogCapture::Texts(const QString& category, QtMsgType type) const {
    QStringList texts;
    for (const TLine& line : Lines())
        if (line.Category == category && line.Type == type) texts << line.Text;
    return texts;
}

QString TLogCapture::All() const {
    // Indexed by QtMsgType, where info is 4, after fatal; the order must stay.
    static const char* const kTypes[] = {"debug", "warning", "critical", "fatal", "info"};
    QStringList all;
    for (const TLine& line : Lines())
        all << QStringLiteral("%1 %2: %3")
                   .arg(line.Category, QString::fromLatin1(kTypes[int(line.Type)]), line.Text);
    return all.join(QLatin1Char('\n'));
}

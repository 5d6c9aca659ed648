/*
 * Calls to the spreadsheet become lines of text in Calls, and no real application is driven.
 * Nearly every method goes through Record, which can throw in place of one chosen call. The
 * launcher hands out a recording that copies its lines back to the launcher when it is destroyed,
 * so the launcher's list is filled after the release.
 */
#include "tests/support/RecordingSpreadsheet.h"

#include <QFile>

#include "errors/OperatorError.h"

namespace {

// Passes the calls on to the launcher's record once the application is released.
class KeptRecording : public TRecordingSpreadsheet {
public:
    explicit KeptRecording(QStringList& sink) : FSink(sink) {}
    // This body runs before the base's members are destroyed, so Calls is still whole. The sink is
    // a reference to the launcher's list: the launcher must outlive the application.
    ~KeptRecording() override { FSink = Calls; }

private:
    QStringList& FSink;
};

}  // namespace

void TRecordingSpreadsheet::Record(const QString& call) {
    if (!RefuseCallStartingWith.isEmpty() && call.startsWith(RefuseCallStartingWith)) {
        // Cleared before the throw, so a later call with the same start goes through.
        RefuseCallStartingWith.clear();
        Calls << call + QStringLiteral(" -> refused");
        throw EOperatorError(QStringLiteral("refused: ") + call);
    }
    Calls << call;
}

void TRecordingSpreadsheet::WorkBooksOpen(const QString& path) {
    Record(QStringLiteral("WorkBooks.Open(%1)").arg(path));
}

void TRecordingSpreadsheet::SheetsItemActivate(int number) {
    Record(QStringLiteral("Sheets.item(%1).Activate").arg(number));
    FActiveSheet = number;
}

void TRecordingSpreadsheet::RangeValue(const QString& address, const QString& text) {
    Record(QStringLiteral("Range(%1).Value=%2").arg(address, text));
}

void TRecordingSpreadsheet::RangeWrite(const QString& address, const QString& text) {
    Record(QStringLiteral("Range(%1)=%2").arg(address, text));
}

void TRecordingSpreadsheet::ActiveSheetPaste() {
    Record(QStringLiteral("ActiveSheet.Paste"));
    // Counted after Record, so a refused paste adds no shape.
    ++FPastes;
}

int TRecordingSpreadsheet::ActiveSheetShapesCount() {
    // With ShapesBefore 2 and three pastes the count is 5.
    const int count = ShapesBefore + FPastes;
    Record(QStringLiteral("ActiveSheet.Shapes.Count=%1").arg(count));
    return count;
}

void TRecordingSpreadsheet::ActiveSheetShapesItemSelect(int index) {
    Record(QStringLiteral("ActiveSheet.Shapes.Item(%1).Select").arg(index));
}

void TRecordingSpreadsheet::SelectionShapeRangeIncrementLeft(int increment) {
    Record(QStringLiteral("Selection.ShapeRange.IncrementLeft(Increment=%1)").arg(increment));
}

void TRecordingSpreadsheet::SelectionShapeRangeIncrementTop(int increment) {
    Record(QStringLiteral("Selection.ShapeRange.IncrementTop(Increment=%1)").arg(increment));
}

void TRecordingSpreadsheet::SetVisible(bool visible) {
    Record(QStringLiteral("Visible=%1")
               .arg(visible ? QStringLiteral("true") : QStringLiteral("false")));
}

void TRecordingSpreadsheet::ActiveWorkBookExportAsFixedFormat(const QString& path) {
    Record(QStringLiteral("ActiveWorkBook.ExportAsFixedFormat(%1)").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write("%PDF-1.4\n% a recording's workbook\n%%EOF\n") < 0)
        throw EOperatorError(QStringLiteral("PDF-файл %1 не записан").arg(path));
}

void TRecordingSpreadsheet::CloseUnsaved() {
    // Written straight to Calls, past Record, so closing cannot be refused even when the prefix
    // matches.
    Calls << QStringLiteral("CloseUnsaved");
}

std::unique_ptr<TSpreadsheetApplication> TCallRecordingLauncher::CreateApplication() {
    // Emptied before a refusal too: a failed launch leaves no lines of the application before it.
    Calls.clear();
    if (Refuse) throw EOperatorError(QStringLiteral("no spreadsheet application"));
    auto app = std::make_unique<KeptRecording>(Calls);
    // Runs before the caller has the application, the moment to set RefuseCallStartingWith or
    // ShapesBefore.
    if (Prepare) Prepare(*app);
    return app;
}

#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "voucher/SpreadsheetAutomation.h"

// The launcher's office: its process, its connection and what it holds (LibreOfficeState.h).
struct TLibreOfficeState;

// LibreOffice Calc through its UNO API: the office is started at the first use (and again when
// it has been quit or has ended since) and connected to over a pipe of its own, and each
// application made loads its workbook hidden, with macros never run, and drives it through the
// document's controller and its sheets' draw pages. Cells are written as literal text (XText),
// never as formulas. Every wait for the office is bounded (60 s for the start, 60 s for a call):
// an office that does not answer is ended. Every failure of the office (it ended during the
// export, it does not answer, the display-less office asked to show a window) comes out as an
// exception with the operator's message in Russian, and the next export starts a new office.
class TLibreOfficeLauncher : public TSpreadsheetLauncher {
public:
    TLibreOfficeLauncher();
    ~TLibreOfficeLauncher() override;
    std::unique_ptr<TSpreadsheetApplication> CreateApplication() override;

    // For tests: called before each call to the office with the call's name ("Visible", ...),
    // and at each round of the wait for a starting office; the office's processes.
    void SetBeforeOfficeCall(std::function<void(const char* call)> hook);
    void SetWhileStarting(std::function<void(int round)> hook);
    QList<qint64> OfficeProcessIds() const;
    // Where the office's window plug-ins are looked for (the program folder of the office by
    // default); the display-less office has none.
    void SetPluginFolder(const QString& folder);
    // How long the start and each call may take before the office is ended (60 s and 60 s).
    void SetTimeouts(int startSeconds, int callSeconds);

private:
    // The office's read-back and its ending, for the checks, the demo tool and the benchmark.
    friend class TLibreOfficeReadBack;

    std::shared_ptr<TLibreOfficeState> FState;
};

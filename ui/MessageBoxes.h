#pragma once

#include <QString>

// The application title: the main window's caption and the caption of every message box.
QString ApplicationTitle();

// The one seam through which the program talks to the operator in message boxes: modal boxes
// with the application title in the program, a recording double in tests.
class TMessageBoxes {
public:
    virtual ~TMessageBoxes() = default;
    // A message with one OK button.
    virtual void ShowMessage(const QString& text) = 0;
    // A question with OK and Cancel; true for OK.
    virtual bool AskOkCancel(const QString& text) = 0;
    // The default error report: an error that escaped an event handler, or a start-up error.
    virtual void ShowError(const QString& text) = 0;
};

// The boxes in use: the modal ones unless a test installed its own.
TMessageBoxes& MessageBoxes();
// Installs `boxes` (not owned); nullptr restores the modal boxes.
void SetMessageBoxes(TMessageBoxes* boxes);

inline void ShowMessage(const QString& text) {
    MessageBoxes().ShowMessage(text);
}

// Runs an event handler; an exception that escapes it is shown by the default error report and
// the program goes on, with whatever the handler did before the error left done.
template <typename Handler>
void RunHandler(Handler&& handler);

// Reports the exception being handled (call inside a catch block): an EOperatorError by its
// Message(), any other std::exception by its what() (UTF-8), anything else as an unknown error.
void ReportException();

template <typename Handler>
void RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (...) {
        ReportException();
    }
}

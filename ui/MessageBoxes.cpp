/*
 * Shows messages, questions and errors through one replaceable object. MessageBoxes() picks the
 * installed object or the modal fallback on every call, and ReportException() goes through the
 * same choice, so an installed double receives error reports too.
 */
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "errors/OperatorError.h"

namespace {

class ModalMessageBoxes : public TMessageBoxes {
public:
    void ShowMessage(const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }
    bool AskOkCancel(const QString& text) override {
        QMessageBox box(QMessageBox::Question, ApplicationTitle(), text,
                        QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
        // Escape or closing the box counts as Cancel and gives false.
        return box.exec() == QMessageBox::Ok;
    }
    void ShowError(const QString& text) override {
        QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }
};

// Whoever installs an object must keep it alive until another call to SetMessageBoxes() replaces
// it.
TMessageBoxes* gInstalled = nullptr;

}  // namespace

QString ApplicationTitle() {
    return QStringLiteral("Квирт Инкассация 2019");
}

TMessageBoxes& MessageBoxes() {
    static ModalMessageBoxes modal;
    return gInstalled != nullptr ? *gInstalled : modal;
}

void SetMessageBoxes(TMessageBoxes* boxes) {
    gInstalled = boxes;
}

void ReportException() {
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type; with
        // none in flight, this ends in std::terminate.
        throw;
    } catch (const EOperatorError& e) {
        MessageBoxes().ShowError(e.Message());
    } catch (const std::exception& e) {
        // The QR unit's own error (EQRMatrixTooLarge, "Trying to store too many bytes"), or a
        // fault of the program itself: shown with its own words, so that nothing is lost.
        MessageBoxes().ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        MessageBoxes().ShowError(QStringLiteral("Неизвестная ошибка"));
    }
}

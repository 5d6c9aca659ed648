#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <utility>

// A refusal whose text is for the operator, in Russian: the register refused a write, a settings
// file cannot be used, an amount has no words, the vouchers could not be filled. It is thrown
// where the cause is known, with the whole text, and shown by the default error report
// (ReportException in ui/MessageBoxes) as its Message(); a command-line tool prints the same
// text. what() is that text in UTF-8, for a log or a terminal.
class EOperatorError : public std::exception {
public:
    explicit EOperatorError(QString message)
        : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}

    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

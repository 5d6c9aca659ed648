#pragma once

#include <QString>
#include <stdexcept>

// A refusal by the register store: the database refused a write, a value does not convert to
// its field, or an operation does not apply to the table's state. The text is for the operator.
class EStoreError : public std::runtime_error {
public:
    explicit EStoreError(const QString& message)
        : std::runtime_error(message.toStdString()), FMessage(message) {}
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

// A text that does not read as a value of its field (an integer field given "abc").
class EConvertError : public EStoreError {
public:
    using EStoreError::EStoreError;
};

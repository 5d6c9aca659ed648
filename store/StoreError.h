#pragma once

#include "errors/OperatorError.h"

// A refusal by the register store: the database refused a write, a value does not convert to
// its field, or an operation does not apply to the table's state. The text is for the operator.
class EStoreError : public EOperatorError {
public:
    using EOperatorError::EOperatorError;
};

// A text that does not read as a value of its field (an integer field given "abc").
class EConvertError : public EStoreError {
public:
    using EStoreError::EStoreError;
};

#pragma once

#include <stdexcept>

// The one error of the QR code unit: the text does not fit the largest symbol at the
// chosen level, or a matrix larger than a version-40 symbol was asked for.
class EQRMatrixTooLarge : public std::logic_error {
public:
    EQRMatrixTooLarge() : std::logic_error("Trying to store too many bytes") {}
};

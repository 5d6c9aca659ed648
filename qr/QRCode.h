#pragma once

#include <memory>
#include <optional>

#include "qr/BitArray.h"
#include "qr/ByteMatrix.h"
#include "qr/DataMode.h"
#include "qr/Version.h"

// The finished symbol of one encoding.
class TQRCode {
public:
    DataMode Mode = DataMode::Terminator;
    std::optional<TErrorCorrectionLevel> Level;
    int VersionNumber = -1;
    int MaskPattern = -1;
    // The encoding index the pipeline settled on (the automatic rule picks one of its own).
    int Encoding = -1;
    std::unique_ptr<TByteMatrix> Matrix;

    void AssignLevel(const TErrorCorrectionLevel& level) {
        Level.emplace();
        Level->CopyFrom(level);
    }
    void TakeMatrix(std::unique_ptr<TByteMatrix> matrix) { Matrix = std::move(matrix); }
};

// One Reed-Solomon block: its data words and its error-correction words.
class TBlockPair {
public:
    TBlockPair(TByteArray dataBytes, TByteArray ecBytes)
        : FDataBytes(std::move(dataBytes)), FECBytes(std::move(ecBytes)) {}
    const TByteArray& DataBytes() const { return FDataBytes; }
    const TByteArray& ECBytes() const { return FECBytes; }

private:
    TByteArray FDataBytes;
    TByteArray FECBytes;
};
